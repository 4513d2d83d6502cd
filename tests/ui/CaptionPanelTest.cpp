#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include "ui/CaptionPanel.h"

namespace scale::testing {
namespace {

void RunEventsFor(int milliseconds) {
  QElapsedTimer spent;
  spent.start();
  while (spent.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A scale streaming new weights far faster than anyone reads them: the panel
// keeps painting, never more than 25 times a second, and ends on the newest.
TEST(CaptionPanelTest, FastCaptionsArePaintedAtAMeasuredPaceEndingOnTheNewest) {
  CaptionPanel panel;
  panel.resize(400, 120);
  panel.show();
  RunEventsFor(100);

  int paints = 0;
  QString lastSeen = panel.paintedCaption();
  QString newest;
  QElapsedTimer spent;
  spent.start();
  for (int i = 0; spent.elapsed() < 1000; ++i) {
    newest = QString::number(i) + " kg";
    panel.setCaption(newest);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (panel.paintedCaption() != lastSeen) {
      lastSeen = panel.paintedCaption();
      ++paints;
    }
  }
  EXPECT_LE(paints, 30) << "painted once per caption";
  EXPECT_GE(paints, 5) << "captions held back for good";
  RunEventsFor(200);
  EXPECT_EQ(panel.paintedCaption(), newest);
}

}  // namespace
}  // namespace scale::testing
