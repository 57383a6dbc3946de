#pragma once
#include <chrono>
#include <string>

namespace platform::log {

// The short duration text of messages and log forms: "3s", "1.5s", "250ms", "20µs", "7ns".
// Whole units drop their fraction; a fraction loses its trailing zeros.
std::string format_duration_short(std::chrono::nanoseconds d);

}  // namespace platform::log
