/*
 * Looks up headers by name, builds requests and errors, and puts an HttpError into words. Header
 * lookups walk the stored lines in order and ignore case, so a repeated name keeps its lines and
 * the caller picks the first or the last. An error holds a kind, and its texts read at most one
 * further field: detail, status, after or limit. message() gives a sentence and log_form() a
 * compact form; both switch over the same kinds, so a new kind needs a case in each.
 */
#include "platform/http/client.hpp"

#include "platform/log/duration_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace platform::http {

namespace {
// The four-iterator std::equal also compares lengths, so "Content" does not match "Content-Type",
// while "content-type" does.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // tolower is undefined for negative values, which a plain char above 127 can have, hence the
    // casts.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}
}  // namespace

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : lines_) {
    if (same_name(n, name)) return v;
  }
  return std::nullopt;
}

// Searches from the back: with "Content-Length: 10" followed by "Content-Length: 5", this gives
// "5" where get() gives "10".
std::optional<std::string> Headers::get_last(std::string_view name) const {
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    if (same_name(it->first, name)) return it->second;
  }
  return std::nullopt;
}

// Sets the url alone; the method, headers, body and limits stay at Request's defaults.
Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Request Request::post(std::string url, Headers headers, Bytes body) {
  Request r;
  r.method = Method::Post;
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

// Client hands back a 403 or 500 as an ordinary answer; a caller that counts it as a failure can
// build the error here.
HttpError HttpError::status_error(int status) {
  HttpError e;
  e.kind = Kind::Status;
  e.status = status;
  return e;
}

HttpError HttpError::invalid_url(std::string detail) {
  HttpError e;
  e.kind = Kind::InvalidUrl;
  e.detail = std::move(detail);
  return e;
}

namespace {
// An empty detail leaves out the colon too, so the sentence never ends in ": ".
std::string with_detail(std::string sentence, const std::string& detail) {
  if (detail.empty()) return sentence;
  return sentence + ": " + detail;
}
// fmt's debug format adds quotes and escapes quotes and line breaks inside, which keeps a log
// entry on one line.
std::string quoted(const std::string& s) { return fmt::format("{:?}", s); }
}  // namespace

std::string HttpError::message() const {
  using platform::log::format_duration_short;
  switch (kind) {
    case Kind::InvalidUrl:
      return with_detail("The address is not a valid https address", detail);
    case Kind::Connect:
      return with_detail("Could not reach the server", detail);
    case Kind::ConnectTimeout:
      return fmt::format("Could not connect to the server within {}", format_duration_short(after));
    case Kind::Tls:
      return with_detail("The secure connection to the server failed", detail);
    case Kind::RedirectRefused:
      return "The server redirected to an address that is not https";
    case Kind::TooManyRedirects:
      return "The server redirected too many times";
    case Kind::Timeout:
      return fmt::format("The server sent nothing for {}", format_duration_short(after));
    case Kind::HeadersTimeout:
      return fmt::format("The server did not send the answer's headers within {}", format_duration_short(after));
    case Kind::TotalTimeout:
      return fmt::format("The request did not finish within {}", format_duration_short(after));
    case Kind::HeadersTooLarge:
      return "The server's answer headers are too large";
    case Kind::BadLength:
      // The unreadable value is left to log_form().
      return "The server announced a length that cannot be read";
    case Kind::Receive:
      return with_detail("The connection broke off during the transfer", detail);
    case Kind::TooLarge:
      // The number is the cap that was exceeded, not the size of the download.
      return fmt::format("The download is larger than {} bytes", limit);
    case Kind::Status:
      return fmt::format("The server answered with status {}", status);
    case Kind::Cancelled:
      return "The request was cancelled";
    case Kind::Other:
      break;
  }
  // Other leaves the switch by its break and ends here.
  return with_detail("The request failed", detail);
}

std::string HttpError::log_form() const {
  using platform::log::format_duration_short;
  switch (kind) {
    case Kind::InvalidUrl:
      return fmt::format("InvalidUrl({})", quoted(detail));
    case Kind::Connect:
      return fmt::format("Connect({})", quoted(detail));
    case Kind::ConnectTimeout:
      return fmt::format("ConnectTimeout({})", format_duration_short(after));
    case Kind::Tls:
      return fmt::format("Tls({})", quoted(detail));
    case Kind::RedirectRefused:
      return "RedirectRefused";
    case Kind::TooManyRedirects:
      return "TooManyRedirects";
    case Kind::Timeout:
      return fmt::format("Timeout({})", format_duration_short(after));
    case Kind::HeadersTimeout:
      return fmt::format("HeadersTimeout({})", format_duration_short(after));
    case Kind::TotalTimeout:
      return fmt::format("TotalTimeout({})", format_duration_short(after));
    case Kind::HeadersTooLarge:
      return "HeadersTooLarge";
    case Kind::BadLength:
      return fmt::format("BadLength({})", quoted(detail));
    case Kind::Receive:
      return fmt::format("Receive({})", quoted(detail));
    case Kind::TooLarge:
      return fmt::format("TooLarge({})", limit);
    case Kind::Status:
      return fmt::format("Status({})", status);
    case Kind::Cancelled:
      return "Cancelled";
    case Kind::Other:
      break;
  }
  return fmt::format("Other({})", quoted(detail));
}

}  // namespace platform::http
