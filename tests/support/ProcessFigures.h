#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>

namespace scale::testing {

// CPU time a process has used so far, all its threads, in user and system
// mode (utime + stime of /proc/PID/stat); -1 ms when it cannot be read.
std::chrono::milliseconds CpuTimeOf(pid_t pid);

// Its resident memory in kB (VmRSS of /proc/PID/status); -1 when unknown.
long ResidentKbOf(pid_t pid);

// Whether growth of the resident size means memory kept: AddressSanitizer
// holds freed blocks back in a quarantine of its own, so under it the
// resident size grows with every allocation, kept or not.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool ResidentSizeShowsMemoryKept = false;
#else
inline constexpr bool ResidentSizeShowsMemoryKept = true;
#endif

// How many times a time bound of the program as shipped is stretched under
// a sanitizer, which slows every thread (the program's and the test's
// clients') several times over: it still tells a stall of seconds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int SanitizerSlowdown = 10;
#else
inline constexpr int SanitizerSlowdown = 1;
#endif

// How many descriptors the process holds open (entries of /proc/PID/fd);
// -1 when unknown.
long OpenDescriptorsOf(pid_t pid);

// A counter of /proc/PID/net/snmp for the network namespace of the process,
// e.g. ("Tcp", "ActiveOpens"), the connections it began, or ("Udp",
// "InDatagrams"); -1 when unknown. In a namespace of its own, that is its
// own count.
long NetCounterOf(pid_t pid, const std::string& protocol, const std::string& counter);

// CPU time a process uses over a stretch of wall-clock time.
class CpuMeter {
 public:
  explicit CpuMeter(pid_t pid);
  // CPU time used since the meter was made, and the wall-clock time passed.
  std::chrono::milliseconds Used() const;
  std::chrono::milliseconds Elapsed() const;

 private:
  pid_t pid_;
  std::chrono::milliseconds startCpu_;
  std::chrono::steady_clock::time_point startWall_;
};

}  // namespace scale::testing
