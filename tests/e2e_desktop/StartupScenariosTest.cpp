// The start-up, through both front ends: the same saved settings and the
// same scale, started headless and with the window on a desktop, must end
// in the same exchange. What counts is what the scale side sees (its polls,
// its discovery) and what the display keeps (the log's record, the saved
// protocol or scale), not what a front end prints.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "base/IniFile.h"
#include "e2e_desktop/Desktop.h"
#include "e2e_network/NetworkScale.h"
#include "e2e_network/PrivateNetwork.h"
#include "support/IsolatedNetwork.h"
#include "support/Station.h"
#include "support/WaitFor.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

struct Scenario {
  const char* name;
  int protocol;                  // a serial scale's, saved in COM_Protocol; 0 for a network scale
  const char* scale;             // a network scale's simulator kind, or a serial scale's steps
  std::chrono::milliseconds late;  // a network scale comes up that long after the display
  const char* sees;              // on the scale's side, once the display has taken it
  const char* recorded;          // the weight of the log's first record; nullptr: none
};

// The first record of the log, whatever its section: "" when there is none.
std::string FirstRecord(const Station& station) {
  IniFile log(station.LogFile());
  for (const std::string& section : log.Sections()) {
    const std::string record = log.Read(section, "000001");
    if (!record.empty()) return record;
  }
  return "";
}

