#pragma once
// The sinks that turn install progress into the Updater's progress messages: whole statuses
// for the firmware step, (version, status) for the recovery step. Sending never waits; a
// message whose receiver has gone is dropped.
#include "marrowby_vi_gui/updater/install_progress.hpp"
#include "marrowby_vi_gui/updater/update_steps.hpp"

namespace marrowby_vi_gui::updater {

// Downloading(f), Writing(f) or Finalizing.
UpdateStatus install_status(const InstallProgress& progress);

class StatusSink final : public ProgressSink {
 public:
  explicit StatusSink(platform::runtime::Sender<UpdateStatus> tx) : tx_(std::move(tx)) {}
  void report(std::string_view, const InstallProgress& progress) override { tx_.send_now(install_status(progress)); }

 private:
  platform::runtime::Sender<UpdateStatus> tx_;
};

class RecoverySink final : public ProgressSink {
 public:
  explicit RecoverySink(platform::runtime::Sender<RecoveryProgress> tx) : tx_(std::move(tx)) {}
  void report(std::string_view label, const InstallProgress& progress) override {
    tx_.send_now(RecoveryProgress{std::string(label), install_status(progress)});
  }

 private:
  platform::runtime::Sender<RecoveryProgress> tx_;
};

}  // namespace marrowby_vi_gui::updater
