#pragma once
// A modal question a model puts to the user: a message, a detail, and buttons in order. The
// answer comes later on the UI thread, never from a nested event loop: the index of the button
// pressed, or none when the question was closed without one. The window answers it in the app;
// tests script the answers.
#include <asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace marrowby_vi_gui::ui {

enum class QuestionLevel { Info, Warning, Critical };

struct Question {
  std::string id;  // element id of the question's panel
  QuestionLevel level = QuestionLevel::Info;
  std::string message;
  std::string detail;
  std::vector<std::string> buttons;
};

using Answer = std::optional<std::size_t>;

class Questions {
 public:
  virtual ~Questions() = default;
  // Shows `question`; `answer` runs once, on the UI thread, with the button pressed or none.
  virtual void ask(Question question, std::function<void(Answer)> answer) = 0;
};

// The answer as an awaitable, for a UI task.
asio::awaitable<Answer> ask(Questions& questions, Question question);

}  // namespace marrowby_vi_gui::ui
