#include <gtest/gtest.h>

#include <chrono>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/Format.h"
#include "engine/MainWindowFields.h"
#include "output/KeyboardEmulation.h"
#include "output/keyboard/ChooseKeyboardBackEnd.h"
#include "output/keyboard/XTestKeyboard.h"
#include "support/SessionBus.h"
#include "support/XvfbServer.h"

namespace scale {
namespace {

using testing::KeyRecorderClient;
using testing::XvfbServer;

// The test's own connection, to set and read NumLock as a user would.
class KeyboardProbe {
 public:
  explicit KeyboardProbe(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (!display_) return;
    int opcode, event, error, major = XkbMajorVersion, minor = XkbMinorVersion;
    XkbQueryExtension(display_, &opcode, &event, &error, &major, &minor);
    numLock_ = XkbKeysymToModifiers(display_, XK_Num_Lock);
  }
  ~KeyboardProbe() {
    if (display_) XCloseDisplay(display_);
  }
  bool Usable() const { return display_ && numLock_ != 0; }
  void SetNumLock(bool on) {
    XkbLockModifiers(display_, XkbUseCoreKbd, numLock_, on ? numLock_ : 0);
    XSync(display_, False);
  }
  bool NumLockOn() {
    XkbStateRec state;
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return (state.locked_mods & numLock_) != 0;
  }

 private:
  Display* display_;
  unsigned numLock_ = 0;
};

class XTestKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_XVFB();
    std::string error;
    server = XvfbServer::Start({}, error);
    ASSERT_NE(server, nullptr) << error;
  }
  void TearDown() override {
    SetKeyboardBackEnd(nullptr);
    SlaceDlg().EmulKey = 0;
    UseDisplayLocale();
  }

  std::unique_ptr<XvfbServer> server;
};

TEST_F(XTestKeyboardTest, Mode4ArrivesAsKeypadKeysWhateverNumLockAndLeavesNumLockAsItWas) {
  std::string error;
  auto keyboard = XTestKeyboard::Open(server->Display().c_str(), error);
  ASSERT_NE(keyboard, nullptr) << error;
  KeyboardProbe probe(server->Display());
  ASSERT_TRUE(probe.Usable()) << "no NumLock modifier on " << server->Display();
  UseDisplayLocale("ru_RU.UTF-8");
  SetKeyboardBackEnd(keyboard.get());

  std::vector<std::string> expected;
  for (const char* key : {"KP_Subtract", "KP_1", "KP_Decimal", "KP_2", "KP_3", "KP_4", "Tab",
                          "Return"}) {
    expected.push_back(std::string("press ") + key);
    expected.push_back(std::string("release ") + key);
  }
  for (const bool numLockOn : {false, true}) {
    SCOPED_TRACE(numLockOn ? "NumLock on" : "NumLock off");
    probe.SetNumLock(numLockOn);
    ASSERT_EQ(probe.NumLockOn(), numLockOn);
    auto client = KeyRecorderClient::Start(server->Display(), error);
    ASSERT_NE(client, nullptr) << error;

    TypeWeighing("-1,234", 4);

    EXPECT_EQ(client->Finish(error), expected) << error;
    EXPECT_EQ(probe.NumLockOn(), numLockOn);
  }
}

