#include "marrowby_vi_gui/updater/all_devices.hpp"

#include "marrowby_vi_gui/device/device_label.hpp"

#include <marrowby_vi_client/transport/usb/open.hpp>
#include <platform/error.hpp>
#include <platform/log/log.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace marrowby_vi_gui::all_devices {

namespace rt = platform::runtime;
namespace log = platform::log;
namespace usb = marrowby_vi_client::transport::usb;
namespace update = marrowby_vi_releases::update;
using ui::Context;

namespace {

constexpr std::string_view TARGET = "marrowby_vi_gui::all_devices";

using Listing = tl::expected<std::vector<UsbDevice>, std::string>;

asio::awaitable<Listing> list_devices(platform::usb::UsbContext ctx, std::optional<Transport> transport) {
  if (transport) {
    co_await marrowby_vi_client::transport::shutdown_transport(*transport);
    transport.reset();
  }
  auto listing = co_await usb::list_usb_devices(ctx);
  if (!listing) co_return tl::unexpected(listing.error().message());
  co_return std::move(*listing);
}

asio::awaitable<void> deliver_listing(rt::JoinHandle<Listing> task, ui::WeakEntity<AllDevices> weak) {
  auto joined = co_await task.join();
  Listing result = joined ? std::move(*joined) : Listing(tl::unexpected(joined.error().message()));
  weak.update([&](AllDevices& a, Context<AllDevices>& cx) { a.on_listed(cx, std::move(result)); });
}

asio::awaitable<void> deliver_check(rt::JoinHandle<CheckOutcome> task, ui::WeakEntity<AllDevices> weak,
                                    std::size_t index, std::uint64_t generation, std::string id_text) {
  auto joined = co_await task.join();
  CheckOutcome outcome = joined ? std::move(*joined) : CheckOutcome(tl::unexpected(joined.error().message()));
  weak.update([&](AllDevices& a, Context<AllDevices>& cx) {
    a.on_check_result(cx, index, generation, id_text, std::move(outcome));
  });
}

asio::awaitable<RunResult> run_in_span(UpdateRun run, rt::Sender<DeviceEntryState> progress, log::Span span) {
  auto op = update_device(std::move(run), std::move(progress));
  auto result = co_await std::move(op);
  span.close();
  co_return result;
}

asio::awaitable<void> follow_run(rt::Receiver<DeviceEntryState> progress, rt::JoinHandle<RunResult> task,
                                 ui::WeakEntity<AllDevices> weak, std::size_t index) {
  while (auto state = co_await progress.recv()) {
    weak.update([&](AllDevices& a, Context<AllDevices>& cx) { a.on_update_progress(cx, index, std::move(*state)); });
  }
  auto joined = co_await task.join();
  RunResult result = joined ? std::move(*joined) : RunResult(tl::unexpected(joined.error().message()));
  weak.update([&](AllDevices& a, Context<AllDevices>& cx) { a.on_update_finished(cx, index, std::move(result)); });
}

// Each record is compared with the entries' keys in order.
bool listing_changed(const std::vector<DeviceEntry>& entries, const std::vector<UsbDevice>& records) {
  if (records.size() != entries.size()) return true;
  return std::any_of(records.begin(), records.end(), [&](const UsbDevice& r) {
    return std::none_of(entries.begin(), entries.end(),
                        [&](const DeviceEntry& e) { return usb::matches_device_key(r, usb::usb_device_key(e.usb)); });
  });
}

DeviceEntryState state_of_check(CheckDone& done) {
  if (auto* available = std::get_if<update::Available>(&done.check))
    return UpdateAvailable{std::move(available->plan), std::move(done.recovery)};
  if (auto* current = std::get_if<update::UpToDate>(&done.check)) {
    if (done.recovery) return UpdateAvailable{std::nullopt, std::move(done.recovery)};
    return UpToDate{std::move(current->latest)};
  }
  auto reason = std::get<update::Unavailable>(done.check).reason;
  return Unavailable{std::string(update::reason_view_text(reason))};
}

}  // namespace

