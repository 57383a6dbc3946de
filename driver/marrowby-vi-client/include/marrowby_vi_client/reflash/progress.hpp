#pragma once
// The progress messages of the serial reflash, in the order a whole run sends them.
#include "platform/runtime/channel.hpp"

#include <cstddef>
#include <string>

namespace marrowby_vi_client::reflash {

struct ReflashProgress {
  enum class Kind { RestartingIntoBoot, Writing, Restarting, Checking };
  Kind kind = Kind::RestartingIntoBoot;
  // For Writing: flasher blocks written so far, and in all.
  std::size_t written = 0;
  std::size_t total = 0;

  static ReflashProgress restarting_into_boot() { return {Kind::RestartingIntoBoot}; }
  static ReflashProgress writing(std::size_t written, std::size_t total) { return {Kind::Writing, written, total}; }
  static ReflashProgress restarting() { return {Kind::Restarting}; }
  static ReflashProgress checking() { return {Kind::Checking}; }

  bool operator==(const ReflashProgress&) const = default;
  // RestartingIntoBoot, Writing { written: 3, total: 23 }, ...
  std::string log_form() const;
};

using ProgressSender = platform::runtime::Sender<ReflashProgress>;

}  // namespace marrowby_vi_client::reflash
