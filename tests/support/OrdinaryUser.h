#pragma once
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace scale::testing {

constexpr uid_t Nobody = 65534;

// Whether this root can become nobody: root in a user namespace of its own
// (unshare -r) maps no such user.
inline bool NobodyMapped() {
  std::ifstream map("/proc/self/uid_map");
  unsigned long inside = 0, outside = 0, count = 0;
  while (map >> inside >> outside >> count)
    if (inside <= Nobody && Nobody - inside < count) return true;
  return false;
}

// A command line that runs argv as nobody when the tests run as root, for
// whom file modes bind and a tty's exclusive mark holds.
inline std::vector<std::string> AsOrdinaryUser(std::vector<std::string> argv) {
  if (geteuid() != 0) return argv;
  std::vector<std::string> command{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                   "--clear-groups", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// Runs `run` in a child process that file modes bind: as nobody when the
// tests run as root, who may write and read whatever the modes say. Gives
// what `run` returned, or a text saying why there was no answer.
inline std::string RunAsOrdinaryUser(const std::function<std::string()>& run) {
  int answer[2];
  if (pipe(answer) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid < 0) return "no child";
  if (pid == 0) {
    close(answer[0]);
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(2);
    const std::string text = run();
    const bool sent = write(answer[1], text.data(), text.size()) ==
                      static_cast<ssize_t>(text.size());
    _exit(sent ? 0 : 1);
  }
  close(answer[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(answer[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  close(answer[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child failed (status " + std::to_string(status) + ")";
  return text;
}

}  // namespace scale::testing
