// What the user is told when a link does not open.
#include "links/LinkFailure.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Mentions.h"

namespace scale {
namespace {

using test::Mentions;

// Looks up the effective user, the one whose rights decide whether a device opens. Gives an empty
// string when the user has no passwd entry.
std::string ThisUser() {
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

TEST(DescribeLinkFailure, NamesTheDeviceTheCauseTheStepAndTheRemedy) {
  const std::string user = ThisUser();
  // With an empty name the expected advice would end at "dialout " and match a text that names any
  // user, or none.
  ASSERT_FALSE(user.empty());
  // The wording depends on the step as well as on the errno: EIO from tcsetattr means that the
  // line settings were refused, while EIO from open gets the general text. EMFILE likewise reads
  // differently for socket and for eventfd. EBUSY means a busy port at either open or TIOCEXCL.
  const struct {
    LinkFailure failure;
    // Fragments that must all occur, in any order. The system's part is built with strerror in the
    // same process, so it matches in whatever language that gives.
    std::vector<std::string> words;
  } cases[] = {
      {{"/dev/ttyUSB0", "open", ENOENT},
       {"/dev/ttyUSB0", "не найдено", "адаптер подключён",
        "(open: " + std::string(strerror(ENOENT))}},
      {{"/dev/ttyUSB0", "open", ENODEV}, {"/dev/ttyUSB0", "не найдено"}},
      {{"/dev/ttyS0", "open", ENXIO}, {"/dev/ttyS0", "не найдено"}},
      {{"COM200", "device name", 0}, {"COM200", "нет устройства", "(device name)"}},
      {{"/dev/ttyUSB0", "open", EACCES},
       {"/dev/ttyUSB0", "Нет доступа", "пользователь " + user, "dialout",
        "«sudo usermod -aG dialout " + user + "»", "войдите в систему заново",
        "(open: " + std::string(strerror(EACCES))}},
      {{"/dev/ttyACM0", "open", EPERM}, {"/dev/ttyACM0", "sudo usermod -aG dialout " + user}},
      {{"/dev/ttyUSB0", "flock", EWOULDBLOCK},
       {"/dev/ttyUSB0", "занят другой программой", "(flock: "}},
      {{"/dev/ttyUSB0", "TIOCEXCL", EBUSY}, {"/dev/ttyUSB0", "занят другой программой"}},
      {{"/dev/ttyUSB0", "open", EBUSY}, {"занят другой программой"}},
      {{"/home/kassa/COM7", "isatty", ENOTTY},
       {"/home/kassa/COM7", "не последовательный порт", "(isatty: "}},
      {{"/dev/ttyUSB0", "tcsetattr", EIO},
       {"/dev/ttyUSB0", "не принял настройки линии", "(tcsetattr: " + std::string(strerror(EIO))}},
      {{"/dev/ttyUSB0", "speed", 0}, {"/dev/ttyUSB0", "не принял настройки линии", "(speed)"}},
      {{"/dev/ttyUSB0", "line check", 0},
       {"Драйвер адаптера /dev/ttyUSB0", "чётность «пробел»", "(line check)", "другой адаптер"}},
      {{"UDP 5001", "bind", EADDRINUSE},
       {"UDP 5001", "занят другой программой", "(bind: " + std::string(strerror(EADDRINUSE))}},
      {{"UDP 5001", "socket", EMFILE},
       {"UDP 5001", "сетевое соединение", "(socket: " + std::string(strerror(EMFILE))}},
      {{"/dev/ttyUSB0", "open", EIO},
       {"Не удалось открыть /dev/ttyUSB0", "(open: " + std::string(strerror(EIO)) + ")"}},
      {{"/dev/ttyUSB0", "eventfd", EMFILE},
       {"Не удалось открыть /dev/ttyUSB0", "(eventfd: " + std::string(strerror(EMFILE)) + ")"}},
  };
  for (const auto& c : cases) {
    const std::string text = DescribeLinkFailure(c.failure);
    SCOPED_TRACE(c.failure.Device + " " + c.failure.Step + " " + std::to_string(c.failure.Error));
    // Mentions stops at the first missing word, so the words go in one at a time and every missing
    // one is reported.
    for (const std::string& word : c.words) EXPECT_TRUE(Mentions(text, {word}));
  }
}

TEST(DescribeLinkFailure, GroupAdviceOnlyForADeviceAndNoErrnoTextWithoutAnErrno) {
  // A UDP port below 1024 refused to a user is no matter of the dialout group.
  const std::string network = DescribeLinkFailure({"UDP 502", "bind", EACCES});
  EXPECT_TRUE(Mentions(network, {"UDP 502", strerror(EACCES)}));
  EXPECT_EQ(network.find("dialout"), std::string::npos) << network;
  // None of these failures is about permission, so joining a group would not help. EAGAIN equals
  // EWOULDBLOCK on Linux, which makes the second one the busy port of the table above.
  for (const LinkFailure& failure :
       {LinkFailure{"/dev/ttyUSB0", "open", ENOENT}, LinkFailure{"/dev/ttyUSB0", "flock", EAGAIN},
        LinkFailure{"UDP 5001", "bind", EADDRINUSE}}) {
    const std::string text = DescribeLinkFailure(failure);
    EXPECT_EQ(text.find("dialout"), std::string::npos) << text;
  }

  for (const LinkFailure& failure :
       {LinkFailure{"/dev/ttyUSB0", "line check", 0}, LinkFailure{"COM200", "device name", 0}}) {
    const std::string text = DescribeLinkFailure(failure);
    // With errno 0 the text must not carry strerror(0), which would tell the user "Success" beside
    // a failure.
    EXPECT_EQ(text.find(strerror(0)), std::string::npos) << text;
  }

  // An empty failure is also what a successful open leaves behind, and there is nothing to tell
  // about it.
  EXPECT_EQ(DescribeLinkFailure({}), "");
}

}  // namespace
}  // namespace scale
