/*
 * Runs the HTTP client against HTTPS servers that the tests start themselves, and checks the
 * answers, errors and limits a caller sees. HttpClientTest keeps one server, a runtime and a
 * client built on first use, so a test sets its faults and config before its first request.
 * Requests mostly run as coroutines driven by block_on; a few use send_blocking or a spawned task.
 * HostileServerTest plays scripted answers and builds a new client whenever a limit changes. The
 * last two tests check error texts and default settings without a network.
 */
#include "platform/http/client.hpp"

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/testing/block_on.hpp"
#include "testkit/https_server.hpp"
#include "testkit/scripted_https_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using platform::http::BodyStream;
using platform::http::Bytes;
using platform::http::Client;
using platform::http::ClientConfig;
using platform::http::HttpError;
using platform::http::Request;
using platform::http::Response;
using platform::http::Result;
using platform::runtime::Runtime;
using platform::runtime::testing::block_on;
using Kind = HttpError::Kind;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt = std::move(*Runtime::start({.io_threads = 2, .blocking_threads = 2}));
    // The server's certificate comes from the test CA. Without this file the client would refuse
    // it, as AnUntrustedCertificateIsRefused shows for a foreign CA.
    config.extra_ca_file = ca.ca_file().string();
    // Generous, so a slow handshake on a loaded machine is no time-out; the time-out test
    // shortens it.
    config.read_timeout = std::chrono::seconds(10);
  }
  // The config is handed over at the first call and the same client is returned from then on. A
  // test that changes a limit must do so before its first request, or the change does not reach
  // the client.
  std::shared_ptr<Client> client() {
    if (!client_) client_ = Client::create(config);
    return client_;
  }
  // Sends a GET and blocks the test thread until the whole body or an error is there. The client
  // and the url go in as coroutine parameters, which are kept in the coroutine's own frame.
  Result<Response> get(const std::string& path) {
    auto c = client();
    auto url = server.url(path);
    return block_on(*rt, [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<Result<Response>> {
      auto op = c->send(Request::get(std::move(url)));
      co_return co_await std::move(op);
    }(c, url));
  }

  // The order matters: the server is built from the CA, so the CA comes first. Destruction runs
  // backwards, so the fixture lets go of its client before the runtime, and the server goes before
  // the CA.
  testkit::TestCa ca;
  testkit::HttpsServer server{ca};
  ClientConfig config;
  std::unique_ptr<Runtime> rt;
  std::shared_ptr<Client> client_;
};

TEST_F(HttpClientTest, GetsABodyWithItsStatusAndHeaders) {
  server.put("a/b.json", R"({"x": 1})");
  auto r = get("a/b.json");
  // The text after << is evaluated only when the check fails, so error() is not touched on a good
  // result.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(text(r->body), R"({"x": 1})");
  // The lower-case name finds the header however the server spells it, as the lookup ignores case.
  EXPECT_EQ(r->headers.get("content-type"), "application/json");
  EXPECT_EQ(server.hits("a/b.json"), 1);
}

