/*
 * Runs a private X server and a key-recording X client as child processes, each reporting to the
 * test through a pipe. Starting either one forks, waits for a first line (the display number, or
 * "ready" with the window's id) and stops the child if that line does not come. After that the
 * recorder sends one line per key event. WaitForEvents and Finish read them from the same pipe
 * into the same list, so Finish also returns what earlier waits collected.
 */
#include "support/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace scale::testing {
namespace {

// The limit for a child's first report and, in Finish, for each further line.
constexpr int StartTimeoutMs = 10000;

// Reads one line from fd within the time left; false on end or timeout.
bool ReadLine(int fd, std::string& buffer, std::string& line, int timeoutMs) {
  // One deadline for the whole call, so a line arriving in pieces does not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A read can bring several lines or part of one. From "press KP_1\nrel" the first line is
    // returned and "rel" stays in buffer for the next call. A line already buffered is returned
    // even when no time is left.
    const size_t end = buffer.find('\n');
    if (end != std::string::npos) {
      line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[256];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
  }
}

void WriteLine(int fd, const std::string& line) {
  // The line and its end go out in one write and past stdio, whose buffers _exit would not flush.
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
}

void StopChild(pid_t pid) {
  // The wait reaps the child, so no zombie remains; pid must be a child that has not been waited
  // for yet.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The client's body, in the child process.
[[noreturn]] void RecordKeys(const std::string& displayName, int out) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) {
    WriteLine(out, "error cannot open the display");
    // _exit skips the exit handlers and static destructors that the fork copied from the test
    // process.
    _exit(1);
  }
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100,
                                            0, 0, 0);
  // Selected before the window is mapped, or the MapNotify awaited below could be missed.
  XSelectInput(display, window,
               KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
  XMapWindow(display, window);
  XEvent event;
  do XNextEvent(display, &event);
  while (event.type != MapNotify);
  // Only a viewable window can take the focus; asking before it is mapped is an X error.
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  do XNextEvent(display, &event);
  while (event.type != FocusIn);
  // Sent once the focus has arrived, so that keys typed after Start returns find this window.
  WriteLine(out, "ready " + std::to_string(window));

  for (;;) {
    XNextEvent(display, &event);
    if (event.type == KeyPress || event.type == KeyRelease) {
      char text[16];
      KeySym keySym = NoSymbol;
      // The lookup applies the event's modifiers: with Num Lock on, a keypad key gives KP_1 and
      // not KP_End.
      XLookupString(&event.xkey, text, sizeof text, &keySym, nullptr);
      const char* name = XKeysymToString(keySym);
      WriteLine(out, std::string(event.type == KeyPress ? "press " : "release ") +
                         (name ? name : "NoSymbol"));
    } else if (event.type == ClientMessage) {
      // The stop message waits in the same queue as the keys, so the events ahead of it are
      // already written.
      WriteLine(out, "done");
      XCloseDisplay(display);
      _exit(0);
    }
  }
}

}  // namespace

bool XvfbServer::Installed() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':'))
    if (!folder.empty() && access((folder + "/Xvfb").c_str(), X_OK) == 0) return true;
  return false;
}

std::unique_ptr<XvfbServer> XvfbServer::Start(const std::vector<std::string>& extraArguments,
                                              std::string& error) {
  int fds[2];
  // Both ends close on exec; the child lifts this for the write end alone, which the server needs.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  std::vector<std::string> arguments{"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten",
                                     "tcp", "-screen", "0", "320x240x24"};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of arguments, which must stay unchanged until execvp has
  // used them.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // gone with the test, should it die
    fcntl(fds[1], F_SETFD, 0);  // the server writes its display number here
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execvp("Xvfb", argv.data());
    // Reached only if execvp fails. The exit closes the write end, so the parent sees the end of
    // the pipe at once instead of waiting out the timeout.
    _exit(127);
  }
  // While the parent held this end open, the child's exit would not show as the end of the pipe.
  close(fds[1]);
  std::string buffer, line;
  const bool started = ReadLine(fds[0], buffer, line, StartTimeoutMs);
  close(fds[0]);
  if (!started || line.empty()) {
    StopChild(pid);
    error = "Xvfb did not report a display number";
    return nullptr;
  }
  return std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + line));
}

XvfbServer::~XvfbServer() { StopChild(pid_); }

std::unique_ptr<KeyRecorderClient> KeyRecorderClient::Start(const std::string& display,
                                                            std::string& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  if (pid == 0) {
    close(fds[0]);
    // Does not return, so the child never runs on into the test's own code.
    RecordKeys(display, fds[1]);
  }
  close(fds[1]);
  std::string buffer, line;
  // An "error" line from the client also ends here, and its text becomes part of the message.
  if (!ReadLine(fds[0], buffer, line, StartTimeoutMs) || line.rfind("ready ", 0) != 0) {
    error = "the key recorder did not take the focus: " + line;
    close(fds[0]);
    StopChild(pid);
    return nullptr;
  }
  // Skips the six characters of "ready ".
  const unsigned long window = std::stoul(line.substr(6));
  return std::unique_ptr<KeyRecorderClient>(new KeyRecorderClient(pid, fds[0], display, window));
}

KeyRecorderClient::~KeyRecorderClient() {
  close(readFd_);
  // Finish sets pid_ to 0 once it has reaped the client; kill with 0 would signal the test's own
  // process group.
  if (pid_ > 0) StopChild(pid_);
}

bool KeyRecorderClient::WaitForEvents(size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  // The count is a total since the start, not a number of new events: asking again for 12 after 12
  // have come returns at once. On a timeout the events read so far are kept.
  while (events_.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadLine(readFd_, unread_, line, static_cast<int>(left.count())))
      return false;
    events_.push_back(line);
  }
  return true;
}

std::vector<std::string> KeyRecorderClient::Finish(std::string& error) {
  Display* display = XOpenDisplay(display_.c_str());
  if (!display) {
    error = "cannot open " + display_;
    return {};
  }
  // Sent after the keys were handled: it reaches the client after them.
  XEvent stop{};
  stop.xclient.type = ClientMessage;
  stop.xclient.window = window_;
  stop.xclient.format = 32;
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever that client selected.
  XSendEvent(display, window_, False, NoEventMask, &stop);
  XSync(display, False);
  XCloseDisplay(display);

  std::string line;
  // Key events still in the pipe come before "done" and are added to the list.
  while (ReadLine(readFd_, unread_, line, StartTimeoutMs)) {
    if (line == "done") {
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
      return events_;
    }
    events_.push_back(line);
  }
  error = "the key recorder did not finish";
  return events_;
}

}  // namespace scale::testing
