// The reader of the settings file: a SAX pass over the JSON, so that a key given twice is
// caught (the DOM keeps only one) and unknown values are skipped without being built.
#include "marrowby_vi_gui/settings.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace marrowby_vi_gui {
namespace {

using json = nlohmann::json;

enum class Slot { Channel, Telemetry, InstallationId, Skip };

std::optional<UpdateChannel> channel_from_file_text(std::string_view text) {
  for (auto c : {UpdateChannel::Stable, UpdateChannel::Beta, UpdateChannel::Nightly}) {
    if (channel_file_text(c) == text) return c;
  }
  return std::nullopt;
}

class SettingsSax final : public nlohmann::json_sax<json> {
 public:
  Settings result;

  bool null() override {
    if (skipping()) return true;
    if (channel_object_ == ChannelObject::WantNull) {
      channel_object_ = ChannelObject::WantEnd;
      return true;
    }
    auto slot = next_slot();
    if (!slot) return false;
    if (*slot == Slot::Skip) return true;
    if (*slot == Slot::InstallationId) {
      result.installation_id.reset();
      return true;
    }
    return false;
  }
  bool boolean(bool v) override {
    if (skipping()) return true;
    auto slot = next_slot();
    if (!slot) return false;
    if (*slot == Slot::Skip) return true;
    if (*slot != Slot::Telemetry) return false;
    result.telemetry = v;
    return true;
  }
  bool number_integer(number_integer_t) override { return scalar_other(); }
  bool number_unsigned(number_unsigned_t) override { return scalar_other(); }
  bool number_float(number_float_t, const string_t&) override { return scalar_other(); }
  bool binary(binary_t&) override { return scalar_other(); }
  bool string(string_t& v) override {
    if (skipping()) return true;
    auto slot = next_slot();
    if (!slot) return false;
    switch (*slot) {
      case Slot::Skip:
        return true;
      case Slot::Telemetry:
        return false;
      case Slot::InstallationId:
        result.installation_id = v;
        return true;
      case Slot::Channel:
        break;
    }
    auto c = channel_from_file_text(v);
    if (!c) return false;
    result.channel = *c;
    return true;
  }

  bool start_object(std::size_t) override {
    if (skipping()) {
      ++skip_depth_;
      return true;
    }
    if (depth_ == 0) {
      depth_ = 1;
      top_is_array_ = false;
      return true;
    }
    auto slot = next_slot();
    if (!slot) return false;
    if (*slot == Slot::Skip) {
      skip_depth_ = 1;
      return true;
    }
    // The one-entry form of a channel: {"beta": null}.
    if (*slot != Slot::Channel) return false;
    channel_object_ = ChannelObject::WantKey;
    return true;
  }
  bool key(string_t& k) override {
    if (skipping()) return true;
    if (channel_object_ == ChannelObject::WantKey) {
      auto c = channel_from_file_text(k);
      if (!c) return false;
      result.channel = *c;
      channel_object_ = ChannelObject::WantNull;
      return true;
    }
    if (channel_object_ != ChannelObject::None) return false;
    if (k == "channel") {
      pending_ = Slot::Channel;
    } else if (k == "telemetry") {
      pending_ = Slot::Telemetry;
    } else if (k == "installation_id") {
      pending_ = Slot::InstallationId;
    } else {
      pending_ = Slot::Skip;
      return true;
    }
    auto& seen = seen_[static_cast<std::size_t>(pending_)];
    if (seen) return false;  // a key given twice
    seen = true;
    return true;
  }
  bool end_object() override {
    if (skipping()) {
      --skip_depth_;
      return true;
    }
    if (channel_object_ == ChannelObject::WantEnd) {
      channel_object_ = ChannelObject::None;
      return true;
    }
    if (channel_object_ != ChannelObject::None) return false;  // {} or a key without its null
    depth_ = 0;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skipping()) {
      ++skip_depth_;
      return true;
    }
    if (depth_ == 0) {
      depth_ = 1;
      top_is_array_ = true;
      return true;
    }
    auto slot = next_slot();
    if (!slot) return false;
    if (*slot != Slot::Skip) return false;
    skip_depth_ = 1;
    return true;
  }
  bool end_array() override {
    if (skipping()) {
      --skip_depth_;
      return true;
    }
    depth_ = 0;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class ChannelObject { None, WantKey, WantNull, WantEnd };

  bool skipping() const { return skip_depth_ > 0; }

  // The slot a value at the current position fills; none where no value may stand (the top
  // level takes only an object or an array, an array at most three values, and the channel's
  // one-entry object only its null).
  std::optional<Slot> next_slot() {
    if (depth_ == 0 || channel_object_ != ChannelObject::None) return std::nullopt;
    if (!top_is_array_) return pending_;
    if (array_index_ >= 3) return std::nullopt;
    return static_cast<Slot>(array_index_++);
  }

  bool scalar_other() {
    if (skipping()) return true;
    auto slot = next_slot();
    return slot && *slot == Slot::Skip;
  }

  int depth_ = 0;
  bool top_is_array_ = false;
  Slot pending_ = Slot::Skip;
  std::size_t array_index_ = 0;
  int skip_depth_ = 0;
  ChannelObject channel_object_ = ChannelObject::None;
  std::array<bool, 3> seen_{};
};

}  // namespace

std::optional<Settings> parse_settings(std::string_view bytes) {
  // The JSON library skips a byte-order mark; the file format does not allow one.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  SettingsSax sax;
  bool ok = json::sax_parse(bytes.begin(), bytes.end(), &sax, nlohmann::json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return std::nullopt;
  return sax.result;
}

}  // namespace marrowby_vi_gui
