/*
 * Puts loads on a simulated scale and watches a desktop while the display types them. PutOnLoads
 * turns each load into key events with KeysOf, adds them to the expected list in LoadsWatched, and
 * polls the caller's Watch callbacks and PopupOnX until that many events have arrived. The list
 * grows across loads and runs, so its order has to be the order of typing.
 */
#include "e2e_wayland/DisplayOnDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/WaitFor.h"

#include <X11/Xlib.h>

namespace scale::testing {

using namespace std::chrono_literals;

// The script only sets the starting weight; --stdin keeps the simulator open to the commands
// PutOnLoads writes later.
ScaleAndStation::ScaleAndStation(std::initializer_list<std::pair<const char*, int>> settings)
    : scale({"--protocol", "1", "--stdin", "--script", "weight 0.5;settle 0"}) {
  UseScale(station, scale);
  for (const auto& [key, value] : settings) station.Set(key, value);
}

ChildProcess StartDisplay(const Station& station, std::vector<std::string> environment) {
  // A non-empty LC_ALL would override both LANG and LC_MESSAGES, so it is emptied here.
  environment.insert(environment.end(), {"LC_ALL=", "LANG=ru_RU.UTF-8", "LC_MESSAGES=C"});
  return ChildProcess({station.Executable(), "--tick-ms", "1000"}, environment);
}

std::optional<std::pair<int, int>> PopupOnX(const std::string& name) {
  ::Display* display = XOpenDisplay(name.c_str());
  if (!display) return std::nullopt;
  std::optional<std::pair<int, int>> place;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // A window manager does not reparent override-redirect windows, so the pop-up is looked for
  // among the root's direct children only.
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count && !place; ++i) {
    char* title = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(display, children[i], &title) && title && std::string(title) == "DisplayDlg" &&
        XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        attributes.override_redirect)
      place = std::make_pair(attributes.x, attributes.y);
    if (title) XFree(title);
  }
  if (children) XFree(children);
  XCloseDisplay(display);
  return place;
}

// Each character gives a press and a release, and Return ends the weight: "1,111" becomes 12
// events, the third being "press KP_Decimal" or "press comma".
std::vector<std::string> KeysOf(const std::string& typed, KeyNames names) {
  std::vector<std::string> keys;
  for (const char c : typed) {
    std::string name;
    if (names == KeyNames::Keypad)
      name = c == ',' ? "KP_Decimal" : std::string("KP_") + c;
    else
      name = c == ',' ? "comma" : c == '.' ? "period" : std::string(1, c);
    keys.push_back("press " + name);
    keys.push_back("release " + name);
  }
  keys.insert(keys.end(), {"press Return", "release Return"});
  return keys;
}

void PutOnLoads(SimulatedScale& scale, const std::vector<Load>& loads, KeyNames names,
                const Watch& watch, ChildProcess& display, LoadsWatched& watched) {
  for (const Load& load : loads) {
    SCOPED_TRACE(load.weight);
    scale.process.Write("weight 0\n");
    std::this_thread::sleep_for(1500ms);
    scale.process.Write(std::string("weight ") + load.weight + ";settle " + load.settle + "\n");
    const std::vector<std::string> keys = KeysOf(load.typed, names);
    // The count awaited below covers all loads so far: after "1,111" it is 12, after "2,222" it is
    // 24.
    watched.expected.insert(watched.expected.end(), keys.begin(), keys.end());
    // The focus, watched until the keys are in.
    const bool typed = WaitFor([&] {
      const std::string now = watch.focused();
      if (now != watch.target) watched.focusMoves.push_back(now);
      if (const auto place = PopupOnX(watch.xDisplay)) {
        watched.popupSeen = true;
        EXPECT_EQ(*place, watch.popupPlace) << "where EDisplay_Left and _Top put it";
      }
      return watch.keysIn(watched.expected.size(), 50ms);
    }, 10s, 100ms);
    EXPECT_TRUE(typed) << display.Stderr();
  }
}

}  // namespace scale::testing
