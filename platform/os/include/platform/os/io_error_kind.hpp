#pragma once
// Short names of I/O failure kinds, for log fields: "NotFound", "PermissionDenied",
// "InvalidData", "IsADirectory", "NotADirectory", "Other".
#include <string_view>
#include <system_error>

namespace platform::os {

// The kind of an error from the file system (errno values, and Win32 codes on Windows).
std::string_view io_error_kind_name(const std::error_code& error);

// The error a text that is not valid UTF-8 gives when read as text (kind "InvalidData").
std::error_code invalid_data_error();

}  // namespace platform::os
