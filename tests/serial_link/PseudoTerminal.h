#pragma once
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace scale::test {

// A temporary folder of COM<n> entries, set as the link's override folder
// while it lives.
class OverrideFolder {
 public:
  OverrideFolder();
  ~OverrideFolder();
  OverrideFolder(const OverrideFolder&) = delete;
  OverrideFolder& operator=(const OverrideFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Makes COM<port> a symlink to target, replacing an older entry.
  void PointPort(uint8_t port, const std::string& target) const;

 private:
  std::string path_;
};

// A pseudo-terminal standing in for a scale on a serial port: the link opens
// the slave side, the test plays the scale on the master side.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& SlavePath() const { return slavePath_; }

  // The scale's side.
  void Send(uint8_t byte) const;
  std::optional<uint8_t> Receive(std::chrono::milliseconds wait) const;
  // The scale goes away, as a pulled USB adapter does: the slave hangs up.
  void Unplug();

  // Line settings and the exclusive mark of the slave side, seen through a
  // descriptor of our own.
  termios SlaveLine() const;
  bool SlaveMarkedExclusive() const;

 private:
  int master_ = -1;
  std::string slavePath_;
};

// How many descriptors of this process are open on path.
int DescriptorsOn(const std::string& path);

// Milliseconds that f took.
template <typename F>
int64_t MillisecondsOf(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace scale::test
