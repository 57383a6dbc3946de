// What a bucket document costs at its worst: reading the largest body the cap lets through, and
// fetching a 64 MiB answer that the cap refuses. "peak_growth_KiB" is how far the process's
// peak resident size rose above its resident size at the start of the run (the peak is reset
// there through /proc/self/clear_refs), so the fixture's own copy of a body is not counted.
#include "marrowby_vi_releases/bucket.hpp"
#include "marrowby_vi_releases/manifest.hpp"

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/testing/block_on.hpp"
#include "testkit/https_server.hpp"

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using namespace marrowby_vi_releases;

long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Resets the peak to the resident size now and returns that size.
long start_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kib("VmRSS");
}

long peak_since(long start) { return status_kib("VmHWM") - start; }

const std::string kOrdinary =
    R"({"schemaVersion":3,"version":"2.0.0","protocolVersion":1,"hardwareRevision":1,)"
    R"("image":{"href":"https://releases.test/images/2.bin","sha256":"00"},"releaseNotes":"Fixes."})";

// A schema 3 manifest of `size` bytes whose bulk is an unknown key holding nested numbers.
std::string padded_manifest(std::size_t size) {
  std::string head = R"({"schemaVersion":3,"version":"2.0.0","protocolVersion":1,"hardwareRevision":1,)"
                     R"("image":{"href":"h"},"padding":[)";
  std::string out = head;
  while (out.size() + 16 < size) out += "[1,2,{\"a\":3}],";
  out += "0]}";
  return out;
}

void read_body(benchmark::State& state, const std::string& body) {
  long before = start_peak();
  for (auto _ : state) {
    auto r = update::read_channel_manifest(body);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["peak_growth_KiB"] = static_cast<double>(peak_since(before));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_ReadOrdinaryManifest(benchmark::State& state) { read_body(state, kOrdinary); }
BENCHMARK(BM_ReadOrdinaryManifest);

// The largest body a fetch hands to the reader: 1 MiB, nearly all of it an unknown value.
void BM_ReadLargestManifest(benchmark::State& state) { read_body(state, padded_manifest(MAX_BUCKET_DOCUMENT_BYTES)); }
BENCHMARK(BM_ReadLargestManifest)->Unit(benchmark::kMillisecond);

// The fixture server runs in a child process, so its copies of the body are not counted.
class ServerProcess {
 public:
  ServerProcess(const char* path, std::string body, bool chunked) {
    int to_parent[2];
    int hold[2];
    if (::pipe(to_parent) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_parent[0]);
      ::close(hold[1]);
      {
        testkit::TestCa ca;
        testkit::HttpsServer server(ca);
        server.put(path, std::move(body));
        if (chunked) server.fault(path, testkit::Fault::Chunked);
        std::string line = server.url(path) + "\n" + ca.ca_file().string() + "\n";
        (void)!::write(to_parent[1], line.data(), line.size());
        ::close(to_parent[1]);
        char c;
        while (::read(hold[0], &c, 1) > 0) {
        }
      }
      ::_exit(0);
    }
    ::close(to_parent[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(to_parent[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(to_parent[0]);
    auto nl = got.find('\n');
    url_ = got.substr(0, nl);
    ca_file_ = got.substr(nl + 1, got.size() - nl - 2);
  }
  ~ServerProcess() {
    ::close(hold_);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& url() const { return url_; }
  const std::string& ca_file() const { return ca_file_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::string url_, ca_file_;
};

void fetch(benchmark::State& state, const char* path, std::string body, bool chunked) {
  ServerProcess server(path, std::move(body), chunked);
  auto rt = std::move(*platform::runtime::Runtime::start({.io_threads = 2, .blocking_threads = 1}));
  auto http = platform::http::Client::create(platform::http::ClientConfig{.extra_ca_file = server.ca_file()});
  long before = start_peak();
  for (auto _ : state) {
    auto r = platform::runtime::testing::block_on(*rt, fetch_bucket_object(server.url(), http));
    benchmark::DoNotOptimize(r);
  }
  state.counters["peak_growth_KiB"] = static_cast<double>(peak_since(before));
}

void BM_FetchOrdinaryManifest(benchmark::State& state) { fetch(state, "m.json", kOrdinary, false); }
BENCHMARK(BM_FetchOrdinaryManifest)->Unit(benchmark::kMillisecond)->Iterations(20);

// A 64 MiB answer, announced and chunked: refused at 1 MiB as it arrives.
void BM_FetchHugeManifest(benchmark::State& state) { fetch(state, "huge.json", padded_manifest(64u << 20), state.range(0) != 0); }
BENCHMARK(BM_FetchHugeManifest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
