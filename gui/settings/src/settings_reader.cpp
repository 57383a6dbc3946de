// The reader of the settings file, over the shared JSON reader: no byte-order mark, a key given
// twice refused, unknown values skipped, and the record also as an array of its three values.
#include "marrowby_vi_gui/settings.hpp"

#include "platform/json/reader.hpp"

namespace marrowby_vi_gui {

tl::expected<Settings, platform::json::JsonError> read_settings(std::string_view bytes) {
  using namespace platform::json;
  Settings out;
  auto channel = Expect::unit_variant("UpdateChannel", {"stable", "beta", "nightly"}, [&out](std::size_t i) {
    out.channel = static_cast<UpdateChannel>(i);
  });
  auto root = Expect::record("Settings", {
                                             {"channel", false, channel},
                                             {"telemetry", false, expect_bool(out.telemetry)},
                                             {"installation_id", false, expect_optional_string(out.installation_id)},
                                         })
                  .with_array_form();
  if (auto e = read(bytes, root)) return tl::unexpected(std::move(*e));
  return out;
}

std::optional<Settings> parse_settings(std::string_view bytes) {
  auto read = read_settings(bytes);
  if (!read) return std::nullopt;
  return *read;
}

}  // namespace marrowby_vi_gui
