/*
 * Starts the programs to be measured, feeds them bytes over pseudo-terminals, reads their cost
 * from /proc and prints the figures. Standard output carries the RESULT and FAILED lines, while
 * remarks go to standard error. A Child owns a forked process until it is reaped, and a Pty owns
 * both ends of its line. ProcessWatch works on two snapshots: Mark keeps the latest Sample as the
 * baseline, and the figures are differences between the two, so they move only when Sample is
 * called again.
 */
#include "support/Bench.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/Settings.h"

extern char** environ;

namespace bench {

double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Nearest-rank percentile on a sorted copy, so the result is a measured value and not an
// interpolation. Ten values with p 0.9 give rank 9, index 8; four values with p 0.5 give rank 2,
// the lower of the middle two. No values give NaN.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(p * static_cast<double>(values.size()));
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return values[std::min(index, values.size() - 1)];
}

double Median(std::vector<double> values) { return Percentile(std::move(values), 0.5); }

void Result(const std::string& key, double value) {
  char text[64];
  // to_chars ignores the locale, so the decimal point stays a dot whatever LC_ALL says.
  const auto [end, problem] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  *end = '\0';
  std::printf("RESULT %s %s\n", key.c_str(), problem == std::errc() ? text : "nan");
  std::fflush(stdout);
}

void Note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("# ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

// Does not return, so callers go on without checking for the failure they reported.
void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("FAILED: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::printf("FAILED\n");
  std::fflush(stdout);
  std::exit(1);
}

// A non-empty BENCH_BUILD_DIR wins; otherwise the programs are looked for beside the running
// executable, with links resolved.
std::string BuildDir() {
  if (const char* dir = std::getenv("BENCH_BUILD_DIR"); dir && *dir) return dir;
  return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

TempFolder::TempFolder() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char pattern[] = "/tmp/scale-bench-XXXXXX";
  if (!mkdtemp(pattern)) Fail("mkdtemp: %s", std::strerror(errno));
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Pty::Pty() {
  char name[256];
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) Fail("openpty: %s", std::strerror(errno));
  path_ = name;
  // Raw from the start: a canonical line with echo would send the bytes
  // back to the master, which nobody reads.
  termios line{};
  tcgetattr(slave_, &line);
  cfmakeraw(&line);
  tcsetattr(slave_, TCSANOW, &line);
  // Programs started by Child must not inherit either end, or the line would stay open in them
  // after it is closed here.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

Pty::~Pty() {
  for (int fd : {master_, slave_, probe_})
    if (fd >= 0) close(fd);
}

// Opens a further descriptor on the slave side, which the caller owns and closes. O_NOCTTY keeps
// the line from becoming the benchmark's controlling terminal.
int Pty::OpenSlaveRaw() {
  const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) Fail("open %s: %s", path_.c_str(), std::strerror(errno));
  termios line{};
  tcgetattr(fd, &line);
  cfmakeraw(&line);
  // With VMIN 1 and VTIME 0 a read blocks until at least one byte is there and then returns what
  // has arrived.
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &line);
  return fd;
}

// Bytes written to the master that the slave side has not read yet, or -1 if the query fails,
// which a caller testing for zero does not mistake for an empty line.
int Pty::Unread() const {
  int count = 0;
  return ioctl(slave_, FIONREAD, &count) == 0 ? count : -1;
}

void Pty::CloseMaster() {
  if (master_ >= 0) close(master_);
  // Forgetting the number keeps the destructor from closing it again, when it may already belong
  // to another file.
  master_ = -1;
}

// Carries on after partial writes and interrupted calls; false means the descriptor failed with
// some bytes possibly already sent.
bool WriteAll(int fd, const void* bytes, size_t length) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    const ssize_t wrote = write(fd, at, length);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += wrote;
    length -= static_cast<size_t>(wrote);
  }
  return true;
}

// The weight goes low byte first: 300 grams is 0x012C, so out[2] is 0x2C and out[3] is 0x01.
void Frame(uint16_t grams, uint8_t out[5]) {
  out[0] = 0x55;
  out[1] = 0xAA;
  out[2] = static_cast<uint8_t>(grams & 0xFF);
  out[3] = static_cast<uint8_t>(grams >> 8);
  out[4] = 0;
}

