#pragma once
#include <sys/types.h>

#include <cstdlib>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// Skips a test that needs Xvfb where it is missing; fails it in CI, which has it.
// For test bodies and fixtures, which include gtest.
#define REQUIRE_XVFB()                                                                       \
  do {                                                                                       \
    if (!::scale::testing::XvfbServer::Installed()) {                                        \
      if (std::getenv("CI")) FAIL() << "Xvfb is missing (Debian package xvfb): CI needs it"; \
      GTEST_SKIP() << "Xvfb is missing (Debian package xvfb)";                               \
    }                                                                                        \
  } while (false)

namespace scale::testing {

// An Xvfb of the test's own, on a free display number; stopped (only this
// one, by its pid) when destroyed.
class XvfbServer {
 public:
  static bool Installed();
  // nullptr, with the reason in error, when it does not come up.
  static std::unique_ptr<XvfbServer> Start(const std::vector<std::string>& extraArguments,
                                           std::string& error);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& Display() const { return display_; }

 private:
  XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_;
  std::string display_;
};

// A small X client in a child process: maps a window, takes the input focus
// and writes down the key events it receives as "press KP_1",
// "release KP_1", with the keysym the event's state gives.
class KeyRecorderClient {
 public:
  // nullptr, with the reason in error, when the window cannot get the focus.
  static std::unique_ptr<KeyRecorderClient> Start(const std::string& display, std::string& error);
  ~KeyRecorderClient();
  KeyRecorderClient(const KeyRecorderClient&) = delete;
  KeyRecorderClient& operator=(const KeyRecorderClient&) = delete;

  // Waits until the client has written down that many events, or the limit
  // has passed; whether it has.
  bool WaitForEvents(size_t count, std::chrono::milliseconds limit);

  // Tells the client through its own display connection to stop after the
  // events it has had, and gives the events it wrote down.
  std::vector<std::string> Finish(std::string& error);

 private:
  KeyRecorderClient(pid_t pid, int readFd, std::string display, unsigned long window)
      : pid_(pid), readFd_(readFd), display_(std::move(display)), window_(window) {}
  pid_t pid_;
  int readFd_;
  std::string display_;
  unsigned long window_;
  std::string unread_;               // of the pipe, after the last whole line
  std::vector<std::string> events_;  // written down so far
};

}  // namespace scale::testing
