/*
 * Runs the exchange thread against a fake port while the test thread sets fields and watches the
 * results. In both tests the device is made and the port opened first, then Connected is set and
 * the thread object created; at the end Connected is cleared before that object is destroyed. The
 * first test drives the clock, so polls fall due as the test thread moves it on, and follows a
 * zero command from the window's field to the panel. The second lets a read throw and expects a
 * single message and a closed port.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "SerialFixture.h"
#include "engine/EngineState.h"
#include "engine/EngineState.h"
#include "support/WaitFor.h"

namespace scale::testing {
namespace {

// A polled table scale on the fake port: answers every poll with its weight,
// and a zero command by zeroing first.
class PolledTableScale : public FakeSerialDevice {
 public:
  // A write the base class refuses gets no answer. The weight 1234 is 0x04D2 and is queued as D2
  // 04, low byte first. Zeroing comes before the answer is built, so the answer to the command
  // itself already reports 0.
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

// Moves the driven clock on by one poll period at a time until the
// condition holds; the exchange thread may be slow to restart its timer.
bool AdvanceUntil(const std::function<bool()>& condition) {
  // Twenty periods make 5 s of driven time. Each waits up to 300 ms of real time, so a condition
  // that never holds fails after about 6 s instead of hanging the run.
  for (int period = 0; period < 20; ++period) {
    AdvanceClock(250);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return false;
}

bool PanelShows(const char* text) {
  return WaitFor([text] { return CaptionCopy(Control::Panel_Scale) == text; });
}

TEST(ExchangeThreadSerialTest, ZeroCommandGoesOutInPlaceOfTheNextPollAndTheAnswerShowsZero) {
  RemakeEngine();
  UseDisplayLocale("ru_RU.UTF-8");
  DriveClock(1000);
  RecordingFrontEnd frontEnd;
  CountingOutput output;
  PolledTableScale scale;
  MainWindowFields& window = SlaceDlg();
  window.PortNo = TestPort;
  Engine().Protocol = 1;
  ASSERT_TRUE(ComOpen(TestPort, 4800, ParityEven, 8, 1));
  window.Connected = true;
  window.ExchangeThread = std::make_unique<TExchangeThread>();

  // The weight must be on the panel before the command is set, so that at least one poll precedes
  // it and 1,234 is there to be handed over.
  ASSERT_TRUE(AdvanceUntil([] { return CaptionCopy(Control::Panel_Scale) == "1,234 kg"; }));
  window.Command = ZeroCommand;
  const auto zeroSent = [&] {
    const auto written = scale.Written();
    return std::find(written.begin(), written.end(), ZeroCommand) != written.end();
  };
  ASSERT_TRUE(AdvanceUntil(zeroSent));
  EXPECT_TRUE(PanelShows("0,000 kg"));

  window.Connected = false;
  window.ExchangeThread.reset();
  ReleaseClock();
  // Polls until the command, which takes the place of one poll, once.
  const auto written = scale.Written();
  const auto zero = std::find(written.begin(), written.end(), ZeroCommand);
  EXPECT_TRUE(std::all_of(written.begin(), zero, [](uint8_t byte) { return byte == TablePoll; }));
  // The assertion on zeroSent makes sure the command is found, so zero + 1 stays in range. Nothing
  // but polls on both sides of the first hit means the command went out once.
  EXPECT_TRUE(std::all_of(zero + 1, written.end(), [](uint8_t byte) { return byte == TablePoll; }));
  EXPECT_EQ(window.Command, 0);
  ASSERT_EQ(output.Weighings.size(), 1u);
  EXPECT_EQ(output.Weighings[0].WeightText, "1,234");
}

// A device whose driver fails in a way nobody foresaw.
class ThrowingDevice : public FakeSerialDevice {
 public:
  // An exception that leaves a std::thread's function ends the process through std::terminate, so
  // the thread has to catch this one itself.
  bool Read(uint8_t&) override { throw std::runtime_error("read went wrong"); }
};

TEST(ExchangeThreadSerialTest, FailureEscapingAPassEndsTheThreadsRunNotTheProcess) {
  RemakeEngine();
  RecordingFrontEnd frontEnd;
  ThrowingDevice device;
  MainWindowFields& window = SlaceDlg();
  window.PortNo = TestPort;
  ASSERT_TRUE(ComOpen(TestPort, 4800, ParityEven, 8, 1));
  window.Connected = true;
  window.ExchangeThread = std::make_unique<TExchangeThread>();

  const std::string message =
      "ShowMessage=Нет соединения: Обмен с весами остановлен из-за внутренней ошибки "
      "[read went wrong]";
  EXPECT_TRUE(WaitFor([&] { return !frontEnd.CallsStartingWith(message).empty(); }));
  EXPECT_TRUE(WaitFor([&] { return !device.IsOpen(); })) << "the port is let go";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The short prefix counts messages of any wording; the 50 ms before it give a second one time to
  // appear.
  EXPECT_EQ(frontEnd.CallsStartingWith("ShowMessage=").size(), 1u) << "told once";
  window.Connected = false;
  window.ExchangeThread.reset();
}

}  // namespace
}  // namespace scale::testing
