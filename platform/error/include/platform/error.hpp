#pragma once
// The error scheme: every error type has a log form (its variant name with its fields) and a
// user form (a sentence). An error that wraps another adds ": " and the inner error's text.
#include <concepts>
#include <string>
#include <string_view>

namespace platform::error {

template <class E>
concept Error = requires(const E& e) {
  { e.message() } -> std::convertible_to<std::string>;
  { e.log_form() } -> std::convertible_to<std::string>;
};

// "{sentence}: {cause}", the user form of a wrapping error; the sentence alone when the cause
// has no words, so a text never ends in a colon.
inline std::string with_cause(std::string_view sentence, std::string_view cause) {
  std::string out(sentence);
  if (cause.find_first_not_of(" \t\r\n") == std::string_view::npos) return out;
  out += ": ";
  out += cause;
  return out;
}

template <Error E>
std::string with_cause(std::string_view sentence, const E& cause) {
  return with_cause(sentence, cause.message());
}

}  // namespace platform::error
