/*
 * Keeps a Driver entity's state in step with the installed version, the published release and a
 * running install. A check and an install share one shape: a job is spawned on the runtime, and a
 * follower coroutine spawned through the entity's context awaits it and passes the outcome to an
 * apply function, which sets the state and notifies. An install also sends DriverState values over
 * a channel while it runs, and a successful one ends by starting a new check. Followers hold the
 * entity weakly, so a job that outlives it has nothing left to change.
 */
#include "marrowby_vi_gui/driver/driver.hpp"

#include <marrowby_vi_releases/bucket.hpp>
#include <marrowby_vi_releases/digest.hpp>
#include <marrowby_vi_gui/updater/install_image.hpp>
#include <marrowby_vi_releases/records.hpp>
#include <platform/log/log.hpp>
#include <platform/os/shell.hpp>

namespace marrowby_vi_gui::driver {
namespace {

using platform::runtime::JoinHandle;

// The client and URL are taken by value, so the coroutine frame owns them after the spawning
// function has returned. The two kinds of fetch error become two kinds of check error here; a
// failed join is added later by follow_check.
asio::awaitable<CheckOutcome> check_task(std::shared_ptr<platform::http::Client> client, std::string url) {
  auto op = marrowby_vi_releases::fetch_release_record(std::move(client), std::move(url),
                                                       marrowby_vi_releases::read_driver_release);
  auto fetched = co_await std::move(op);
  if (fetched) co_return std::move(*fetched);
  const auto& e = fetched.error();
  if (e.kind == marrowby_vi_releases::RecordFetchError::Kind::Fetch) {
    co_return tl::unexpected(DriverCheckError::fetch_failed(e.fetch));
  }
  co_return tl::unexpected(DriverCheckError::record_failed(e.read));
}

// A job that ended without delivering an outcome still produces one, as a join failure, so the
// entity does not stay in Checking.
asio::awaitable<void> follow_check(ui::WeakEntity<Driver> weak, JoinHandle<CheckOutcome> task) {
  auto joined = co_await task.join();
  CheckOutcome outcome = joined ? std::move(*joined) : CheckOutcome(tl::unexpect, DriverCheckError::join_failed(joined.error()));
  weak.update([&](Driver& d, ui::Context<Driver>& cx) { apply_driver_check_result(d, cx, std::move(outcome)); });
}

asio::awaitable<void> follow_install(ui::WeakEntity<Driver> weak, platform::runtime::Receiver<DriverState> progress,
                                     JoinHandle<InstallOutcome> task, std::shared_ptr<platform::log::Span> span) {
  // The loop runs until the sender is dropped, which run_driver_install does last. Joining only
  // afterwards means every progress state is applied before the result, so a late Downloading
  // cannot replace the final state.
  while (auto state = co_await progress.recv()) {
    weak.update([&](Driver& d, ui::Context<Driver>& cx) { apply_driver_progress(d, cx, std::move(*state)); });
  }
  auto joined = co_await task.join();
  // The span stays open until the job has been joined, because the job logs its outcome under this
  // span's id.
  span->close();
  InstallOutcome outcome = joined ? std::move(*joined) : InstallOutcome(tl::unexpect, InstallError::join(joined.error().message()));
  weak.update([&](Driver& d, ui::Context<Driver>& cx) { apply_driver_install_result(d, cx, std::move(outcome)); });
}

// A successful outcome carries a bool: true means that Windows must restart to finish. Cancelling
// is the user's choice, so it is logged as information and not as an error.
void log_install_outcome(const InstallOutcome& outcome, platform::log::SpanId span) {
  using platform::log::Level;
  if (outcome) {
    platform::log::event(Level::Info, LOG_TARGET, *outcome ? "Driver installed, once Windows restarts" : "Driver installed",
                         {}, span);
  } else if (outcome.error().kind == InstallError::Kind::Cancelled) {
    platform::log::event(Level::Info, LOG_TARGET, "Driver install cancelled", {}, span);
  } else {
    platform::log::event(Level::Error, LOG_TARGET, "Driver install failed", {{"error", outcome.error().message()}}, span);
  }
}

}  // namespace

DriverEnv DriverEnv::system(std::string bucket_base) {
  DriverEnv env;
  env.bucket_base = std::move(bucket_base);
  env.registry = platform::os::system_registry();
  // The installer code receives its digest check as a function, so it does not depend on the
  // releases library itself.
  env.installer = system_installer_env([](std::string_view expected, std::span<const std::uint8_t> bytes) {
    return marrowby_vi_releases::sha256_differs(expected, bytes);
  });
  env.temp_dir = [] { return platform::os::temporary_directory(); };
  return env;
}

// Everything that needs the environment, the registry read and the question whether this system
// can install, comes before env is moved into the entity.
ui::Entity<Driver> make_driver(ui::App& app, RuntimeHandle runtime, std::shared_ptr<platform::http::Client> http,
                               DriverEnv env) {
  auto entity = app.new_entity<Driver>([&](ui::Context<Driver>&) {
    Driver d;
    d.runtime = runtime;
    d.installed = read_installed_driver_version(*env.registry);
    d.state = Checking{};
    d.http_client = std::move(http);
    d.restart_pending = false;
    d.installs_here = !env.installer.trust || env.installer.trust->has_provider();
    // Without a signature provider fetch_latest_driver_release returns at once, so an initial
    // Checking would never be replaced.
    if (!d.installs_here) d.state = Checked{std::nullopt};
    d.env = std::move(env);
    return d;
  });
  // The first check starts only after the entity exists, since its follower needs a weak handle to
  // it.
  entity.update([](Driver& d, ui::Context<Driver>& cx) { fetch_latest_driver_release(d, cx); });
  return entity;
}

// Also used for retries and after an install, so the registry is read again each time and a
// version installed in the meantime shows up. The state becomes Checking before the job is
// spawned, so the page reacts without waiting for the network.
void fetch_latest_driver_release(Driver& driver, ui::Context<Driver>& cx) {
  if (!driver.installs_here) return;
  driver.installed = read_installed_driver_version(*driver.env.registry);
  driver.state = Checking{};
  cx.notify();
  auto url = marrowby_vi_releases::bucket_url(driver.env.bucket_base, marrowby_vi_releases::DRIVER_RELEASE_PATH);
  auto task = check_task(driver.http_client, std::move(url));
  auto handle = driver.runtime.spawn(std::move(task));
  auto follow = follow_check(cx.weak_entity(), std::move(handle));
  cx.spawn(std::move(follow)).detach();
}

void apply_driver_check_result(Driver& driver, ui::Context<Driver>& cx, CheckOutcome outcome) {
  if (!outcome) {
    MVI_WARN(LOG_TARGET, "Could not check for the driver", {"error", outcome.error().message()});
    driver.state = Failed{DriverFailure::of_check(std::move(outcome.error()))};
  } else {
    // An empty release is a valid answer here, meaning that nothing has been published; it is not
    // a failure.
    driver.state = Checked{std::move(*outcome)};
  }
  cx.notify();
}

// Takes the release by value because the job outlives this call. Progress, errors and the result
// all come back through follow_install; nothing is returned to the caller.
void install_driver(Driver& driver, ui::Context<Driver>& cx, DriverRelease release) {
  // Every installer would be refused here, after a download of up to 64 MiB.
  if (!driver.installs_here) return;
  driver.state = Downloading{0.0f};
  cx.notify();
  // Records the step being made, for example from 1.0.0 to 1.1.0, or from "none" on a first
  // install. It has to be built before release is moved into the job below.
  auto span = platform::log::make_shared_span(
      platform::log::Level::Info, LOG_TARGET, "driver_install",
      platform::log::Fields{{"from", installed_version_field(driver.installed)}, {"to", release.version}});
  // The job owns the sending end and the follower the receiving end, so the end of the job also
  // ends the stream of progress.
  auto [tx, rx] = platform::runtime::unbounded_channel<DriverState>();
  auto task = run_driver_install(std::move(release), driver.http_client, std::move(tx), driver.env, driver.runtime,
                                 span->id());
  auto handle = platform::log::with_span(*span, [&] { return driver.runtime.spawn(std::move(task)); });
  // The span is handed over last, after its id and with_span have been used, and the follower
  // closes it.
  auto follow = follow_install(cx.weak_entity(), std::move(rx), std::move(handle), std::move(span));
  cx.spawn(std::move(follow)).detach();
}

void apply_driver_progress(Driver& driver, ui::Context<Driver>& cx, DriverState state) {
  driver.state = std::move(state);
  cx.notify();
}

// Success sets no final state of its own. The new check reads the registry again, so the page
// shows the version the installer actually wrote, and restart_pending is already set when that
// check draws the page.
void apply_driver_install_result(Driver& driver, ui::Context<Driver>& cx, InstallOutcome outcome) {
  if (outcome) {
    driver.restart_pending = *outcome;
    fetch_latest_driver_release(driver, cx);
    return;
  }
  driver.state = Failed{DriverFailure::of_install(std::move(outcome.error()))};
  cx.notify();
}

namespace {

// The install's steps; their outcome is logged by the caller. The arguments live in the
// caller's frame for as long as this runs.
asio::awaitable<InstallOutcome> install_steps(const DriverRelease& release,
                                              const std::shared_ptr<platform::http::Client>& client,
                                              platform::runtime::Sender<DriverState>& progress, const DriverEnv& env,
                                              const RuntimeHandle& runtime, platform::log::SpanId span) {
  // The firmware step's download, its fractions sent to the page.
  struct ToPage final : updater::ProgressSink {
    // A reference is enough: the sink lives in this coroutine's frame, and run_driver_install
    // keeps the sender until these steps are done.
    platform::runtime::Sender<DriverState>& progress;
    explicit ToPage(platform::runtime::Sender<DriverState>& p) : progress(p) {}
    void report(std::string_view, const updater::InstallProgress& p) override {
      progress.send_now(Downloading{p.fraction});  // a page that is gone is no reason to stop
    }
  } sink(progress);
  auto op = updater::download_image(release.installer.href, client, "J2534 driver", sink);
  auto downloaded = co_await std::move(op);
  if (!downloaded) co_return tl::unexpected(InstallError::fetch(downloaded.error().message()));
  // Sent before the file is prepared, so the page already mentions the Windows prompt when msiexec
  // brings it up.
  progress.send_now(Installing{});

  auto temp = env.temp_dir();
  if (!temp) co_return tl::unexpected(InstallError::save(temp.error()));
  // The version comes from the release record, so installer_path may refuse it; that ends the
  // install before anything is written to disk.
  auto path = installer_path(*temp, release.version);
  if (!path) co_return tl::unexpected(path.error());

  // Works on a copy, since env is const here and the callback below belongs to this install only.
  // The callback captures the span id by value because it runs on the blocking thread.
  auto installer = env.installer;
  installer.on_no_app_path = [span](const std::error_code& ec) {
    platform::log::event(platform::log::Level::Warn, LOG_TARGET, "Could not find this app to register it with the driver",
                         {{"error", ec.message()}}, span);
  };
  // Writing the file and waiting for msiexec both block, so they run off the async threads. The
  // lambda owns its path, bytes, digest and environment and refers to nothing in this frame.
  auto job = runtime.spawn_blocking([path = *path, bytes = std::move(*downloaded), sha = release.installer.sha256,
                                     installer = std::move(installer)] {
    return install_driver_package(path, bytes, sha, installer);
  });
  auto joined = co_await job.join();
  // Two layers can fail: the join if the job itself broke down, and the outcome inside it if the
  // installation did.
  if (!joined) co_return tl::unexpected(InstallError::join(joined.error().message()));
  co_return std::move(*joined);
}

}  // namespace

// Owns the arguments that install_steps only refers to, and awaits those steps to the end, which
// keeps the references valid.
asio::awaitable<InstallOutcome> run_driver_install(DriverRelease release, std::shared_ptr<platform::http::Client> client,
                                                   platform::runtime::Sender<DriverState> progress, DriverEnv env,
                                                   RuntimeHandle runtime, platform::log::SpanId span) {
  auto steps = install_steps(release, client, progress, env, runtime, span);
  auto outcome = co_await std::move(steps);
  log_install_outcome(outcome, span);
  // Dropping the sender lets follow_install leave its receive loop and join this job. The outcome
  // is logged before that.
  progress.reset();
  co_return outcome;
}

}  // namespace marrowby_vi_gui::driver
