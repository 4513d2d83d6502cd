/*
 * Types keys through the desktop's remote desktop portal, over a D-Bus connection of its own. Open
 * checks that the portal offers a keyboard; the constructor then starts a thread that asks for a
 * session, which can take as long as the user takes to answer. That thread's outcome is in
 * `state_`: BeginTyping reads it for each weighing, and SendKeyEvent sends keys only if it was
 * granted by then. `sending_` guards the connection and is held by the asking thread during the
 * whole exchange.
 */
#include "output/keyboard/PortalKeyboard.h"

#include <X11/keysym.h>
#include <dbus/dbus.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <utility>
#include <variant>

namespace scale {
namespace {

const char* const PortalName = "org.freedesktop.portal.Desktop";
const char* const PortalPath = "/org/freedesktop/portal/desktop";
const char* const RemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr uint32_t KeyboardDevice = 1;
constexpr uint32_t PersistUntilRevoked = 2;
// The user may take a while to answer the desktop's question.
constexpr auto AnswerLimit = std::chrono::minutes(5);

// The keysym of each virtual key.
uint32_t KeySym(uint8_t virtualKey) {
  // The keypad keysyms are consecutive, so VkNumpad0 + 3 gives XK_KP_3.
  if (virtualKey >= VkNumpad0 && virtualKey <= VkNumpad0 + 9)
    return XK_KP_0 + (virtualKey - VkNumpad0);
  switch (virtualKey) {
    case VkSubtract: return XK_KP_Subtract;
    case VkDecimal: return XK_KP_Decimal;
    case VkF12: return XK_F12;
    case VkTab: return XK_Tab;
    case VkReturn: return XK_Return;
    case VkSpace: return XK_space;
    // 0 means no keysym, and SendKeyEvent drops such a key.
    default: return 0;
  }
}

using OptionValue = std::variant<std::string, uint32_t>;
using Options = std::map<std::string, OptionValue>;

// An a{sv} of strings and unsigned numbers.
void AppendOptions(DBusMessageIter* into, const Options& options) {
  // The containers nest as array, entry, variant, and each must be closed before the one around
  // it. Empty options still write an empty array, which the methods' signatures require.
  DBusMessageIter dict;
  dbus_message_iter_open_container(into, DBUS_TYPE_ARRAY, "{sv}", &dict);
  for (const auto& [key, value] : options) {
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    // libdbus takes the address of the value, for a string the address of a char pointer, hence
    // the local variables.
    const char* name = key.c_str();
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name);
    if (const auto* text = std::get_if<std::string>(&value)) {
      dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
      const char* chars = text->c_str();
      dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &chars);
    } else {
      dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "u", &variant);
      const uint32_t number = std::get<uint32_t>(value);
      dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &number);
    }
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
  }
  dbus_message_iter_close_container(into, &dict);
}

// The string and unsigned values of an a{sv} the iterator stands on.
Options ReadOptions(DBusMessageIter* at) {
  Options options;
  if (dbus_message_iter_get_arg_type(at) != DBUS_TYPE_ARRAY) return options;
  DBusMessageIter dict;
  dbus_message_iter_recurse(at, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&dict)) {
    DBusMessageIter entry, variant;
    dbus_message_iter_recurse(&dict, &entry);
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    dbus_message_iter_next(&entry);
    dbus_message_iter_recurse(&entry, &variant);
    const int type = dbus_message_iter_get_arg_type(&variant);
    // Object paths are kept as strings too, so that a handle can be read whichever of the two
    // types it comes in. Values of other types are left out.
    if (type == DBUS_TYPE_STRING || type == DBUS_TYPE_OBJECT_PATH) {
      const char* text = nullptr;
      dbus_message_iter_get_basic(&variant, &text);
      // Copied, because the text belongs to the message and goes with it.
      options[key] = std::string(text);
    } else if (type == DBUS_TYPE_UINT32) {
      uint32_t number = 0;
      dbus_message_iter_get_basic(&variant, &number);
      options[key] = number;
    }
  }
  return options;
}

