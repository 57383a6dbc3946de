/*
 * Carries out https requests on one worker thread that drives curl. Each request becomes a
 * Transfer shared by its reader and the worker: Client::start queues it, Impl::run gives it a curl
 * handle, and curl's callbacks copy headers and body into it and wake the reader. The reader takes
 * the result as a whole Response or bit by bit through a BodyStream. Two mutexes are in play,
 * Impl's for the queue and the stop flag and each Transfer's for what readers see, and neither is
 * taken while the other is held. Cancelling only sets a flag and wakes the worker, which alone
 * touches the curl handles.
 */
#include "platform/http/client.hpp"

#include "platform/runtime/registration.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/waker.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace platform::http {

using Clock = std::chrono::steady_clock;

namespace detail {

// One request's life. The worker thread owns the curl side; readers see the fields under the
// mutex. Readers wait on the condition variable (blocking) or on registered wakers (async).
struct Transfer {
  // Shared with readers, under `mutex`.
  std::mutex mutex;
  std::condition_variable cv;
  runtime::WakerList wakers;
  // Goes from false to true once. A request that fails early is done without ever having headers,
  // so whoever waits for headers must wait for `done` as well.
  bool headers_ready = false;
  int status = 0;
  Headers headers;
  std::optional<std::uint64_t> content_length;
  // Grows until a reader takes it; for send() and read_all() that is the whole remaining body.
  Bytes pending;  // received and not yet taken
  bool done = false;
  // Means something only once `done` is set; `done` without an error is success.
  std::optional<HttpError> error;

  // Atomic because readers set it and the worker reads it without the mutex.
  std::atomic<bool> cancel_requested{false};
  // Weak, since a transfer may outlive the client through a BodyStream, and Impl in turn holds its
  // transfers by shared handle.
  std::weak_ptr<Client::Impl> owner;

  // Worker thread only.
  Request request;
  std::size_t cap = DEFAULT_MAX_BODY_BYTES;
  std::chrono::milliseconds read_timeout{};
  std::chrono::milliseconds header_timeout{};
  std::optional<std::chrono::milliseconds> total_timeout;
  Clock::time_point header_deadline{};
  std::optional<Clock::time_point> total_deadline;
  // The worker's own note, read without the lock. It ends the header time-out and tells from_curl
  // in which phase a failure came.
  bool headers_in = false;  // the final answer's header block has ended
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  // Emptied at each status line, so in the end it holds the last answer's lines and none of a
  // redirect's.
  Headers building;  // header lines of the answer being received
  // Counts the whole body for the cap and does not shrink when a reader empties `pending`.
  std::uint64_t received = 0;
  curl_off_t last_dlnow = 0;
  curl_off_t last_ulnow = 0;
  Clock::time_point last_data{};
  // curl reports only that a callback stopped the transfer. The callback leaves the real reason
  // here, and run() prefers it to curl's code.
  std::optional<HttpError> abort_reason;
  // curl writes here for as long as the easy handle lives, so the buffer belongs to the Transfer,
  // which outlasts the handle.
  char errbuf[CURL_ERROR_SIZE] = {};

  // Call it with the lock held; it returns with the lock released. The wakers are copied under the
  // lock and woken outside it, so a reader that runs at once can take the mutex.
  void notify_locked(std::unique_lock<std::mutex>& lock) {
    auto ws = wakers.snapshot();
    lock.unlock();
    cv.notify_all();
    runtime::wake_all(ws);
  }
  // The first call wins. run() calls it once more when a transfer succeeds, which does nothing if
  // on_header has already published.
  void publish_headers(int st, Headers h, std::optional<std::uint64_t> len) {
    std::unique_lock lock(mutex);
    if (headers_ready) return;
    headers_ready = true;
    status = st;
    headers = std::move(h);
    content_length = len;
    notify_locked(lock);
  }
  void append(const char* data, std::size_t n) {
    std::unique_lock lock(mutex);
    pending.insert(pending.end(), reinterpret_cast<const std::uint8_t*>(data),
                   reinterpret_cast<const std::uint8_t*>(data) + n);
    notify_locked(lock);
  }
  // The first result stands. Nothing wakes readers after this, so headers and body have to be in
  // place before it is called.
  void finish(std::optional<HttpError> err) {
    std::unique_lock lock(mutex);
    if (done) return;
    done = true;
    error = std::move(err);
    notify_locked(lock);
  }
  // Defined after Client::Impl, whose wake() it needs; here that type is only declared.
  void request_cancel();
};

}  // namespace detail

