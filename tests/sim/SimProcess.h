#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace scale::sim::test {

// The built scale-sim running as a child: its stdout is read line by line,
// its stdin is a pipe (kept open unless closed) or closed from the start.
class SimProcess {
 public:
  enum class Stdin { Pipe, Closed };
  explicit SimProcess(const std::vector<std::string>& arguments, Stdin in = Stdin::Pipe);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The next line of stdout without its newline; nothing on time-out or end.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  void Type(const std::string& text);
  void CloseStdin();
  void Signal(int signal);
  // The exit code, or nothing when it has not ended in time (or was killed).
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string pending_;
};

// Path of the built simulator.
std::string SimPath();

}  // namespace scale::sim::test
