#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>

#include "support/IsolatedNetwork.h"
#include "support/Station.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

// The libraries of Qt and of the interfaces (HTTP, MQTT, and the TLS
// libraries they bring) a running process has mapped, one path a line.
std::string HeavyLibrariesOf(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string found;
  for (std::string line; std::getline(maps, line);) {
    const size_t path = line.find('/');
    if (path == std::string::npos || found.find(line.substr(path)) != std::string::npos) continue;
    for (const char* library : {"/libQt", "/libmicrohttpd", "/libmosquitto"})
      if (line.find(library, path) != std::string::npos) found += line.substr(path) + "\n";
  }
  return found;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Without a window the display never loads Qt: a box that serves a till or
// a fleet has no desktop, and a display of a silent scale holds a few MiB
// rather than Qt's. Nor, with its interfaces off (as by default), their
// libraries. When a window was wanted, stderr says once why there is none;
// asked for --headless, it says nothing of a window.
TEST(HeadlessWithoutQtTest, ServesTheScaleWithoutMappingQtAndSaysOnceWhyThereIsNoWindow) {
  REQUIRE_ISOLATED_NETWORK();
  const std::string builtWithout = "built without a window";
  const struct {
    const char* how;
    std::vector<std::string> args;
    std::string display;  // DISPLAY
    std::string why;  // "" when nothing is to be said
  } runs[] = {
      {"--headless", {"--headless"}, "", ""},
      {"--headless on a display", {"--headless"}, ":32109", ""},
      {"no display", {}, "",
       SCALE_WINDOW ? "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)" : builtWithout},
      {"an X display that does not answer", {}, ":32109",
       SCALE_WINDOW ? "cannot open X display :32109" : builtWithout},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.how);
    SimulatedScale scale({"--protocol", "1", "--script", "weight 1.234"});
    ASSERT_FALSE(scale.path.empty()) << scale.process.Stderr();
    Station station;
    UseScale(station, scale, 1);
    std::vector<std::string> argv{station.Executable()};
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    ChildProcess display(argv, {"DISPLAY=" + run.display, "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=",
                                "LC_ALL=ru_RU.UTF-8"});
    ASSERT_TRUE(display.WaitForLine("Panel_Scale\t1,234 kg", 10s)) << display.Stderr();
    EXPECT_EQ(HeavyLibrariesOf(display.Pid()), "");
    EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);

    const std::string said = display.Stderr();
    if (run.why.empty()) {
      EXPECT_EQ(said.find("window"), std::string::npos) << said;
    } else {
      EXPECT_EQ(Count(said, "running without a window"), 1u) << said;
      EXPECT_NE(said.find("scale-display: " + run.why + "; running without a window\n"),
                std::string::npos)
          << said;
    }
  }
}

}  // namespace
}  // namespace scale::testing
