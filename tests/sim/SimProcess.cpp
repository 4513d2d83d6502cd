/*
 * Starts the simulator as a child with pipes on its stdin and stdout, and lets a test read lines,
 * type text, send signals and wait for the exit code. A pid or descriptor of -1 means there is
 * nothing to act on, and the methods check for it. WaitExit clears the pid once the child is
 * reaped; the destructor kills and reaps a child that is still there.
 */
#include "SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace scale::sim::test {

std::string SimPath() { return std::string(SCALE_BUILD_DIR) + "/scale-sim"; }

SimProcess::SimProcess(const std::vector<std::string>& arguments, Stdin in) {
  int toChild[2];
  int fromChild[2];
  // The flag closes these descriptors in the child at execv, while the copies made by dup2 stay
  // open. Otherwise the child would hold the writing end of its own stdin and not see it end.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
  const std::string path = SimPath();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    if (in == Stdin::Pipe) dup2(toChild[0], STDIN_FILENO);
    else close(STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the exit handlers copied from the test process.
    _exit(127);
  }
  close(toChild[0]);
  // While the parent held this end, reading stdout would not report its end.
  close(fromChild[1]);
  stdin_ = toChild[1];
  stdout_ = fromChild[0];
  if (in == Stdin::Closed) CloseStdin();
}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseStdin();
  if (stdout_ >= 0) close(stdout_);
}

std::optional<std::string> SimProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One read may bring several lines, so what is left from the last call is served first.
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stdout_ < 0) return std::nullopt;
    pollfd wait{stdout_, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the deadline check above.
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    const ssize_t got = read(stdout_, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<size_t>(got));
  }
}

void SimProcess::Type(const std::string& text) {
  if (stdin_ >= 0 && write(stdin_, text.data(), text.size()) < 0) CloseStdin();
}

void SimProcess::CloseStdin() {
  if (stdin_ >= 0) close(stdin_);
  stdin_ = -1;
}

void SimProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

std::optional<int> SimProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A reaped pid may be given to another process, so it must not be signalled again.
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace scale::sim::test
