/*
 * Types through PortalKeyboard into a portal started on a private session bus, and compares what
 * that portal saw with what should have been asked and typed. The fixture starts the bus, each
 * test picks the portal's options, Open() waits for the answer to the consent request, and Type()
 * installs the keyboard as back end and types one weighing. PortalSaid() returns what arrived
 * since it was last called, so its calls divide a test into stages. The back end has to be unset
 * before its keyboard is destroyed.
 */
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdlib>

#include "base/Format.h"
#include "output/KeyboardEmulation.h"
#include "output/keyboard/PortalKeyboard.h"
#include "support/EngineState.h"
#include "support/SessionBus.h"
#include "support/WaitFor.h"

namespace scale {
namespace {

using namespace std::chrono_literals;
using testing::SessionBus;
using State = PortalKeyboard::State;

class PortalKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = testing::MissingBusPrograms();
    if (!missing.empty()) {
      // On CI a missing program fails the test, since a skip could go unnoticed there.
      if (std::getenv("CI")) FAIL() << missing << " missing: CI needs it";
      GTEST_SKIP() << missing << " missing; ./test installs it";
    }
    std::string error;
    bus = SessionBus::Start(error);
    ASSERT_NE(bus, nullptr) << error;
    // Makes the comma in "-1,234" the decimal separator, which is typed as the keypad's decimal
    // key.
    UseDisplayLocale("ru_RU.UTF-8");
  }
  // Runs even when SetUp() failed or skipped, so it must not count on bus being set.
  void TearDown() override {
    SetKeyboardBackEnd(nullptr);
    UseDisplayLocale();
  }
  // A keyboard on the test's bus that offers `token`; the token it kept.
  std::unique_ptr<PortalKeyboard> Open(const std::string& token, std::string& kept) {
    std::string whyNot;
    // The callback writes to the caller's string by reference, so that string has to outlive the
    // keyboard.
    auto keyboard = PortalKeyboard::Open(bus->Address(), token,
                                         [&kept](const std::string& t) { kept = t; }, whyNot);
    EXPECT_NE(keyboard, nullptr) << whyNot;
    if (keyboard) {
      // Open() can return while consent is still being asked for; typing before the answer would
      // make the result depend on timing.
      EXPECT_TRUE(testing::WaitFor([&] { return keyboard->CurrentState() != State::Asking; }, 10s));
    }
    return keyboard;
  }
  // Types "-1,234" in mode 4; what was said on stderr.
  static std::string Type(PortalKeyboard& keyboard) {
    SetKeyboardBackEnd(&keyboard);
    ::testing::internal::CaptureStderr();
    TypeWeighing("-1,234", 4);
    return ::testing::internal::GetCapturedStderr();
  }

  std::unique_ptr<SessionBus> bus;
};

// Eight keys, each pressed (1) and released (0), give 16 lines; the minus is "key 65453 1", then
// "key 65453 0". Mode 4 adds the Tab and Return.
std::vector<std::string> TypedKeys() {
  std::vector<std::string> keys;
  for (const int sym : {XK_KP_Subtract, XK_KP_1, XK_KP_Decimal, XK_KP_2, XK_KP_3, XK_KP_4, XK_Tab,
                        XK_Return})
    for (const int state : {1, 0}) keys.push_back("key " + std::to_string(sym) + " " + std::to_string(state));
  return keys;
}

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// A portal that keeps the consent (version 2) hands out a restore token at
// each start: the next start offers it, and the user is not asked again.
// One that does not asks each time; a refusal types nothing and says so once.
TEST_F(PortalKeyboardTest, KeysGoAsKeysymsOnceAllowedAndTheConsentIsKeptWhereThePortalCan) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> firstAsked, secondAsked;  // what the portal saw before the keys
    bool typed;
    std::string keptFirst, keptSecond;
    std::string told;
  };
  const std::string refused =
      "scale-display: remote desktop portal: the desktop did not allow the keyboard; weighings "
      "are not typed\n";
  // Tokens change at each start: the first offers none and receives token-1, the second offers
  // token-1 and receives token-2. The newest one must therefore replace the one kept.
  const Case cases[] = {
      {"keeps the consent", {"--version", "2"},
       {"select types=1 persist=2 token=-", "start asked"},
       {"select types=1 persist=2 token=token-1", "start restored"}, true, "token-1", "token-2", ""},
      {"asks each time", {"--version", "1"},
       {"select types=1 persist=0 token=-", "start asked"},
       {"select types=1 persist=0 token=-", "start asked"}, true, "", "", ""},
      {"refused", {"--version", "2", "--refuse"},
       {"select types=1 persist=2 token=-", "start asked"},
       {"select types=1 persist=2 token=-", "start asked"}, false, "", "", refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    ASSERT_TRUE(bus->StartPortal(c.options, error)) << error;
    const std::vector<std::string> keys = c.typed ? TypedKeys() : std::vector<std::string>{};
    std::string kept;
    {
      auto keyboard = Open("", kept);
      ASSERT_NE(keyboard, nullptr);
      EXPECT_EQ(Type(*keyboard), c.told);
      // Typing again uses the same session: the portal sees the keys twice but a single request
      // for consent.
      EXPECT_EQ(Type(*keyboard), "") << "said once";
      // Must come before the closing brace, which destroys the keyboard the back end still points
      // to.
      SetKeyboardBackEnd(nullptr);
    }
    EXPECT_EQ(bus->PortalSaid(), Joined(Joined(c.firstAsked, keys), keys));
    EXPECT_EQ(kept, c.keptFirst);
    std::string keptAgain;
    {
      auto keyboard = Open(kept, keptAgain);
      ASSERT_NE(keyboard, nullptr);
      Type(*keyboard);
      SetKeyboardBackEnd(nullptr);
    }
    EXPECT_EQ(bus->PortalSaid(), Joined(c.secondAsked, keys));
    EXPECT_EQ(keptAgain, c.keptSecond);
  }
}

TEST_F(PortalKeyboardTest, NoKeyboardWithoutAPortalOrWhereItOffersNone) {
  std::string whyNot;
  EXPECT_EQ(PortalKeyboard::Open(bus->Address(), "", nullptr, whyNot), nullptr);
  // Tests only how the reason begins; the words after the colon are left open.
  EXPECT_EQ(whyNot.rfind("no remote desktop portal: ", 0), 0u) << whyNot;

  std::string error;
  ASSERT_TRUE(bus->StartPortal({"--devices", "2"}, error)) << error;  // a pointer alone
  whyNot.clear();
  EXPECT_EQ(PortalKeyboard::Open(bus->Address(), "", nullptr, whyNot), nullptr);
  EXPECT_EQ(whyNot, "the remote desktop portal offers no keyboard");
  // The available devices are checked before a session is requested, so the user is not asked in
  // vain.
  EXPECT_EQ(bus->PortalSaid(), std::vector<std::string>{}) << "no session asked for";
}

}  // namespace
}  // namespace scale