using detail::Transfer;

namespace {

// One flag for the whole process, so several clients still initialise curl a single time.
std::once_flag curl_init_once;

// Also removes the line end, so the blank line that closes a header block comes out empty;
// on_header relies on that.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return std::string(s);
}

// A length as curl reads it into its signed 64-bit size: digits only, at most 2^63 - 1. curl
// ignores a length that overflows and reads to the end of the connection, which would take a
// body cut short for a whole one, so such a length is refused here.
std::optional<std::uint64_t> parse_length(const std::string& text) {
  std::int64_t v = 0;
  // Looking at the first character refuses a sign: from_chars would read "-5" as a valid negative
  // number.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check refuses trailing text: "12abc" stops after 12 and gives nothing.
  // 9223372036854775808, one above the largest value, fails through `ec`.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

HttpError bad_length(const std::string& value) {
  HttpError e;
  e.kind = HttpError::Kind::BadLength;
  // The value comes from the server and may be very long, so at most 64 characters are kept.
  e.detail = value.substr(0, 64);
  return e;
}

HttpError timeout_of(HttpError::Kind kind, std::chrono::milliseconds after) {
  HttpError e;
  e.kind = kind;
  e.after = after;
  return e;
}

// A chunked body carries its own framing, so on_header then disregards Content-Length. The search
// ignores case and finds the word within a list such as "gzip, Chunked".
bool is_chunked(const Headers& h) {
  auto te = h.get("Transfer-Encoding");
  if (!te) return false;
  std::string lower = *te;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("chunked") != std::string::npos;
}

HttpError too_large(std::uint64_t cap) {
  HttpError e;
  e.kind = HttpError::Kind::TooLarge;
  e.limit = cap;
  return e;
}

// Checks the address before anything is sent: absolute, https, with a host.
std::optional<HttpError> check_url(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return HttpError::invalid_url("out of memory");
  std::optional<HttpError> out;
  // With no flags curl does not guess a scheme, so an address like "host/path" is refused here
  // rather than completed.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    out = HttpError::invalid_url(curl_url_strerror(rc));
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || std::strcmp(scheme, "https") != 0) {
      out = HttpError::invalid_url("only https addresses are allowed");
    } else if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr || host[0] == '\0') {
      out = HttpError::invalid_url("the address has no host");
    }
    // Both are freed on every branch; either may still be null, which curl_free accepts.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return out;
}

// Only for failures curl found by itself: run() deals with a transfer that has an abort_reason
// before it gets here. curl's message for this transfer is preferred, and the general text for the
// code is used when there is none.
HttpError from_curl(CURLcode code, const char* errbuf, const ClientConfig& config, bool headers_in) {
  HttpError e;
  e.detail = errbuf && errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  while (!e.detail.empty() && (e.detail.back() == '\n' || e.detail.back() == ' ')) e.detail.pop_back();
  switch (code) {
    case CURLE_URL_MALFORMAT:
      e.kind = HttpError::Kind::InvalidUrl;
      break;
    case CURLE_OUT_OF_MEMORY:
      // curl refuses a header line above its per-header limit with this code.
      if (!headers_in) {
        e.kind = HttpError::Kind::HeadersTooLarge;
      } else {
        e.kind = HttpError::Kind::Other;
      }
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The address itself was checked before sending: this is where a redirect led.
      e.kind = HttpError::Kind::RedirectRefused;
      e.detail.clear();
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      e.kind = HttpError::Kind::TooManyRedirects;
      e.detail.clear();
      break;
    case CURLE_OPERATION_TIMEDOUT:
      // There is no overall time-out, so this is the connect time-out.
      e.kind = HttpError::Kind::ConnectTimeout;
      e.after = config.connect_timeout;
      e.detail.clear();
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
      e.kind = HttpError::Kind::Connect;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      e.kind = HttpError::Kind::Tls;
      break;
    case CURLE_RECV_ERROR:
      // curl ends an answer whose header block grows above its total limit with this code.
      e.kind = !headers_in && e.detail.starts_with("Too large response headers") ? HttpError::Kind::HeadersTooLarge
                                                                               : HttpError::Kind::Receive;
      break;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WEIRD_SERVER_REPLY:
      e.kind = HttpError::Kind::Receive;
      break;
    default:
      e.kind = HttpError::Kind::Other;
      break;
  }
  return e;
}

}  // namespace

