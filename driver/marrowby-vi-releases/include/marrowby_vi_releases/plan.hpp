#pragma once
// Update planning: for one device and one channel manifest, whether the device is current,
// whether this app can offer an update at all, and the chain of releases (through bridges)
// that leads from the device's firmware to the channel's newest release. Manifests come only
// through the fetch operation the caller hands in, so planning runs on any source of texts.
#include "marrowby_vi_releases/bucket.hpp"
#include "marrowby_vi_releases/manifest.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marrowby_vi_releases::update {

// The device protocol version this app speaks.
inline constexpr std::uint16_t SUPPORTED_PROTOCOL_VERSION = 1;
// The most releases one plan may hold.
inline constexpr std::size_t MAX_PLAN_STEPS = 5;

// What planning is told of the device (the firmware part of its identity).
struct DeviceFirmware {
  std::string version;
  std::optional<std::uint8_t> hardware_revision;  // absent: could not be read
  std::uint16_t protocol_version = 1;
  bool running_recovery = false;
  bool operator==(const DeviceFirmware&) const = default;
};

// Releases in installation order: the first is installed first, the target last. Never empty,
// at most MAX_PLAN_STEPS.
using UpdatePlan = std::vector<Release>;

enum class UnavailableReason : std::uint8_t { FirmwareTooNew = 0, NeedsNewerApp = 1, NotForHardware = 2, HardwareUnknown = 3 };

// The reason's own text (its display form, used in logs): "This release needs a newer version
// of this app." and so on.
std::string_view reason_text(UnavailableReason reason);
// The longer text the device views show.
std::string_view reason_view_text(UnavailableReason reason);
// The variant name.
std::string_view reason_name(UnavailableReason reason);

struct Available {
  UpdatePlan plan;
  bool operator==(const Available&) const = default;
};
struct UpToDate {
  // The channel's newest version when its text differs from the device's; else absent.
  std::optional<std::string> latest;
  bool operator==(const UpToDate&) const = default;
};
struct Unavailable {
  UnavailableReason reason;
  bool operator==(const Unavailable&) const = default;
};
using UpdateCheck = std::variant<Available, UpToDate, Unavailable>;

struct PlanError {
  enum class Kind { Fetch, NotPublished, MissingBridge, Manifest, Loop, TooManySteps, StaleBridge };
  Kind kind = Kind::NotPublished;
  std::string url;         // Fetch, Manifest: the address being fetched; MissingBridge: the bridge
  HttpError fetch;         // Fetch
  ManifestError manifest;  // Manifest
  std::string version;     // Loop, StaleBridge

  static PlanError fetch_failed(std::string url, HttpError source);
  static PlanError not_published();
  static PlanError missing_bridge(std::string url);
  static PlanError bad_manifest(std::string url, ManifestError source);
  static PlanError loop(std::string version);
  static PlanError too_many_steps();
  static PlanError stale_bridge(std::string version);

  std::string message() const;
  // The variant name with its fields: `Fetch { url: "…", source: … }`, `Loop("1.0.0")`, ...
  std::string log_form() const;
};

// Plans from the manifest at `start_url`. Every bridge address is fetched exactly as the
// manifest gives it, one after another, at most MAX_PLAN_STEPS fetches.
asio::awaitable<tl::expected<UpdateCheck, PlanError>> plan_update(std::string start_url, DeviceFirmware device,
                                                                   ManifestFetch fetch);

}  // namespace marrowby_vi_releases::update
