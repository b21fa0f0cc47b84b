// The window on a pseudo-terminal, for what only a real tty shows: the line
// settings of the port chosen and a device that hangs up.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_pair.h"
#include "unit1_test_util.h"

namespace tolvane {
namespace {

using test::FakeView;
using test::kWaitMs;
using testing::TestClock;

class Unit1Test : public test::Unit1Fixture {
 protected:
  std::string Device() override { return pty_.SlavePath(); }

  test::PtyPair pty_;
};

// COM1 and COM3 linked to two pseudo-terminals; the window starts on COM1.
TEST(Unit1PortTest, ChoosingAnotherPortOpensThatPortsDevice) {
  test::PtyPair com1, com3;
  test::ComPortLinks links;
  links.Link(1, com1.SlavePath());
  links.Link(3, com3.SlavePath());
  FakeView view;
  TestClock clock;
  platform::PlainMessageQueue queue{clock};
  TForm1 form(view, queue, clock);
  form.FormCreate();
  ASSERT_TRUE(view.messages.empty());
  EXPECT_EQ(com1.SlaveLine().outSpeed, 19200u);
  EXPECT_NE(com3.SlaveLine().outSpeed, 19200u);

  view.comboIndex = 2;
  form.ComboBox1Change();
  EXPECT_EQ(form.CommX1().PortNo(), 3);
  const test::PtyPair::Line line = com3.SlaveLine();
  EXPECT_EQ(line.outSpeed, 19200u);
  EXPECT_TRUE(line.twoStopBits);
  EXPECT_TRUE(line.raw);

  // Bytes reach the window from COM3's far end only: COM1 is closed.
  view.speedUp = false;
  form.CheckBoxSpeedUpClick();
  com1.Send("\x11");
  com3.Send("\x5A");
  EXPECT_TRUE(queue.RunUntil([&] { return !view.memo.empty(); }, kWaitMs));
  EXPECT_EQ(view.memo, "5A ");
  form.FormDestroy();
}

// The cable pulled during a run, then the port chosen again once it is back.
TEST_F(Unit1Test, LostPortEndsTheRunAndChoosingItAgainReopensIt) {
  test::ComPortLinks links;
  form_.CommX1().Close();
  form_.CommX1().SetDevicePath("");
  links.Link(3, pty_.SlavePath());
  view_.comboIndex = 2;
  form_.ComboBox1Change();
  ASSERT_NE(form_.CommX1().Handle(), INVALID_HANDLE);
  LoadBoth();
  form_.ButtonStartClick();
  ASSERT_TRUE(RunToState(12));

  pty_.CloseMaster();
  ASSERT_TRUE(RunToState(999));
  const std::string message = "Port lost: COM3 (" + pty_.SlavePath() + ")";
  EXPECT_EQ(view_.messages, std::vector<std::string>{message});
  EXPECT_EQ(view_.status, message);
  EXPECT_EQ(view_.beeps, 1);
  EXPECT_TRUE(view_.startEnabled);
  EXPECT_FALSE(view_.abortEnabled);

  test::PtyPair back;
  links.Link(3, back.SlavePath());
  form_.ComboBox1Change();
  EXPECT_FALSE(form_.CommX1().HungUp());
  view_.messages.clear();
  form_.ButtonStartClick();
  ASSERT_TRUE(RunToState(12));
  back.Send(std::string(1, '\0'));
  EXPECT_TRUE(RunToState(16));
  form_.ButtonAbortClick();
  EXPECT_TRUE(RunToState(999));
  EXPECT_TRUE(view_.messages.empty());
}

}  // namespace
}  // namespace tolvane
