#pragma once
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Station.h"

namespace scale::testing {

// A test that needs these programs fails on CI without them, and skips
// elsewhere (./test installs them).
#define SKIP_UNLESS_INSTALLED(missing)                                          \
  if (const std::string missing_ = (missing); !missing_.empty()) {              \
    if (std::getenv("CI")) FAIL() << missing_ << " missing: CI needs it";       \
    GTEST_SKIP() << missing_ << " missing; ./test installs it";                 \
  }

inline const std::string MainTitle = "    Весы    << TORVEL >>";

// A simulated scale showing 0.5 kg and a station on it with these settings
// (section Base).
struct ScaleAndStation {
  explicit ScaleAndStation(std::initializer_list<std::pair<const char*, int>> settings);
  SimulatedScale scale;
  Station station;
};

// The display on the scale, started with the environment a desktop gives
// its programs, under a Russian locale with the system's messages as written.
ChildProcess StartDisplay(const Station& station, std::vector<std::string> environment);

// The pop-up's place when it shows on that X display: an unmanaged window of
// its title.
std::optional<std::pair<int, int>> PopupOnX(const std::string& display);

// The key events that type a weight: keypad keys (X and uinput) or the
// main keys of the same characters (the remote desktop portal).
enum class KeyNames { Keypad, MainKeys };
std::vector<std::string> KeysOf(const std::string& typed, KeyNames names);

// A load, how long it takes to settle after it is put on, and what is typed.
struct Load {
  const char* weight;
  const char* settle;
  const char* typed;
};
inline const std::vector<Load> SettlingLoads = {
    {"1.111", "0", "1,111"}, {"2.222", "1", "2,222"},   {"3.333", "1.5", "3,333"},
    {"4.444", "2", "4,444"}, {"5.555", "2.5", "5,555"}, {"6.666", "3", "6,666"}};

// What a run of loads showed; runs one after another add to it.
struct LoadsWatched {
  std::vector<std::string> expected;    // every key the loads typed, in order
  std::vector<std::string> focusMoves;  // what had the focus instead of the target
  bool popupSeen = false;
};

// The desktop as the loads watch it.
struct Watch {
  std::function<std::string()> focused;  // the window with the focus now
  std::string target;                    // the one that must keep it
  std::function<bool(size_t, std::chrono::milliseconds)> keysIn;  // the target has had that many
  std::string xDisplay;                  // where the pop-up shows
  std::pair<int, int> popupPlace;        // where it must stand
};

// Puts each load on after the scale was seen empty and waits until its keys
// are in the target; all the while the focus must stay on the target and
// the pop-up, when it shows, stand where asked.
void PutOnLoads(SimulatedScale& scale, const std::vector<Load>& loads, KeyNames names,
                const Watch& watch, ChildProcess& display, LoadsWatched& watched);

}  // namespace scale::testing
