#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/scale-sim/ScaleState.h"
#include "tools/scale-sim/SimClock.h"

// The steps that drive the simulated scale, one a line (or separated by ';'
// on the command line). Blank lines and text after '#' are ignored.
namespace scale::sim {

enum class StepKind {
  Weight,    // weight KG       load on the platform, may be negative
  Settle,    // settle SECONDS  unstable for that long, now and after each load change
  Unit,      // unit kg|g|CODE  unit the scale reports in
  Sign,      // sign +|-        turn the load positive or negative
  Wait,      // wait SECONDS    hold the later steps back
  Zero,      // zero            as if the zero command came
  Tare,      // tare            as if the tare command came
  Register,  // register        printing scale: send a registration report
  Operator,  // operator N      printing scale: operator number 0..255
  Plu,       // plu N           printing scale: PLU number
  Price,     // price RUB       printing scale: price per kilogram
  Unplug,    // unplug          as a pulled cable: nothing is answered or sent
  Plug,      // plug            the cable is back
  Quit,      // quit            end the simulator
};

struct Step {
  StepKind kind = StepKind::Quit;
  double number = 0.0;  // Weight, Settle, Wait, Price; Operator and Plu as whole numbers
  UnitChoice unit{};    // Unit
  bool negative = false;  // Sign

  bool operator==(const Step&) const = default;
};

// One step; on failure the error names the step and what is wrong with it.
std::optional<Step> ParseStep(std::string_view text, std::string& error);
// Every step of a script; on the first bad step, nothing and the error.
std::optional<std::vector<Step>> ParseScript(std::string_view text, std::string& error);

// Steps waiting their turn. A Wait step holds back the steps after it.
class StepQueue {
 public:
  void Append(const std::vector<Step>& steps);
  // The next step that is due at that time; Wait steps are consumed here.
  std::optional<Step> Take(SimTime now);
  // When the queue next has something to do; nothing when it is empty.
  std::optional<SimTime> NextDue() const;
  bool Empty() const { return steps_.empty(); }

 private:
  std::deque<Step> steps_;
  SimTime resumeAt_{};
};

}  // namespace scale::sim
