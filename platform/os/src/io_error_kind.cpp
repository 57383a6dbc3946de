#include "platform/os/io_error_kind.hpp"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform::os {
namespace {

struct KindOf {
  int code;
  std::string_view name;
};

constexpr KindOf kErrnoKinds[] = {
    {ENOENT, "NotFound"},      {EACCES, "PermissionDenied"}, {EPERM, "PermissionDenied"},
    {EROFS, "PermissionDenied"}, {EILSEQ, "InvalidData"},    {EISDIR, "IsADirectory"},
    {ENOTDIR, "NotADirectory"},
};

#ifdef _WIN32
constexpr KindOf kWin32Kinds[] = {
    {ERROR_FILE_NOT_FOUND, "NotFound"},     {ERROR_PATH_NOT_FOUND, "NotFound"},
    {ERROR_ACCESS_DENIED, "PermissionDenied"}, {ERROR_SHARING_VIOLATION, "PermissionDenied"},
    {ERROR_WRITE_PROTECT, "PermissionDenied"}, {ERROR_INVALID_DATA, "InvalidData"},
    {ERROR_DIRECTORY, "NotADirectory"},
};
#endif

}  // namespace

std::string_view io_error_kind_name(const std::error_code& error) {
#ifdef _WIN32
  if (error.category() == std::system_category()) {
    for (const auto& k : kWin32Kinds) {
      if (k.code == error.value()) return k.name;
    }
  }
#endif
  const auto condition = error.default_error_condition();
  if (condition.category() == std::generic_category()) {
    for (const auto& k : kErrnoKinds) {
      if (k.code == condition.value()) return k.name;
    }
  }
  return "Other";
}

std::error_code invalid_data_error() { return std::make_error_code(std::errc::illegal_byte_sequence); }

}  // namespace platform::os
