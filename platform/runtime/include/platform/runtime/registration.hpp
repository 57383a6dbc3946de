/*
 * Holds one callback and runs it at most once: on reset, on destruction or before a move
 * assignment replaces it.
 */
#pragma once
#include <functional>
#include <utility>

namespace platform::runtime {

// Undoes a waker registration when it goes out of scope.
class Registration {
 public:
  Registration() = default;
  explicit Registration(std::function<void()> undo) : undo_(std::move(undo)) {}
  // The exchange leaves the source empty, which a plain move of std::function does not promise, so
  // only one object runs the undo.
  Registration(Registration&& o) noexcept : undo_(std::exchange(o.undo_, {})) {}
  Registration& operator=(Registration&& o) noexcept {
    if (this != &o) {
      reset();
      undo_ = std::exchange(o.undo_, {});
    }
    return *this;
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { reset(); }
  void reset() {
    if (undo_) std::exchange(undo_, {})();
  }

 private:
  std::function<void()> undo_;
};

}  // namespace platform::runtime
