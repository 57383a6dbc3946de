#include "marrowby_vi_releases/plan.hpp"

#include "marrowby_vi_releases/version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace marrowby_vi_releases::update {

std::string_view reason_text(UnavailableReason reason) {
  switch (reason) {
    case UnavailableReason::FirmwareTooNew:
      return "This device's firmware is newer than this app supports. Update the app.";
    case UnavailableReason::NeedsNewerApp:
      return "This release needs a newer version of this app.";
    case UnavailableReason::NotForHardware:
      return "This release is not for this device's hardware.";
    case UnavailableReason::HardwareUnknown:
      break;
  }
  return "This device's hardware revision could not be read.";
}

std::string_view reason_view_text(UnavailableReason reason) {
  switch (reason) {
    case UnavailableReason::FirmwareTooNew:
      return "This device's firmware is newer than this app supports. Update the Marrowby Vehicle Interface app.";
    case UnavailableReason::NeedsNewerApp:
      return "This release needs a newer version of the Marrowby Vehicle Interface app.";
    case UnavailableReason::NotForHardware:
      return "This release is not for this device's hardware.";
    case UnavailableReason::HardwareUnknown:
      break;
  }
  return "This device's hardware revision could not be read. Reconnect it and try again.";
}

std::string_view reason_name(UnavailableReason reason) {
  switch (reason) {
    case UnavailableReason::FirmwareTooNew:
      return "FirmwareTooNew";
    case UnavailableReason::NeedsNewerApp:
      return "NeedsNewerApp";
    case UnavailableReason::NotForHardware:
      return "NotForHardware";
    case UnavailableReason::HardwareUnknown:
      break;
  }
  return "HardwareUnknown";
}

PlanError PlanError::fetch_failed(std::string url, HttpError source) {
  PlanError e;
  e.kind = Kind::Fetch;
  e.url = std::move(url);
  e.fetch = std::move(source);
  return e;
}
PlanError PlanError::not_published() { return PlanError{}; }
PlanError PlanError::missing_bridge(std::string url) {
  PlanError e;
  e.kind = Kind::MissingBridge;
  e.url = std::move(url);
  return e;
}
PlanError PlanError::bad_manifest(std::string url, ManifestError source) {
  PlanError e;
  e.kind = Kind::Manifest;
  e.url = std::move(url);
  e.manifest = std::move(source);
  return e;
}
PlanError PlanError::loop(std::string version) {
  PlanError e;
  e.kind = Kind::Loop;
  e.version = std::move(version);
  return e;
}
PlanError PlanError::too_many_steps() {
  PlanError e;
  e.kind = Kind::TooManySteps;
  return e;
}
PlanError PlanError::stale_bridge(std::string version) {
  PlanError e;
  e.kind = Kind::StaleBridge;
  e.version = std::move(version);
  return e;
}

std::string PlanError::message() const {
  switch (kind) {
    case Kind::Fetch:
      return fetch.message();
    case Kind::NotPublished:
      return "Nothing has been published on this channel yet";
    case Kind::MissingBridge:
      return fmt::format("A release this update goes through is missing: {}", url);
    case Kind::Manifest:
      return fmt::format("{}: {}", url, manifest.message());
    case Kind::Loop:
      return fmt::format("Following bridges reaches {} twice", version);
    case Kind::TooManySteps:
      return fmt::format("Getting this device to the release takes more than {} updates", MAX_PLAN_STEPS);
    case Kind::StaleBridge:
      break;
  }
  return fmt::format("The bridge {} is not newer than the device's firmware", version);
}

std::string PlanError::log_form() const {
  switch (kind) {
    case Kind::Fetch:
      return fmt::format("Fetch {{ url: {:?}, source: {} }}", url, fetch.log_form());
    case Kind::NotPublished:
      return "NotPublished";
    case Kind::MissingBridge:
      return fmt::format("MissingBridge({:?})", url);
    case Kind::Manifest:
      return fmt::format("Manifest {{ url: {:?}, source: {} }}", url, manifest.log_form());
    case Kind::Loop:
      return fmt::format("Loop({:?})", version);
    case Kind::TooManySteps:
      return "TooManySteps";
    case Kind::StaleBridge:
      break;
  }
  return fmt::format("StaleBridge({:?})", version);
}

namespace {

// No bridge is needed when both versions read and the device is at or above the requirement.
bool meets(const std::string& device_version, const std::string& required) {
  auto have = parse_semantic_version(device_version);
  auto need = parse_semantic_version(required);
  return have && need && compare_versions(*have, *need) != std::strong_ordering::less;
}

}  // namespace

asio::awaitable<tl::expected<UpdateCheck, PlanError>> plan_update(std::string start_url, DeviceFirmware device,
                                                                   ManifestFetch fetch) {
  using Out = tl::expected<UpdateCheck, PlanError>;
  if (device.protocol_version > SUPPORTED_PROTOCOL_VERSION) co_return Out(Unavailable{UnavailableReason::FirmwareTooNew});
  if (!device.hardware_revision) co_return Out(Unavailable{UnavailableReason::HardwareUnknown});

  std::string address = std::move(start_url);
  UpdatePlan plan;
  std::set<std::string> seen;
  for (;;) {
    if (plan.size() >= MAX_PLAN_STEPS) co_return Out(tl::unexpect, PlanError::too_many_steps());

    std::string url = address;
    auto op = fetch(std::move(url));
    auto fetched = co_await std::move(op);
    if (!fetched) co_return Out(tl::unexpect, PlanError::fetch_failed(address, fetched.error()));
    if (std::holds_alternative<NotThere>(*fetched)) {
      if (plan.empty()) co_return Out(tl::unexpect, PlanError::not_published());
      co_return Out(tl::unexpect, PlanError::missing_bridge(address));
    }

    auto read = read_channel_manifest(std::span<const std::uint8_t>(std::get<Bytes>(*fetched)));
    if (!read) co_return Out(tl::unexpect, PlanError::bad_manifest(address, read.error()));
    if (std::holds_alternative<NewerSchema>(*read)) co_return Out(Unavailable{UnavailableReason::NeedsNewerApp});
    Release release = std::get<Release>(std::move(*read));

    if (release.protocolVersion > SUPPORTED_PROTOCOL_VERSION) co_return Out(Unavailable{UnavailableReason::NeedsNewerApp});
    if (release.hardwareRevision != *device.hardware_revision) co_return Out(Unavailable{UnavailableReason::NotForHardware});
    if (!seen.insert(release.version).second) co_return Out(tl::unexpect, PlanError::loop(release.version));

    bool skip_newer_check = plan.empty() && device.running_recovery;
    if (!skip_newer_check && !compare_version_texts(release.version, device.version)) {
      if (!plan.empty()) co_return Out(tl::unexpect, PlanError::stale_bridge(release.version));
      std::optional<std::string> latest;
      if (release.version != device.version) latest = release.version;
      co_return Out(UpToDate{std::move(latest)});
    }

    bool needs_bridge = release.requirement && !meets(device.version, release.requirement->firmware);
    std::string next = needs_bridge ? release.requirement->bridge : std::string();
    plan.push_back(std::move(release));
    if (!needs_bridge) break;
    address = std::move(next);
  }
  std::reverse(plan.begin(), plan.end());
  co_return Out(Available{std::move(plan)});
}

}  // namespace marrowby_vi_releases::update