// An error status is an answer, not a failure: the caller judges it. Failures are errors.
TEST_F(HttpClientTest, ErrorStatusesAreAnswersAndFailuresAreErrors) {
  server.fault("forbidden", testkit::Fault::Forbidden);
  server.fault("gone", testkit::Fault::NotFound);
  server.fault("broken", testkit::Fault::ServerError);
  // "unknown" was never put on the server, so its 404 is the server's plain answer to a strange
  // path, not a set fault.
  for (auto [path, status] : {std::pair{"forbidden", 403}, {"gone", 404}, {"broken", 500}, {"unknown", 404}}) {
    auto r = get(path);
    ASSERT_TRUE(r) << path << ": " << r.error().message();
    EXPECT_EQ(r->status, status) << path;
  }
  // Nothing listens there, and no other test's server can take the port meanwhile.
  testkit::RefusingPort refusing;
  auto r = block_on(*rt, [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<Result<Response>> {
    auto op = c->send(Request::get(std::move(url)));
    co_return co_await std::move(op);
  }(client(), refusing.url("x")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Connect) << r.error().log_form();
  // The rest of the text is not compared, as it depends on the system. The ": " still matters:
  // with_detail() writes it only for a detail that is not empty.
  EXPECT_TRUE(r.error().message().starts_with("Could not reach the server: ")) << r.error().message();
}

TEST_F(HttpClientTest, StreamsTheBodyInChunksWithItsLength) {
  std::string body(300'000, 'q');
  // The letters repeat every 26 bytes, so pieces joined in the wrong order show. Two neighbouring
  // pieces of 16384 bytes, for example, start 4 letters apart (16384 % 26 = 4), and swapping them
  // would break the comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  server.put("image.bin", body, "application/octet-stream");
  server.put("chunked.bin", body, "application/octet-stream");
  // The chunked coding sends no total length ahead, so content_length() has to stay empty for this
  // path although the body is the same.
  server.fault("chunked.bin", testkit::Fault::Chunked);
  for (auto [path, announced] : {std::pair{"image.bin", true}, {"chunked.bin", false}}) {
    auto c = client();
    auto url = server.url(path);
    auto [length, got, chunks] = block_on(
        *rt,
        [](std::shared_ptr<Client> c, std::string url)
            -> asio::awaitable<std::tuple<std::optional<std::uint64_t>, std::string, int>> {
          auto op = c->open(Request::get(std::move(url)));
          auto stream = co_await std::move(op);
          // ASSERT macros use a plain return, which a coroutine does not allow, so failures in
          // here are thrown.
          if (!stream) throw std::runtime_error(stream.error().message());
          std::string all;
          int n = 0;
          for (;;) {
            // next() answers in two layers: the outer result holds an error, and the optional
            // inside it is empty at the end of the body. The error must be checked first, before
            // *chunk is read.
            auto chunk = co_await stream->next();
            if (!chunk) throw std::runtime_error(chunk.error().message());
            if (!*chunk) break;
            // The end has its own sign, so a chunk that is handed out must carry bytes.
            EXPECT_FALSE((*chunk)->empty());
            all.append((*chunk)->begin(), (*chunk)->end());
            ++n;
          }
          co_return std::tuple{stream->content_length(), all, n};
        }(c, url));
    EXPECT_EQ(got, body) << path;
    // How many chunks arrive depends on the network's timing, so only the lower bound is fixed.
    EXPECT_GE(chunks, 1);
    if (announced) {
      EXPECT_EQ(length, body.size());
    } else {
      EXPECT_FALSE(length);
    }
  }
}

// The read limit measures silence, wherever it falls. A server that goes quiet before its headers
// gives Timeout as well, not HeadersTimeout, because the header limit keeps its default of 30 s
// and 300 ms of silence pass first.
TEST_F(HttpClientTest, ASilentServerHitsTheReadTimeout) {
  server.put("stall-body", "0123456789");
  server.fault("stall-body", testkit::Fault::Stall);
  server.put("stall-headers", "0123456789");
  server.fault("stall-headers", testkit::Fault::StallHeaders);
  // Must stand before the loop: the first get() builds the client, and both paths share it.
  config.read_timeout = std::chrono::milliseconds(300);
  for (auto path : {"stall-body", "stall-headers"}) {
    auto r = get(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, Kind::Timeout) << path << ": " << r.error().log_form();
    EXPECT_EQ(r.error().message(), "The server sent nothing for 300ms");
    EXPECT_EQ(r.error().log_form(), "Timeout(300ms)");
  }
}

TEST_F(HttpClientTest, ABodyCutShortIsAnError) {
  server.put("cut", std::string(10000, 'z'));
  server.fault("cut", testkit::Fault::CutShort);
  auto r = get("cut");
  // Missing bytes must not pass as a shorter body, so the whole request fails.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Receive) << r.error().log_form();
  EXPECT_TRUE(r.error().message().starts_with("The connection broke off during the transfer")) << r.error().message();
}

// Three ends of a redirect: an https target is fetched, an http target is refused, and a path that
// leads to itself runs until the client's limit on redirects stops it.
TEST_F(HttpClientTest, RedirectsAreFollowedOverHttpsOnly) {
  server.put("target", "here");
  server.redirect("moved", server.url("target"));
  server.put("plain", "never");
  server.fault("plain", testkit::Fault::RedirectToHttp);
  auto ok = get("moved");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(text(ok->body), "here");

  auto refused = get("plain");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::RedirectRefused) << refused.error().log_form();
  EXPECT_EQ(refused.error().message(), "The server redirected to an address that is not https");

  // Each answer names the same path again, so no target is ever reached and counting the hops is
  // what ends the request.
  server.redirect("loop", server.url("loop"));
  auto looped = get("loop");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind, Kind::TooManyRedirects);
}

TEST_F(HttpClientTest, AnAddressThatIsNotHttpsIsNeverSent) {
  // Covers text that is no address, http, a missing host, another scheme and nothing at all. The
  // http address uses the running server's port, so the refusal comes from the scheme and not from
  // a host that cannot be reached.
  for (std::string url : {std::string("plain words with blanks"), "http://127.0.0.1:" + std::to_string(server.port()) + "/x",
                          std::string("https://"), std::string("ftp://example.com/x"), std::string("")}) {
    auto r = block_on(*rt, [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<Result<Response>> {
      auto op = c->send(Request::get(std::move(url)));
      co_return co_await std::move(op);
    }(client(), url));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, Kind::InvalidUrl) << url << ": " << r.error().log_form();
    EXPECT_TRUE(r.error().message().starts_with("The address is not a valid https address"));
  }
  // The errors alone would not show that nothing went out; the server's own record does.
  EXPECT_TRUE(server.received().empty());
}

// The client trusts the fixture's CA, while this server's certificate comes from a second one. The
// handshake comes before the request, so a refused certificate must leave the hit count at 0.
TEST_F(HttpClientTest, AnUntrustedCertificateIsRefused) {
  testkit::TestCa other_ca;
  testkit::HttpsServer stranger(other_ca);
  stranger.put("x", "secret");
  auto r = block_on(*rt, [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<Result<Response>> {
    auto op = c->send(Request::get(std::move(url)));
    co_return co_await std::move(op);
  }(client(), stranger.url("x")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Tls) << r.error().log_form();
  EXPECT_EQ(stranger.hits("x"), 0);
}

TEST_F(HttpClientTest, BodiesAreCapped) {
  // An announced length above the cap fails before the body is taken, with the cap's text.
  server.put("huge", "");
  server.fault("huge", testkit::Fault::HugeLength);
  // One byte above the cap, 67108865 against 67108864, is the smallest length that has to fail.
  server.set_huge_length(platform::http::DEFAULT_MAX_BODY_BYTES + 1);
  auto r = get("huge");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::TooLarge);
  EXPECT_EQ(r.error().message(), "The download is larger than 67108864 bytes");
  EXPECT_EQ(r.error().log_form(), "TooLarge(67108864)");

  // A stream still shows the status and length first; reading the body gives the error.
  auto c = client();
  auto url = server.url("huge");
  auto [status, length, err] = block_on(
      *rt, [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<std::tuple<int, std::uint64_t, std::string>> {
        auto op = c->open(Request::get(std::move(url)));
        auto stream = co_await std::move(op);
        if (!stream) throw std::runtime_error(stream.error().message());
        // send() reads the body itself and so returned just the error above. open() stops after
        // the headers, which leaves status and length readable even though read_all() then fails.
        auto body = co_await stream->read_all();
        co_return std::tuple{stream->status(), stream->content_length().value_or(0),
                             body ? std::string("no error") : body.error().message()};
      }(c, url));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(length, platform::http::DEFAULT_MAX_BODY_BYTES + 1);
  EXPECT_EQ(err, "The download is larger than 67108864 bytes");

  // A body without an announced length that grows past a request's cap.
  server.put("chunky", std::string(20000, 'c'));
  server.fault("chunky", testkit::Fault::Chunked);
  auto capped = block_on(*rt, [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<Result<Response>> {
    auto req = Request::get(std::move(url));
    // Half the size of the body, and far below the client's own cap. With no length announced, the
    // excess shows only while bytes are counted, and the error must name this request's 10000.
    req.max_body_bytes = 10000;
    auto op = c->send(std::move(req));
    co_return co_await std::move(op);
  }(client(), server.url("chunky")));
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message(), "The download is larger than 10000 bytes");
}

TEST_F(HttpClientTest, CancellingAStreamStopsItAtOnce) {
  server.put("stall", "0123456789");
  server.fault("stall", testkit::Fault::Stall);
  config.read_timeout = std::chrono::seconds(60);  // only the cancel can end it
  auto c = client();
  auto url = server.url("stall");
  auto err = block_on(*rt, [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<HttpError> {
    auto op = c->open(Request::get(std::move(url)));
    auto stream = co_await std::move(op);
    if (!stream) throw std::runtime_error(stream.error().message());
    // The stream is already open, so the headers have arrived and the body is what stalls.
    // Cancelling before next() checks that next() reports it instead of waiting for data.
    stream->cancel();
    auto chunk = co_await stream->next();
    // A success of either sort fails the test, be it bytes or the end of the body.
    if (chunk) throw std::runtime_error("a chunk after the cancel");
    co_return chunk.error();
  }(c, url));
  EXPECT_EQ(err.kind, Kind::Cancelled);
  EXPECT_EQ(err.message(), "The request was cancelled");
}

TEST_F(HttpClientTest, AbortingTheAwaitingTaskEndsTheTransfer) {
  server.put("stall", "0123456789");
  server.fault("stall", testkit::Fault::StallHeaders);
  config.read_timeout = std::chrono::seconds(60);
  auto c = client();
  // The task outlives this statement, and with it the temporary lambda. Captures would die with
  // the lambda while the coroutine still runs; parameters live in the coroutine's frame, so the
  // client and the url are passed that way.
  auto handle = rt->spawn([](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<Result<Response>> {
    auto op = c->send(Request::get(std::move(url)));
    co_return co_await std::move(op);
  }(c, server.url("stall")));
  // Makes sure the request has reached the server, so the abort hits a transfer under way and not
  // a task that has yet to start.
  ASSERT_TRUE(server.wait_for_hits("stall", 1));
  handle.abort();
  auto r = handle.join_blocking();
  ASSERT_FALSE(r);
  // This error belongs to the task, not to HTTP: the Result<Response> would be the value inside r,
  // and an aborted task has none.
  EXPECT_TRUE(r.error().is_cancelled());
  // The client goes at once too: nothing of the transfer holds it.
  client_.reset();
  // client_ and c share one client, so both must be reset before the test's hold on it ends.
  c.reset();
}

TEST_F(HttpClientTest, BlockingPostSendsHeadersAndBody) {
  server.put("collect", "");
  platform::http::Headers headers;
  headers.add("Content-Type", "application/json");
  headers.add("X-Extra", "yes");
  std::string payload(5000, 'p');  // large enough that curl would otherwise ask for 100-continue
  // send_blocking() is called straight from the test thread, with no coroutine and no block_on.
  auto r = client()->send_blocking(Request::post(server.url("collect"), headers, Bytes(payload.begin(), payload.end())));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  auto got = server.received();
  // Fatal on purpose, since got[0] below needs an element. It also shows that the POST went out
  // exactly once.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].body, payload);
  EXPECT_EQ(got[0].headers.find("X-Extra")->second, "yes");
  EXPECT_EQ(got[0].headers.find("Content-Type")->second, "application/json");
}

TEST_F(HttpClientTest, ManyTransfersFromManyThreadsAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine the test HTTPS server, taking many connections at once, resets some just after "
                  "their TLS handshake, before the request is read (the client reports each reset as it should)";
#endif
  // Each file has its own length, from 1000 bytes for f0 to 1007 for f7, so an answer handed to
  // the wrong request fails the size checks below.
  for (int i = 0; i < 8; ++i) server.put("f" + std::to_string(i), std::string(1000 + i, static_cast<char>('a' + i)));
  // The fixture serves a handful of connections at a time; the rest queue.
  config.read_timeout = std::chrono::seconds(30);
  auto c = client();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    // i is copied because the loop goes on changing it while the thread runs. The rest is taken by
    // reference, which holds because the threads are joined before those locals go.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 3; ++k) {
        auto r = c->send_blocking(Request::get(server.url("f" + std::to_string(i))));
        if (r && r->body.size() == static_cast<size_t>(1000 + i)) ++good;
        if (!r) ADD_FAILURE() << r.error().log_form();
      }
    });
  }
  // Eight coroutine requests run beside the threads on the same client, so blocking and awaited
  // transfers overlap.
  std::vector<platform::runtime::JoinHandle<bool>> tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.push_back(rt->spawn([](std::shared_ptr<Client> c, std::string url, size_t want) -> asio::awaitable<bool> {
      auto op = c->send(Request::get(std::move(url)));
      auto r = co_await std::move(op);
      co_return r && r->body.size() == want;
    }(c, server.url("f" + std::to_string(i)), static_cast<size_t>(1000 + i))));
  }
  // Joining comes first: only then is the count final.
  for (auto& t : threads) t.join();
  // A task that did not finish properly has no bool to give and counts as false.
  for (auto& t : tasks) EXPECT_TRUE(t.join_blocking().value_or(false));
  // 8 threads with 3 requests each make 24. The spawned tasks are checked above and do not add to
  // it.
  EXPECT_EQ(good.load(), 24);
}

