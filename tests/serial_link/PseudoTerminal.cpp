/*
 * Gives the serial link tests a scale without hardware. OverrideFolder directs COM numbers to
 * paths of the test's choice, and PseudoTerminal holds the master side of a terminal whose slave
 * path such an entry can name. The link then opens the slave while the test sends, receives or
 * hangs up on the master. Helpers that inspect the slave open it briefly and close it again, so
 * that DescriptorsOn counts just the lasting holders.
 */
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "links/SerialLink.h"

namespace scale::test {

OverrideFolder::OverrideFolder() {
  // A writable array, because mkdtemp puts the real name in place of the X's.
  char folder[] = "/tmp/serial-link-XXXXXX";
  if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = folder;
  SetComOverrideFolder(path_);
}

OverrideFolder::~OverrideFolder() {
  // The link stops using the folder before it is deleted. The error_code overload below keeps a
  // failed removal from throwing out of the destructor.
  SetComOverrideFolder("");
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void OverrideFolder::PointPort(uint8_t port, const std::string& target) const {
  const std::string entry = path_ + "/COM" + std::to_string(port);
  // create_symlink fails on an existing entry, while removing a missing one is no error. The
  // target need not exist.
  std::filesystem::remove(entry);
  std::filesystem::create_symlink(target, entry);
}

PseudoTerminal::PseudoTerminal() {
  int slave = -1;
  char name[128] = {};
  if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  // Only the link keeps the slave open, so its descriptors can be counted.
  close(slave);
  slavePath_ = name;
}

PseudoTerminal::~PseudoTerminal() {
  if (master_ >= 0) close(master_);
}

void PseudoTerminal::Send(uint8_t byte) const {
  if (write(master_, &byte, 1) != 1) throw std::runtime_error("write to master failed");
}

std::optional<uint8_t> PseudoTerminal::Receive(std::chrono::milliseconds wait) const {
  pollfd ready{master_, POLLIN, 0};
  // poll can also wake for a hang-up alone, without POLLIN; that counts as no byte.
  if (poll(&ready, 1, static_cast<int>(wait.count())) != 1 || (ready.revents & POLLIN) == 0) {
    return std::nullopt;
  }
  uint8_t byte = 0;
  if (read(master_, &byte, 1) != 1) return std::nullopt;
  return byte;
}

void PseudoTerminal::Unplug() {
  close(master_);
  // Keeps the destructor from closing the same number twice, when it may already belong to another
  // file.
  master_ = -1;
}

namespace {

int OpenSlave(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return fd;
}

}  // namespace

termios PseudoTerminal::SlaveLine() const {
  const int fd = OpenSlave(slavePath_);
  termios line{};
  const int result = tcgetattr(fd, &line);
  // Closed before the result is checked, so the throw leaves no descriptor behind.
  close(fd);
  if (result != 0) throw std::runtime_error("tcgetattr failed");
  return line;
}

bool PseudoTerminal::SlaveMarkedExclusive() const {
  const int fd = OpenSlave(slavePath_);
  int exclusive = 0;
  const int result = ioctl(fd, TIOCGEXCL, &exclusive);
  close(fd);
  if (result != 0) throw std::runtime_error("TIOCGEXCL failed");
  return exclusive != 0;
}

int DescriptorsOn(const std::string& path) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor may be gone between the listing and this call, as the one used for the listing
    // itself can be; such entries are skipped.
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    // A descriptor on a pseudo-terminal whose master is gone shows its
    // removed node as "<path> (deleted)".
    if (!error && (target == path || target == path + " (deleted)")) ++count;
  }
  return count;
}

}  // namespace scale::test
