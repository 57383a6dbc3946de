#include "opentelemetry_faro/exporter/collector_client.hpp"
#include "opentelemetry_faro/exporter/exporters.hpp"

#include "platform/http/client.hpp"
#include "platform/log/testing/capture.hpp"
#include "testkit/collector.hpp"
#include "testkit/scripted_https_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace opentelemetry_faro::exporter {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const Meta> meta_with_session(std::string id) {
  auto m = std::make_shared<Meta>();
  m->sdk = {"marrowby-vi-app", "0.5.1", {}};
  m->app = {"Marrowby Vehicle Interface", "0.5.1", "production", {}, {}, {}, {}, "id"};
  m->session.id = std::move(id);
  return m;
}

TelemetryPayload one_log(std::shared_ptr<const Meta> meta, std::string message = "hello") {
  TelemetryPayload p;
  p.meta = std::move(meta);
  LogEntry e;
  e.message = std::move(message);
  p.logs.push_back(e);
  return p;
}

// The collector stand-in with a client that trusts its CA.
struct Loopback {
  testkit::TestCa ca;
  testkit::Collector collector{ca};
  std::shared_ptr<platform::http::Client> http;

  explicit Loopback(std::chrono::milliseconds read_timeout = 30s) {
    platform::http::ClientConfig config;
    config.extra_ca_file = ca.ca_file().string();
    config.read_timeout = read_timeout;
    http = platform::http::Client::create(config);
  }
  CollectorClient client() { return CollectorClient(collector.url(), http); }
};

TEST(CollectorClientWire, PostsThePayloadWithTheSessionHeader) {
  Loopback lb;
  auto meta = meta_with_session("00000000000000ab");
  auto payload = one_log(meta);
  ASSERT_TRUE(lb.client().send_payload(payload).has_value());
  auto got = lb.collector.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/collect/0123456789abcdef0123456789abcdef");
  EXPECT_EQ(got[0].header("x-faro-session-id"), "00000000000000ab");
  EXPECT_EQ(got[0].header("content-type"), "application/json");
  EXPECT_EQ(got[0].body, *write_telemetry_payload(payload));
}

TEST(CollectorClientWire, EmptyPayloadMakesNoRequest) {
  Loopback lb;
  TelemetryPayload empty;
  empty.meta = meta_with_session("1");
  EXPECT_TRUE(lb.client().send_payload(empty).has_value());
  EXPECT_EQ(lb.collector.count(), 0u);
}

TEST(CollectorClientWire, StatusesAndRejectionTexts) {
  Loopback lb;
  auto payload = one_log(meta_with_session("s"));
  for (int ok : {200, 202, 204, 299}) {
    lb.collector.answer(ok);
    EXPECT_TRUE(lb.client().send_payload(payload).has_value()) << ok;
  }
  lb.collector.answer(503, "try later");
  auto busy = lb.client().send_payload(payload);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().message(), "Faro collector rejected the payload with 503 Service Unavailable: try later");
  EXPECT_TRUE(busy.error().is_retryable());
  lb.collector.answer(413, "caf\xe9", "text/plain; charset=ISO-8859-1");
  auto big = lb.client().send_payload(payload);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message(), "Faro collector rejected the payload with 413 Payload Too Large: caf\xc3\xa9");
  EXPECT_FALSE(big.error().is_retryable());
  lb.collector.answer(400, "bad \xff");
  EXPECT_EQ(lb.client().send_payload(payload).error().message(),
            "Faro collector rejected the payload with 400 Bad Request: bad \xef\xbf\xbd");
}

// A 2xx is the collector's yes whatever its body does next; retrying it would send the
// payload twice. A collector that gives no answer at all is worth retrying.
TEST(CollectorClientWire, AnAcceptedPayloadWithABrokenBodyIsSentAndASilentCollectorIsWorthRetrying) {
  Loopback lb;
  auto payload = one_log(meta_with_session("s"));
  lb.collector.close_connections();
  auto closed = lb.client().send_payload(payload);
  EXPECT_TRUE(closed.has_value()) << closed.error().message();
  EXPECT_EQ(lb.collector.count(), 1u);
  // The collector holds the request until the end of the test: the short no-data limit ends
  // it, wherever it is by then.
  platform::http::ClientConfig impatient;
  impatient.extra_ca_file = lb.ca.ca_file().string();
  impatient.read_timeout = 300ms;
  lb.collector.stall();
  auto silent = CollectorClient(lb.collector.url(), platform::http::Client::create(impatient)).send_payload(payload);
  ASSERT_FALSE(silent.has_value());
  ASSERT_NE(silent.error().http_failure(), nullptr);
  EXPECT_EQ(silent.error().http_failure()->text, "The server sent nothing for 300ms");
  EXPECT_TRUE(silent.error().is_retryable()) << silent.error().message();
  lb.collector.release();
}

