/*
 * Starts a program with fork and execve, talks to it over three pipes and keeps its exit status.
 * Output is pulled in only when a test asks for it: ReadLine moves bytes from the stdout pipe
 * through pendingOut_ into lines_, and WaitForLine and WaitForLines are loops over ReadLine. Stop
 * sends its signal and leaves the rest to Wait, which reaps the process once and stores the status
 * for later calls.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <thread>

extern char** environ;

namespace scale::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as no limit at all.
int MillisecondsLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnvironment) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
  // The extra entries replace inherited ones of the same name.
  const auto named = [](const std::string& entry, const std::string& other) {
    // The comparison takes in the '=', so HOME=/root matches HOME=/tmp but not HOMEDIR=/tmp.
    const size_t equals = entry.find('=');
    return entry.compare(0, equals + 1, other, 0, other.find('=') + 1) == 0;
  };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string inherited = *entry;
    if (std::none_of(extraEnvironment.begin(), extraEnvironment.end(),
                     [&](const std::string& extra) { return named(inherited, extra); }))
      environment.push_back(inherited);
  }
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  // Both arrays borrow the buffers of the strings, so argv and environment must stay unchanged
  // until execve. They are built before the fork, since the child of a threaded process should not
  // allocate memory.
  std::vector<char*> args, envp;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    // The copies made by dup2 lose the close-on-exec flag; the original pipe ends keep it and are
    // gone after execve.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The test's own signal mask must not leak into the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A test that dies takes its programs with it: one left running would
    // keep its port or display from the tests after it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // execve does not search PATH, so argv[0] has to be a path.
    execve(args[0], args.data(), envp.data());
    // Reached only when execve failed. _exit leaves the test's exit handlers and its copied stdio
    // buffers alone.
    _exit(127);
  }
  // While the parent held these ends, its reads would never see the end of the program's output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  stdin_ = in[1];
  stdout_ = out[0];
  stderr_ = err[0];
  // Lets Stderr() return with what is there instead of blocking until the program writes more.
  fcntl(stderr_, F_SETFL, O_NONBLOCK);
}

// The -1 values keep the destructor of the moved-from object from signalling the process or
// closing its pipes.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)),
      pendingOut_(std::move(other.pendingOut_)),
      err_(std::move(other.err_)),
      lines_(std::move(other.lines_)),
      exitStatus_(other.exitStatus_) {}

ChildProcess::~ChildProcess() {
  // A stored status means the process is already reaped and its pid may belong to another, so no
  // signal is sent then.
  if (pid_ > 0 && !exitStatus_ && Stop(SIGTERM, std::chrono::seconds(3)) < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {stdin_, stdout_, stderr_})
    if (fd >= 0) close(fd);
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    // Buffered text comes first: one read may bring several lines, and the later ones are handed
    // out without touching the pipe.
    const size_t lineEnd = pendingOut_.find('\n');
    if (lineEnd != std::string::npos) {
      std::string line = pendingOut_.substr(0, lineEnd);
      pendingOut_.erase(0, lineEnd + 1);
      lines_.push_back(line);
      return line;
    }
    pollfd wait{stdout_, POLLIN, 0};
    // With no time left poll still reports bytes that are ready, so a limit of zero reads what has
    // already arrived.
    if (poll(&wait, 1, MillisecondsLeft(end)) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t got = read(stdout_, buffer, sizeof buffer);
    // At the end of the output an unfinished last line stays in pendingOut_ and is not returned.
    if (got <= 0) return std::nullopt;
    pendingOut_.append(buffer, static_cast<size_t>(got));
  }
}

bool ChildProcess::WaitForLine(const std::string& line, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    // Each call gets only the time that remains, so many unrelated lines cannot stretch the limit.
    const auto next = ReadLine(std::chrono::milliseconds(MillisecondsLeft(end)));
    if (!next) return false;
    if (*next == line) return true;
  }
  return false;
}

bool ChildProcess::WaitForLines(const std::vector<std::string>& lines,
                                std::chrono::milliseconds limit, size_t from) {
  const auto end = Clock::now() + limit;
  auto allSeen = [&] {
    // Looked up afresh on each pass, since ReadLine grows lines_ and may move it. A `from` past
    // the end is cut to the end, so only new lines count.
    const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines_.size()));
    for (const std::string& line : lines)
      if (std::find(first, lines_.end(), line) == lines_.end()) return false;
    return true;
  };
  while (!allSeen()) {
    if (!ReadLine(std::chrono::milliseconds(MillisecondsLeft(end)))) return false;
  }
  return true;
}

void ChildProcess::Write(const std::string& text) {
  if (stdin_ < 0) return;
  [[maybe_unused]] const ssize_t written = write(stdin_, text.data(), text.size());
}

void ChildProcess::CloseStdin() {
  if (stdin_ >= 0) close(stdin_);
  stdin_ = -1;
}

int ChildProcess::Stop(int signal, std::chrono::milliseconds limit) {
  if (exitStatus_) return *exitStatus_;
  if (pid_ > 0) kill(pid_, signal);
  return Wait(limit);
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (exitStatus_) return *exitStatus_;
  const auto end = Clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    // WNOHANG keeps the limit in force; the process is looked at about every 10 ms.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // As in a shell: exit code 3 gives 3, and death by SIGTERM (15) gives 128 + 15 = 143.
      // Neither can be mistaken for the -1 of a time-out.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return *exitStatus_;
    }
    if (Clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

std::string ChildProcess::Stderr() {
  char buffer[4096];
  ssize_t got;
  while ((got = read(stderr_, buffer, sizeof buffer)) > 0) err_.append(buffer, static_cast<size_t>(got));
  return err_;
}

}  // namespace scale::testing
