/*
 * Turns the command line into options, applies the settings folder and the trace file, and then
 * hands control to one of two front ends for the rest of the run. The window is tried first unless
 * --headless is given, and when it cannot be opened the reason goes to stderr and the headless
 * loop runs instead. The chosen front end's return value becomes the exit status. The keyboard
 * start is passed to the window as a function, so it happens when the window calls it.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/HeadlessStation.h"
#include "app/WindowModule.h"
#include "base/Settings.h"
#include "base/Trace.h"
#include "output/keyboard/ChooseKeyboardBackEnd.h"

namespace {

// The default period named here is a copy of the initial value of Options::tickMs, and the limits
// of --tick-ms appear only in its error message; change the texts together with the code.
const char* const Usage =
    "Usage: scale-display [OPTION]...\n"
    "Weight display for TORVEL weighing scales.\n"
    "\n"
    "Shows the weight of one TORVEL scale on a serial port or on Ethernet, records\n"
    "every new weighing in a log and types it into the program that has the focus.\n"
#if SCALE_WINDOW
    "Without a display (neither DISPLAY nor WAYLAND_DISPLAY) it runs headless.\n"
#else
    "Built without a window: it always runs headless.\n"
#endif
    "\n"
    "  --headless       run without a window: connect at once with the saved port\n"
    "                   and protocol and print each change of the display as\n"
    "                   NAME<TAB>TEXT\n"
    "  --settings DIR   keep the settings, the weighing log and the COM<n> links in\n"
    "                   DIR (as SCALE_DISPLAY_HOME does), e.g. one folder per scale\n"
    "  --trace FILE     write every byte sent to and received from the scale, with\n"
    "                   time stamps, into FILE (as the setting Trace_File does)\n"
    "  --tick-ms N      period of the start-up timer that drives the protocol cycle\n"
    "                   (default 10000)\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Files: scale-display.ini (settings) and scale-display.txt (weighing log) beside\n"
    "the executable, or in $XDG_CONFIG_HOME/scale-display and\n"
    "$XDG_DATA_HOME/scale-display when that folder is not writable, or both in\n"
    "the folder of --settings or SCALE_DISPLAY_HOME.\n"
    "\n"
    "Exit status: 0 when stopped normally, 1 when the scale could not be reached\n"
    "or a failure ended the program, 2 for a wrong command line.\n";

// An empty home or trace counts as not given, so Run leaves that step out.
struct Options {
  bool headless = false;
  int tickMs = 10000;
  std::string home;
  std::string trace;
};

// The options, or nothing when the program is to end with that status.
std::optional<Options> ParseOptions(int argc, char** argv, int& status) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    // A repeated option overwrites the earlier value. An option that needs a value but stands last
    // fails the i + 1 < argc test, falls through to the final branch and is reported as unknown,
    // with status 2.
    const std::string option = argv[i];
    if (option == "--headless") {
      options.headless = true;
    } else if (option == "--tick-ms" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      // The whole argument must be a number: "250x" stops at the x and is refused. An empty
      // argument parses as 0 and fails the lower bound, and a number too big for long is clamped
      // by strtol and fails the upper one. The bound also keeps the cast to int exact.
      if (*end != '\0' || value <= 0 || value > 3600000) {
        std::fprintf(stderr, "scale-display: --tick-ms takes milliseconds, 1 to 3600000\n");
        status = 2;
        return std::nullopt;
      }
      options.tickMs = static_cast<int>(value);
    } else if ((option == "--settings" || option == "--trace") && i + 1 < argc) {
      (option == "--settings" ? options.home : options.trace) = argv[++i];
    } else if (option == "--help") {
      // Ends parsing at once, so later arguments are not checked, while a mistake before this
      // option has already been reported.
      std::fputs(Usage, stdout);
      status = 0;
      return std::nullopt;
    } else if (option == "--version") {
      std::puts("scale-display " SCALE_DISPLAY_VERSION);
      status = 0;
      return std::nullopt;
    } else {
      std::fprintf(stderr,
                   "scale-display: unknown option '%s'\n"
                   "Try 'scale-display --help' for the options.\n",
                   option.c_str());
      status = 2;
      return std::nullopt;
    }
  }
  return options;
}

// The keyboard emulation, started when the window first needs it; what the
// settings panel says of it, and what the window says once.
scale::KeyboardStart StartKeys() {
  using scale::KeyboardWay;
  const scale::KeyboardChoice& choice = scale::StartKeyboardEmulation();
  scale::KeyboardStart start;
  switch (choice.way) {
    case KeyboardWay::Uinput: start.way = "Клавиши: через /dev/uinput, во все программы"; break;
    case KeyboardWay::Portal:
      start.way = "Клавиши: через портал удалённого рабочего стола, во все программы";
      break;
    case KeyboardWay::XTest:
      start.way = choice.x11ProgramsOnly ? "Клавиши: через XTest, только в программы X11"
                                         : "Клавиши: через XTest, во все программы";
      break;
    case KeyboardWay::Off: start.way = "Клавиши не передаются: нет ни /dev/uinput, ни дисплея X"; break;
  }
  // Tested apart from the switch, so the warning depends on this flag alone; otherwise it stays
  // empty, which means none.
  if (choice.x11ProgramsOnly)
    start.warning =
        "Вес вводится только в программы X11: нет доступа к /dev/uinput, и рабочий стол не "
        "предлагает портал удалённого рабочего стола. Программы Wayland вес не получат. "
        "Доступ к /dev/uinput даёт правило udev из пакета (70-scale-display.rules).";
  return start;
}

int Run(int argc, char** argv) {
  int status = 0;
  const std::optional<Options> options = ParseOptions(argc, argv, status);
  if (!options) return status;
  std::string whyNot;
  // Both the folder and the trace are set up before either front end starts, and a failure in one
  // ends the program with status 1 rather than running without what was asked for.
  if (!options->home.empty() && !scale::SetProgramHome(options->home, &whyNot)) {
    std::fprintf(stderr, "scale-display: --settings: %s\n", whyNot.c_str());
    return 1;
  }
  if (!options->trace.empty() && !scale::StartTrace(options->trace, &whyNot)) {
    std::fprintf(stderr, "scale-display: --trace: %s\n", whyNot.c_str());
    return 1;
  }
  const std::chrono::milliseconds tickPeriod(options->tickMs);
  if (!options->headless) {
    // With --headless OpenWindow is not called at all, so no display is probed and no module is
    // loaded. On failure it returns null and leaves the reason in whyNot for the line below.
    if (const scale::WindowModule* window = scale::OpenWindow(whyNot))
      return window->run(argc, argv, tickPeriod, StartKeys);
    std::fprintf(stderr, "scale-display: %s; running without a window\n", whyNot.c_str());
  }
  return scale::RunHeadless(tickPeriod);
}

}  // namespace

// Anything that escapes the program's own handling ends it with a word on
// stderr and status 1; the links are closed on the way out.
int main(int argc, char** argv) {
  // Catching here also makes sure the stack is unwound, which C++ does not promise for an uncaught
  // exception, so the destructors of the front end and station run. Exceptions on other threads do
  // not arrive here.
  try {
    return Run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "scale-display: %s\n", failure.what());
  } catch (...) {
    std::fprintf(stderr, "scale-display: unknown failure\n");
  }
  return 1;
}
