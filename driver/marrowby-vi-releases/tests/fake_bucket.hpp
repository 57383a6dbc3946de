/*
 * Answers release fetches from a map in memory and notes each address asked, so planning can be
 * tested without a network. FakeBucket and the callables it hands out share one State, so answers
 * put after fetch() are still found and requests show up in fetched(). The manifest builder
 * supplies matching JSON texts, shaped by schema number.
 */
#pragma once
// An in-memory release bucket for planning tests: answers by address, and the addresses asked.
#include "marrowby_vi_releases/bucket.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace test {

using marrowby_vi_releases::BucketFetchResult;
using marrowby_vi_releases::BucketObject;
using marrowby_vi_releases::Bytes;
using marrowby_vi_releases::HttpError;
using marrowby_vi_releases::ManifestFetch;
using marrowby_vi_releases::NotThere;

using Answer = std::variant<std::string, NotThere, HttpError>;

class FakeBucket {
 public:
  // A second put for the same address replaces its answer.
  void put(const std::string& url, Answer answer) { state_->answers[url] = std::move(answer); }
  std::vector<std::string> fetched() const {
    std::lock_guard lock(state_->mutex);
    return state_->fetched;
  }
  // Unknown addresses answer NotThere.
  ManifestFetch fetch() const {
    // Captures the shared state rather than this, so the callable stays valid after the FakeBucket
    // is gone.
    return [state = state_](std::string url) { return answer(state, std::move(url)); };
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, Answer> answers;
    std::vector<std::string> fetched;
  };
  // Parameters are taken by value because a coroutine may start after its caller's arguments have
  // died; by-value ones live in its frame. Nothing is awaited while the lock is held.
  static asio::awaitable<BucketFetchResult> answer(std::shared_ptr<State> state, std::string url) {
    std::lock_guard lock(state->mutex);
    // Noted before the lookup, so unknown and failing addresses are listed too, in the order
    // asked.
    state->fetched.push_back(url);
    auto it = state->answers.find(url);
    if (it == state->answers.end()) co_return BucketObject(NotThere{});
    // An empty text gives an object of zero bytes, not NotThere.
    if (auto* text = std::get_if<std::string>(&it->second)) co_return BucketObject(Bytes(text->begin(), text->end()));
    // Only an HttpError takes the error side of the result; NotThere counts as a successful
    // answer.
    if (auto* err = std::get_if<HttpError>(&it->second)) co_return tl::unexpected(*err);
    co_return BucketObject(NotThere{});
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A channel manifest text in the format's own key order.
// An empty `requires_firmware` means no requirement, an empty `bridge` no bridge.
inline std::string manifest(const std::string& version, const std::string& requires_firmware = "",
                            const std::string& bridge = "", int hardware_revision = 1, int protocol_version = 1,
                            int schema = 3) {
  // The ordered variant keeps insertion order, where plain nlohmann::json would sort the keys.
  nlohmann::ordered_json j;
  j["schemaVersion"] = schema;
  j["version"] = version;
  j["protocolVersion"] = protocol_version;
  j["hardwareRevision"] = hardware_revision;
  if (!requires_firmware.empty()) j["requires"] = {{"firmware", requires_firmware}};
  if (!bridge.empty()) j["bridge"] = bridge;
  nlohmann::ordered_json image;
  image["href"] = "https://releases.test/images/" + version + ".bin";
  // A null digest means image bytes are not compared with anything.
  image["sha256"] = nullptr;
  // Schema 3 images carry no HMAC; older ones get 32 bytes, the length the manifest reader
  // demands.
  if (schema < 3) image["hmac"] = std::vector<int>(32, 7);
  if (schema <= 1) {
    // Schema 1 has its image keys at the top level.
    for (auto& [k, v] : image.items()) j[k] = v;
  } else {
    j["image"] = image;
  }
  j["releasedAt"] = "2024-05-01";
  return j.dump();
}

}  // namespace test
