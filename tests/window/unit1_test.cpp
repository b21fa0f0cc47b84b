// The window's handlers writing through the component to a far end the test
// plays on an in-process loopback port.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "loopback_far.h"
#include "unit1_test_util.h"

namespace tolvane {
namespace {

using test::FakeView;
using test::kWaitMs;

class Unit1Test : public test::Unit1Fixture {
 protected:
  void SetUp() override {
    far_.StartReading();
    Unit1Fixture::SetUp();
  }
  std::string Device() override { return far_.DevicePath(); }

  // Starts a run and answers as the chip does up to the waiting state `state`
  // (12, 16, 24, 26, 52 or 64: the answer to the first block).
  void DriveTo(int state) {
    form_.ButtonStartClick();
    ASSERT_TRUE(RunToState(12));
    if (state == 12) return;
    ASSERT_TRUE(far_.SendAll({0x00}));
    ASSERT_TRUE(RunToState(16));
    if (state == 16) return;
    ASSERT_TRUE(far_.SendAll({0xAA}));
    ASSERT_TRUE(RunToState(24));
    if (state == 24) return;
    clock_.Advance(100);  // nothing is echoed before it has crossed the wire
    ASSERT_TRUE(far_.SendAll(form_.EchoStream().Bytes()));
    ASSERT_TRUE(RunToState(26));
    if (state == 26) return;
    ASSERT_TRUE(far_.SendAll({0xAA}));
    ASSERT_TRUE(RunToState(52));
    if (state == 52) return;
    ASSERT_TRUE(far_.SendAll({0xCD}));
    ASSERT_TRUE(RunToState(64));
    // The chip answers once it holds the whole packet, which has had its wire time.
    ASSERT_TRUE(far_.WaitForEnd(FirstPacket(), kWaitMs));
    clock_.Advance(12);
  }
  // The packet of the first block of MotFile.
  std::vector<uint8_t> FirstPacket() {
    std::array<uint8_t, WriteSequence::kPacketSize> packet{};
    const std::vector<uint8_t>& image = form_.MotStream().Bytes();
    EXPECT_TRUE(WriteSequence::BuildPacket(0, image.data(), packet));
    return {packet.begin(), packet.end()};
  }