// Answers no orderly server gives, each ending as its limit says, after one request at most.
// A limit a case is not about is a ceiling for a hung test; a limit it is about is short, and
// the server provably outlasts it (never ends its headers, or trickles far longer).
class HostileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt = std::move(*Runtime::start({.io_threads = 2, .blocking_threads = 2}));
    config.extra_ca_file = ca.ca_file().string();
    config.read_timeout = std::chrono::seconds(30);
  }
  // There is no shared server or client here, unlike in HttpClientTest: the tests change the
  // limits as they go, and a client takes its limits when it is created.
  testkit::TestCa ca;
  ClientConfig config;
  std::unique_ptr<Runtime> rt;
};

TEST_F(HostileServerTest, EachAnswerEndsAsItsLimitSays) {
  using namespace std::chrono_literals;
  namespace answers = testkit::answers;
  struct Case {
    const char* what;
    testkit::AnswerScript answer;
    // Becomes the request's total_timeout; left empty, the request has no limit on its whole
    // duration.
    std::optional<std::chrono::milliseconds> total;
    // The error's log form, or the body and length of a whole answer.
    std::string outcome;
    std::chrono::milliseconds header_timeout = 30s;
  };
  // The two limits below may end a request before the server has read it (a slow handshake);
  // they end it all the same.
  const std::vector<Case> cases = {
      {"a header line every 5 ms", answers::header_lines_every(5ms), {}, "HeadersTimeout(400ms)", 400ms},
      {"a body byte every 5 ms, with a total limit", answers::body_trickle(200, 1'000'000, 5ms), 400ms,
       "TotalTimeout(400ms)"},
      {"a body byte every 5 ms, without one", answers::body_trickle(200, 20, 5ms), {}, "body tttttttttttttttttttt of 20"},
      {"a 2 MiB header", answers::huge_header(2 * 1024 * 1024), {}, "HeadersTooLarge"},
      {"10 MiB of small header lines",
       answers::raw_head(200, std::vector<std::string>(200000, "X-Many: " + std::string(40, 'm')), "hello"), {},
       "HeadersTooLarge"},
      {"two lengths, the last one right", answers::raw_head(200, {"Content-Length: 10", "Content-Length: 5"}, "hello"), {},
       "body hello of 5"},
      {"two lengths, the last one longer than the body",
       answers::raw_head(200, {"Content-Length: 5", "Content-Length: 10"}, "hello"), {}, "Receive"},
      {"a length above 64 bits", answers::raw_head(200, {"Content-Length: 99999999999999999999"}, "part"), {},
       "BadLength(\"99999999999999999999\")"},
      {"a length above 63 bits", answers::raw_head(200, {"Content-Length: 9223372036854775808"}, "part"), {},
       "BadLength(\"9223372036854775808\")"},
  };
  for (const auto& k : cases) {
    // Set before create(), so that the new client gets this case's limit.
    config.header_timeout = k.header_timeout;
    auto c = Client::create(config);
    // A server of its own: a request of the case before that the server reads late counts there.
    testkit::ScriptedHttpsServer server(ca);
    server.answer(k.answer);
    auto outcome = block_on(*rt, [](std::shared_ptr<Client> c, std::string url,
                                    std::optional<std::chrono::milliseconds> total) -> asio::awaitable<std::string> {
      auto req = Request::get(std::move(url));
      req.total_timeout = total;
      auto op = c->open(std::move(req));
      auto stream = co_await std::move(op);
      // The failure may come from open() or from read_all(), depending on how far the answer got.
      // Both return the log form, so the table needs one string for each case.
      if (!stream) co_return stream.error().log_form();
      auto body = co_await stream->read_all();
      if (!body) co_return body.error().log_form();
      co_return "body " + text(*body) + " of " + std::to_string(stream->content_length().value_or(0));
    }(c, server.url("x"), k.total));
    // The detail in the brackets is not fixed by the table, so only the kind is compared.
    if (k.outcome == "Receive") {
      EXPECT_TRUE(outcome.starts_with("Receive(")) << k.what << ": " << outcome;
    } else {
      EXPECT_EQ(outcome, k.outcome) << k.what;
    }
    server.stop();  // its count is final
    const bool ended_by_a_limit = outcome.starts_with("HeadersTimeout(") || outcome.starts_with("TotalTimeout(");
    if (ended_by_a_limit) {
      EXPECT_LE(server.requests(), 1) << k.what;  // never sent twice
    } else {
      EXPECT_EQ(server.requests(), 1) << k.what;  // answered, so read once
    }
  }
}

