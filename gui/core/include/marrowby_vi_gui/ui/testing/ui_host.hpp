#pragma once
// The UI side of a model test: a drained loop, its app and a window. Make it a base class
// listed before whatever owns the runtime: bases are destroyed in reverse order, so when the
// runtime ends its unfinished tasks at shutdown, the waiters it wakes still find their loop.
//
//   class MyTest : public ::testing::Test, public ui::testing::UiHost, public SimDevices {};
#include "marrowby_vi_gui/ui/entity.hpp"
#include "marrowby_vi_gui/ui/ui_loop.hpp"
#include "marrowby_vi_gui/ui/window.hpp"

namespace marrowby_vi_gui::ui::testing {

struct UiHost {
  QueueUiLoop loop;
  App app{loop};
  Window window{app};
};

}  // namespace marrowby_vi_gui::ui::testing
