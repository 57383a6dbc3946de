#pragma once
#include <string>
#include <string_view>

namespace opentelemetry_faro::exporter::detail {

// Appends `s` as a JSON string. Only the quotation mark, the backslash and bytes below 0x20
// are escaped; everything else goes out as it is. Bytes that are not UTF-8 become U+FFFD, so
// the document always stays valid JSON.
void append_json_string(std::string& out, std::string_view s);

// Appends `s` with every byte that is not part of a UTF-8 sequence replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view s);

}  // namespace opentelemetry_faro::exporter::detail