TEST_F(HostileServerTest, TheHeaderLimitCountsFromTheRequestsStartAndLeavesTheBodyAlone) {
  using namespace std::chrono_literals;
  testkit::ScriptedHttpsServer server(ca);
  // Headers at once, the body only once the header limit has passed: it is taken whole. The
  // limit is what the headers and the handshake before them must fit in.
  config.header_timeout = 2s;
  auto c = Client::create(config);
  // The body comes 200 ms after the 2 s header limit has passed. That silence is far below the 30
  // s read limit, so nothing else can end the request.
  server.answer(testkit::answers::body_after(200, "late but whole", 2s + 200ms));
  auto whole = c->send_blocking(Request::get(server.url("slow-body")));
  ASSERT_TRUE(whole) << whole.error().log_form();
  EXPECT_EQ(text(whole->body), "late but whole");
  // Headers trickled without end fail at the limit, while data keeps coming all the time.
  config.header_timeout = 300ms;
  // The first client keeps its 2 s limit, so the shorter one needs a client of its own.
  auto short_limit = Client::create(config);
  // A line every 20 ms keeps the connection busy and the read limit quiet; the header limit alone
  // can stop this answer.
  server.answer(testkit::answers::header_lines_every(20ms));
  auto trickled = short_limit->send_blocking(Request::get(server.url("slow-headers")));
  ASSERT_FALSE(trickled);
  EXPECT_EQ(trickled.error().kind, Kind::HeadersTimeout);
  EXPECT_EQ(trickled.error().message(), "The server did not send the answer's headers within 300ms");
}

