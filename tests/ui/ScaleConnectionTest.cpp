#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <QLabel>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "support/Station.h"
#include "ui/CaptionPanel.h"
#include "ui/PersonInput.h"
#include "ui/WindowFixture.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

// The window on COM7, which the test points at a device of its own.
class ScaleConnectionTest : public WindowFixture {
 protected:
  void PointCom7At(const std::string& device) {
    std::filesystem::create_symlink(device, dir.File("COM7"));
    WriteSetting("Base", "COM_Port", 7);
    WriteSetting("Base", "COM_Protocol", 1);
  }
  std::string Panel() const { return Find<CaptionPanel>("Panel_Scale")->caption().toStdString(); }
  QToolButton* ConnectButton() const { return Find<QToolButton>("Button_Connect"); }
};

TEST_F(ScaleConnectionTest, ConnectsToASimulatedScaleShowsItsWeightAndDisconnects) {
  SimulatedScale scale({"--protocol", "1", "--script", "weight 1.234"});
  ASSERT_FALSE(scale.path.empty()) << scale.process.Stderr();
  PointCom7At(scale.path);
  Open();
  window->Timer_StartComTimer();
  ASSERT_TRUE(ProcessEventsUntil([this] { return Panel() == "1,234 kg"; }));
  EXPECT_EQ(ConnectButton()->text(), "Отключить");
  EXPECT_TRUE(Find("SpeedButton_PRT")->isVisible());
  EXPECT_EQ(Find<QToolButton>("SpeedButton_PRT")->text(), "Настольные весы серии DQ-E (протокол N2)");
  EXPECT_FALSE(Find("Panel_COM")->isVisible());
  EXPECT_FALSE(Find("Label_StartHelp")->isVisible());
  EXPECT_TRUE(ProcessEventsUntil([this] { return Find("Panel_Button_1")->isVisible(); }))
      << "protocol 1 has zero and tare";

  Click(ConnectButton());
  EXPECT_EQ(ConnectButton()->text(), "Подключить");
  EXPECT_EQ(Panel(), "");
  EXPECT_EQ(Find<QLabel>("Label_Zero")->text(), "");
  EXPECT_TRUE(Find("Panel_COM")->isVisible());
  EXPECT_TRUE(Find("Label_StartHelp")->isVisible());
  EXPECT_FALSE(Find("SpeedButton_PRT")->isVisible());
  EXPECT_FALSE(Find("Panel_Button_1")->isVisible());
}

TEST_F(ScaleConnectionTest, PortHeldByAnotherProgramIsReportedWithItsCause) {
  SimulatedScale scale({"--protocol", "1", "--script", "weight 1.234"});
  ASSERT_FALSE(scale.path.empty()) << scale.process.Stderr();
  PointCom7At(scale.path);
  const int holder = open(scale.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  Open();
  MessageCatcher catcher;
  window->Timer_StartComTimer();
  close(holder);
  ASSERT_EQ(catcher.messages.size(), 1u);
  EXPECT_EQ(catcher.messages[0].caption, "Нет соединения");
  EXPECT_EQ(catcher.messages[0].text, "Порт не существует или занят другим приложением");
  EXPECT_NE(catcher.messages[0].detail.find(dir.File("COM7") + " занят другой программой"),
            std::string::npos)
      << catcher.messages[0].detail;
  EXPECT_EQ(ConnectButton()->text(), "Подключить");
}

// Each protocol change stops the exchange thread and waits for it on the
// window's thread: with both cores busy, that wait must stay short.
TEST_F(ScaleConnectionTest, ProtocolCycleUnderLoadNeverHoldsTheWindowLong) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  PointCom7At(name);
  Open();
  window->Timer_StartComTimer();
  ASSERT_TRUE(SlaceDlg().Connected);

  std::atomic<bool> loaded{true};
  std::vector<std::thread> load;
  for (int core = 0; core < 2; ++core)
    load.emplace_back([&loaded] {
      while (loaded) {
      }
    });
  std::vector<double> stalls;
  for (int tick = 0; tick < 24; ++tick) {
    ProcessEventsUntil([] { return false; }, 60);
    const auto start = std::chrono::steady_clock::now();
    window->Timer_StartComTimer();
    stalls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                start)
                         .count());
  }
  loaded = false;
  for (std::thread& thread : load) thread.join();
  close(master);

  EXPECT_GE(Engine().Protocol, 1);
  std::sort(stalls.begin(), stalls.end());
  const double median = stalls[stalls.size() / 2];
  const double longest = stalls.back();
  std::printf("protocol changes under load: median %.1f ms, longest %.1f ms\n", median, longest);
  RecordProperty("median_stall_ms", std::to_string(median));
  RecordProperty("longest_stall_ms", std::to_string(longest));
  // Bounds for a shared, noisy machine, where other tests run beside this
  // one: they catch a change that waits out the exchange's pauses or a
  // thread at the lowest priority, or hangs; bench/run measures the figure.
  EXPECT_LT(median, 250.0) << "a protocol change holds the window's thread";
  EXPECT_LT(longest, 2000.0);
}

}  // namespace
}  // namespace scale::testing
