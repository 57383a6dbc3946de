#pragma once
// The app's one HTTP client.
//
// Rules it keeps for every request, whoever sends it:
// - https only, also for every redirect it follows (at most `max_redirects`); an address with
//   another scheme fails before anything is sent;
// - TLS verification is always on; `extra_ca_file` adds a CA to the system's (tests use it to
//   trust their fixture server), and nothing turns verification off;
// - connect time-out `connect_timeout`; a transfer that receives no byte for `read_timeout`
//   fails with `Timeout`; an answer whose headers are not complete `header_timeout` after
//   the request started fails with `HeadersTimeout`, however slowly they trickle in;
// - a request may carry a total limit (`Request::total_timeout`, `TotalTimeout`); without one
//   a slow download that keeps moving runs to its end;
// - the answer's length is the one curl reads (the last Content-Length); a length curl cannot
//   read fails with `BadLength`, so a body cut short is never taken for a whole one; headers
//   above curl's limits fail with `HeadersTooLarge`;
// - a body is capped (`max_body_bytes`, per request `Request::max_body_bytes`): an announced
//   Content-Length above the cap fails before anything is reserved, and so does a body that
//   grows past it;
// - no automatic decompression: the bytes counted are the bytes on the wire.
//
// How it runs: one worker thread drives a curl multi handle for all transfers. Nothing waits
// on the runtime's blocking pool, so a stalled server or a long download holds no pool thread,
// any number of transfers run at once, and a cancel reaches curl at once (the worker is woken
// and drops the transfer). Every member is safe to call from any thread. The async forms can
// be awaited on any executor; the blocking form must not be called on an io thread.
//
//   auto client = platform::http::Client::create({});
//   auto op = client->send(platform::http::Request::get(url));   // name it, then co_await
//   auto response = co_await std::move(op);                       // Response or HttpError
//
//   auto op = client->open(platform::http::Request::get(url));    // streaming
//   auto stream = co_await std::move(op);                          // status + headers first
//   while (auto chunk = co_await stream->next()) ...              // chunks, then an empty optional
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

using Bytes = std::vector<std::uint8_t>;

// 64 MiB: the cap of images and installers, and the default of every body.
inline constexpr std::size_t DEFAULT_MAX_BODY_BYTES = 64u * 1024u * 1024u;

struct ClientConfig {
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds read_timeout{30'000};  // no byte received for this long
  std::chrono::milliseconds header_timeout{30'000};  // from the request's start to the end of the headers
  long max_redirects = 5;
  std::size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
  // A PEM file of CA certificates trusted besides the system's. Empty: the system's only.
  std::string extra_ca_file;
};

// Header lines in the order received (requests: sent). Names compare case-insensitively.
class Headers {
 public:
  void add(std::string name, std::string value) { lines_.emplace_back(std::move(name), std::move(value)); }
  // The first value of `name`, or nothing.
  std::optional<std::string> get(std::string_view name) const;
  // The last value of `name`, or nothing.
  std::optional<std::string> get_last(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

struct Request {
  enum class Method { Get, Post };
  Method method = Method::Get;
  std::string url;
  Headers headers;  // added to the client's defaults
  Bytes body;       // POST only
  std::optional<std::size_t> max_body_bytes;  // the response's cap; absent: the client's
  // The whole request, answer included, within this long; absent: no total limit.
  std::optional<std::chrono::milliseconds> total_timeout;

  static Request get(std::string url);
  static Request post(std::string url, Headers headers, Bytes body);
};

// Why a request gave no (whole) answer. Neither form holds the address: callers that show it
// hold it themselves, and some addresses carry a key.
struct HttpError {
  enum class Kind {
    InvalidUrl,        // not an absolute https address with a host; nothing was sent
    Connect,           // resolving, connecting or sending failed
    ConnectTimeout,    // no connection within the connect time-out
    Tls,               // the TLS handshake failed or the certificate was refused
    RedirectRefused,   // a redirect to an address that is not https
    TooManyRedirects,  // more than max_redirects
    Timeout,           // no byte received for the read time-out
    HeadersTimeout,    // the answer's headers were not complete within the header time-out
    TotalTimeout,      // the request did not finish within its total limit
    HeadersTooLarge,   // a header line or the whole header block is above curl's limit
    BadLength,         // a Content-Length that cannot be read as a 63-bit number
    Receive,           // the connection broke off, or the answer was cut short
    TooLarge,          // the body (announced or received) is above the cap
    Status,            // an answer with an error status, as a caller judged it
    Cancelled,         // cancelled by the caller
    Other,
  };
  Kind kind = Kind::Other;
  std::string detail;                // curl's own words, where there are any
  int status = 0;                    // Status
  std::uint64_t limit = 0;           // TooLarge: the cap in bytes
  std::chrono::milliseconds after{};  // the time-out of the *Timeout kinds

  static HttpError status_error(int status);
  static HttpError invalid_url(std::string detail);

  bool is_status() const { return kind == Kind::Status; }
  std::string message() const;
  std::string log_form() const;
};

template <class T>
using Result = tl::expected<T, HttpError>;

struct Response {
  int status = 0;
  Headers headers;
  Bytes body;
};

namespace detail {
struct Transfer;
}

// A response whose body is still arriving. Dropping it (or cancel()) stops the transfer.
class BodyStream {
 public:
  explicit BodyStream(std::shared_ptr<detail::Transfer> t);
  BodyStream(BodyStream&&) noexcept;
  BodyStream& operator=(BodyStream&&) noexcept;
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;
  ~BodyStream();

  int status() const { return status_; }
  const Headers& headers() const { return headers_; }
  // The announced length (Content-Length), when the server gave one.
  std::optional<std::uint64_t> content_length() const { return content_length_; }

  // The bytes received since the last call (at least one), or an empty optional at the end
  // of the body, or the error that ended the transfer.
  asio::awaitable<Result<std::optional<Bytes>>> next();
  // The rest of the body, within the cap.
  asio::awaitable<Result<Bytes>> read_all();
  // read_all() for threads outside the runtime. Never call it on an io thread.
  Result<Bytes> read_all_blocking();
  // Stops the transfer at once; later reads give Cancelled.
  void cancel();

 private:
  std::shared_ptr<detail::Transfer> transfer_;
  int status_ = 0;
  Headers headers_;
  std::optional<std::uint64_t> content_length_;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Starts the worker thread. The one client of the app is shared by handle.
  static std::shared_ptr<Client> create(ClientConfig config = {});
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Stops every transfer (their readers see Cancelled) and joins the worker.
  ~Client();

  const ClientConfig& config() const { return config_; }

  // The whole answer, whatever its status (callers judge the status).
  asio::awaitable<Result<Response>> send(Request request);
  // Status and headers as soon as they are in; the body is read through the stream.
  asio::awaitable<Result<BodyStream>> open(Request request);
  // send() for threads outside the runtime. Never call it on an io thread.
  Result<Response> send_blocking(Request request);
  // open() for threads outside the runtime; read the body with read_all_blocking().
  Result<BodyStream> open_blocking(Request request);

  struct Impl;

 private:
  explicit Client(ClientConfig config);
  std::shared_ptr<detail::Transfer> start(Request request);
  ClientConfig config_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::http