// One scenario under one front end, with a scale and a network of its own.
class StartUp {
 public:
  StartUp(const Scenario& scenario, const std::string& windowDisplay)
      : scenario_(scenario), windowDisplay_(windowDisplay) {
    std::vector<std::string> arguments{"--tick-ms", "1000"};
    if (windowDisplay.empty()) arguments.insert(arguments.begin(), "--headless");
    const std::vector<std::string> environment{"LC_ALL=ru_RU.UTF-8", "DISPLAY=" + windowDisplay};
    if (scenario.protocol != 0) {
      serial_.emplace(std::vector<std::string>{"--protocol", std::to_string(scenario.protocol),
                                               "--verbose", "--stdin"});
      UseScale(station_, *serial_, scenario.protocol);
      station_.SetText("Base", "Trace_File", "trace.txt");
      std::vector<std::string> argv{station_.Executable()};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      display_.emplace(argv, environment);
      return;
    }
    std::optional<PrivateNetwork> made = PrivateNetwork::Make({}, whyNot_);
    if (!made) return;
    network_ = std::make_unique<PrivateNetwork>(std::move(*made));
    station_.Set("COM_Port", 5);
    station_.Set("IP_Addr", PrivateAddress(2));
    std::vector<std::string> argv{station_.Executable()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    display_.emplace(network_->OnDisplaySide(argv), environment);
    started_ = std::chrono::steady_clock::now();
  }

  std::string Why() const { return whyNot_; }
  // The scale comes up when its time has come; whether the scale side saw
  // what it should and the display recorded what it should.
  bool Done() {
    // The loads go on once the display reads the empty scale on the line it
    // holds: its trace shows bytes received since it last connected, for
    // half a second. The line's opening alone says too little: the probe of
    // the ports at start opens it too, and on a busy machine the connection
    // may come seconds later.
    if (serial_ && !loaded_) {
      std::ifstream file(station_.Directory() + "/trace.txt");
      const std::string trace((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      const size_t connected = trace.rfind("** connected to COM7");
      const bool reading = connected != std::string::npos &&
                           trace.find("COM < ", connected) != std::string::npos;
      if (!reading) {
        readingSince_.reset();
      } else if (!readingSince_) {
        readingSince_ = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - *readingSince_ >= 500ms) {
        serial_->process.Write(std::string(scenario_.scale) + "\n");
        loaded_ = true;
      }
    }
    if (network_ && !networkScale_ && std::chrono::steady_clock::now() - started_ >= scenario_.late) {
      const bool printing = std::string(scenario_.scale) == "--printing-scale";
      networkScale_ = std::make_unique<NetworkScale>(*network_, scenario_.scale, "10.77.0.2");
      networkScale_->Steps(printing ? "wait 3;weight 1.5;register;wait 1;weight 2.25;register"
                                    : "weight 1.5");
    }
    const bool seen = !scenario_.sees || ScaleSide().find(scenario_.sees) != std::string::npos;
    const bool recorded =
        !scenario_.recorded || FirstRecord(station_).find(scenario_.recorded) != std::string::npos;
    return seen && recorded;
  }
  std::string ScaleSide() {
    if (serial_) return serial_->process.Stderr();
    return networkScale_ ? networkScale_->process.Stderr() : "";
  }
  std::string Saved(const char* key) const { return IniFile(station_.SettingsFile()).Read("Base", key); }
  std::string Record() const { return FirstRecord(station_); }
  std::string DisplaySaid() { return display_ ? display_->Stderr() : ""; }
  int Stop() { return display_ ? display_->Stop(SIGTERM, 5s) : -1; }

 private:
  const Scenario& scenario_;
  std::string windowDisplay_;
  std::string whyNot_;
  Station station_;
  std::optional<SimulatedScale> serial_;
  bool loaded_ = false;
  std::optional<std::chrono::steady_clock::time_point> readingSince_;
  std::unique_ptr<PrivateNetwork> network_;
  std::unique_ptr<NetworkScale> networkScale_;
  std::optional<ChildProcess> display_;
  std::chrono::steady_clock::time_point started_;
};

TEST(StartupScenariosTest, EachScaleIsTakenAlikeHeadlessAndInTheWindow) {
  REQUIRE_ISOLATED_NETWORK();
  START_DESKTOP_OR_SKIP(desktop, false);
  // Two loads put on the scale the display saw empty: the first is record 1.
  const char* twoLoads = "weight 1.234;settle 0.3;wait 1.5;weight 0;wait 1;weight 2.5;settle 0.3";
  const char* twoFrames = "weight 1.234;wait 1;weight 0;wait 1;weight 2.5";
  const Scenario scenarios[] = {
      {"polled table scale", 1, twoLoads, 0ms, "received 0x4A", "Vezom   1,234 kg"},
      {"table scale sending frames", 2, twoFrames, 0ms, nullptr, "Vezom   1,234 kg"},
      {"platform", 3, twoLoads, 0ms, "received 0x45", "Vezom   1,234 kg"},
      // A laboratory scale's lines are shown, never recorded.
      {"laboratory scale", 4, "weight 1.234", 0ms, nullptr, nullptr},
      {"registrar answering at once", 0, "--registrar", 0ms, "poll 0xA1", nullptr},
      {"registrar coming up later", 0, "--registrar", 2500ms, "poll 0xA1", nullptr},
      {"printing scale", 0, "--printing-scale", 0ms, "discovered by", "Vezom=1,500 kg"},
  };
  // Every scenario under both front ends at once: they are all but idle.
  std::vector<std::unique_ptr<StartUp>> runs;
  for (const Scenario& scenario : scenarios)
    for (const std::string& window : {std::string(), desktop->Display()}) {
      runs.push_back(std::make_unique<StartUp>(scenario, window));
      ASSERT_EQ(runs.back()->Why(), "") << scenario.name;
    }
  const auto started = std::chrono::steady_clock::now();
  WaitFor([&] {
    bool all = std::chrono::steady_clock::now() - started > 4s;  // a few ticks for every cycle
    for (const auto& run : runs) all = run->Done() && all;
    return all;
  }, 25s, 200ms);

  for (size_t i = 0; i < runs.size(); ++i) {
    const Scenario& scenario = scenarios[i / 2];
    StartUp& run = *runs[i];
    SCOPED_TRACE(std::string(scenario.name) + (i % 2 ? ", window" : ", headless"));
    EXPECT_TRUE(run.Done()) << "the scale side:\n" << run.ScaleSide() << "the display:\n"
                            << run.DisplaySaid() << "the record: " << run.Record();
    if (scenario.protocol != 0) {
      EXPECT_EQ(run.Saved("COM_Protocol"), std::to_string(scenario.protocol)) << "stayed with it";
    } else {
      EXPECT_EQ(run.Saved("IP_Addr"), std::to_string(PrivateAddress(2))) << "kept for the next run";
    }
    if (!scenario.recorded) {
      EXPECT_EQ(run.Record(), "");
    }
    EXPECT_EQ(run.Stop(), 0);
  }
}

}  // namespace
}  // namespace scale::testing