// Runs 1, 2, 3, 4, 5, 1 and so on, so each frame differs in weight from the one before it, and
// none is zero.
uint16_t CycledGrams(uint64_t index) { return static_cast<uint16_t>(1 + index % 5); }

void WriteDisplaySettings(const std::string& folder, const std::string& com7Device,
                          const std::map<std::string, int>& keys) {
  // The settings file name is shared by the whole process, so it is put back once the keys are
  // written.
  const std::string previous = scale::SettingsFileName();
  scale::SetSettingsFileName(folder + "/scale-display.ini");
  for (const auto& [key, value] : keys) scale::WriteSetting("Base", key, value);
  scale::SetSettingsFileName(previous);
  // create_symlink throws if the link is already there, so a folder can be given a device only
  // once. An empty device makes no link.
  if (!com7Device.empty()) std::filesystem::create_symlink(com7Device, folder + "/COM7");
}

// Everything that allocates or opens files is done before the fork, which keeps it out of the
// measured time and leaves the child only simple system calls before execve. There is no PATH
// search, so argv[0] has to be a path.
Child::Child(const std::vector<std::string>& argv, const Options& options) {
  std::vector<std::string> environment;
  const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; *entry; ++entry) {
    const std::string inherited = *entry;
    // An entry in the options replaces the inherited one of the same name; keeping both would
    // leave it to the program which one it sees.
    if (std::none_of(options.environment.begin(), options.environment.end(),
                     [&](const std::string& extra) { return name(extra) == name(inherited); }))
      environment.push_back(inherited);
  }
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> args, envp;
  // These pointers lead into argv and environment, which must stay unchanged until execve.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  int out[2] = {-1, -1};
  if (options.stdoutPipe && pipe2(out, O_CLOEXEC) != 0) Fail("pipe: %s", std::strerror(errno));
  // O_APPEND lets several runs share one log file without wiping what earlier ones wrote.
  const int errFd = open(options.stderrFile.empty() ? "/dev/null" : options.stderrFile.c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int outFd = options.stdoutPipe
                        ? out[1]
                        : open(options.stdoutFile.empty() ? "/dev/null" : options.stdoutFile.c_str(),
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int inFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  started_ = Clock::now();
  pid_ = fork();
  if (pid_ < 0) Fail("fork: %s", std::strerror(errno));
  if (pid_ == 0) {
    // The copies made by dup2 lose the close-on-exec flag, so 0, 1 and 2 survive execve while the
    // originals close.
    dup2(inFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    // A blocked-signal mask passes through execve; clearing it lets the SIGTERM from Stop arrive.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(args[0], args.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent. A program that could
    // not be started thus shows up as status 127.
    _exit(127);
  }
  close(inFd);
  close(errFd);
  // For a pipe this is the write end. While the parent held it, ReadLine would never see the end
  // of the output.
  close(outFd);
  out_ = out[0];
}

Child::~Child() {
  // The process ends before its pipe is closed, so its last output does not meet a broken pipe.
  Stop(std::chrono::seconds(5));
  if (out_ >= 0) close(out_);
}

// Bytes past the newline wait in pending_ for the next call: reading "one\ntw" returns "one" and
// keeps "tw". The limit covers the whole call, not each read. Output that ends without a newline
// gives false.
bool Child::ReadLine(std::string& line, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    const size_t at = pending_.find('\n');
    if (at != std::string::npos) {
      line = pending_.substr(0, at);
      pending_.erase(0, at + 1);
      return true;
    }
    if (out_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{out_, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(out_, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

// Also reaps the process once it has ended and keeps its status. From then on reaped_ prevents
// further waits or signals on a pid the system may have given to another process.
bool Child::Running() {
  if (reaped_ || pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    // Death by a signal is reported the way a shell does it: SIGTERM, 15, becomes 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

// Asks with SIGTERM, checks every 5 ms, and kills once the limit has passed, which gives status
// 137. Calling it again just returns the kept status.
int Child::Stop(std::chrono::milliseconds limit) {
  if (!Running()) return status_;
  kill(pid_, SIGTERM);
  const auto end = Clock::now() + limit;
  while (Running()) {
    if (Clock::now() > end) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      reaped_ = true;
      status_ = 128 + SIGKILL;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

// Replaces the benchmark with a fresh run of itself inside a new network namespace, so whatever
// was done before the call is done again. The environment variable marks the second run and stops
// it from repeating this.
void RunInPrivateNetwork(int argc, char** argv) {
  if (std::getenv("SCALE_BENCH_ISOLATED")) return;
  setenv("SCALE_BENCH_ISOLATED", "1", 1);
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  // A new namespace starts with its loopback down, hence the ip command. The "_" fills the shell's
  // $0, so that "$@" begins with the executable.
  std::vector<const char*> command{"/usr/bin/unshare", "--net", "/bin/bash", "-c",
                                   "ip link set lo up && exec \"$@\"", "_", self.c_str()};
  for (int i = 1; i < argc; ++i) command.push_back(argv[i]);
  command.push_back(nullptr);
  execv(command[0], const_cast<char* const*>(command.data()));
  Fail("cannot make a private network: %s", std::strerror(errno));
}

// unshare execs the command without forking, so the pid a Child holds becomes that of the program
// itself. Unlike RunInPrivateNetwork, this leaves the loopback down.
std::vector<std::string> InPrivateNetwork(const std::vector<std::string>& argv) {
  std::vector<std::string> command{"/usr/bin/unshare", "--net", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

namespace {

// Gives an empty string when the file cannot be opened, as happens when a process or thread has
// just ended.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes the first match, and "voluntary_ctxt_switches:" is also the tail of the nonvoluntary
// field. It works because the kernel prints the voluntary line first. A missing field gives -1.
long long StatusNumber(const std::string& status, const char* field) {
  const size_t at = status.find(field);
  if (at == std::string::npos) return -1;
  return std::atoll(status.c_str() + at + std::strlen(field));
}

}  // namespace

long StatusKb(pid_t pid, const char* field) {
  const std::string status = ReadSmallFile("/proc/" + std::to_string(pid) + "/status");
  return static_cast<long>(StatusNumber(status, (std::string(field) + ":").c_str()));
}

ProcessWatch::ProcessWatch(pid_t pid) : pid_(pid) {
  // Sampling before marking makes every difference start from zero.
  Sample();
  Mark();
}

void ProcessWatch::Sample() {
  const std::string base = "/proc/" + std::to_string(pid_);
  const std::string stat = ReadSmallFile(base + "/stat");
  // The name in parentheses may itself hold spaces or parentheses, so fields are counted from the
  // last closing one.
  const size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    // After "pid (comm)": state is field 3, utime 14 and stime 15.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
      if (number == 14) utime = std::atof(field.c_str());
      if (number == 15) stime = std::atof(field.c_str());
    }
    statTicks_ = utime + stime;
  }
  DIR* tasks = opendir((base + "/task").c_str());
  // With the process gone, the thread figures and sample time stay as they last were.
  if (!tasks) return;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const int tid = std::atoi(entry->d_name);
    const std::string task = base + "/task/" + entry->d_name;
    const std::string schedstat = ReadSmallFile(task + "/schedstat");
    const std::string status = ReadSmallFile(task + "/status");
    // A thread that ended during the walk is skipped. Entries are not removed from now_, so the
    // time it had used at the last sample still counts.
    if (schedstat.empty() || status.empty()) continue;
    Thread& thread = now_[tid];
    // The first number in schedstat is the time spent running, in nanoseconds; atof stops after
    // it.
    thread.runNs = std::atof(schedstat.c_str());
    thread.voluntary = StatusNumber(status, "voluntary_ctxt_switches:");
    thread.involuntary = StatusNumber(status, "nonvoluntary_ctxt_switches:");
    std::string comm = ReadSmallFile(task + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    thread.name = comm;
  }
  closedir(tasks);
  lastSample_ = Clock::now();
}

void ProcessWatch::Mark() {
  mark_ = now_;
  markStatTicks_ = statTicks_;
  markTime_ = lastSample_;
}

// Sums the threads' own nanosecond counters. A thread that started after the mark has no baseline
// and counts in full.
double ProcessWatch::CpuSeconds() const {
  double ns = 0;
  for (const auto& [tid, thread] : now_) {
    const auto before = mark_.find(tid);
    ns += thread.runNs - (before != mark_.end() ? before->second.runNs : 0);
  }
  return ns / 1e9;
}

// The same span from the process-wide counters, which also include threads that came and went
// between samples, but only in whole clock ticks.
double ProcessWatch::StatCpuSeconds() const {
  return (statTicks_ - markStatTicks_) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ProcessWatch::Switches() const {
  long long count = 0;
  for (const auto& [tid, thread] : now_) {
    const auto before = mark_.find(tid);
    count += thread.voluntary + thread.involuntary;
    if (before != mark_.end()) count -= before->second.voluntary + before->second.involuntary;
  }
  return static_cast<double>(count);
}

double ProcessWatch::VoluntarySwitches() const {
  long long count = 0;
  for (const auto& [tid, thread] : now_) {
    const auto before = mark_.find(tid);
    count += thread.voluntary - (before != mark_.end() ? before->second.voluntary : 0);
  }
  return static_cast<double>(count);
}

// Runs between the two samples, not up to now, so that it matches the counters it is divided into.
double ProcessWatch::Elapsed() const { return Seconds(lastSample_ - markTime_); }

std::string ProcessWatch::PerThread() const {
  std::string text;
  for (const auto& [tid, thread] : now_) {
    const auto before = mark_.find(tid);
    const Thread none;
    const Thread& was = before != mark_.end() ? before->second : none;
    char line[160];
    std::snprintf(line, sizeof line, "%s%s:%d %.1f ms %lld+%lld sw", text.empty() ? "" : ", ",
                  thread.name.c_str(), tid, (thread.runNs - was.runNs) / 1e6,
                  thread.voluntary - was.voluntary, thread.involuntary - was.involuntary);
    text += line;
  }
  return text;
}

long ProcessWatch::RssKb() const { return StatusKb(pid_, "VmRSS"); }

long ProcessWatch::PeakRssKb() const { return StatusKb(pid_, "VmHWM"); }

// Signal 0 only tests whether the pid exists; a child that has ended but was not waited for still
// counts.
bool ProcessWatch::Alive() const { return kill(pid_, 0) == 0; }

BusyCores::BusyCores(int count) {
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // volatile keeps the compiler from dropping the loop. The child never leaves it, so it runs
      // none of the caller's code.
      volatile uint64_t spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) pids_.push_back(pid);
  }
}

BusyCores::~BusyCores() {
  // All are killed before the first wait, so none keeps spinning while another is reaped.
  for (pid_t pid : pids_) kill(pid, SIGKILL);
  for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
}

// Sleeps to an absolute time, so going back to sleep after a signal adds no delay. Clock must
// count nanoseconds from the same origin as CLOCK_MONOTONIC; 1.25 s becomes tv_sec 1 and tv_nsec
// 250000000.
void SleepUntil(Clock::time_point when) {
  const auto since = when.time_since_epoch();
  timespec at{};
  at.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  at.tv_nsec = static_cast<long>((since - std::chrono::seconds(at.tv_sec)).count());
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

// Compares with the resolved names under /proc, so the path must be the device itself; a link such
// as COM7 would not match.
bool HoldsFile(pid_t pid, const std::string& path) {
  std::error_code error;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path(), linkError).string() == path) return true;
  }
  return false;
}

// The file must be found open at every check for the whole of held; one miss starts the count
// again. A port opened briefly as a probe is therefore not taken for a connection. Gives up early
// if the process is gone.
bool WaitForOpenFile(pid_t pid, const std::string& path, std::chrono::milliseconds limit,
                     std::chrono::milliseconds held) {
  const auto end = Clock::now() + limit;
  std::optional<Clock::time_point> since;
  while (Clock::now() < end) {
    if (!HoldsFile(pid, path)) since.reset();
    else if (!since) since = Clock::now();
    else if (Clock::now() - *since >= held) return true;
    if (kill(pid, 0) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string LoadAverage() {
  std::string text = ReadSmallFile("/proc/loadavg");
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace bench