TEST(CollectorClientWire, SessionIdsThatAreNoHeaderValueAreNeverSent) {
  Loopback lb;
  for (std::string bad : {std::string("a\nb"), std::string("a\x7f"), std::string("a\rb"), std::string("a\x01")}) {
    auto r = lb.client().send_payload(one_log(meta_with_session(bad)));
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().is_retryable());
  }
  EXPECT_EQ(lb.collector.count(), 0u);
  const std::string fine = "a\tb\xc3\xa9";
  ASSERT_TRUE(lb.client().send_payload(one_log(meta_with_session(fine))).has_value());
  ASSERT_EQ(lb.collector.count(), 1u);
  EXPECT_EQ(lb.collector.received()[0].header("x-faro-session-id"), fine);
}

TEST(CollectorClientWire, AddressesThatCannotBeUsedFailUnsent) {
  Loopback lb;
  for (const char* address : {"https:///collect/x", "ftp://127.0.0.1/collect/x", "no address", "https://"}) {
    CollectorClient client(address, lb.http);
    auto r = client.send_payload(one_log(meta_with_session("s")));
    ASSERT_FALSE(r.has_value()) << address;
    EXPECT_FALSE(r.error().is_retryable()) << address;
  }
  // Plain http is refused by the app's client before anything is sent.
  CollectorClient plain("http://127.0.0.1:1/collect/x", lb.http);
  auto r = plain.send_payload(one_log(meta_with_session("s")));
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().is_retryable());
  EXPECT_EQ(lb.collector.count(), 0u);
}

// Collectors whose answers break the rules: each ends as the client's limits say, after one
// request. The total limit is the collector's 30 s, a ceiling for a hung test, unless a case is
// about it; then the server trickles far longer than the limit.
TEST(CollectorClientWire, HostileAnswersEndWithinTheLimits) {
  namespace answers = testkit::answers;
  testkit::TestCa ca;
  platform::http::ClientConfig config;
  config.extra_ca_file = ca.ca_file().string();
  auto http = platform::http::Client::create(config);
  const std::string two_mib(2 * 1024 * 1024, 'x');
  struct Case {
    const char* what;
    testkit::AnswerScript answer;
    const char* outcome;  // "sent", or the error's text
    bool retryable;
    std::chrono::milliseconds total = 30s;
  };
  const std::vector<Case> cases = {
      {"a 2xx with a 2 MiB body", answers::whole(200, {}, two_mib), "sent", false},
      {"a 2xx cut short", answers::cut_body(202, 1000, 10), "sent", false},
      {"a 2xx trickling its body", answers::body_trickle(200, 1'000'000, 5ms), "sent", false},
      {"a 4xx with a 2 MiB body", answers::whole(400, {}, two_mib),
       "Faro collector rejected the payload with 400 Bad Request: ", false},
      // The status must be in before the limit ends the body; the limit is what the handshake
      // and the headers must fit in.
      {"a 4xx trickling its body", answers::body_trickle(400, 1'000'000, 5ms),
       "Faro collector rejected the payload with 400 Bad Request: ", false, 2s},
      {"a 5xx cut short", answers::cut_body(503, 1000, 10),
       "Faro collector rejected the payload with 503 Service Unavailable: ", true},
      // Ends at the limit wherever the request is by then, the handshake included.
      {"headers trickled", answers::header_lines_every(5ms), "The request did not finish within 300ms", true, 300ms},
  };
  for (const auto& c : cases) {
    // A server of its own: a request of the case before that the server reads late counts there.
    testkit::ScriptedHttpsServer server(ca);
    server.answer(c.answer);
    CollectorClient client(server.url("collect/0123456789abcdef0123456789abcdef"), http, {.total_timeout = c.total});
    auto r = client.send_payload(one_log(meta_with_session("s")));
    server.stop();  // its count is final
    if (c.total < 30s && !r.has_value() && r.error().http_failure()) {
      EXPECT_LE(server.requests(), 1) << c.what;  // never sent twice
    } else {
      EXPECT_EQ(server.requests(), 1) << c.what;
    }
    if (std::string(c.outcome) == "sent") {
      EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().message(), c.outcome) << c.what;
    EXPECT_EQ(r.error().is_retryable(), c.retryable) << c.what;
  }
}

// The exporter over such answers: an accepted payload is never held back and sent again, a
// refused one is dropped, not held back.
TEST(ExportOverHttps, NothingIsSentTwiceWhateverTheAnswersBodyDoes) {
  namespace answers = testkit::answers;
  testkit::TestCa ca;
  testkit::ScriptedHttpsServer server(ca);
  platform::http::ClientConfig config;
  config.extra_ca_file = ca.ca_file().string();
  auto http = platform::http::Client::create(config);
  auto slot = std::make_shared<MetaSlot>();
  slot->fill(meta_with_session("feedfacecafebeef"));
  // The collector's own limits: an answer's status is always in long before them.
  FaroLogExporter exporter(std::make_shared<CollectorClient>(server.url("collect/k"), http), slot);
  auto one = [](const char* text) {
    std::vector<sdk::LogRecord> out(1);
    out[0].body = otlp::AnyValue(std::string(text));
    out[0].timestamp_unix_nano = 1;
    return out;
  };
  server.answer(answers::cut_body(200, 1000, 3));
  exporter.export_logs(one("first"));
  EXPECT_EQ(exporter.held_back(), 0u);
  server.answer(answers::whole(400, {}, std::string(2 * 1024 * 1024, 'x')));
  exporter.export_logs(one("second"));
  EXPECT_EQ(exporter.held_back(), 0u);
  server.answer(answers::whole(202, {}, ""));
  exporter.export_logs(one("third"));
  auto got = server.received();
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto logs = nlohmann::json::parse(got[i].body).at("logs");
    ASSERT_EQ(logs.size(), 1u) << i;
    EXPECT_EQ(logs[0].at("message"), std::vector<std::string>({"first", "second", "third"})[i]);
  }
}

