#pragma once
#include <string>
#include <vector>

namespace scale::testing {

class ChildProcess;
class KeyRecorderClient;

// The weight texts of a log section's records ("1,234 kg"), in the order of
// their numbers: of the display's own lines and of printing scales' lines.
std::vector<std::string> RecordedWeights(const std::string& logFile, const std::string& section);

// The events a key recorder writes down when a kilogram text ("1,234") is
// typed on the keypad, followed by the keys named (X keysyms: "Return").
std::vector<std::string> KeypadEvents(const std::string& kilograms,
                                      const std::vector<std::string>& after = {});

// That a display typed 1,234 kg once and recorded it once under section,
// and nothing more of the same load within half a second; stops the display.
void ExpectOneWeighingOf1234(ChildProcess& display, KeyRecorderClient& keyboard,
                             const std::string& logFile, const std::string& section);

}  // namespace scale::testing