// Client owns this, and request_cancel may hold it for a moment longer. `mutex` guards `incoming`,
// `stopping` and the publishing of `multi`; the transfers in `active` and their curl handles
// belong to the worker alone.
struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  ClientConfig config;
  CURLM* multi = nullptr;
  bool bundle_only = false;  // the system has a CA bundle file; set by the worker before any transfer
  std::mutex mutex;
  std::vector<std::shared_ptr<Transfer>> incoming;
  bool stopping = false;
  std::thread worker;
  std::vector<std::shared_ptr<Transfer>> active;  // worker only

  explicit Impl(ClientConfig c) : config(std::move(c)) {}
  ~Impl() {
    // The worker has been joined by now and has removed every easy handle on its way out, as curl
    // wants before the multi handle goes.
    if (multi) curl_multi_cleanup(multi);
  }

  // Worker: curl's one-time set-up (OpenSSL's with it, a few milliseconds) runs here, so making
  // a client costs its caller only the thread. Transfers submitted meanwhile wait in `incoming`.
  void set_up() {
    std::call_once(curl_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // curl keeps a loaded trust store for the handshakes that follow only when it reads the
    // bundle alone, without a CA folder; where the system has the bundle (the folder then holds
    // the same certificates), the folder is left out, so a handshake does not parse the whole
    // bundle again.
    if (CURL* probe = curl_easy_init()) {
      char* bundle = nullptr;
      std::error_code ec;
      // With an error code the file check doesn't throw; a failed check counts as no bundle, and
      // the CA folder stays in use.
      bundle_only = curl_easy_getinfo(probe, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle &&
                    std::filesystem::is_regular_file(bundle, ec);
      curl_easy_cleanup(probe);
    }
    CURLM* m = curl_multi_init();
    // The lock is for wake(), which reads `multi` on other threads. The worker is the only writer
    // and reads it without locking.
    std::lock_guard lock(mutex);
    multi = m;
  }

  // Before the worker has its multi handle there is nothing to wake: it looks at `incoming` and
  // the cancel flags before it first waits.
  void wake() {
    // curl_multi_wakeup may be called from another thread, and a wake-up sent while the worker
    // isn't polling makes its next poll return at once, so none is lost.
    std::lock_guard lock(mutex);
    if (multi) curl_multi_wakeup(multi);
  }

  // A transfer handed in after stop() is finished as Cancelled on the spot; otherwise its reader
  // would wait for a worker that has gone. `t` is still set after the block only when it was
  // refused.
  void submit(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex);
      if (!stopping) {
        incoming.push_back(std::move(t));
        t = nullptr;
      }
    }
    if (t) {
      HttpError e;
      e.kind = HttpError::Kind::Cancelled;
      t->finish(e);
      return;
    }
    wake();
  }

  // The flag must be set before the wake-up, or the worker could look, see nothing and go back to
  // waiting. Don't call it on the worker, which would then join itself.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake();
    if (worker.joinable()) worker.join();
  }

  // --- curl callbacks (worker thread) ---

  static size_t on_header(char* buf, size_t size, size_t n, void* user) {
    // curl calls this once for each complete header line. Returning anything but the line's length
    // makes curl stop the transfer.
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    t->last_data = Clock::now();
    std::string_view line(buf, len);
    // A status line opens a new answer, after an interim 1xx or a redirect for instance, so the
    // lines gathered for the one before are thrown away.
    if (line.substr(0, 5) == "HTTP/") {
      t->building.clear();
      return len;
    }
    std::string text = trim(line);
    if (!text.empty()) {
      auto colon = text.find(':');
      if (colon != std::string::npos) t->building.add(trim(text.substr(0, colon)), trim(text.substr(colon + 1)));
      return len;
    }
    // End of one answer's header block.
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // An interim answer: the real one follows, so neither its headers nor its end count.
    if (code >= 100 && code < 200) return len;
    if (code >= 300 && code < 400 && t->building.get("Location")) return len;  // curl follows it
    t->headers_in = true;
    // curl frames the body by the last Content-Length, so that is the one that counts.
    std::optional<std::uint64_t> length;
    std::optional<std::string> announced;
    // `announced` without `length` means the server gave a length that can't be read. With
    // neither, the length is simply unknown and on_body alone enforces the cap.
    if (!is_chunked(t->building)) announced = t->building.get_last("Content-Length");
    if (announced) length = parse_length(*announced);
    // Published before the length is judged, so open() may still hand out a stream with status and
    // headers; the refusal then arrives as the error of a read.
    t->publish_headers(static_cast<int>(code), t->building, length);
    if (announced && !length) {
      t->abort_reason = bad_length(*announced);
      return 0;
    }
    // A length equal to the cap passes: with a cap of 100, 100 goes on and 101 is refused before
    // any body is stored.
    if (length && *length > t->cap) {
      t->abort_reason = too_large(t->cap);
      return 0;
    }
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    t->last_data = Clock::now();
    // Tested before storing, so `pending` never takes a byte beyond the cap. With a cap of 100 and
    // 90 received, a piece of 10 fits, while a piece of 11 ends the transfer and none of it is
    // kept.
    if (t->received + len > t->cap) {
      t->abort_reason = too_large(t->cap);
      return 0;
    }
    t->received += len;
    t->append(data, len);
    return len;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    // curl calls this also while nothing moves, which lets a silent transfer be stopped from here.
    // A result other than 0 aborts it.
    auto* t = static_cast<Transfer*>(user);
    auto now = Clock::now();
    // Any change of either counter counts as life, so a long upload doesn't run into the read
    // time-out while it makes progress.
    if (dlnow != t->last_dlnow || ulnow != t->last_ulnow) {
      t->last_dlnow = dlnow;
      t->last_ulnow = ulnow;
      t->last_data = now;
    }
    if (t->cancel_requested.load()) {
      HttpError e;
      e.kind = HttpError::Kind::Cancelled;
      t->abort_reason = e;
      return 1;
    }
    if (timed_out(*t, now)) return 1;
    return 0;
  }

  // The header, total and no-data limits, the first one passed.
  static bool timed_out(Transfer& t, Clock::time_point now) {
    // The order decides which error is given when several limits have passed, and the choice is
    // left in abort_reason. With the default 30 s for both, a server silent from the start gives
    // HeadersTimeout, because the header deadline can't lie after the no-data one.
    if (!t.headers_in && now >= t.header_deadline) {
      t.abort_reason = timeout_of(HttpError::Kind::HeadersTimeout, t.header_timeout);
    } else if (t.total_deadline && now >= *t.total_deadline) {
      t.abort_reason = timeout_of(HttpError::Kind::TotalTimeout, *t.total_timeout);
    } else if (now - t.last_data >= t.read_timeout) {
      t.abort_reason = timeout_of(HttpError::Kind::Timeout, t.read_timeout);
    } else {
      return false;
    }
    return true;
  }

  // When the next limit of `t` passes.
  static Clock::time_point next_deadline(const Transfer& t) {
    // Must consider the same limits as timed_out. The header deadline is left out once the headers
    // are in: as a time in the past it would make the worker wake over and over.
    Clock::time_point next = t.last_data + t.read_timeout;
    if (!t.headers_in) next = std::min(next, t.header_deadline);
    if (t.total_deadline) next = std::min(next, *t.total_deadline);
    return next;
  }

  static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
    // Adds the file to the store curl has prepared, so the system's certificates still count. If
    // the file can't be loaded the handshake fails, and from_curl turns that into a Tls error.
    auto* self = static_cast<Impl*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store || X509_STORE_load_file(store, self->config.extra_ca_file.c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
  }

  // --- worker ---

  std::optional<HttpError> setup(Transfer& t) {
    // On an error it returns before `easy` is set, so end() finds nothing to release. The kind of
    // the second error stays at its default, Other.
    if (auto bad = check_url(t.request.url)) return bad;
    CURL* e = curl_easy_init();
    if (!e) {
      HttpError err;
      err.detail = "could not make a transfer";
      return err;
    }
    t.easy = e;
    // Lets run() get from a finished handle back to its Transfer. This and the other raw pointers
    // to `t` hold because `active` keeps the Transfer until end() has released the handle.
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
    // Two settings are needed: this one covers the first address, the next one those that
    // redirects lead to.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, config.max_redirects);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes curl compare the host name with the certificate.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (bundle_only) curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
#ifdef _WIN32
    // Windows keeps its trusted roots in the system's certificate store, not in a bundle file.
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    if (!config.extra_ca_file.empty()) {
      // Into the store curl keeps for later handshakes; adding a certificate twice is a no-op.
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::on_ssl_ctx);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);
    }
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
    // Keeps curl from using signals, which would concern the whole process and not just this
    // thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default; without this on_progress would never run.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    for (const auto& [name, value] : t.request.headers.lines()) {
      std::string line = name + ": " + value;
      t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    if (t.request.method == Request::Method::Post) {
      // No "Expect: 100-continue" round trip before the body.
      t.header_list = curl_slist_append(t.header_list, "Expect:");
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // curl doesn't copy the body but reads it from here while sending, so request.body must stay
      // unchanged until release().
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body.size()));
    }
    if (t.header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
    t.cap = t.request.max_body_bytes.value_or(config.max_body_bytes);
    t.read_timeout = config.read_timeout;
    t.header_timeout = config.header_timeout;
    t.total_timeout = t.request.total_timeout;
    // The limits start when the worker takes the request up, not when the caller handed it in. One
    // reading of the clock serves them all, so they can be compared exactly.
    const auto now = Clock::now();
    t.last_data = now;
    t.header_deadline = now + config.header_timeout;
    if (t.total_timeout) t.total_deadline = now + *t.total_timeout;
    return std::nullopt;
  }

  // The order matters: the handle leaves the multi handle, then is destroyed, and only then goes
  // the header list it was using. The null checks cover transfers that never got a handle.
  void release(Transfer& t) {
    if (t.easy) {
      curl_multi_remove_handle(multi, t.easy);
      curl_easy_cleanup(t.easy);
      t.easy = nullptr;
    }
    if (t.header_list) {
      curl_slist_free_all(t.header_list);
      t.header_list = nullptr;
    }
  }

  // Pass a handle that isn't an element of `active`: the erase would pull it away while it is in
  // use. run() passes copies for this reason.
  void end(const std::shared_ptr<Transfer>& t, std::optional<HttpError> err) {
    release(*t);
    t->finish(std::move(err));
    std::erase(active, t);
  }

  void run() {
    set_up();
    int still_running = 0;
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> fresh;
      bool stop_now;
      {
        std::lock_guard lock(mutex);
        // Swapping takes the whole queue in one short step, so callers of submit() aren't held up
        // by the set-up below.
        fresh.swap(incoming);
        stop_now = stopping;
      }
      if (stop_now) {
        // Requests that were never started are cancelled too. submit() refuses new ones once
        // `stopping` is set, so nothing is left in `incoming` and no reader is left waiting.
        for (auto& t : fresh) active.push_back(t);
        auto all = active;
        for (auto& t : all) {
          HttpError e;
          e.kind = HttpError::Kind::Cancelled;
          end(t, e);
        }
        return;
      }
      for (auto& t : fresh) {
        active.push_back(t);
        if (auto bad = setup(*t)) {
          end(t, std::move(bad));
        } else {
          curl_multi_add_handle(multi, t->easy);
        }
      }
      // Cancels and read time-outs are enforced here too, so neither waits for curl to call back.
      auto now = Clock::now();
      // end() erases from `active`, so the loop goes over a copy.
      auto snapshot = active;
      for (auto& t : snapshot) {
        if (!t->easy) continue;
        if (t->cancel_requested.load()) {
          HttpError e;
          e.kind = HttpError::Kind::Cancelled;
          end(t, e);
        } else if (timed_out(*t, now)) {
          end(t, t->abort_reason);
        }
      }
      // Doesn't block. The callbacks run inside this call, on this thread, which is why they may
      // use the worker's fields without a lock.
      curl_multi_perform(multi, &still_running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* raw = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
        // Copied out because `msg` is no longer valid once end() has removed the handle.
        CURLcode code = msg->data.result;
        auto it = std::find_if(active.begin(), active.end(), [raw](const auto& p) { return p.get() == raw; });
        if (it == active.end()) continue;
        auto t = *it;
        if (code == CURLE_OK) {
          long status = 0;
          curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
          t->publish_headers(static_cast<int>(status), t->building, std::nullopt);
          // On success the headers are published just above before the transfer is finished, so a
          // reader of open() sees headers_ready whenever there is no error.
          end(t, std::nullopt);
        } else if (t->abort_reason) {
          end(t, t->abort_reason);
        } else {
          end(t, from_curl(code, t->errbuf, config, t->headers_in));
        }
      }
      // Wake for the nearest limit, and at least every 200 ms.
      auto wake_at = Clock::now() + std::chrono::milliseconds(200);
      for (const auto& t : active) {
        if (t->easy) wake_at = std::min(wake_at, next_deadline(*t));
      }
      // The cast cuts off fractions, so 1 is added: 4.7 ms becomes 5, not 4, and the worker
      // doesn't wake just short of the limit. A limit already passed gives zero or less and is
      // raised to 1 below.
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - Clock::now()).count() + 1;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 200)), nullptr);
    }
  }
};