TEST_F(XTestKeyboardTest, LostXServerNeitherEndsNorHoldsUpTheExchange) {
  // A server on a display number of its own, far above the first free one
  // that the other tests' servers take: once it is gone, a server started
  // meanwhile by a test running beside this one must not come up under its
  // name and receive the keys typed after the loss.
  server.reset();
  std::string error;
  for (int number = 500 + getpid() % 400, tries = 0; !server && tries < 20; ++number, ++tries)
    server = XvfbServer::Start({":" + std::to_string(number)}, error);
  ASSERT_NE(server, nullptr) << error;
  auto keyboard = XTestKeyboard::Open(server->Display().c_str(), error);
  ASSERT_NE(keyboard, nullptr) << error;
  SetKeyboardBackEnd(keyboard.get());
  TypeWeighing("1", 3);
  server.reset();  // the X server goes away (restart, log-out)
  const auto start = std::chrono::steady_clock::now();
  TypeWeighing("1", 3);  // by default Xlib ends the whole process here
  TypeWeighing("1", 3);  // and the display cannot be reached again yet
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Which way the keys go: XTest first on an X11 session; on a Wayland
// session uinput, then the portal, and XTest only as the last way, which
// reaches the X11 programs alone. /dev/uinput is out of reach here.
TEST_F(XTestKeyboardTest, ChoiceFollowsTheSessionAndTheReportSaysWhichWayOrWhyNone) {
  const std::string missing = testing::MissingBusPrograms();
  if (!missing.empty()) {
    if (std::getenv("CI")) FAIL() << missing << " missing: CI needs it";
    GTEST_SKIP() << missing << " missing; ./test installs it";
  }
  std::string error;
  auto bare = XvfbServer::Start({"-extension", "XTEST"}, error);
  ASSERT_NE(bare, nullptr) << error;
  // A display number nobody serves.
  int unused = 4711;
  struct stat unusedSocket;
  while (stat(("/tmp/.X11-unix/X" + std::to_string(unused)).c_str(), &unusedSocket) == 0) ++unused;
  const std::string nowhere = "unix:" + std::to_string(unused);
  const std::string withXTest = server->Display();
  const std::string noUinput = "cannot open /nonexistent: No such file or directory";
  const std::string noPortal = "no remote desktop portal: ";  // the bus's own words follow

  struct Case {
    const char* what;
    bool wayland;
    std::string display;
    bool portal;
    KeyboardWay way;
    bool x11ProgramsOnly;
    std::string report;  // whole, or up to the bus's words when it ends with noPortal
  };
  const Case cases[] = {
      {"X11 session", false, withXTest, true, KeyboardWay::XTest, false,
       "keyboard emulation: XTest on X display " + withXTest},
      {"X11 without XTEST", false, bare->Display(), false, KeyboardWay::Off, false,
       "keyboard emulation off: X display " + bare->Display() + " has no XTEST extension; " + noUinput},
      {"no display", false, nowhere, false, KeyboardWay::Off, false,
       "keyboard emulation off: cannot open X display " + nowhere + "; " + noUinput},
      {"Wayland with the portal", true, withXTest, true, KeyboardWay::Portal, false,
       "keyboard emulation: the desktop's remote desktop portal (" + noUinput + ")"},
      {"Wayland without the portal", true, withXTest, false, KeyboardWay::XTest, true,
       "keyboard emulation: XTest on X display " + withXTest +
           "; only X11 programs receive the weights (" + noUinput + "; " + noPortal},
      {"Wayland alone", true, nowhere, false, KeyboardWay::Off, false,
       "keyboard emulation off: " + noUinput + "; " + noPortal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bus = testing::SessionBus::Start(error);
    ASSERT_NE(bus, nullptr) << error;
    if (c.portal) {
      ASSERT_TRUE(bus->StartPortal({"--version", "1"}, error)) << error;
    }
    KeyboardSession session;
    session.wayland = c.wayland;
    session.xDisplay = c.display.c_str();
    session.uinputPath = "/nonexistent";
    session.portalBus = bus->Address();
    const KeyboardChoice choice = ChooseKeyboardBackEnd(session);
    EXPECT_EQ(choice.way, c.way);
    EXPECT_EQ(choice.backEnd != nullptr, c.way != KeyboardWay::Off);
    EXPECT_EQ(choice.x11ProgramsOnly, c.x11ProgramsOnly);
    if (c.report.ends_with(noPortal)) {
      EXPECT_EQ(choice.report.substr(0, c.report.size()), c.report);
    } else {
      EXPECT_EQ(choice.report, c.report);
    }
  }
}

}  // namespace
}  // namespace scale
