#pragma once
// What the benchmark programs share: figures printed for bench/run, time,
// pseudo-terminals, child processes, /proc readings and background load.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration duration);
double Seconds(Clock::duration duration);

// p in [0, 1]; the nearest rank. NaN for an empty list.
double Percentile(std::vector<double> values, double p);
double Median(std::vector<double> values);

// "RESULT key value" on stdout, whatever the locale (Qt sets LC_ALL from the
// environment, which may want decimal commas).
void Result(const std::string& key, double value);
// A line for the log of the run, on stderr.
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends the program with a message (status 1).
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The folder of the built programs (scale-display, scale-sim, the benchmarks).
std::string BuildDir();

// A folder under /tmp, removed with its contents on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A pseudo-terminal pair whose master stays with the benchmark. The slave
// is opened (raw, blocking) only when asked for.
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  int Master() const { return master_; }
  const std::string& SlavePath() const { return path_; }
  // A raw blocking descriptor of the slave, as a bare reader uses it.
  int OpenSlaveRaw();
  // Bytes written on the master and not yet read on the slave side.
  int Unread() const;
  // Hangs the line up: a read on the slave returns.
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;  // kept open so that the slave never hangs up between readers
  int probe_ = -1;  // a second slave descriptor, for FIONREAD
  std::string path_;
};

// Writes all bytes (blocking); false on failure.
bool WriteAll(int fd, const void* bytes, size_t length);

// A protocol-2 frame: 55 AA low high sign, weight in grams.
void Frame(uint16_t grams, uint8_t out[5]);
// 1..5 g in turn: every frame a new caption, and below the 5 g a new weighing
// needs, so the weighing log is left out of the reading path.
uint16_t CycledGrams(uint64_t index);

// Settings of a display instance in a folder of its own (--settings DIR),
// with COM7 pinned to a device.
void WriteDisplaySettings(const std::string& folder, const std::string& com7Device,
                          const std::map<std::string, int>& keys);

// A child process with its standard output on a pipe (or discarded) and
// its standard error into a file. Ended by its pid.
class Child {
 public:
  struct Options {
    std::vector<std::string> environment;  // NAME=VALUE, added or replacing
    bool stdoutPipe = false;
    std::string stderrFile;  // empty: /dev/null
    std::string stdoutFile;  // when not a pipe; empty: /dev/null
  };
  Child(const std::vector<std::string>& argv, const Options& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  Clock::time_point Started() const { return started_; }
  // The next stdout line, or false after the limit.
  bool ReadLine(std::string& line, std::chrono::milliseconds limit);
  // SIGTERM, then SIGKILL after the limit; the exit status (128+signal when killed).
  int Stop(std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool Running();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  Clock::time_point started_;
  int status_ = -1;
  bool reaped_ = false;
};

// Runs this benchmark again in a network namespace of its own, where
// 127.0.0.1 belongs to it and its children only; returns in that run.
void RunInPrivateNetwork(int argc, char** argv);

// The display as a user starts it, in a network namespace of its own (with
// no serial port it turns to Ethernet and broadcasts): unshare --net.
std::vector<std::string> InPrivateNetwork(const std::vector<std::string>& argv);

// CPU time and context switches of a process, all its threads counted,
// from /proc. Threads that end between two samples keep what was last seen.
class ProcessWatch {
 public:
  explicit ProcessWatch(pid_t pid);
  // Reads the process now; call it now and then (every second) so that
  // short-lived threads are seen.
  void Sample();
  // Since the last Mark().
  void Mark();
  double CpuSeconds() const;       // scheduler run time of the threads (ns precision)
  double StatCpuSeconds() const;   // utime+stime of /proc/PID/stat (clock ticks)
  double Switches() const;         // voluntary + involuntary
  double VoluntarySwitches() const;
  double Elapsed() const;          // seconds
  // Per thread (name:tid) since Mark(): CPU seconds and switches.
  std::string PerThread() const;
  long RssKb() const;
  long PeakRssKb() const;
  bool Alive() const;

 private:
  struct Thread {
    std::string name;
    double runNs = 0;
    long long voluntary = 0, involuntary = 0;
  };
  pid_t pid_;
  std::map<int, Thread> now_, mark_;
  double statTicks_ = 0, markStatTicks_ = 0;
  Clock::time_point markTime_, lastSample_;
};

// Kilobytes of a "Vm..." line of /proc/PID/status; -1 when missing.
long StatusKb(pid_t pid, const char* field);

// Processes that keep every core busy at normal priority, until destroyed.
class BusyCores {
 public:
  explicit BusyCores(int count);
  ~BusyCores();
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Sleeps until the time given (absolute, steady clock).
void SleepUntil(Clock::time_point when);

// Whether the process holds a descriptor of that path.
bool HoldsFile(pid_t pid, const std::string& path);
// Waits until the process has held a descriptor of that path for `held`
// without a break (the display's probe of the ports opens each one only for
// a moment); false after the limit.
bool WaitForOpenFile(pid_t pid, const std::string& path, std::chrono::milliseconds limit,
                     std::chrono::milliseconds held = std::chrono::milliseconds(600));

// A line for the log on how busy the machine is: the load averages.
std::string LoadAverage();

}  // namespace bench