void detail::Transfer::request_cancel() {
  // The flag goes up before the wake-up, so the woken worker finds it. If the owner is gone, its
  // stop() has already ended the transfer.
  cancel_requested.store(true);
  if (auto o = owner.lock()) o->wake();
}

// --- Client ---

std::shared_ptr<Client> Client::create(ClientConfig config) {
  // The constructor is private, so make_shared can't be used. The client must be held by shared
  // handle, because send() and open() call shared_from_this().
  return std::shared_ptr<Client>(new Client(std::move(config)));
}

// config_ is initialised first, in the order of declaration, and takes a copy; only then is
// `config` moved away. The thread gets a plain pointer to Impl, which holds because ~Client joins
// the thread before letting go of impl_.
Client::Client(ClientConfig config) : config_(config), impl_(std::make_shared<Impl>(std::move(config))) {
  impl_->worker = std::thread([impl = impl_.get()] {
    runtime::set_current_thread_name("mvi-http");
    impl->run();
  });
}

Client::~Client() { impl_->stop(); }

std::shared_ptr<Transfer> Client::start(Request request) {
  auto t = std::make_shared<Transfer>();
  // Request and owner are set before submit(): from then on the worker may be using the transfer.
  t->request = std::move(request);
  t->owner = impl_;
  impl_->submit(t);
  return t;
}

