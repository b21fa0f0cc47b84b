// A whole write driven through the window by clicks, against the simulated chip
// on an in-process loopback port.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <regex>

#include "app_test_util.h"
#include "loopback_chip.h"
#include "sim/sim_chip.h"

namespace tolvane::testing {
namespace {

struct RunCase {
  const char* name;
  bool fastMode;
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(WindowRunTest, WritesTheFirmwareAndReportsCompletion) {
  sim::SimOptions options;
  options.eraseMs = 20;
  options.blockMs = 0;
  test::LoopbackChip chip(options);
  chip.Start();

  TempDir dir("window-run");
  const Firmware firmware = SampleFirmware();
  TestClock clock;
  clock.Run();  // a slow answer on a loaded machine has the limits' whole seconds
  TestWindow w(chip.DevicePath(), clock, Reach::ByName);
  ASSERT_TRUE(w.messages.empty());
  qt::QtForm1View& v = w.View();
  if (!GetParam().fastMode) v.CheckBoxSpeedUp()->click();

  w.choices = {dir.Write("boot.mot", SampleBoot()), dir.Write("fw.mot", firmware.text)};
  v.ButtonBoot()->click();
  v.ButtonMot()->click();
  EXPECT_EQ(v.EditMot()->text().toStdString(), (dir.Path() / "fw.mot").string());
  ASSERT_TRUE(w.messages.empty());

  v.ButtonStart()->click();
  EXPECT_FALSE(v.ButtonStart()->isEnabled());
  EXPECT_TRUE(v.ButtonAbort()->isEnabled());
  // The images stay as they are under the run: choosing a file again is not offered.
  EXPECT_FALSE(v.ButtonBoot()->isEnabled());
  EXPECT_FALSE(v.ButtonMot()->isEnabled());
  EXPECT_FALSE(v.ComboBox1()->isEnabled());  // another port would close this one
  w.choices = {dir.Write("boot2.mot", SampleBoot()), dir.Write("fw2.mot", firmware.text)};
  v.ButtonBoot()->click();
  v.ButtonMot()->click();
  EXPECT_EQ(w.choices.size(), 2u);

  const std::regex complete(R"(Writing complete\. \d\d:\d\d:\d\d - \d\d:\d\d:\d\d)");
  EXPECT_TRUE(WaitFor([&] { return std::regex_match(v.StatusBar1Text(), complete); }, 30000))
      << v.StatusBar1Text();
  EXPECT_TRUE(w.messages.empty());
  EXPECT_TRUE(v.ButtonStart()->isEnabled());
  EXPECT_FALSE(v.ButtonAbort()->isEnabled());
  EXPECT_TRUE(v.ButtonBoot()->isEnabled());
  EXPECT_TRUE(v.ButtonMot()->isEnabled());
  EXPECT_TRUE(v.ComboBox1()->isEnabled());
  EXPECT_EQ(chip.Flash(), firmware.image);
  EXPECT_TRUE(chip.Stats().complete) << chip.Summary();

  const std::string monitor = v.Memo1()->toPlainText().toStdString();
  if (GetParam().fastMode) {
    // Only the speed-change marker; no received byte.
    EXPECT_EQ(monitor, "---115200---\n");
  } else {
    // The chip's answers before and after the speed change; the echo is not shown.
    EXPECT_EQ(monitor.rfind("00 ", 0), 0u) << monitor;
    EXPECT_NE(monitor.find("AA \n---115200---\nCD AA "), std::string::npos) << monitor;
    EXPECT_LT(monitor.size(), 200u) << monitor;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowRunTest,
                         ::testing::Values(RunCase{"Fast", true}, RunCase{"Monitor", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Closing the window while the first block waits for an answer that never comes.
TEST(WindowCloseTest, ClosingDuringAWriteAsksAndOnYesStopsTheRunThenCloses) {
  sim::SimOptions options;
  options.eraseMs = 20;
  sim::Fault hang;
  ASSERT_TRUE(sim::ParseFault("block-hang@0", hang));
  options.faults = {hang};
  test::LoopbackChip chip(options);
  chip.Start();

  TempDir dir("window-close");
  TestClock clock;
  clock.Run();  // a slow answer on a loaded machine has the limits' whole seconds
  TestWindow w(chip.DevicePath(), clock, Reach::ByName);
  ASSERT_TRUE(w.messages.empty());
  qt::QtForm1View& v = w.View();
  w.choices = {dir.Write("boot.mot", SampleBoot()), dir.Write("fw.mot", SampleFirmware().text)};
  v.ButtonBoot()->click();
  v.ButtonMot()->click();
  v.ButtonStart()->click();
  TCommX& port = w.Form().CommX1();
  ASSERT_TRUE(WaitFor([&] { return w.Form().Sequence().WriteState() == 64; }, 30000))
      << v.StatusBar1Text();
  ASSERT_EQ(port.BitRate(), 115200);

  const std::string question = "A write is under way. Stop it and quit?";
  w.answer = false;
  EXPECT_FALSE(v.close());
  EXPECT_TRUE(v.isVisible());
  EXPECT_EQ(w.questions, std::vector<std::string>{question});
  EXPECT_TRUE(w.Form().Sequence().Running());
  EXPECT_FALSE(w.Form().Sequence().AbortRequest());

  w.answer = true;
  EXPECT_FALSE(v.close());  // the run ends first
  EXPECT_FALSE(v.close());  // asked once
  EXPECT_EQ(w.questions, (std::vector<std::string>{question, question}));
  EXPECT_TRUE(WaitFor([&] { return !v.isVisible(); }, 30000)) << v.StatusBar1Text();
  EXPECT_FALSE(w.Form().Sequence().Running());
  EXPECT_EQ(v.StatusBar1Text(), "!!! Writing was SUSPENDED !!! 09:41:07 - 09:41:07");
  EXPECT_EQ(port.BitRate(), 19200);
  EXPECT_EQ(port.StopBit(), csb2);
  EXPECT_TRUE(w.messages.empty());
}

TEST(WindowStopTest, StopClickEndsARestingWaitAtOnce) {
  sim::SimOptions options;
  ASSERT_TRUE(sim::ParseFault("silent", options.faults.emplace_back()));
  test::LoopbackChip chip(options);
  chip.Start();

  TempDir dir("window-stop");
  // The clock stands still: a wait looks again only when something arrives.
  TestClock clock;
  TestWindow w(chip.DevicePath(), clock, Reach::ByName);
  qt::QtForm1View& v = w.View();
  w.choices = {dir.Write("boot.mot", SampleBoot()), dir.Write("fw.mot", SampleFirmware().text)};
  v.ButtonBoot()->click();
  v.ButtonMot()->click();
  v.ButtonStart()->click();
  ASSERT_TRUE(WaitFor([&] { return v.StatusBar1Text() == "Now Adjusting BitRate ...."; }, 30000));

  v.ButtonAbort()->click();
  EXPECT_TRUE(WaitFor(
      [&] { return v.StatusBar1Text().rfind("!!! Writing was SUSPENDED !!! ", 0) == 0; }, 30000))
      << v.StatusBar1Text();
  EXPECT_TRUE(v.ButtonStart()->isEnabled());
  EXPECT_TRUE(w.messages.empty());
}

}  // namespace
}  // namespace tolvane::testing