// A property of the portal's RemoteDesktop interface as an unsigned number.
bool ReadProperty(DBusConnection* connection, const char* name, uint32_t& value,
                  std::string& whyNot) {
  DBusMessage* ask = dbus_message_new_method_call(PortalName, PortalPath,
                                                  "org.freedesktop.DBus.Properties", "Get");
  dbus_message_append_args(ask, DBUS_TYPE_STRING, &RemoteDesktop, DBUS_TYPE_STRING, &name,
                           DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  // Blocks for up to five seconds; without an answer `error` holds the reason.
  DBusMessage* answer = dbus_connection_send_with_reply_and_block(connection, ask, 5000, &error);
  dbus_message_unref(ask);
  if (!answer) {
    whyNot = std::string("no remote desktop portal: ") + error.message;
    dbus_error_free(&error);
    return false;
  }
  DBusMessageIter at, variant;
  bool read = false;
  if (dbus_message_iter_init(answer, &at) && dbus_message_iter_get_arg_type(&at) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&at, &variant);
    // Get wraps the value in a variant. The type is checked first, as get_basic writes whatever is
    // there into `value` unasked.
    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_UINT32) {
      dbus_message_iter_get_basic(&variant, &value);
      read = true;
    }
  }
  dbus_message_unref(answer);
  if (!read) whyNot = std::string("the remote desktop portal's ") + name + " is not a number";
  return read;
}

// The portal answers a request with a Response signal on an object named
// after the caller and a token of its choosing; the match is made before
// the call, so that the answer cannot come first.
class Request {
 public:
  Request(DBusConnection* connection, const std::string& token) : connection_(connection) {
    // The caller ":1.42" with the token "scale_display_create" gets a path ending in
    // "/request/1_42/scale_display_create".
    std::string sender = dbus_bus_get_unique_name(connection) + 1;  // without ':'
    for (char& c : sender)
      if (c == '.') c = '_';
    path_ = std::string(PortalPath) + "/request/" + sender + "/" + token;
    rule_ = "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='" +
            path_ + "'";
    // With no error to fill, libdbus does not wait for the bus here; the match still goes out
    // ahead of the call, since messages on one connection keep their order.
    dbus_bus_add_match(connection_, rule_.c_str(), nullptr);
  }
  ~Request() { dbus_bus_remove_match(connection_, rule_.c_str(), nullptr); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // The response (0: granted) and its results; false when none came in time
  // or `stopping` was set.
  bool Wait(const std::atomic<bool>& stopping, uint32_t& response, Options& results) {
    const auto end = std::chrono::steady_clock::now() + AnswerLimit;
    while (!stopping && std::chrono::steady_clock::now() < end) {
      // Waits at most 100 ms at a time, so that `stopping` is noticed soon; false means the
      // connection is lost.
      if (!dbus_connection_read_write(connection_, 100)) return false;
      // A response that came during the method call is already queued and is found here. Other
      // messages are dropped, which is why the connection must not be shared.
      while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        const bool ours = dbus_message_is_signal(message, "org.freedesktop.portal.Request",
                                                 "Response") &&
                          path_ == dbus_message_get_path(message);
        DBusMessageIter at;
        if (ours && dbus_message_iter_init(message, &at)) {
          dbus_message_iter_get_basic(&at, &response);
          dbus_message_iter_next(&at);
          results = ReadOptions(&at);
        }
        dbus_message_unref(message);
        if (ours) return true;
      }
    }
    return false;
  }

 private:
  DBusConnection* connection_;
  std::string path_;
  std::string rule_;
};

}  // namespace