namespace {

// Cancels the transfer when the awaiting coroutine is dropped before it let go.
struct CancelOnExit {
  // Setting this to null disarms the guard, once the result is in or a BodyStream has taken over
  // the duty to cancel.
  std::shared_ptr<Transfer> t;
  ~CancelOnExit() {
    if (t) t->request_cancel();
  }
};

// Suspends until `ready` holds. The waker is listed before the first test, so a change right after
// the test finds it there. Wakers fire on every change, for each piece of body too, hence the
// loop. `ready` runs with the transfer's mutex held and must not lock it again.
template <class Ready>
asio::awaitable<void> wait_until(std::shared_ptr<Transfer> t, Ready ready) {
  auto waker = std::make_shared<runtime::Waker>();
  {
    std::lock_guard lock(t->mutex);
    t->wakers.add(waker);
  }
  runtime::Registration reg([t, w = waker.get()] {
    std::lock_guard lock(t->mutex);
    t->wakers.remove(w);
  });
  for (;;) {
    {
      std::lock_guard lock(t->mutex);
      if (ready(*t)) break;
    }
    co_await waker->wait();
  }
}

// Call it once, after `done`: the body is moved out. After an error the part already received
// isn't handed over. An error status such as 404 is still a Response here.
Result<Response> take_response(Transfer& t) {
  std::lock_guard lock(t.mutex);
  if (t.error) return tl::unexpected(*t.error);
  Response r;
  r.status = t.status;
  r.headers = t.headers;
  r.body = std::move(t.pending);
  return r;
}

}  // namespace

