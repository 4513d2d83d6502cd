/*
 * Feeds protocol 4, a scale that sends text lines unasked, byte by byte into the receiver and
 * checks which captions change. A line counts only if it has 16 characters when its carriage
 * return arrives: the first five go to Label_Zero, the sixth is skipped and the last ten go to
 * Panel_Scale. The line feed then empties the buffer. The remaining tests cover lines of other
 * lengths, silence, a stream without line ends, and what a line must leave untouched.
 */
#include "SerialFixture.h"
#include "engine/EngineState.h"

namespace scale::testing {
namespace {

class LabTextTest : public SerialFixture {
 protected:
  void SetUp() override { StartOn(4); }

  void FeedLine(const std::string& line) {
    Feed(std::vector<uint8_t>(line.begin(), line.end()));
    Feed({0x0D, 0x0A});
  }
};

TEST_F(LabTextTest, EverySixteenCharacterLineIsShownWhenItsCarriageReturnArrives) {
  // Neighbouring lines differ in both fields, so both captions are expected to change each time.
  const std::string lines[] = {"ST,GS   12.3456g", "US,GS   12.3401g", "ST,NT -100.0000g"};
  for (const std::string& line : lines) {
    frontEnd.Clear();
    Feed(std::vector<uint8_t>(line.begin(), line.end()));
    EXPECT_TRUE(frontEnd.Calls().empty()) << "nothing before the line end";
    Feed({0x0D});
    EXPECT_EQ(frontEnd.Calls(), (std::vector<std::string>{"Label_Zero=" + line.substr(0, 5),
                                                          "Panel_Scale=" + line.substr(6, 10)}));
    Feed({0x0A});
    EXPECT_EQ(Engine().RxPos, 0u);
  }
  EXPECT_EQ(CaptionCopy(Control::Panel_Scale), "-100.0000g");
  EXPECT_EQ(CaptionCopy(Control::Label_Zero), "ST,NT");
}

TEST_F(LabTextTest, FieldsEndAtAZeroByteAndAreConvertedFromTheCyrillicCodePage) {
  struct Case {
    std::string line;
    const char* label;
    const char* panel;
  };
  // The explicit length 16 keeps the zero bytes, at which a plain literal would be cut off. In the
  // second case the panel field is " 12.3" up to its first zero, so the closing g is not shown.
  // The last case is Windows-1251 text and is expected as UTF-8.
  const Case cases[] = {
      {std::string("ST\0GS   12.3456g", 16), "ST", "  12.3456g"},
      {std::string("ST,GS  12.3\0\0\0\0g", 16), "ST,GS", " 12.3"},
      {std::string("\0TAB  9\0        ", 16), "", "9"},
      {"\xCD\xE5\xF2\xF2\xEE   1,250 \xEA\xE3", "Нетто", "  1,250 кг"},
  };
  for (const Case& c : cases) {
    frontEnd.Clear();
    FeedLine(c.line);
    EXPECT_EQ(frontEnd.Calls(), (std::vector<std::string>{std::string("Label_Zero=") + c.label,
                                                          std::string("Panel_Scale=") + c.panel}));
  }
}

TEST_F(LabTextTest, LinesOfOtherLengthsAreNotShownButTheirLineEndsKeepTheProtocol) {
  // These lines have 15, 17 and 0 characters. With 29 s before each, the 30 s protocol timer would
  // be due by the second one if the first had not restarted it.
  for (const std::string line : {"ST,GS  12.3456g", "ST,GS    12.3456g", ""}) {
    AdvanceClock(29000);
    FeedLine(line);
    EXPECT_FALSE(TimerDue(Engine().ProtocolTimer)) << line;
    EXPECT_FALSE(TimerDue(Engine().PollTimer)) << line;
  }
  EXPECT_TRUE(frontEnd.Calls().empty());
}

TEST_F(LabTextTest, SilenceOf250MsShowsNoConnectionUntilTheNextLine) {
  FeedLine("ST,GS   12.3456g");
  frontEnd.Clear();
  PollAfter(249);
  EXPECT_TRUE(frontEnd.Calls().empty());
  SlaceDlg().TrayIconVisible = true;
  SlaceDlg().EDisplayOn = 1;
  // This completes the 250 ms; the further 200 ms must not repeat the message.
  PollAfter(1);
  PollAfter(200);
  EXPECT_EQ(frontEnd.Calls(), (std::vector<std::string>{"Panel_Scale=Нет связи", "Label_Zero="}))
      << "said once, never on the pop-up";

  frontEnd.Clear();
  FeedLine("ST,GS   12.3457g");
  PollAfter(100);
  EXPECT_EQ(frontEnd.Calls(),
            (std::vector<std::string>{"Label_Zero=ST,GS", "Panel_Scale=  12.3457g",
                                      "ShowPopupWeight=  12.3457g@0,0"}));
}

TEST_F(LabTextTest, StreamWithoutLineEndsWrapsTheBufferAndShowsNothing) {
  for (int i = 0; i < 2500; ++i) Feed({'7'});
  // The buffer holds 1024 bytes, so 2500 bytes wrap it twice and leave 452.
  EXPECT_EQ(Engine().RxPos, 2500 - 2 * RxBufferSize);
  EXPECT_TRUE(frontEnd.Calls().empty());
  // These 16 characters follow the 452 left over, so the line is far too long. Its line end still
  // empties the buffer, which lets the next line be shown.
  FeedLine("ST,GS   12.3456g");
  EXPECT_TRUE(Panel().empty()) << "the line started with the bytes before it";
  FeedLine("ST,GS   12.3456g");
  EXPECT_EQ(Panel(), std::vector<std::string>{"Panel_Scale=  12.3456g"});
}

TEST_F(LabTextTest, LinesLeaveTheWeightTheIndicatorsAndTheOutputAlone) {
  // A value set beforehand shows up any change a line might make to the threshold.
  Engine().Rules.MinWeight = 0.005f;
  for (int i = 0; i < 5; ++i) FeedLine("ST,GS   12.3456g");
  PollAfter();
  EXPECT_FALSE(DecoderWeight()) << "a line is no weight a status answer could hand over";
  EXPECT_EQ(Engine().Rules.MinWeight, 0.005f);
  EXPECT_TRUE(frontEnd.CallsStartingWith("ShowStatus").empty());
  EXPECT_TRUE(frontEnd.CallsStartingWith("ShowScaleButtons").empty());
  EXPECT_TRUE(output.Weighings.empty());
  EXPECT_TRUE(port.Written().empty());
}

}  // namespace
}  // namespace scale::testing
