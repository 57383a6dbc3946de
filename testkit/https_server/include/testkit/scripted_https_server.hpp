#pragma once
// An HTTPS server on 127.0.0.1 that answers byte by byte as a script says, for the answers a
// well-behaved server library cannot give: headers trickled one line at a time, a header of
// megabytes, two Content-Lengths, a length no 64-bit number holds, a body sent one byte a
// while, an answer cut off mid-body.
//
//   testkit::TestCa ca;
//   testkit::ScriptedHttpsServer server(ca);
//   server.answer(testkit::answers::header_lines_every(5ms));   // every request from now on
//   ... client->send(Request::get(server.url("x"))) ...
//   EXPECT_EQ(server.requests(), 1);
//
// Each connection takes one request and gets one answer; the connection is closed after it.
// An answer stops when the client leaves (a write fails) or the server stops.
#include "testkit/https_server.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// What an answer script writes through.
class AnswerWriter {
 public:
  virtual ~AnswerWriter() = default;
  // False once the client has left or the server stops.
  virtual bool send(std::string_view bytes) = 0;
  // Waits; false when the server stops meanwhile.
  virtual bool pause(std::chrono::milliseconds d) = 0;
};

using AnswerScript = std::function<void(AnswerWriter&)>;

namespace answers {
// "HTTP/1.1 {status} X\r\n" with `headers` (each "Name: value"), a Content-Length of the body
// when `with_length`, the blank line and the body, at once.
AnswerScript whole(int status, std::vector<std::string> headers, std::string body, bool with_length = true);
// A status line, then one more header line every `every`, never ending the headers.
AnswerScript header_lines_every(std::chrono::milliseconds every);
// A 200 whose one header line is `bytes` long.
AnswerScript huge_header(std::size_t bytes);
// `status` with the header lines given as they are (lengths included), then `body`; the
// connection closes after it.
AnswerScript raw_head(int status, std::vector<std::string> header_lines, std::string body);
// `status` announcing `length` bytes, sending one byte every `every` until the length is
// sent or the client leaves.
AnswerScript body_trickle(int status, std::size_t length, std::chrono::milliseconds every);
// `status` announcing `announced` bytes, sending `sent` of them, then closing.
AnswerScript cut_body(int status, std::size_t announced, std::size_t sent);
// `status` and its headers at once, then nothing for `hold` after the request came in, then
// `body`: a limit the client counts from before its request has passed by the time the body
// comes, however slow the machine.
AnswerScript body_after(int status, std::string body, std::chrono::milliseconds hold);
}  // namespace answers

class ScriptedHttpsServer {
 public:
  explicit ScriptedHttpsServer(const TestCa& ca);
  ~ScriptedHttpsServer();
  ScriptedHttpsServer(const ScriptedHttpsServer&) = delete;
  ScriptedHttpsServer& operator=(const ScriptedHttpsServer&) = delete;

  int port() const;
  std::string url(std::string_view path) const;  // "https://127.0.0.1:{port}/" + path

  // The answer of every request from now on (the default: 200 with "ok").
  void answer(AnswerScript script);

  // Requests read so far; final once stop() returned.
  int requests() const;
  std::vector<ReceivedRequest> received() const;
  // Answers that have ended (the client left, or the script ran to its end).
  int answers_ended() const;

  // Ends running answers and stops (the destructor does this too).
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace testkit
