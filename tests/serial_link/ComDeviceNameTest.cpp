/*
 * Checks how a COM number becomes a Linux device path, first by the built-in numbering and then
 * with a folder of COM entries laid over it. The second test fills a temporary folder with links,
 * a plain file and a device node, then clears the folder setting to see the built-in names return.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "PseudoTerminal.h"
#include "links/SerialLink.h"

namespace scale {
namespace {

TEST(ComDeviceName, PortNumbersMapToLinuxDevices) {
  // The cases sit on the range edges: 6 to 37 give ttyUSB(n-6), 38 to 69 ttyACM(n-38), 70 to 128
  // ttyS(n-66).
  const struct {
    uint8_t port;
    const char* device;
  } cases[] = {
      {1, "/dev/ttyS0"},     {4, "/dev/ttyS3"},     {5, ""},
      {6, "/dev/ttyUSB0"},   {9, "/dev/ttyUSB3"},   {10, "/dev/ttyUSB4"},
      {37, "/dev/ttyUSB31"}, {38, "/dev/ttyACM0"},  {69, "/dev/ttyACM31"},
      {70, "/dev/ttyS4"},    {128, "/dev/ttyS62"},  {0, ""},
      {129, ""},             {255, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComDeviceName(c.port), c.device) << "COM" << int(c.port);
  }
}

TEST(ComDeviceName, OverrideEntryWinsExceptForTheNetworkPort) {
  test::OverrideFolder overrides;
  const std::string folder = overrides.Path();
  overrides.PointPort(7, "/dev/pts/0");
  overrides.PointPort(5, "/dev/pts/0");
  overrides.PointPort(9, folder + "/unplugged-adapter");  // dangling: still pinned
  std::ofstream(folder + "/COM3") << "not a device";
  // Making a device node takes root rights; without them the test stops here.
  ASSERT_EQ(mknod((folder + "/COM12").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);

  EXPECT_EQ(ComDeviceName(7), folder + "/COM7");
  EXPECT_EQ(ComDeviceName(5), "");
  EXPECT_EQ(ComDeviceName(9), folder + "/COM9");
  EXPECT_EQ(ComDeviceName(3), "/dev/ttyS2");
  EXPECT_EQ(ComDeviceName(12), folder + "/COM12");
  EXPECT_EQ(ComDeviceName(8), "/dev/ttyUSB2");

  SetComOverrideFolder("");
  EXPECT_EQ(ComDeviceName(7), "/dev/ttyUSB1");
}

}  // namespace
}  // namespace scale
