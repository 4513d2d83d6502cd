#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Format.h"
#include "base/Settings.h"
#include "engine/WeighingRules.h"
#include "engine/EngineState.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/serial/SerialProtocols.h"
#include "links/SerialLink.h"
#include "support/EngineState.h"
#include "support/FakeSerialDevice.h"
#include "support/RecordingFrontEnd.h"

namespace scale::testing {

inline constexpr uint8_t TestPort = 7;

// The engine as a fresh exchange thread leaves it, on COM7 under a given
// protocol, with a driven clock, a Russian number format, a fake port, a
// recording front end and a counting weighing output.
class SerialFixture : public ::testing::Test {
 protected:
  void StartOn(int32_t protocol) {
    ComClose();
    RemakeEngine();
    SetSettingsFileName(settings.File("scale-display.ini"));
    UseDisplayLocale("ru_RU.UTF-8");
    DriveClock(1000);
    MakeExchangeTimers();
    TriggerProtocolChange();
    Engine().Decoder.UnitCode = 0;
    SlaceDlg().PortNo = TestPort;
    SlaceDlg().Connected = true;
    Engine().Protocol = protocol;
    const SerialProtocol& settings = SerialProtocolFor(protocol);
    ComOpen(TestPort, settings.Baud, settings.Parity, 8, 1);
    frontEnd.Clear();
  }

  void TearDown() override {
    ComClose();
    ReleaseClock();
  }

  void Feed(const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) SerialReceiveByte(byte);
  }

  // Lets the poll timer run out, then runs the poll step.
  void PollAfter(uint32_t ms = 250) {
    AdvanceClock(ms);
    SerialPollStep();
  }

  std::vector<std::string> Panel() const { return frontEnd.CallsStartingWith("Panel_Scale="); }

  TempDir settings;
  FakeSerialDevice port;
  RecordingFrontEnd frontEnd;
  CountingOutput output;
};

}  // namespace scale::testing
