#include "marrowby_vi_gui/ui/question.hpp"

#include <platform/runtime/oneshot.hpp>

namespace marrowby_vi_gui::ui {

asio::awaitable<Answer> ask(Questions& questions, Question question) {
  auto [tx, rx] = platform::runtime::oneshot<Answer>();
  auto sender = std::make_shared<platform::runtime::OneShotSender<Answer>>(std::move(tx));
  questions.ask(std::move(question), [sender](Answer a) { sender->send(a); });
  auto answer = co_await rx.recv();
  // A sender released without an answer: the question went away unanswered.
  co_return answer ? *answer : Answer{};
}

}  // namespace marrowby_vi_gui::ui