TEST(CollectorClientSeam, StatusEdgesAndUnreadableBodies) {
  auto payload = one_log(meta_with_session("s"));
  for (int status : {199, 300}) {
    CollectorClient client("https://faro.example/collect/k", [status](const CollectorRequest&) {
      return tl::expected<CollectorAnswer, HttpFailure>(CollectorAnswer{static_cast<std::uint16_t>(status), "", {}});
    });
    auto r = client.send_payload(payload);
    ASSERT_FALSE(r.has_value());
    ASSERT_NE(r.error().rejected(), nullptr);
    EXPECT_EQ(r.error().rejected()->status, status);
  }
  CollectorClient unreadable("https://faro.example/collect/k", [](const CollectorRequest&) {
    return tl::expected<CollectorAnswer, HttpFailure>(CollectorAnswer{502, "", {}});
  });
  EXPECT_EQ(unreadable.send_payload(payload).error().message(), "Faro collector rejected the payload with 502 Bad Gateway: ");
  LogEntry bad;
  bad.timestamp.unix_seconds = 253402300800;
  auto p = one_log(meta_with_session("s"));
  p.logs.push_back(bad);
  bool called = false;
  CollectorClient never("https://faro.example/collect/k", [&](const CollectorRequest&) {
    called = true;
    return tl::expected<CollectorAnswer, HttpFailure>(CollectorAnswer{200, "", {}});
  });
  auto r = never.send_payload(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().is_retryable());
  EXPECT_FALSE(called);
}

// The log exporter against the loopback collector: held back while it fails, sent when it
// recovers, dropped when it refuses, at most 50 entries a request.
TEST(ExportOverHttps, HeldBackWhileFailingAndSentOnRecovery) {
  Loopback lb;
  auto slot = std::make_shared<MetaSlot>();
  slot->fill(meta_with_session("feedfacecafebeef"));
  FaroLogExporter exporter(std::make_shared<CollectorClient>(lb.collector.url(), lb.http), slot);
  auto batch = [](int from, int n) {
    std::vector<sdk::LogRecord> out;
    for (int i = from; i < from + n; ++i) {
      sdk::LogRecord r;
      r.body = otlp::AnyValue(std::to_string(i));
      r.timestamp_unix_nano = 1;
      out.push_back(std::move(r));
    }
    return out;
  };
  auto messages = [](const testkit::CollectedRequest& r) {
    std::vector<std::string> out;
    const auto doc = nlohmann::json::parse(r.body);
    for (const auto& e : doc.at("logs")) out.push_back(e.at("message").get<std::string>());
    return out;
  };

  lb.collector.answer(503);
  exporter.export_logs(batch(0, 60));
  EXPECT_EQ(lb.collector.count(), 1u);
  EXPECT_EQ(exporter.held_back(), 60u);

  lb.collector.answer(202);
  exporter.export_logs(batch(60, 10));
  EXPECT_EQ(exporter.held_back(), 0u);
  auto got = lb.collector.received();
  ASSERT_EQ(got.size(), 3u);
  auto second = messages(got[1]);
  auto third = messages(got[2]);
  ASSERT_EQ(second.size(), 50u);
  ASSERT_EQ(third.size(), 20u);
  EXPECT_EQ(second.front(), "0");
  EXPECT_EQ(third.back(), "69");
  for (const auto& r : got) {
    EXPECT_EQ(r.header("x-faro-session-id"), "feedfacecafebeef");
    EXPECT_EQ(nlohmann::json::parse(r.body).at("meta").at("session").at("id"), "feedfacecafebeef");
  }

  lb.collector.answer(400, "malformed");
  platform::log::testing::ScopedCapture cap(platform::log::Level::Debug);
  exporter.export_logs(batch(70, 5));
  EXPECT_EQ(exporter.held_back(), 0u);
  auto dropped = cap->first("Dropped telemetry payload Faro collector cannot take");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(platform::log::testing::text_field(*dropped, "error"),
            "Faro collector rejected the payload with 400 Bad Request: malformed");
  // The collector key is part of the address only; no event carries it.
  for (const auto& e : cap->events()) {
    for (const auto& f : e.fields) EXPECT_EQ(platform::log::value_text(f.value).find("0123456789abcdef0123456789abcdef"), std::string::npos);
  }
}

}  // namespace
}  // namespace opentelemetry_faro::exporter