// The errors are filled in by hand, so each row fixes both texts of one error without a server or
// a runtime.
TEST(HttpErrorTest, MessagesAndLogForms) {
  struct Case {
    HttpError e;
    const char* message;
    const char* log;
  };
  HttpError connect;
  connect.kind = Kind::Connect;
  connect.detail = "Could not resolve host: releases.invalid";
  HttpError ct;
  ct.kind = Kind::ConnectTimeout;
  ct.after = std::chrono::seconds(15);
  HttpError rt;
  rt.kind = Kind::Timeout;
  rt.after = std::chrono::seconds(30);
  HttpError headers_late;
  headers_late.kind = Kind::HeadersTimeout;
  headers_late.after = std::chrono::seconds(30);
  HttpError total;
  total.kind = Kind::TotalTimeout;
  total.after = std::chrono::seconds(30);
  HttpError huge;
  huge.kind = Kind::HeadersTooLarge;
  HttpError length;
  length.kind = Kind::BadLength;
  // The two texts differ here: the message leaves the value out, the log form quotes it.
  length.detail = "1e3";
  for (const auto& c : std::vector<Case>{
           {HttpError::status_error(500), "The server answered with status 500", "Status(500)"},
           {HttpError::status_error(401), "The server answered with status 401", "Status(401)"},
           {connect, "Could not reach the server: Could not resolve host: releases.invalid",
            "Connect(\"Could not resolve host: releases.invalid\")"},
           {ct, "Could not connect to the server within 15s", "ConnectTimeout(15s)"},
           {rt, "The server sent nothing for 30s", "Timeout(30s)"},
           {HttpError::invalid_url("Bad scheme"), "The address is not a valid https address: Bad scheme",
            "InvalidUrl(\"Bad scheme\")"},
           {headers_late, "The server did not send the answer's headers within 30s", "HeadersTimeout(30s)"},
           {total, "The request did not finish within 30s", "TotalTimeout(30s)"},
           {huge, "The server's answer headers are too large", "HeadersTooLarge"},
           {length, "The server announced a length that cannot be read", "BadLength(\"1e3\")"},
       }) {
    EXPECT_EQ(c.e.message(), c.message);
    EXPECT_EQ(c.e.log_form(), c.log);
  }
}

}  // namespace

namespace {
TEST(HttpClientConfig, DefaultsAreTheAppsTimeOutsAndCap) {
  ClientConfig c;
  EXPECT_EQ(c.connect_timeout, std::chrono::seconds(15));
  EXPECT_EQ(c.read_timeout, std::chrono::seconds(30));
  EXPECT_EQ(c.header_timeout, std::chrono::seconds(30));
  // A request has no limit on its total duration unless the caller sets one.
  EXPECT_FALSE(Request::get("https://x").total_timeout);
  // 64 * 1024 * 1024 bytes, the same figure BodiesAreCapped expects in its error text.
  EXPECT_EQ(c.max_body_bytes, 67108864u);
  EXPECT_TRUE(c.extra_ca_file.empty());
}
}  // namespace
