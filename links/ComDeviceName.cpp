#include <sys/stat.h>

#include <mutex>

#include "links/SerialLink.h"

namespace scale {
namespace {

// Taken inside the serial port's open-and-close lock; takes none.
std::mutex overrideMutex;
std::string overrideFolder;

std::string MappedDevice(uint8_t port) {
  if (port >= 1 && port <= 4) return "/dev/ttyS" + std::to_string(port - 1);
  if (port >= 6 && port <= 37) return "/dev/ttyUSB" + std::to_string(port - 6);
  if (port >= 38 && port <= 69) return "/dev/ttyACM" + std::to_string(port - 38);
  if (port >= 70 && port <= 128) return "/dev/ttyS" + std::to_string(port - 66);
  return "";
}

// The entry COM<n> of the override folder when it is a symlink (possibly
// dangling: the pinned adapter is unplugged, so the port must not open) or
// a device node; anything else there is not ours to open.
std::string OverrideEntry(uint8_t port) {
  std::string folder;
  {
    std::lock_guard lock(overrideMutex);
    folder = overrideFolder;
  }
  if (folder.empty()) return "";
  const std::string entry = folder + "/COM" + std::to_string(port);
  struct stat info {};
  if (lstat(entry.c_str(), &info) != 0) return "";
  if (S_ISLNK(info.st_mode) || S_ISCHR(info.st_mode)) return entry;
  return "";
}

}  // namespace

std::string ComDeviceName(uint8_t port) {
  if (port == 0 || port == EthernetPortNo) return "";
  std::string entry = OverrideEntry(port);
  if (!entry.empty()) return entry;
  return MappedDevice(port);
}

void SetComOverrideFolder(const std::string& folder) {
  std::lock_guard lock(overrideMutex);
  overrideFolder = folder;
}

}  // namespace scale