  test::LoopbackFar far_;
};

TEST_F(Unit1Test, CreationStartsInFastModeWithTheSecondCpuAndCom1) {
  EXPECT_TRUE(form_.FastMode());
  EXPECT_TRUE(view_.speedUp);
  EXPECT_FALSE(view_.memoVisible);
  EXPECT_EQ(view_.formHeight, 193);
  EXPECT_EQ(view_.progressTop, 120);
  EXPECT_EQ(view_.labelErrTop, 120);
  EXPECT_EQ(form_.CpuIndex(), 1);
  EXPECT_EQ(view_.comboIndex, 0);
  EXPECT_TRUE(view_.messages.empty());
}

TEST_F(Unit1Test, FastModeOffShowsTheMonitorInTheTallWindow) {
  SetFastMode(false);
  EXPECT_FALSE(form_.FastMode());
  EXPECT_TRUE(view_.memoVisible);
  EXPECT_EQ(view_.formHeight, 369);
  EXPECT_EQ(view_.progressTop, 296);
  EXPECT_EQ(view_.labelErrTop, 296);
}

TEST_F(Unit1Test, StartWithNoFilesShowsOnlyTheBootMessage) {
  form_.ButtonStartClick();
  queue_.ProcessMessages();
  EXPECT_EQ(view_.messages, std::vector<std::string>{"Not Found Boot File"});
  EXPECT_TRUE(view_.startEnabled);
  EXPECT_FALSE(view_.abortEnabled);
}

TEST_F(Unit1Test, LoadingBothFilesFillsTheNamesAndImages) {
  LoadBoth();
  EXPECT_EQ(view_.editBoot, (dir_.Path() / "boot.mot").string());
  EXPECT_EQ(view_.editMot, (dir_.Path() / "fw.mot").string());
  EXPECT_EQ(form_.BootStream().Bytes(), (std::vector<uint8_t>{0x00, 0x04, 1, 2, 3, 4}));
  EXPECT_EQ(form_.EchoStream().Bytes(), form_.BootStream().Bytes());
  ASSERT_EQ(form_.MotStream().Size(), 0x40000u);
  EXPECT_EQ(form_.MotStream().Bytes()[3], 0xA4);
  EXPECT_TRUE(view_.startEnabled);
  EXPECT_TRUE(view_.motEnabled);
  EXPECT_EQ(view_.cursor, crDefault);
}

TEST_F(Unit1Test, ChangingTheCpuEmptiesBothNamesAndImages) {
  LoadBoth();
  view_.radioIndex = 0;
  form_.RadioGroup1Click();
  EXPECT_EQ(form_.CpuIndex(), 0);
  EXPECT_EQ(view_.editBoot, "");
  EXPECT_EQ(view_.editMot, "");
  EXPECT_TRUE(form_.BootStream().Empty());
  EXPECT_TRUE(form_.MotStream().Empty());
  EXPECT_FALSE(form_.EchoStream().Empty());  // left as it was
  form_.ButtonStartClick();
  EXPECT_EQ(view_.messages, std::vector<std::string>{"Not Found Boot File"});
}

// The dialog hands back a name that is gone by the time the handler looks.
struct VanishedCase {
  const char* name;
  bool firmware;
  const char* message;
  const char* chosen;  // what the dialog hands back, below the test's folder
};

void PrintTo(const VanishedCase& c, std::ostream* os) {
  *os << c.name;
}

class VanishedFileTest : public Unit1Test, public ::testing::WithParamInterface<VanishedCase> {};

TEST_P(VanishedFileTest, ShowsTheMessageAndChangesNothing) {
  const VanishedCase& c = GetParam();
  LoadBoth();
  const std::vector<uint8_t> boot = form_.BootStream().Bytes();
  const std::vector<uint8_t> mot = form_.MotStream().Bytes();
  const std::string bootName = view_.editBoot, motName = view_.editMot;
  view_.choices = {(dir_.Path() / c.chosen).string()};
  if (c.firmware) {
    form_.ButtonMotClick();
  } else {
    form_.ButtonBootClick();
  }
  EXPECT_EQ(view_.messages, std::vector<std::string>{c.message});
  EXPECT_EQ(view_.editBoot, bootName);
  EXPECT_EQ(view_.editMot, motName);
  EXPECT_EQ(form_.BootStream().Bytes(), boot);
  EXPECT_EQ(form_.MotStream().Bytes(), mot);
  EXPECT_EQ(view_.cursor, crDefault);
  EXPECT_TRUE(view_.motEnabled);
  // Only the firmware button leaves Start disabled after a missing file.
  EXPECT_EQ(view_.startEnabled, !c.firmware);
}

INSTANTIATE_TEST_SUITE_P(
    Files, VanishedFileTest,
    ::testing::Values(VanishedCase{"Boot", false, "Not Found Boot File", "gone.mot"},
                      VanishedCase{"Firmware", true, "Not Found Firmware File", "gone.mot"},
                      // A folder is no file: nothing loaded is lost.
                      VanishedCase{"BootFolder", false, "Not Found Boot File", "."},
                      VanishedCase{"FirmwareFolder", true, "Not Found Firmware File", "."}),
    [](const auto& p) { return std::string(p.param.name); });

// An Intel HEX file holds no S-record: it must not pass for an all-blank firmware, which
// would let the chip erase its flash and be sent nothing.
TEST_F(Unit1Test, FirmwareWithoutSRecordsIsRefusedBeforeTheChipIsTouched) {
  LoadBoth();
  const std::string hex =
      WriteFile("fw.hex", ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n");
  view_.choices = {hex};
  form_.ButtonMotClick();
  EXPECT_EQ(view_.messages,
            std::vector<std::string>{"No S-record data in the Firmware File [" + hex + "]"});
  EXPECT_EQ(view_.editMot, hex);
  EXPECT_TRUE(form_.MotStream().Empty());
  EXPECT_TRUE(view_.startEnabled);

  view_.messages.clear();
  form_.ButtonStartClick();
  queue_.ProcessMessages();
  EXPECT_EQ(view_.messages, std::vector<std::string>{"Not Found Firmware File"});
  EXPECT_FALSE(form_.Sequence().Running());
  EXPECT_EQ(far_.Count(), 0u);
  EXPECT_EQ(form_.CommX1().TransCount(), 0);
}

// A file the loader refuses part-way leaves nothing to write: Start refuses as it does for
// no file at all, before the chip is touched, instead of writing the records before the fault.
struct RefusedFile {
  const char* name;
  bool boot;
  std::string text;
  std::string message;
};

void PrintTo(const RefusedFile& c, std::ostream* os) {
  *os << c.name;
}

class Unit1RefusedFileTest : public Unit1Test, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(Unit1RefusedFileTest, StartRefusesBeforeTheChipIsTouched) {
  const RefusedFile& c = GetParam();
  LoadBoth();
  view_.choices = {WriteFile("bad.mot", c.text)};
  if (c.boot) {
    form_.ButtonBootClick();
  } else {
    form_.ButtonMotClick();
  }
  EXPECT_EQ(view_.messages, std::vector<std::string>{c.message});
  EXPECT_TRUE((c.boot ? form_.BootStream() : form_.MotStream()).Empty());

  view_.messages.clear();
  form_.ButtonStartClick();
  queue_.ProcessMessages();
  EXPECT_EQ(view_.messages,
            std::vector<std::string>{c.boot ? "Not Found Boot File" : "Not Found Firmware File"});
  EXPECT_FALSE(form_.Sequence().Running());
  EXPECT_EQ(far_.Count(), 0u);
  EXPECT_EQ(form_.CommX1().TransCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Unit1RefusedFileTest,
    ::testing::Values(
        RefusedFile{"ChecksumAfterGoodRecords", false,
                    "S1070000A1A2A3A46E\r\nS1070010A1A2A3A46F\r\nS9030000FC\r\n",
                    "Illegal S Format (checksum) [A1A2A3A46F]"},
        RefusedFile{"CountOfALostRecord", false,
                    "S1070000A1A2A3A46E\r\nS5030002FA\r\nS9030000FC\r\n",
                    "Illegal S Format (count 2, records 1) [S5030002FA]"},
        RefusedFile{"BootPartlyOutsideTheWindow", true,
                    "S309FFFFE7FC010203040B\r\nS309FFFFE8000102030406\r\nS705FFFFE80014\r\n",
                    "4 bytes of the Boot File lie outside FFFFE800-FFFFFFFF (SH7144): is the CPU "
                    "right?"},
        RefusedFile{"TwoRecordsJoined", false,
                    "S1070000A1A2A3A46ES1070010A1A2A3A45E\r\nS9030000FC\r\n",
                    "Illegal S Format (text after the checksum) [A1A2A3A46ES1070010A1A2A3A45E]"},
        RefusedFile{"OverlapThatDiffers", false,
                    "S1070000A1A2A3A46E\r\nS1070002B1B2B3B42C\r\nS9030000FC\r\n",
                    "Illegal S Format (data at 00000002 differs: line 1 and line 2) "
                    "[B1B2B3B42C]"},
        RefusedFile{"DamagedRecordStart", false,
                    "S1070000A1A2A3A46E\r\nQ1070010A1A2A3A45E\r\nS9030000FC\r\n",
                    "Illegal S Format (not a record) [Q1070010A1A2A3A45E]"}),
    [](const auto& p) { return std::string(p.param.name); });

// A file that may be cut short is loaded only when the user says it is whole.
TEST_F(Unit1Test, FirmwareWithoutEndRecordIsAskedAbout) {
  LoadBoth();
  const std::string cut = WriteFile("cut.mot", "S1070000A1A2A3A46E\r\n");
  for (const bool yes : {false, true}) {
    view_.answer = yes;
    view_.questions.clear();
    view_.choices = {cut};
    form_.ButtonMotClick();
    EXPECT_TRUE(view_.messages.empty());
    EXPECT_EQ(view_.questions,
              std::vector<std::string>{
                  cut + " has no end record: it may be cut short. Write it anyway?"});
    EXPECT_EQ(form_.MotStream().Size(), yes ? 0x40000u : 0u);
  }
}

TEST_F(Unit1Test, CancelledDialogsChangeNothingAndReenableStart) {
  form_.ButtonBootClick();
  form_.ButtonMotClick();
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_EQ(view_.editBoot, "");
  EXPECT_TRUE(form_.BootStream().Empty());
  EXPECT_TRUE(view_.startEnabled);
  EXPECT_EQ(view_.cursor, crDefault);
}

TEST_F(Unit1Test, MonitorShowsSixteenEntriesALineThenStartsTheNext) {
  SetFastMode(false);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<uint8_t>(0xA0 + i));
  ASSERT_TRUE(far_.SendAll(bytes));
  const std::string expected =
      "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF \n"
      "B0 B1 B2 B3 ";
  EXPECT_TRUE(RunUntil([&] { return view_.memo.size() >= expected.size(); }));
  EXPECT_EQ(view_.memo, expected);
  EXPECT_EQ(form_.DumpCount(), 4);
  EXPECT_EQ(view_.scrolls, 20);
  EXPECT_EQ(view_.updates, 0);  // every batch was closed
}

// The chip's lock is a 0x00 received without a framing or parity error or a break:
// a floating or unpowered line reads as such 0x00s, and the run fails where the lock
// fails rather than later at the erase. An overrun lost bytes but spoilt none.
struct LockLineCase {
  const char* name;
  uint32_t errors;  // the far end's line errors with its 0x00
  bool locks;
};

void PrintTo(const LockLineCase& c, std::ostream* os) {
  *os << c.name;
}

class LockLineTest : public Unit1Test, public ::testing::WithParamInterface<LockLineCase> {};

TEST_P(LockLineTest, OnlyAZeroWithoutByteErrorsLocks) {
  const LockLineCase& c = GetParam();
  LoadBoth();
  SetFastMode(false);  // the monitor shows when the 0x00 has been handled
  form_.ButtonStartClick();
  ASSERT_TRUE(RunToState(12));
  if (c.errors != 0) far_.Port()->InjectLineErrors(c.errors, true);
  ASSERT_TRUE(far_.SendAll({0x00}));
  ASSERT_TRUE(RunUntil([&] { return view_.memo == "00 "; }));
  if (c.locks) {
    EXPECT_TRUE(RunToState(16));
    return;
  }
  const int state = form_.Sequence().WriteState();
  EXPECT_TRUE(state == 10 || state == 12) << state;
  clock_.Advance(10001);
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(view_.messages, std::vector<std::string>{"Adjust BitRate ERROR!!"});
  EXPECT_EQ(far_.Bytes(), std::vector<uint8_t>(far_.Count(), 0x00)) << "nothing but 0x00 sent";
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LockLineTest,
    ::testing::Values(LockLineCase{"Clean", 0, true},
                      LockLineCase{"FramingError", platform::kErrorFrame, false},
                      LockLineCase{"ParityError", platform::kErrorParity, false},
                      LockLineCase{"Break", platform::kErrorBreak, false},
                      LockLineCase{"Overrun", platform::kErrorOverrun, true}),
    [](const ::testing::TestParamInfo<LockLineCase>& p) { return std::string(p.param.name); });

// A run up to the boot program's echo: 0x00 locks the bit rate, 0xAA ends the
// erase, then the first two echo bytes come back.
struct EchoCase {
  const char* name;
  bool fastMode;
  const char* monitor;
};

void PrintTo(const EchoCase& c, std::ostream* os) {
  *os << c.name;
}

class MonitorDuringRunTest : public Unit1Test, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(MonitorDuringRunTest, ShowsAnswersButNeverTheEcho) {
  const EchoCase& c = GetParam();
  LoadBoth();
  SetFastMode(c.fastMode);
  form_.ButtonStartClick();
  ASSERT_TRUE(RunToState(12));
  ASSERT_TRUE(far_.SendAll({0x00}));
  ASSERT_TRUE(RunToState(16));
  ASSERT_TRUE(far_.SendAll({0xAA}));
  ASSERT_TRUE(RunToState(24));
  ASSERT_TRUE(far_.SendAll({0x00, 0x04}));
  // Every byte still reaches the sequence: the echo check moves on by two.
  EXPECT_TRUE(RunUntil([&] { return form_.EchoStream().Position() == 3; }));
  EXPECT_EQ(form_.Sequence().WriteState(), 24);
  EXPECT_EQ(view_.memo, c.monitor);
  form_.ButtonAbortClick();
  EXPECT_TRUE(RunToEnd());
  EXPECT_TRUE(view_.startEnabled);
}

INSTANTIATE_TEST_SUITE_P(Modes, MonitorDuringRunTest,
                         ::testing::Values(EchoCase{"Monitor", false, "00 AA "},
                                           EchoCase{"Fast", true, ""}),
                         [](const auto& p) { return std::string(p.param.name); });

struct LineErrorCase {
  int state;
  const char* caption;
};

void PrintTo(const LineErrorCase& c, std::ostream* os) {
  *os << "state " << c.state;
}

class LineErrorTest : public Unit1Test, public ::testing::WithParamInterface<LineErrorCase> {};

TEST_P(LineErrorTest, LabelShowsTheTimeAndEachErrorInOrder) {
  form_.CommX1Error(form_.CommX1(), GetParam().state);
  EXPECT_EQ(view_.labelErr, GetParam().caption);
}

INSTANTIATE_TEST_SUITE_P(States, LineErrorTest,
                         ::testing::Values(LineErrorCase{0x0A, "[09:41:07] Error!! Frame OverRun "},
                                           LineErrorCase{0x04, "[09:41:07] Error!! RxParity "},
                                           LineErrorCase{
                                               0x0E, "[09:41:07] Error!! Frame OverRun RxParity "},
                                           LineErrorCase{0x10, "[09:41:07] Error!! "}));

TEST_F(Unit1Test, ChoosingAPortClosesPausesAndReopens) {
  clock_.ClearPauses();
  view_.comboIndex = 2;
  form_.ComboBox1Change();
  EXPECT_EQ(clock_.Pauses(), std::vector<uint32_t>{300});
  EXPECT_EQ(form_.CommX1().PortNo(), 3);
  EXPECT_NE(form_.CommX1().Handle(), INVALID_HANDLE);
}

// How a run ends: the chip's answer in a waiting state, or Stop when there is none.
struct EndingCase {
  const char* name;
  int state;
  std::vector<uint8_t> answer;
  const char* text;  // the ending's status text or message box
};

void PrintTo(const EndingCase& c, std::ostream* os) {
  *os << c.name;
}

class RunEndingTest : public Unit1Test, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(RunEndingTest, FileButtonsAreDisabledForTheRunAndBackAtItsEnd) {
  const EndingCase& c = GetParam();
  LoadBoth();
  DriveTo(c.state);
  EXPECT_FALSE(view_.startEnabled);
  ExpectRunChoices(false);
  if (c.answer.empty()) {
    form_.ButtonAbortClick();
  } else {
    ASSERT_TRUE(far_.SendAll(c.answer));
  }
  ASSERT_TRUE(RunToEnd());
  EXPECT_FALSE(form_.Sequence().Running());
  const bool shown = view_.status.rfind(c.text, 0) == 0 ||
                     (!view_.messages.empty() && view_.messages.back() == c.text);
  EXPECT_TRUE(shown) << view_.status;
  EXPECT_TRUE(view_.startEnabled);
  EXPECT_FALSE(view_.abortEnabled);
  ExpectRunChoices(true);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RunEndingTest,
    ::testing::Values(EndingCase{"Complete", 64, {0xAA}, "Writing complete. "},
                      EndingCase{"EraseError", 16, {0xFF}, "Erase ERROR !!!"},
                      EndingCase{"WriteError", 64, {0xFF}, "Write ERROR !!!"},
                      EndingCase{"StopDuringEcho", 24, {}, "!!! Writing was SUSPENDED !!! "},
                      EndingCase{"StopDuringBlocks", 64, {}, "!!! Writing was SUSPENDED !!! "}),
    [](const auto& p) { return std::string(p.param.name); });

// A file button pressed while a run reads the images: during the echo check
// (the boot images) and during the block walk (the firmware).
class ClickDuringRunTest : public Unit1Test, public ::testing::WithParamInterface<int> {};

TEST_P(ClickDuringRunTest, ChangesNothing) {
  LoadBoth();
  DriveTo(GetParam());
  struct Snapshot {
    std::vector<uint8_t> bytes;
    std::size_t position;
    bool operator==(const Snapshot&) const = default;
  };
  auto snap = [](ByteStream& s) { return Snapshot{s.Bytes(), s.Position()}; };
  const Snapshot boot = snap(form_.BootStream()), echo = snap(form_.EchoStream()),
                 mot = snap(form_.MotStream());
  const std::string bootName = view_.editBoot, motName = view_.editMot;
  view_.choices = {BootFile(), MotFile()};  // the same files chosen again

  form_.ButtonBootClick();
  form_.ButtonMotClick();

  EXPECT_EQ(view_.choices.size(), 2u) << "a dialog was opened";
  EXPECT_TRUE(snap(form_.BootStream()) == boot);
  EXPECT_TRUE(snap(form_.EchoStream()) == echo);
  EXPECT_TRUE(snap(form_.MotStream()) == mot);
  EXPECT_EQ(view_.editBoot, bootName);
  EXPECT_EQ(view_.editMot, motName);
  EXPECT_EQ(view_.cursor, crDefault);
  EXPECT_FALSE(view_.startEnabled);
  ExpectRunChoices(false);
  EXPECT_EQ(form_.Sequence().WriteState(), GetParam());
  EXPECT_TRUE(view_.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(States, ClickDuringRunTest, ::testing::Values(24, 64), [](const auto& p) {
  return p.param == 24 ? std::string("EchoCheck") : std::string("BlockWalk");
});

constexpr const char* kQuitQuestion = "A write is under way. Stop it and quit?";

TEST_F(Unit1Test, ClosingWithoutARunClosesWithoutAsking) {
  EXPECT_TRUE(form_.FormCloseQuery());
  LoadBoth();
  DriveTo(12);
  form_.ButtonAbortClick();
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(form_.FormCloseQuery());
  EXPECT_TRUE(view_.questions.empty());
  EXPECT_EQ(view_.closes, 0);
}

TEST_F(Unit1Test, ClosingDuringAWriteAnsweredNoLeavesTheWriteGoing) {
  LoadBoth();
  DriveTo(64);
  view_.answer = false;
  EXPECT_FALSE(form_.FormCloseQuery());
  EXPECT_EQ(view_.questions, std::vector<std::string>{kQuitQuestion});
  EXPECT_FALSE(form_.Sequence().AbortRequest());
  ASSERT_TRUE(far_.SendAll({0xAA}));
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(view_.status, "Writing complete. 09:41:07 - 09:41:07");
  EXPECT_EQ(view_.closes, 0);
}

TEST_F(Unit1Test, ClosingDuringAWriteAnsweredYesSuspendsTheRunThenCloses) {
  LoadBoth();
  DriveTo(64);
  ASSERT_EQ(form_.CommX1().BitRate(), 115200);
  view_.answer = true;
  struct AtClose {
    bool running;
    std::string status;
    int bitRate;
    TCommStopBits stopBit;
    bool mayClose;
  } atClose{};
  view_.onClose = [&] {
    atClose = {form_.Sequence().Running(), view_.status, form_.CommX1().BitRate(),
               form_.CommX1().StopBit(), form_.FormCloseQuery()};
  };
  EXPECT_FALSE(form_.FormCloseQuery());  // not before the run has ended
  EXPECT_FALSE(form_.FormCloseQuery());  // a second close while stopping asks nothing
  EXPECT_EQ(view_.closes, 0);

  ASSERT_TRUE(RunUntil([&] { return view_.closes > 0; }));
  EXPECT_FALSE(atClose.running);
  EXPECT_EQ(atClose.status, "!!! Writing was SUSPENDED !!! 09:41:07 - 09:41:07");
  EXPECT_EQ(atClose.bitRate, 19200);
  EXPECT_EQ(atClose.stopBit, csb2);
  EXPECT_TRUE(atClose.mayClose);
  EXPECT_EQ(view_.questions, std::vector<std::string>{kQuitQuestion});
  queue_.ProcessMessages();
  EXPECT_EQ(view_.closes, 1);
}

TEST_F(Unit1Test, ARunThatEndsWhileTheQuestionIsOpenLetsTheWindowClose) {
  LoadBoth();
  DriveTo(64);
  view_.answer = true;
  // The box is modal: the run goes on under it and completes.
  view_.whileAsking = [&] {
    ASSERT_TRUE(far_.SendAll({0xAA}));
    ASSERT_TRUE(RunToEnd());
  };
  EXPECT_TRUE(form_.FormCloseQuery());
  EXPECT_EQ(view_.status, "Writing complete. 09:41:07 - 09:41:07");
  EXPECT_EQ(view_.cancels, 1) << "the question that a write is under way is closed";
  queue_.ProcessMessages();
  EXPECT_EQ(view_.closes, 0);  // closing is the front end's part now
}

// The box closed by the run's ending answers No, as a closed box does: the close
// still stands, there being no write left to stop.
TEST_F(Unit1Test, TheQuestionClosedByTheRunsEndingLetsTheWindowClose) {
  LoadBoth();
  DriveTo(64);
  view_.answer = false;
  view_.whileAsking = [&] {
    ASSERT_TRUE(far_.SendAll({0xFF}));
    ASSERT_TRUE(RunToEnd());
  };
  EXPECT_TRUE(form_.FormCloseQuery());
  EXPECT_EQ(view_.cancels, 1);
  ASSERT_FALSE(view_.messages.empty());
  EXPECT_EQ(view_.messages.back(), "Write ERROR !!!");
  // No question is open at the next ending.
  view_.whileAsking = nullptr;
  EXPECT_TRUE(form_.FormCloseQuery());
  EXPECT_EQ(view_.cancels, 1);
}

// Another port chosen under a run would close the run's port under it.
TEST_F(Unit1Test, ThePortSelectorHoldsStillDuringARun) {
  LoadBoth();
  DriveTo(64);
  EXPECT_FALSE(view_.comboEnabled);
  const int index = view_.comboIndex;
  view_.comboIndex = index + 1;
  form_.ComboBox1Change();
  EXPECT_EQ(view_.comboIndex, index);
  ASSERT_TRUE(far_.SendAll({0xAA}));
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(view_.status, "Writing complete. 09:41:07 - 09:41:07");
  EXPECT_TRUE(view_.comboEnabled);
}

}  // namespace
}  // namespace tolvane
