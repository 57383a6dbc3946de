#pragma once
// The stages of installing one firmware image and the sink their progress goes to.
//
// install_image (install_image.hpp) reports every stage it enters and every fraction it makes
// through a ProgressSink, with the label its caller gave. The sink belongs to the caller: the
// firmware step sends the status alone, the recovery write the label and the status, the
// all-devices run its own entry state. Reporting never waits and never fails.
#include <cstdint>
#include <string_view>

namespace marrowby_vi_gui::updater {

enum class InstallStage : std::uint8_t { Download, Write, Finalise };

struct InstallStageInfo {
  InstallStage stage;
  std::string_view label;  // the word the panel shows
  bool has_fraction;
};

inline constexpr InstallStageInfo INSTALL_STAGES[] = {
    {InstallStage::Download, "Downloading", true},
    {InstallStage::Write, "Writing", true},
    {InstallStage::Finalise, "Finalizing", false},
};

constexpr const InstallStageInfo& stage_info(InstallStage stage) { return INSTALL_STAGES[static_cast<std::size_t>(stage)]; }

// Where install_image is and how far: Download and Write carry a fraction from 0 to 1,
// Finalise none (0).
struct InstallProgress {
  InstallStage stage = InstallStage::Download;
  float fraction = 0.0F;
  bool operator==(const InstallProgress&) const = default;

  static InstallProgress downloading(float f) { return {InstallStage::Download, f}; }
  static InstallProgress writing(float f) { return {InstallStage::Write, f}; }
  static InstallProgress finalizing() { return {InstallStage::Finalise, 0.0F}; }
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Called from the installing task, in order; must not block.
  virtual void report(std::string_view label, const InstallProgress& progress) = 0;
};

// A sink that drops everything.
class NoProgress final : public ProgressSink {
 public:
  void report(std::string_view, const InstallProgress&) override {}
};

}  // namespace marrowby_vi_gui::updater