asio::awaitable<Result<Response>> Client::send(Request request) {
  // Keeps the client alive while the coroutine waits; its destructor would cancel this very
  // request.
  auto self = shared_from_this();
  auto t = start(std::move(request));
  CancelOnExit guard{t};
  auto op = wait_until(t, [](Transfer& x) { return x.done; });
  co_await std::move(op);
  guard.t = nullptr;
  co_return take_response(*t);
}

Result<Response> Client::send_blocking(Request request) {
  auto t = start(std::move(request));
  std::unique_lock lock(t->mutex);
  t->cv.wait(lock, [&] { return t->done; });
  // take_response locks the same mutex, so it has to be free by then.
  lock.unlock();
  return take_response(*t);
}

Result<BodyStream> Client::open_blocking(Request request) {
  auto t = start(std::move(request));
  std::unique_lock lock(t->mutex);
  t->cv.wait(lock, [&] { return t->headers_ready || t->done; });
  // Headers are tested rather than `done`: a short answer may be finished already, and its body or
  // its error is then read through the stream.
  if (!t->headers_ready) {
    auto error = t->error.value_or(HttpError{});
    lock.unlock();
    t->request_cancel();
    return tl::unexpected(std::move(error));
  }
  lock.unlock();
  return BodyStream(std::move(t));
}