std::unique_ptr<PortalKeyboard> PortalKeyboard::Open(const std::string& busAddress,
                                                     const std::string& restoreToken,
                                                     KeepToken keepToken, std::string& whyNot) {
  // Needed before the connection is used from more than one thread: the asking thread and the one
  // that types.
  dbus_threads_init_default();
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = nullptr;
  if (busAddress.empty()) {
    // A private connection, as a shared one may not be closed by its user and would lose other
    // users' messages in Request::Wait.
    connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  } else if ((connection = dbus_connection_open_private(busAddress.c_str(), &error)) &&
             !dbus_bus_register(connection, &error)) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    connection = nullptr;
  }
  if (!connection) {
    whyNot = std::string("no session bus: ") + error.message;
    dbus_error_free(&error);
    return nullptr;
  }
  // Otherwise libdbus would end the whole process when the session bus goes away.
  dbus_connection_set_exit_on_disconnect(connection, false);
  uint32_t version = 0, devices = 0;
  // The device types are bits: 3 includes the keyboard, 2 does not.
  if (!ReadProperty(connection, "version", version, whyNot) ||
      !ReadProperty(connection, "AvailableDeviceTypes", devices, whyNot) ||
      !(devices & KeyboardDevice)) {
    // ReadProperty gives its own reason, so an empty one means the keyboard bit is missing;
    // `whyNot` must therefore come in empty.
    if (whyNot.empty()) whyNot = "the remote desktop portal offers no keyboard";
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return nullptr;
  }
  // The new object takes over the connection and closes it in its destructor.
  return std::unique_ptr<PortalKeyboard>(
      new PortalKeyboard(connection, version, restoreToken, std::move(keepToken)));
}

PortalKeyboard::PortalKeyboard(DBusConnection* connection, uint32_t version,
                               std::string restoreToken, KeepToken keepToken)
    : connection_(connection),
      version_(version),
      restoreToken_(std::move(restoreToken)),
      keepToken_(std::move(keepToken)) {
  // Started after the members above are set, since the thread reads them. Open returns at once and
  // typing is refused until the thread is done.
  asking_ = std::thread([this] { AskForSession(); });
}

