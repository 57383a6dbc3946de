#pragma once
// A device request that borrows the connected device's client: the task works on the client
// it was given and hands it back with its outcome, whatever the outcome is. A request that
// throws is a panic: it is reported as one (the panic report sees it) and comes back as a
// failure with the client, so the connection is not lost with it. A cancelled task still
// ends as cancelled, without its client, as any task does.
#include <marrowby_vi_client/transport/transport.hpp>
#include <platform/runtime/task.hpp>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <tl/expected.hpp>

#include <exception>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace marrowby_vi_gui::device {

using marrowby_vi_client::transport::Transport;
using platform::runtime::JoinError;

// Why a lent request has no result: the request's own error, or its panic.
template <class E>
struct RequestFailure {
  std::variant<E, JoinError> value;

  const E* as_request() const { return std::get_if<E>(&value); }
  const JoinError* as_panic() const { return std::get_if<JoinError>(&value); }
  std::string message() const {
    return std::visit([](const auto& e) { return e.message(); }, value);
  }
  std::string log_form() const {
    return std::visit([](const auto& e) { return e.log_form(); }, value);
  }
};

template <class T, class E>
struct LentOutcome {
  Transport client;
  tl::expected<T, RequestFailure<E>> result;
};

// Runs `op(client)`, an awaitable of expected<T, E>, and hands the client back with its result.
template <class T, class E, class Op>
asio::awaitable<LentOutcome<T, E>> run_with_client(Transport client, Op op,
                                                   std::source_location where = std::source_location::current()) {
  using Result = tl::expected<T, RequestFailure<E>>;
  std::exception_ptr thrown;
  std::optional<Result> result;
  try {
    auto work = op(client);
    auto r = co_await std::move(work);
    if (!r) {
      result.emplace(tl::unexpected(RequestFailure<E>{std::move(r.error())}));
    } else if constexpr (std::is_void_v<T>) {
      result.emplace();
    } else {
      result.emplace(std::move(*r));
    }
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) {
    // An abort reaches the task as an exception too: that is a cancellation, not a panic.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(thrown);
    auto what = platform::runtime::describe_exception(thrown);
    platform::runtime::report_task_panic({platform::runtime::PanicLocation::of(where), what});
    result.emplace(tl::unexpected(RequestFailure<E>{JoinError::panicked(std::move(what))}));
  }
  co_return LentOutcome<T, E>{std::move(client), std::move(*result)};
}

}  // namespace marrowby_vi_gui::device
