#include <gtest/gtest.h>

#include <QGuiApplication>
#include <sstream>

#include "engine/WeighingRules.h"
#include "engine/MainWindowFields.h"
#include "ui/CaptionPanel.h"
#include "ui/PopupWindow.h"
#include "ui/WindowFixture.h"

namespace scale::testing {
namespace {

// The fade is driven by calling the timer's event; the timer itself runs
// only as long as the window shows.
class PopupWindowTest : public ::testing::Test {
 protected:
  void Ticks(int count) {
    for (int i = 0; i < count; ++i) popup.TimerShowTimer();
  }
  int Opacity() const { return qRound(popup.windowOpacity() * 255); }
  PopupWindow popup{{.show = true, .fade = true}};
};

TEST_F(PopupWindowTest, IsMadeAsDesignedAndItsFirstTickHidesIt) {
  EXPECT_EQ(popup.objectName(), "DisplayDlg");
  EXPECT_EQ(popup.size(), QSize(344, 98));
  EXPECT_EQ(popup.Panel().objectName(), "Panel_Scale");
  EXPECT_EQ(popup.Panel().caption(), "0,000 kg");
  EXPECT_EQ(popup.Panel().font().pixelSize(), 47);
  EXPECT_EQ(Opacity(), 255);
  EXPECT_TRUE(popup.TimerShow().isActive());
  EXPECT_EQ(popup.TimerShow().interval(), 10);
  Ticks(1);
  EXPECT_FALSE(popup.isVisible());
  EXPECT_FALSE(popup.TimerShow().isActive());
}

TEST_F(PopupWindowTest, NewTextShowsAndFadesOverTwoHundredTicksThenHides) {
  Ticks(1);
  popup.ShowPopupWeight("1,234 kg", 0, 0);
  EXPECT_TRUE(popup.isVisible());
  EXPECT_EQ(popup.PopupFade(), 200);
  EXPECT_EQ(popup.Panel().caption(), "0,000 kg") << "the caption follows at the next tick";
  Ticks(1);
  EXPECT_EQ(Opacity(), 199);
  EXPECT_EQ(popup.Panel().caption(), "1,234 kg");
  Ticks(199);
  EXPECT_EQ(Opacity(), 0);
  EXPECT_TRUE(popup.isVisible());
  Ticks(1);
  EXPECT_FALSE(popup.isVisible());
  EXPECT_FALSE(popup.TimerShow().isActive());
}

TEST_F(PopupWindowTest, SameTextTwiceChangesNothingAndAFadeGoesOn) {
  popup.ShowPopupWeight("2,000 kg", 0, 0);
  Ticks(50);
  popup.ShowPopupWeight("2,000 kg", 0, 0);
  EXPECT_EQ(popup.PopupFade(), 150);
  Ticks(151);
  EXPECT_FALSE(popup.isVisible());
}

TEST_F(PopupWindowTest, TextChangingEveryTenthOfASecondKeepsItNearlyOpaque) {
  for (int step = 0; step < 30; ++step) {
    popup.ShowPopupWeight(QString::number(step) + " kg", 0, 0);
    Ticks(10);
    EXPECT_GE(Opacity(), 190);
    EXPECT_LE(Opacity(), 199);
  }
  EXPECT_TRUE(popup.isVisible());
}

TEST_F(PopupWindowTest, EachNewTextMovesOnlyTheEdgesThatAreGiven) {
  popup.move(300, 400);
  popup.ShowPopupWeight("1 kg", 100, 0);
  EXPECT_EQ(popup.pos(), QPoint(300, 100));
  popup.move(300, 400);
  popup.ShowPopupWeight("2 kg", 0, 0);
  EXPECT_EQ(popup.pos(), QPoint(300, 400));
}

// Asked of the window system; that an X desktop honours it is checked end
// to end with a focused X client of the test's own.
TEST_F(PopupWindowTest, AsksNeverToTakeTheKeyboardFocus) {
  EXPECT_TRUE(popup.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(popup.windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(popup.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(popup.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(popup.windowFlags() & Qt::X11BypassWindowManagerHint);
  EXPECT_TRUE(popup.testAttribute(Qt::WA_X11NetWmWindowTypeNotification));
  EXPECT_EQ(popup.focusPolicy(), Qt::NoFocus);
}

// Where windows cannot be transparent the weight shows its two seconds
// unfaded; where no window can be shown without the focus, none is. Each
// says so once on stderr, and never asks for an opacity (whose refusal Qt
// prints at each step).
TEST(PopupWindowAbilitiesTest, WithoutFadingItShowsUnfadedAndWithoutShowingItShowsNothing) {
  struct Case {
    const char* what;
    PopupWindow::Abilities abilities;
    bool shown;
    std::string told;
  };
  const Case cases[] = {
      {"no transparency", {.show = true, .fade = false}, true,
       "scale-display: the pop-up weight window does not fade here: this window system has no "
       "transparent windows\n"},
      {"native Wayland", {.show = false, .fade = false}, false,
       "scale-display: the pop-up weight window is not shown on this Wayland desktop, where any "
       "window shown takes the keyboard focus\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    PopupWindow popup(c.abilities);
    popup.TimerShowTimer();
    popup.ShowPopupWeight("1,234 kg", 0, 0);
    EXPECT_EQ(popup.isVisible(), c.shown);
    for (int tick = 0; tick < 200; ++tick) popup.TimerShowTimer();
    EXPECT_EQ(popup.isVisible(), c.shown) << "two seconds";
    popup.TimerShowTimer();
    EXPECT_FALSE(popup.isVisible());
    popup.ShowPopupWeight("2,5 kg", 0, 0);
    // The program's own lines; the test platform speaks of its own limits.
    std::istringstream said(::testing::internal::GetCapturedStderr());
    std::string told;
    for (std::string line; std::getline(said, line);)
      if (line.rfind("scale-display:", 0) == 0) told += line + "\n";
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(popup.windowOpacity(), 1.0);
  }
}

// Through the window: weights reach the pop-up only while the window sits in
// the notification area and the pop-up is wanted.
class PopupThroughTheWindowTest : public WindowFixture {};

TEST_F(PopupThroughTheWindowTest, WeightsReachThePopupOnlyFromTheNotificationAreaWhenWanted) {
  WriteSetting("Base", "EDisplay_On", 1);
  WriteSetting("Base", "EDisplay_Top", 100);
  Open(false);
  PublishReading(WeightReading(ThousandthsOfKilogram, 1.000));
  window->RunPendingEffects();
  EXPECT_TRUE(popup->PopupText().isEmpty()) << "the window is on screen";

  window->setWindowState(Qt::WindowMinimized);
  PublishReading(WeightReading(ThousandthsOfKilogram, 1.500));
  window->RunPendingEffects();
  EXPECT_EQ(popup->PopupText(), "1,500 kg");
  EXPECT_EQ(popup->y(), 100);

  window->setWindowState(Qt::WindowMaximized);
  SlaceDlg().EDisplayOn = 0;
  window->setWindowState(Qt::WindowMinimized);
  PublishReading(WeightReading(ThousandthsOfKilogram, 2.000));
  window->RunPendingEffects();
  EXPECT_EQ(popup->PopupText(), "1,500 kg") << "not wanted";
}

}  // namespace
}  // namespace scale::testing
