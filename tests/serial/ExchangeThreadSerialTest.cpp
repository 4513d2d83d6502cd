#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "SerialFixture.h"

namespace scale::testing {
namespace {

// A polled table scale on the fake port: answers every poll with its weight,
// and a zero command by zeroing first.
class PolledTableScale : public FakeSerialDevice {
 public:
  bool Write(uint8_t byte) override {
    if (!FakeSerialDevice::Write(byte)) return false;
    if (byte == ZeroCommand) raw_ = 0;
    if (byte == TablePoll || byte == ZeroCommand) {
      const uint16_t raw = raw_;
      const uint8_t status = raw == 0 ? StatusStable | StatusZero : StatusStable;
      Queue({status, 0x00, static_cast<uint8_t>(raw & 0xFF), static_cast<uint8_t>(raw >> 8), 0x00});
    }
    return true;
  }

 private:
  std::atomic<uint16_t> raw_{1234};
};

bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool PanelShows(const char* text) {
  return WaitFor([text] { return CaptionCopy(Control::Panel_Scale) == text; });
}

TEST(ExchangeThreadSerialTest, ZeroCommandGoesOutInPlaceOfTheNextPollAndTheAnswerShowsZero) {
  ResetEngineState();
  UseDisplayLocale("ru_RU.UTF-8");
  DriveClock(1000);
  RecordingFrontEnd frontEnd;
  CountingOutput output;
  PolledTableScale scale;
  MainWindowFields& window = SlaceDlg();
  window.PortNo = TestPort;
  Protocol = 1;
  ASSERT_TRUE(ComOpen(TestPort, 4800, ParityEven, 8, 1));
  window.Connected = true;
  window.ExchangeThread = std::make_unique<TExchangeThread>();

  AdvanceClock(250);
  EXPECT_TRUE(PanelShows("1,234 kg"));
  window.Command = ZeroCommand;
  AdvanceClock(250);
  EXPECT_TRUE(PanelShows("0,000 kg"));
  AdvanceClock(250);
  // The poll after it answers zero too; the clock stands still, so no other
  // poll follows.
  EXPECT_TRUE(WaitFor([&] { return frontEnd.CallsStartingWith("ShowStatus=0xC0").size() == 2; }));

  window.Connected = false;
  window.ExchangeThread.reset();
  ReleaseClock();
  EXPECT_EQ(scale.Written(), (std::vector<uint8_t>{TablePoll, ZeroCommand, TablePoll}));
  EXPECT_EQ(window.Command, 0);
  ASSERT_EQ(output.Weighings.size(), 1u);
  EXPECT_EQ(output.Weighings[0].WeightText, "1,234");
}

}  // namespace
}  // namespace scale::testing
