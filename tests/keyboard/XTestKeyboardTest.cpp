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
    if (!XvfbServer::Installed()) {
      if (std::getenv("CI")) FAIL() << "Xvfb is missing (Debian package xvfb): CI needs it";
      GTEST_SKIP() << "Xvfb is missing (Debian package xvfb)";
    }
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

TEST_F(XTestKeyboardTest, ChoiceTakesXTestOnADisplayThatHasIt) {
  const KeyboardChoice choice = ChooseKeyboardBackEnd(server->Display().c_str(), "/nonexistent");
  EXPECT_NE(dynamic_cast<XTestKeyboard*>(choice.backEnd.get()), nullptr);
  EXPECT_EQ(choice.report, "keyboard emulation: XTest on X display " + server->Display());
}

TEST_F(XTestKeyboardTest, NoBackEndWithoutXTestOrDisplayOrUinputAndTheReportSaysWhy) {
  std::string error;
  auto bare = XvfbServer::Start({"-extension", "XTEST"}, error);
  ASSERT_NE(bare, nullptr) << error;
  const KeyboardChoice withoutXTest =
      ChooseKeyboardBackEnd(bare->Display().c_str(), "/nonexistent");
  EXPECT_EQ(withoutXTest.backEnd, nullptr);
  EXPECT_EQ(withoutXTest.report, "keyboard emulation off: X display " + bare->Display() +
                                     " has no XTEST extension; cannot open /nonexistent: "
                                     "No such file or directory");

  // A display number nobody serves.
  int unused = 4711;
  struct stat unusedSocket;
  while (stat(("/tmp/.X11-unix/X" + std::to_string(unused)).c_str(), &unusedSocket) == 0) ++unused;
  const std::string nowhere = "unix:" + std::to_string(unused);
  const KeyboardChoice withoutDisplay = ChooseKeyboardBackEnd(nowhere.c_str(), "/nonexistent");
  EXPECT_EQ(withoutDisplay.backEnd, nullptr);
  EXPECT_EQ(withoutDisplay.report, "keyboard emulation off: cannot open X display " + nowhere +
                                       "; cannot open /nonexistent: No such file or directory");
}

}  // namespace
}  // namespace scale
