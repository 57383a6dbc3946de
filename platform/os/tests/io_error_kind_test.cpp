/*
 * Checks which kind name an error code gets, for the generic category and, off Windows, the system
 * category.
 */
#include "platform/os/io_error_kind.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform::os {
namespace {

TEST(IoErrorKind, NamesTheKindsOfTheTable) {
  struct Case {
    std::error_code error;
    std::string_view name;
  };
  // Two different codes share "PermissionDenied", and a full disk stands for the errors that end
  // up as "Other". The last row is left out on Windows, where system category numbers are not
  // errno values.
  const Case cases[] = {
      {std::make_error_code(std::errc::no_such_file_or_directory), "NotFound"},
      {std::make_error_code(std::errc::permission_denied), "PermissionDenied"},
      {std::make_error_code(std::errc::operation_not_permitted), "PermissionDenied"},
      {invalid_data_error(), "InvalidData"},
      {std::make_error_code(std::errc::is_a_directory), "IsADirectory"},
      {std::make_error_code(std::errc::not_a_directory), "NotADirectory"},
      {std::make_error_code(std::errc::no_space_on_device), "Other"},
#ifndef _WIN32
      {std::error_code(EACCES, std::system_category()), "PermissionDenied"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(io_error_kind_name(c.error), c.name) << c.error.message();
}

}  // namespace
}  // namespace platform::os
