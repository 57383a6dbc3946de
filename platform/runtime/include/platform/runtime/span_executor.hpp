#pragma once
// The executor a task runs on: its strand, with the span that was current where the task was
// spawned. A coroutine resumes only through its executor, so each of its jobs runs with that
// span as the thread's current span, whichever thread runs it, and the span before comes back
// when the job ends. Events and panics of the task then carry its span with no span passed by
// hand. A job costs two thread-local writes more; an event costs what it did.
#include <platform/log/log.hpp>

#include <asio/execution.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>

#include <type_traits>
#include <utility>

namespace platform::runtime {

template <class Inner>
class SpanExecutor {
 public:
  SpanExecutor(Inner inner, log::SpanId span) noexcept : inner_(std::move(inner)), span_(span) {}

  template <class F>
  void execute(F&& f) const {
    inner_.execute([span = span_, f = std::forward<F>(f)]() mutable {
      log::CurrentSpanScope in_span(span);
      std::move(f)();
    });
  }

  template <class Property>
  auto query(const Property& p) const noexcept(noexcept(asio::query(std::declval<const Inner&>(), p)))
      -> decltype(asio::query(std::declval<const Inner&>(), p)) {
    return asio::query(inner_, p);
  }

  template <class Property>
  auto require(const Property& p) const
      -> SpanExecutor<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), p))>> {
    return {asio::require(inner_, p), span_};
  }

  template <class Property>
  auto prefer(const Property& p) const
      -> SpanExecutor<std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), p))>> {
    return {asio::prefer(inner_, p), span_};
  }

  bool operator==(const SpanExecutor& other) const noexcept { return inner_ == other.inner_ && span_ == other.span_; }
  bool operator!=(const SpanExecutor& other) const noexcept { return !(*this == other); }

  const Inner& inner() const noexcept { return inner_; }
  log::SpanId span() const noexcept { return span_; }

 private:
  Inner inner_;
  log::SpanId span_;
};

}  // namespace platform::runtime
