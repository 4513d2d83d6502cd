#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace scale::testing {

// A program started by a test, with its stdin, stdout and stderr on pipes.
// The destructor ends it (SIGTERM, then SIGKILL) if it still runs.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::vector<std::string>& extraEnvironment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Takes the program over; the one moved from holds none.
  ChildProcess(ChildProcess&& other) noexcept;

  pid_t Pid() const { return pid_; }
  // The next line of stdout, without its line end; nothing after the time-out or at its end.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
  // Reads lines until one equals `line`; every line read is kept in Lines().
  bool WaitForLine(const std::string& line, std::chrono::milliseconds limit);
  // Reads lines until each of `lines` has been seen, in any order (lines
  // read before count too, from the line numbered `from` of Lines() on).
  bool WaitForLines(const std::vector<std::string>& lines, std::chrono::milliseconds limit,
                    size_t from = 0);
  const std::vector<std::string>& Lines() const { return lines_; }
  void Write(const std::string& text);
  void CloseStdin();
  // Sends a signal and waits for the exit; the exit status, or -1 after the time-out.
  int Stop(int signal, std::chrono::milliseconds limit);
  // Waits for the exit; the exit status, or -1 after the time-out.
  int Wait(std::chrono::milliseconds limit);
  // What the program wrote on stderr so far.
  std::string Stderr();

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string pendingOut_;
  std::string err_;
  std::vector<std::string> lines_;
  std::optional<int> exitStatus_;
};

}  // namespace scale::testing