asio::awaitable<Result<BodyStream>> Client::open(Request request) {
  // Holds the client only until this coroutine ends. The stream returned keeps its Transfer but
  // not the client, so dropping the client ends the stream's transfer as Cancelled.
  auto self = shared_from_this();
  auto t = start(std::move(request));
  CancelOnExit guard{t};
  auto op = wait_until(t, [](Transfer& x) { return x.headers_ready || x.done; });
  co_await std::move(op);
  {
    std::lock_guard lock(t->mutex);
    if (!t->headers_ready) co_return tl::unexpected(t->error.value_or(HttpError{}));
  }
  // From here on the BodyStream cancels when it is dropped.
  guard.t = nullptr;
  co_return BodyStream(std::move(t));
}

// --- BodyStream ---

BodyStream::BodyStream(std::shared_ptr<Transfer> t) : transfer_(std::move(t)) {
  std::lock_guard lock(transfer_->mutex);
  status_ = transfer_->status;
  headers_ = transfer_->headers;
  content_length_ = transfer_->content_length;
}

BodyStream::BodyStream(BodyStream&& o) noexcept = default;

BodyStream& BodyStream::operator=(BodyStream&& o) noexcept {
  if (this != &o) {
    // The transfer held so far would otherwise run on with nobody to read it, which is why this
    // isn't defaulted like the move constructor. The source is left without a transfer, and its
    // destructor then does nothing.
    cancel();
    transfer_ = std::move(o.transfer_);
    status_ = o.status_;
    headers_ = std::move(o.headers_);
    content_length_ = o.content_length_;
  }
  return *this;
}

BodyStream::~BodyStream() { cancel(); }

// Leaves a finished transfer alone, so its last bytes can still be read. For a running one the
// unread bytes are dropped, and the worker sets the final result.
void BodyStream::cancel() {
  if (!transfer_) return;
  bool finished;
  {
    std::lock_guard lock(transfer_->mutex);
    finished = transfer_->done;
    if (!finished) transfer_->pending.clear();
  }
  if (!finished) transfer_->request_cancel();
}

asio::awaitable<Result<std::optional<Bytes>>> BodyStream::next() {
  // A handle of its own, so the transfer stays valid if the stream is moved or dropped during the
  // wait.
  auto t = transfer_;
  if (!t) {
    HttpError e;
    e.kind = HttpError::Kind::Cancelled;
    co_return tl::unexpected(e);
  }
  auto op = wait_until(t, [](Transfer& x) { return !x.pending.empty() || x.done; });
  co_await std::move(op);
  std::lock_guard lock(t->mutex);
  // Bytes come before the error: when a connection breaks, what had arrived is delivered first and
  // the next call reports the failure. Pieces of 3 and 5 bytes that came in since the last call
  // are given as one of 8.
  if (!t->pending.empty()) {
    Bytes out;
    out.swap(t->pending);
    co_return std::optional<Bytes>(std::move(out));
  }
  if (t->error) co_return tl::unexpected(*t->error);
  co_return std::optional<Bytes>();
}

Result<Bytes> BodyStream::read_all_blocking() {
  auto t = transfer_;
  if (!t) {
    HttpError e;
    e.kind = HttpError::Kind::Cancelled;
    return tl::unexpected(e);
  }
  std::unique_lock lock(t->mutex);
  // Nothing is taken before the end, so the rest of the body gathers in `pending`; on_body has
  // kept the total within the cap. Unlike next(), an error here hides the bytes that did arrive.
  t->cv.wait(lock, [&] { return t->done; });
  if (t->error) return tl::unexpected(*t->error);
  Bytes out;
  out.swap(t->pending);
  return out;
}

asio::awaitable<Result<Bytes>> BodyStream::read_all() {
  auto t = transfer_;
  if (!t) {
    HttpError e;
    e.kind = HttpError::Kind::Cancelled;
    co_return tl::unexpected(e);
  }
  auto op = wait_until(t, [](Transfer& x) { return x.done; });
  co_await std::move(op);
  // Locked only after the wait, so the mutex is never held while the coroutine is suspended.
  std::lock_guard lock(t->mutex);
  if (t->error) co_return tl::unexpected(*t->error);
  Bytes out;
  out.swap(t->pending);
  co_return out;
}

}  // namespace platform::http
