/*
 * Records what the logger hands to a subscriber as copies in three lists, all guarded by one
 * mutex, so threads may log while a test reads. The readers return copies too, and the searches
 * and the dump work on such a copy. ScopedCapture ties a recorder to the installed subscribers: it
 * adds it on construction and removes it before deciding whether to print.
 */
#pragma once
// A subscriber for tests: catches every event and span so tests can assert on level, target,
// message and fields, and prints what it caught when the test has failed.
#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <mutex>

namespace platform::log::testing {

class Capture : public Subscriber {
 public:
  explicit Capture(Level min_level = Level::Trace) : min_level_(min_level) {}

  // Relies on the numeric order of Level: a minimum of Warn takes Warn and Error. The target plays
  // no part.
  bool enabled(Level level, std::string_view) const override { return level >= min_level_; }
  void on_event(const Event& e) override {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  }
  void on_span_start(const SpanData& s) override {
    std::lock_guard lock(mutex_);
    started_.push_back(s);
  }
  void on_span_record(SpanId id, const Field& f) override {
    std::lock_guard lock(mutex_);
    for (auto& s : started_) {
      // Appends even when the name exists, unlike Span::record, which replaces the value. A span
      // started with n=1 that records n=2 holds both here, and field("n") finds 1; its entry in
      // ended_ has only 2.
      if (s.id == id) s.fields.push_back(f);
    }
  }
  void on_span_end(const SpanData& s) override {
    std::lock_guard lock(mutex_);
    ended_.push_back(s);
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<SpanData> spans_ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  std::vector<SpanData> spans_started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  // Events whose message is `message` exactly.
  std::vector<Event> with_message(std::string_view message) const {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (e.message == message) out.push_back(e);
    }
    return out;
  }
  std::size_t count(std::string_view message) const { return with_message(message).size(); }
  std::optional<Event> first(std::string_view message) const {
    auto all = with_message(message);
    if (all.empty()) return std::nullopt;
    return all.front();
  }
  // A span still open at this point later appears among the ended ones without a matching start.
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    started_.clear();
    ended_.clear();
  }

  std::string dump() const {
    std::string out;
    for (const auto& e : events()) {
      out += std::string(level_name(e.level)) + " " + e.target + ": " + e.message;
      for (const auto& f : e.fields) out += " " + f.name + "=" + value_text(f.value);
      out += "\n";
    }
    return out;
  }

 private:
  Level min_level_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<SpanData> started_;
  std::vector<SpanData> ended_;
};

// Installs a Capture for one scope; on a failed test it prints the caught events.
class ScopedCapture {
 public:
  explicit ScopedCapture(Level min_level = Level::Trace)
      : capture_(std::make_shared<Capture>(min_level)), handle_(add_subscriber(capture_)) {}
  ~ScopedCapture() {
    // Removed first, so that later events no longer reach the capture while it is printed. A
    // failure reported after this scope prints nothing.
    handle_.reset();
    if (::testing::Test::HasFailure()) std::cerr << "Captured log:\n" << capture_->dump();
  }
  Capture* operator->() const { return capture_.get(); }
  Capture& operator*() const { return *capture_; }

 private:
  // Must stay declared before handle_, whose initializer uses it.
  std::shared_ptr<Capture> capture_;
  SubscriberHandle handle_;
};

inline std::string text_field(const Event& e, std::string_view name) {
  const Value* v = e.field(name);
  return v ? value_text(*v) : std::string("<missing>");
}

}  // namespace platform::log::testing