bool AllDevices::any_checking() const {
  return std::any_of(devices.begin(), devices.end(),
                     [](const DeviceEntry& e) { return std::holds_alternative<Checking>(e.state); });
}

std::size_t AllDevices::updates_available() const {
  return static_cast<std::size_t>(std::count_if(devices.begin(), devices.end(), [](const DeviceEntry& e) {
    return std::holds_alternative<UpdateAvailable>(e.state);
  }));
}

void AllDevices::refresh(Context<AllDevices>& cx, std::optional<Transport> transport) {
  listing = true;
  error.reset();
  recheck_pending = false;
  cx.notify();
  auto task = env.runtime.spawn(list_devices(*env.usb, std::move(transport)));
  cx.spawn(deliver_listing(std::move(task), cx.weak_entity())).detach();
}

void AllDevices::on_listed(Context<AllDevices>& cx, Listing result) {
  listing = false;
  ++generation;
  if (!result) {
    devices.clear();
    error = platform::error::with_cause("Could not look for devices", result.error());
  } else {
    devices.clear();
    for (auto& record : *result) devices.push_back(DeviceEntry{std::move(record), std::nullopt, Checking{}});
    for (std::size_t i = 0; i < devices.size(); ++i) {
      CheckInput input{usb::usb_device_key(devices[i].usb), static_cast<std::uint8_t>(channel), *env.usb, env.http,
                       env.bucket_base, env.config};
      auto task = env.runtime.spawn(check_device(std::move(input)));
      cx.spawn(deliver_check(std::move(task), cx.weak_entity(), i, generation, device::device_uuid_text(devices[i].usb)))
          .detach();
    }
  }
  if (recheck_pending && !listing && !any_checking()) refresh(cx, std::nullopt);
  cx.notify();
}

void AllDevices::sync_with_listing(Context<AllDevices>& cx, const std::vector<UsbDevice>& records) {
  if (listing || !listing_changed(devices, records) || updates_running != 0) return;
  if (!any_checking()) {
    refresh(cx, std::nullopt);
  } else {
    recheck_pending = true;
  }
}

void AllDevices::check_again(Context<AllDevices>& cx) {
  if (updates_running != 0) return;
  if (!listing && !any_checking()) {
    refresh(cx, std::nullopt);
  } else {
    recheck_pending = true;
    cx.notify();
  }
}

void AllDevices::set_channel(Context<AllDevices>& cx, UpdateChannel new_channel) {
  if (updates_running != 0) return;
  channel = new_channel;
  check_again(cx);
}

void AllDevices::on_check_result(Context<AllDevices>& cx, std::size_t index, std::uint64_t of_generation,
                                 const std::string& id_text, CheckOutcome outcome) {
  if (of_generation == generation && index < devices.size()) {
    auto& entry = devices[index];
    if (!outcome) {
      MVI_WARN(TARGET, "Could not check for firmware updates", {"device", id_text},
               {"channel", channel_file_text(channel)}, {"error", outcome.error()});
      entry.state = Failed{platform::error::with_cause("Could not check for updates", outcome.error())};
    } else {
      entry.firmware = outcome->firmware;
      entry.state = state_of_check(*outcome);
    }
  }
  if (recheck_pending && !listing && !any_checking()) refresh(cx, std::nullopt);
  cx.notify();
}

