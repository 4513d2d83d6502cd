/*
 * Turns a failed link step and its errno into a Russian message for the user. The step decides
 * first, for network calls and for failures named by step alone; after that errno picks the cause.
 * The step is asked again only when errno has no case of its own.
 */
#include "links/LinkFailure.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace scale {
namespace {

// The name to put into the usermod command; a shell still understands the
// variable when the account has no entry.
std::string EffectiveUserName() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(4096);
  // An account without an entry also returns 0, with found left null. The name points into buffer,
  // so it is copied into the returned string.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr && *found->pw_name != '\0')
    return found->pw_name;
  return "$USER";
}

// "(open: No such file or directory)", or "(line check)" when no call failed.
std::string Detail(const LinkFailure& failure) {
  // The leading space lets callers append this straight after the device name.
  std::string detail = " (" + failure.Step;
  if (failure.Error != 0) {
    if (!failure.Step.empty()) detail += ": ";
    detail += std::strerror(failure.Error);
  }
  return detail + ")";
}

}  // namespace

std::string DescribeLinkFailure(const LinkFailure& failure) {
  // An untouched LinkFailure gives no text, whatever its Device holds.
  if (failure.Step.empty() && failure.Error == 0) return "";
  const std::string& device = failure.Device;
  const std::string detail = Detail(failure);
  const int error = failure.Error;

  // The network steps first: their errno values mean other things than on a tty.
  if (failure.Step == "socket")
    return "Не удалось создать сетевое соединение " + device + detail + ".";
  if (failure.Step == "bind") {
    if (error == EADDRINUSE)
      return "Порт " + device + " занят другой программой" + detail +
             ". Закройте её и подключитесь снова.";
    // EACCES, as for a port below 1024, ends here and never reaches the dialout advice.
    return "Не удалось открыть порт " + device + detail + ".";
  }

  if (failure.Step == "device name")
    return "Для порта " + device + " нет устройства" + detail + ". Выберите другой порт.";
  if (failure.Step == "line check")
    return "Драйвер адаптера " + device +
           " не держит настройки линии, например чётность «пробел»" + detail +
           ". Подключите весы через другой адаптер.";

  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "Устройство " + device + " не найдено" + detail +
             ". Проверьте, что адаптер подключён, и выберите нужный порт.";
    case EACCES:
    case EPERM: {
      const std::string user = EffectiveUserName();
      return "Нет доступа к " + device + detail + ": пользователь " + user +
             " не входит в группу dialout. Выполните «sudo usermod -aG dialout " + user +
             "» и войдите в систему заново.";
    }
    case EBUSY:
    // A non-blocking flock reports a lock held elsewhere this way.
    case EWOULDBLOCK:
      return "Порт " + device + " занят другой программой" + detail +
             ". Закройте её и откройте порт снова.";
    case ENOTTY:
      return device + " — не последовательный порт" + detail + ". Выберите другой порт.";
    default:
      break;
  }
  // Reached only by errno values without a case: tcgetattr with ENOTTY has already returned "not a
  // serial port", while EIO gets this text.
  if (failure.Step == "tcsetattr" || failure.Step == "tcgetattr" || failure.Step == "speed")
    return "Порт " + device + " не принял настройки линии" + detail + ".";
  return "Не удалось открыть " + device + detail + ".";
}

}  // namespace scale
