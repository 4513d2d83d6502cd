/*
 * Reads figures about a running process from its directory under /proc: CPU time, resident memory,
 * open descriptors and network counters. The four reading functions keep no state and look anew at
 * each call, giving -1 when the file cannot be read. CpuMeter builds on the first of them: it
 * notes the CPU time and the steady clock when made, and its two methods subtract those starting
 * points from the present values.
 */
#include "support/ProcessFigures.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace scale::testing {

std::chrono::milliseconds CpuTimeOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::chrono::milliseconds(-1);
  // The command name may hold blanks and parentheses: fields count from the last ')'.
  const size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return std::chrono::milliseconds(-1);
  // Steps over the ')' and the blank after it, so the first word extracted is the state, field 3,
  // where the loop starts counting.
  std::istringstream fields(text.substr(nameEnd + 2));
  std::string field;
  // After the name: state is field 3, utime field 14, stime field 15.
  long long utime = -1, stime = -1;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stoll(field);
    if (number == 15) stime = std::stoll(field);
  }
  if (utime < 0 || stime < 0) return std::chrono::milliseconds(-1);
  const long ticks = sysconf(_SC_CLK_TCK);
  // Multiplies before dividing to keep fractions of a second: at 100 ticks a second, 7 ticks give
  // 7 * 1000 / 100 = 70 ms, where dividing first would give 0.
  return std::chrono::milliseconds((utime + stime) * 1000 / ticks);
}

long ResidentKbOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

long OpenDescriptorsOf(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
  if (error) return -1;
  long count = 0;
  for (const auto& entry : entries) {
    (void)entry;
    ++count;
  }
  return count;
}

long NetCounterOf(pid_t pid, const std::string& protocol, const std::string& counter) {
  // Two lines per protocol: the field names, then their values.
  std::ifstream snmp("/proc/" + std::to_string(pid) + "/net/snmp");
  // The colon belongs to the prefix, so that "Udp:" does not match a line of "UdpLite:".
  const std::string prefix = protocol + ":";
  std::string names, values;
  while (std::getline(snmp, names)) {
    if (names.rfind(prefix, 0) != 0) continue;
    if (!std::getline(snmp, values)) return -1;
    std::istringstream name(names), value(values);
    std::string field, number;
    // Both lines open with the protocol's own word, so reading them in step keeps each name beside
    // its value.
    while (name >> field && value >> number)
      if (field == counter) return std::stol(number);
    return -1;
  }
  return -1;
}

CpuMeter::CpuMeter(pid_t pid)
    : pid_(pid), startCpu_(CpuTimeOf(pid)), startWall_(std::chrono::steady_clock::now()) {}

std::chrono::milliseconds CpuMeter::Used() const { return CpuTimeOf(pid_) - startCpu_; }

std::chrono::milliseconds CpuMeter::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               startWall_);
}

}  // namespace scale::testing