void AllDevices::update_all(Context<AllDevices>& cx) {
  if (updates_running != 0 || listing || any_checking()) return;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    auto* available = std::get_if<UpdateAvailable>(&devices[i].state);
    if (!available) continue;
    UpdateRun run{usb::usb_device_key(devices[i].usb), device::device_uuid_text(devices[i].usb),
                  available->plan.value_or(UpdatePlan{}), available->recovery, *env.usb, env.http, env.bucket_base,
                  env.config};
    std::string to = !run.plan.empty() ? run.plan.front().version
                     : run.recovery  ? fmt::format("recovery firmware {}", run.recovery->version)
                                     : std::string();
    std::uint64_t steps = run.plan.empty() ? 1 : run.plan.size();
    log::Span span;
    if (log::enabled(log::Level::Info, TARGET)) {
      log::Fields fields{{"device", run.id_text}};
      if (devices[i].firmware) fields.emplace_back("from", *devices[i].firmware);
      if (!run.plan.empty()) fields.emplace_back("to", run.plan.back().version);
      fields.emplace_back("steps", steps);
      if (run.recovery) fields.emplace_back("recovery", run.recovery->version);
      fields.emplace_back("all_devices", true);
      span = log::Span(log::Level::Info, TARGET, "firmware_update", std::move(fields));
    }
    run.span = span.id();
    devices[i].state = Updating{std::move(to), updater::InstallProgress::downloading(0), 1, steps};
    auto [tx, rx] = rt::unbounded_channel<DeviceEntryState>();
    rt::JoinHandle<RunResult> task;
    {
      const auto in_span = span.enter();  // the run's task runs in its span
      task = env.runtime.spawn(run_in_span(std::move(run), std::move(tx), std::move(span)));
    }
    ++updates_running;
    cx.spawn(follow_run(std::move(rx), std::move(task), cx.weak_entity(), i)).detach();
  }
  cx.notify();
}

void AllDevices::on_update_progress(Context<AllDevices>& cx, std::size_t index, DeviceEntryState state) {
  if (index < devices.size()) devices[index].state = std::move(state);
  cx.notify();
}

void AllDevices::on_update_finished(Context<AllDevices>& cx, std::size_t index, RunResult result) {
  if (updates_running > 0) --updates_running;
  if (index < devices.size()) {
    auto& entry = devices[index];
    if (!result) {
      entry.state = Failed{platform::error::with_cause("Update failed", result.error())};
    } else {
      entry.usb = std::move(result->usb);
      entry.firmware = std::move(result->firmware);
      entry.state = Updated{std::move(result->outcome)};
    }
  }
  cx.notify();
}

ui::Entity<AllDevices> make_all_devices(ui::App& app, AllDevicesEnv env, UpdateChannel channel,
                                        std::optional<Transport> transport) {
  auto entity = app.new_entity(AllDevices(std::move(env), channel));
  entity.update([&](AllDevices& a, Context<AllDevices>& cx) { a.refresh(cx, std::move(transport)); });
  return entity;
}

updater::MakeAllDevices all_devices_mode(std::shared_ptr<const platform::usb::UsbContext> usb, std::string bucket_base,
                                         RestartConfig config) {
  return [usb, bucket_base, config](ui::App& app, RuntimeHandle runtime, std::shared_ptr<platform::http::Client> http,
                                    UpdateChannel channel, std::optional<Transport> transport,
                                    std::function<void()> redraw) {
    auto entity = make_all_devices(app, AllDevicesEnv{runtime, usb, std::move(http), bucket_base, config}, channel,
                                   std::move(transport));
    auto weak = entity.downgrade();
    updater::AllDevicesMode mode;
    mode.observation = entity.observe(std::move(redraw));
    mode.entity = std::make_shared<ui::Entity<AllDevices>>(std::move(entity));
    mode.updates_running = [weak]() -> std::uint64_t {
      auto e = weak.upgrade();
      return e ? e->read().updates_running : 0;
    };
    mode.examining = [weak] {
      auto e = weak.upgrade();
      return e && (e->read().listing || e->read().any_checking());
    };
    mode.set_channel = [weak](UpdateChannel c) {
      weak.update([&](AllDevices& a, Context<AllDevices>& cx) { a.set_channel(cx, c); });
    };
    mode.sync_with_listing = [weak](const std::vector<UsbDevice>& records) {
      weak.update([&](AllDevices& a, Context<AllDevices>& cx) { a.sync_with_listing(cx, records); });
    };
    mode.render = [weak](ui::Window& window) -> ui::Element {
      auto e = weak.upgrade();
      if (!e) return ui::column();
      ui::ViewContext<AllDevices> cx(window.app(), weak, window);
      return e->read().render(cx);
    };
    return mode;
  };
}

ui::Entity<AllDevices> all_devices_entity(const updater::AllDevicesMode& mode) {
  return *std::static_pointer_cast<ui::Entity<AllDevices>>(mode.entity);
}

}  // namespace marrowby_vi_gui::all_devices
