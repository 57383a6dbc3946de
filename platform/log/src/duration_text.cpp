/*
 * Picks the largest unit of which the duration holds at least one, then splits the count into
 * whole units and remainder.
 */
#include "platform/log/duration_text.hpp"

#include <fmt/format.h>

namespace platform::log {

namespace {
// whole.fraction with the fraction's trailing zeros dropped; `digits` places of fraction.
std::string decimal(std::uint64_t whole, std::uint64_t fraction, int digits, const char* unit) {
  if (fraction == 0) return fmt::format("{}{}", whole, unit);
  // Padding keeps the leading zeros: 1'050'000 ns leaves 50000, written "050000" and trimmed to
  // "05", giving "1.05ms" instead of "1.5ms".
  auto text = fmt::format("{:0{}}", fraction, digits);
  while (!text.empty() && text.back() == '0') text.pop_back();
  return fmt::format("{}.{}{}", whole, text, unit);
}
}  // namespace

std::string format_duration_short(std::chrono::nanoseconds d) {
  // Negative durations become 0 and print as "0ns".
  auto ns = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
  if (ns >= 1'000'000'000) return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return decimal(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return decimal(ns / 1'000, ns % 1'000, 3, "µs");
  return fmt::format("{}ns", ns);
}

}  // namespace platform::log