PortalKeyboard::~PortalKeyboard() {
  // Set before the join: Wait then gives up within about 100 ms, though a method call under way
  // can hold the join for up to its ten seconds.
  stopping_ = true;
  asking_.join();
  std::lock_guard lock(sending_);
  // Set only once access is granted, and settled now that the thread has ended.
  if (!session_.empty()) {
    DBusMessage* close =
        dbus_message_new_method_call(PortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close");
    dbus_connection_send(connection_, close, nullptr);
    // Sending only queues the message; without the flush, closing the connection could lose it.
    dbus_connection_flush(connection_);
    dbus_message_unref(close);
  }
  // libdbus wants a private connection closed before its last reference goes.
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

// CreateSession, SelectDevices (the keyboard, and the consent kept where the
// portal can keep it), Start: each answered by a Response signal.
void PortalKeyboard::AskForSession() {
  // Held until the function returns, perhaps for minutes. Typing does not wait for it, as
  // SendKeyEvent returns before the lock while access is not granted.
  std::lock_guard lock(sending_);
  const auto call = [&](const char* method, const std::string& token, const std::string& session,
                        Options options, uint32_t& response, Options& results) {
    // Made before the message is sent and kept until the wait is over, so the match covers the
    // whole call.
    Request request(connection_, token);
    DBusMessage* message = dbus_message_new_method_call(PortalName, PortalPath, RemoteDesktop, method);
    DBusMessageIter at;
    dbus_message_iter_init_append(message, &at);
    // The arguments go in a fixed order: the session if there is one, the parent window for Start
    // only, then the options.
    if (!session.empty()) {
      const char* path = session.c_str();
      dbus_message_iter_append_basic(&at, DBUS_TYPE_OBJECT_PATH, &path);
    }
    if (std::string(method) == "Start") {
      const char* parentWindow = "";
      dbus_message_iter_append_basic(&at, DBUS_TYPE_STRING, &parentWindow);
    }
    // Must be the token Request was given, or the response would come on a path nobody waits for.
    options["handle_token"] = token;
    AppendOptions(&at, options);
    DBusError error;
    dbus_error_init(&error);
    // This reply only says that the request was taken; the user's decision comes with the Response
    // signal.
    DBusMessage* answer = dbus_connection_send_with_reply_and_block(connection_, message, 10000, &error);
    dbus_message_unref(message);
    if (!answer) {
      dbus_error_free(&error);
      return false;
    }
    dbus_message_unref(answer);
    return request.Wait(stopping_, response, results);
  };

  uint32_t response = 1;
  Options results;
  if (!call("CreateSession", "scale_display_create", "",
            {{"session_handle_token", std::string("scale_display")}}, response, results) ||
      response != 0 || !std::holds_alternative<std::string>(results["session_handle"])) {
    state_ = State::Refused;
    return;
  }
  const std::string session = std::get<std::string>(results["session_handle"]);
  Options devices{{"types", KeyboardDevice}};
  // Portals before version 2 know neither of these options, so there the user is asked at each
  // start.
  if (version_ >= 2) {
    devices["persist_mode"] = PersistUntilRevoked;
    if (!restoreToken_.empty()) devices["restore_token"] = restoreToken_;
  }
  results.clear();
  if (!call("SelectDevices", "scale_display_select", session, devices, response, results) ||
      response != 0) {
    state_ = State::Refused;
    return;
  }
  results.clear();
  if (!call("Start", "scale_display_start", session, {}, response, results) || response != 0) {
    state_ = State::Refused;
    return;
  }
  // A token is good for one start: the new one replaces it.
  if (const auto* token = std::get_if<std::string>(&results["restore_token"]); token && keepToken_)
    keepToken_(*token);
  // Set before `state_`, so that whoever sees Granted finds the session in place.
  session_ = session;
  state_ = State::Granted;
}

void PortalKeyboard::TellOnce(const std::string& what) {
  // The exchange tests and sets in one step, so two threads cannot both speak. Both messages share
  // the flag: the first one told is the only one.
  if (told_.exchange(true)) return;
  std::fprintf(stderr, "scale-display: remote desktop portal: %s\n", what.c_str());
}

void PortalKeyboard::BeginTyping() {
  const State state = state_.load();
  // Decided once for a weighing: consent that arrives halfway does not type the tail of a number.
  typing_ = state == State::Granted;
  if (state == State::Asking)
    TellOnce("the desktop has not yet allowed the keyboard; this weighing is not typed");
  else if (state == State::Refused)
    TellOnce("the desktop did not allow the keyboard; weighings are not typed");
}

void PortalKeyboard::SendKeyEvent(uint8_t virtualKey, bool press) {
  const uint32_t keySym = KeySym(virtualKey);
  // Checked before the lock, which the asking thread may hold for minutes. BeginTyping must have
  // been called first.
  if (!typing_ || keySym == 0) return;
  std::lock_guard lock(sending_);
  DBusMessage* message =
      dbus_message_new_method_call(PortalName, PortalPath, RemoteDesktop, "NotifyKeyboardKeysym");
  DBusMessageIter at;
  dbus_message_iter_init_append(message, &at);
  const char* path = session_.c_str();
  dbus_message_iter_append_basic(&at, DBUS_TYPE_OBJECT_PATH, &path);
  AppendOptions(&at, {});
  // The portal's method takes the keysym as a signed number, so the type must match its signature.
  const int32_t sym = static_cast<int32_t>(keySym);
  const uint32_t state = press ? 1 : 0;
  dbus_message_iter_append_basic(&at, DBUS_TYPE_INT32, &sym);
  dbus_message_iter_append_basic(&at, DBUS_TYPE_UINT32, &state);
  // Waited for, so that the desktop has the key before the pause after it.
  DBusMessage* answer = dbus_connection_send_with_reply_and_block(connection_, message, 500, nullptr);
  dbus_message_unref(message);
  // No answer within 500 ms, or an error, is passed over: the key is not sent again.
  if (answer) dbus_message_unref(answer);
}

}  // namespace scale
