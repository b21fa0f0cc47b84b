// Whole runs through the real port component on an in-process loopback port,
// with the simulated chip's model on the far side.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <thread>

#include "comm/CommX.h"
#include "comm/comm_internal.h"
#include "loopback_chip.h"
#include "platform/message_queue.h"
#include "sequence/control_sequence.h"
#include "sequence/write_sequence.h"
#include "test_clock.h"

namespace tolvane {
namespace {

class RecordingView final : public WriteView {
 public:
  void SetStatusText(const std::string& text) override { status = text; }
  void SetProgressPosition(int) override {}
  void SetProgressMax(int) override {}
  void SetStartEnabled(bool enabled) override { startEnabled = enabled; }
  void SetAbortEnabled(bool) override {}
  void ClearMonitor() override {}
  void AddBitRateMarker(int) override {}
  void ShowMessage(const std::string& text) override { boxes.push_back(text); }
  void Beep() override { ++beeps; }
  std::string status;
  std::vector<std::string> boxes;
  bool startEnabled = true;
  int beeps = 0;
};

std::vector<uint8_t> FramedBoot(std::size_t size) {
  std::vector<uint8_t> framed(size + 2);
  framed[0] = static_cast<uint8_t>(size >> 8);
  framed[1] = static_cast<uint8_t>(size);
  std::iota(framed.begin() + 2, framed.end(), uint8_t{0x10});
  return framed;
}

// A firmware with data scattered over the flash, mostly blank.
std::vector<uint8_t> ScatteredFirmware(unsigned seed) {
  std::vector<uint8_t> image(0x40000, 0xFF);
  std::mt19937 random(seed);
  for (int run = 0; run < 12; ++run) {
    const std::size_t start = random() % (0x40000 - 600);
    const std::size_t length = 1 + random() % 600;
    for (std::size_t i = 0; i < length; ++i) image[start + i] = static_cast<uint8_t>(random());
  }
  return image;
}

class EndToEndTest : public ::testing::Test {
 protected:
  static sim::SimOptions ChipOptions(std::vector<sim::Fault> faults = {}) {
    sim::SimOptions options;
    options.eraseMs = 5;
    options.blockMs = 0;
    options.faults = std::move(faults);
    return options;
  }
  void StartChip(std::vector<sim::Fault> faults = {}) {
    StartChipWith(ChipOptions(std::move(faults)));
  }
  void StartChipWith(const sim::SimOptions& options) {
    chip = std::make_unique<test::LoopbackChip>(options);
    chip->Start();
  }
  void OpenPort(const std::string& device) {
    comm = std::make_unique<TCommX>(queue, platform::OpenRegisteredOrDevice);
    comm->SetDevicePath(device);
    comm->SetBitRate(19200);
    comm->SetStopBit(csb2);
    comm->SetFlowCtrl(cfcNone);
    comm->SetBufLenTrans(6144);
    comm->SetBufLenReceive(6144);
    comm->OnReceive = [this](TCustomCommX& sender, int size) {
      std::vector<uint8_t> buffer(static_cast<std::size_t>(size));
      const int n = sender.Read(buffer.data(), size);
      for (int i = 0; i < n; ++i) sequence->HandleByte(buffer[static_cast<std::size_t>(i)]);
    };
    comm->OnHangUp = [this](TCustomCommX&) { sequence->PortLost(); };
    comm->Open();
    port = std::make_unique<CommXWritePort>(*comm);
    sequence = std::make_unique<WriteSequence>(view, *port, clock, queue, boot, echo, mot);
  }
  void Load(const std::vector<uint8_t>& framed, const std::vector<uint8_t>& firmware) {
    boot.Clear();
    echo.Clear();
    mot.Clear();
    boot.Write(framed.data(), framed.size());
    echo.Write(framed.data(), framed.size());
    mot.Write(firmware.data(), firmware.size());
  }
  // Exceptions that leave a step are kept, as the window would show them.
  void KeepExceptions() {
    queue.SetExceptionHandler([this](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        exceptions.push_back(e.what());
      }
    });
  }
  // Runs the queue until the run has ended.
  bool Run(uint32_t timeoutMs = 60000) {
    KeepExceptions();
    sequence->ButtonStartClick();
    return queue.RunUntil([this] { return !sequence->Running(); }, timeoutMs);
  }
  // For a run that must end without a time-out; before OpenPort.
  void SetUp() override { clock.Run(kQuick); }
  // For a run that must end without a time-out.
  void TickInRealTime() { clock.Run(); }
  // For a run that must time out in `state` and nowhere before.
  void TimeOutOnlyIn(int state) {
    clock.Run(kQuick, [this, state] { return sequence && sequence->WriteState() == state; });
  }
  void TearDown() override {
    sequence.reset();
    if (comm) comm->Close();
  }

  // A slow answer on a loaded machine must not end a run: runs that must not time out
  // tick in real time (the limits' whole seconds as margin), runs that must time out
  // pass time quickly only in the state they time out in. Others pass the engine's
  // limits twentyfold quick throughout.
  static constexpr uint32_t kQuick = 20;
  testing::TestClock clock{"12:00:00"};
  platform::PlainMessageQueue queue{clock};
  RecordingView view;
  ByteStream boot, echo, mot;
  std::unique_ptr<test::LoopbackChip> chip;
  std::unique_ptr<TCommX> comm;
  std::unique_ptr<CommXWritePort> port;
  std::unique_ptr<WriteSequence> sequence;
  std::vector<std::string> exceptions;
};

TEST_F(EndToEndTest, ScatteredFirmwareLandsInFlashByteForByte) {
  TickInRealTime();
  StartChip();
  OpenPort(chip->DevicePath());
  const auto firmware = ScatteredFirmware(7);
  Load(FramedBoot(1500), firmware);
  ASSERT_TRUE(Run());
  EXPECT_EQ(view.status, "Writing complete. 12:00:00 - 12:00:00");
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(chip->Flash(), firmware);
  EXPECT_GT(chip->Stats().blocksWritten, 0u);
}

TEST_F(EndToEndTest, AllBlankImageCompletesWithoutAPacket) {
  TickInRealTime();
  StartChip();
  OpenPort(chip->DevicePath());
  Load(FramedBoot(64), std::vector<uint8_t>(0x40000, 0xFF));
  ASSERT_TRUE(Run());
  EXPECT_EQ(view.status, "Writing complete. 12:00:00 - 12:00:00");
  EXPECT_EQ(chip->Stats().blocksWritten, 0u);
}

// A chip that erases when its boot mode does (after the download), one that erases
// between 0x55 and its answer, a slow-clock board whose boot mode locks at 9600, and
// boards whose boot programs take the firmware at other rates than 115200.
struct ChipCase {
  const char* name;
  sim::EraseAt eraseAt;
  uint32_t bootBaud;
  uint32_t programBaud = sim::kBootProgramBaud;
};

void PrintTo(const ChipCase& c, std::ostream* os) {
  *os << c.name;
}

class ChipKindTest : public EndToEndTest, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(ChipKindTest, WholeWriteLandsInFlash) {
  TickInRealTime();
  sim::SimOptions options = ChipOptions();
  options.eraseAt = GetParam().eraseAt;
  options.bootBaud = GetParam().bootBaud;
  options.programBaud = GetParam().programBaud;
  options.initialFlash.assign(0x40000, 0x00);  // only an erase makes the write verify
  StartChipWith(options);
  OpenPort(chip->DevicePath());
  if (GetParam().bootBaud != sim::kBootModeBaud) {
    sequence->SetBootBitRate(static_cast<int>(GetParam().bootBaud));
  }
  if (GetParam().programBaud != sim::kBootProgramBaud) {
    sequence->SetFirmwareBitRate(static_cast<int>(GetParam().programBaud));
  }
  const auto firmware = ScatteredFirmware(13);
  Load(FramedBoot(700), firmware);
  ASSERT_TRUE(Run());
  EXPECT_EQ(view.status, "Writing complete. 12:00:00 - 12:00:00");
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(chip->Flash(), firmware);
  const sim::SimStats stats = chip->Stats();
  EXPECT_TRUE(stats.erased);
  EXPECT_EQ(stats.garbled, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, ChipKindTest,
    ::testing::Values(ChipCase{"EraseAfterDownload", sim::EraseAt::Download, 19200},
                      ChipCase{"EraseAtSync", sim::EraseAt::Sync, 19200},
                      ChipCase{"SlowBoardAt9600", sim::EraseAt::Download, 9600},
                      ChipCase{"FirmwareAt57600", sim::EraseAt::Download, 19200, 57600},
                      ChipCase{"FirmwareAt460800", sim::EraseAt::Download, 19200, 460800}),
    [](const ::testing::TestParamInfo<ChipCase>& param) { return param.param.name; });

// A boot mode that cannot lock at the host's rate stays silent until the host gives up.
// A fixture with the chip's reset and mode pins on RTS and DTR: the test never puts
// the chip in boot mode itself; only the lines the host sets before the run can.
struct FixtureCase {
  const char* name;
  const char* before;  // empty: none
  bool completes;
};

void PrintTo(const FixtureCase& c, std::ostream* os) {
  *os << c.name;
}

class FixtureTest : public EndToEndTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(FixtureTest, OnlyTheRightLinesPutTheChipInBootMode) {
  const FixtureCase& c = GetParam();
  if (c.completes) {
    TickInRealTime();
  } else {
    TimeOutOnlyIn(12);  // the silent chip's ending, quickly
  }
  chip = std::make_unique<test::LoopbackChip>(ChipOptions());
  chip->WireResetPins();
  chip->Start();
  OpenPort(chip->DevicePath());
  CommXControlLines lines(*comm);
  std::string problem;
  if (*c.before != '\0') {
    const auto steps = ParseControlSequence(c.before, problem);
    ASSERT_TRUE(steps) << problem;
    ASSERT_TRUE(RunControlSequence(*steps, lines, clock).ok);
  }
  const auto firmware = ScatteredFirmware(5);
  Load(FramedBoot(200), firmware);
  ASSERT_TRUE(Run());
  if (!c.completes) {
    ASSERT_FALSE(view.boxes.empty());
    EXPECT_EQ(view.boxes.front(), "Adjust BitRate ERROR!!");
    EXPECT_EQ(chip->Stats().blocksWritten, 0u);
    return;
  }
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(chip->Flash(), firmware);
  // Afterwards a reset with the mode pins low starts the new firmware.
  const auto after = ParseControlSequence("dtr=0,rts=1,wait=100,rts=0", problem);
  ASSERT_TRUE(after) << problem;
  const int resets = chip->Resets();
  ASSERT_TRUE(RunControlSequence(*after, lines, clock).ok);
  EXPECT_FALSE(chip->InBootMode());
  EXPECT_EQ(chip->Resets(), resets + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, FixtureTest,
    ::testing::Values(
        FixtureCase{"ResetReleasedWithModeHigh", "dtr=1,rts=1,wait=100,rts=0,wait=50", true},
        FixtureCase{"BreakAndPulseThenRelease", "rts=0,dtr=1,break=20,rts=1,wait=10,rts=0", true},
        // Opening the port raises RTS: the chip stays in reset.
        FixtureCase{"NoSequence", "", false},
        FixtureCase{"HeldInReset", "dtr=1,rts=1,wait=100", false},
        FixtureCase{"ModeLowAtRelease", "dtr=0,rts=1,wait=100,rts=0,wait=50", false},
        FixtureCase{"ModeRaisedAfterRelease", "dtr=0,rts=1,wait=100,rts=0,dtr=1", false}),
    [](const auto& param) { return std::string(param.param.name); });

struct RateCase {
  const char* name;
  uint32_t chipBaud;
  int hostBaud;
};

void PrintTo(const RateCase& c, std::ostream* os) {
  *os << c.name;
}

class BootRateMismatchTest : public EndToEndTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(BootRateMismatchTest, NoLockAndTheLineGoesBackToTheHostsBootRate) {
  TimeOutOnlyIn(12);
  sim::SimOptions options = ChipOptions();
  options.bootBaud = GetParam().chipBaud;
  StartChipWith(options);
  OpenPort(chip->DevicePath());
  sequence->SetBootBitRate(GetParam().hostBaud);
  Load(FramedBoot(10), ScatteredFirmware(1));
  ASSERT_TRUE(Run());
  EXPECT_EQ(view.boxes, std::vector<std::string>{"Adjust BitRate ERROR!!"});
  // The chip hears the 0x00s at the wrong rate, however late its thread takes them.
  EXPECT_TRUE(queue.RunUntil([&] { return chip->Stats().garbled > 0; }, 10000));
  EXPECT_FALSE(chip->Stats().locked);
  EXPECT_EQ(comm->BitRate(), GetParam().hostBaud);
  EXPECT_EQ(comm->StopBit(), csb2);
}

INSTANTIATE_TEST_SUITE_P(Rates, BootRateMismatchTest,
                         ::testing::Values(RateCase{"SlowBoardHostAt19200", 9600, 19200},
                                           RateCase{"BoardAt19200HostAt9600", 19200, 9600}),
                         [](const ::testing::TestParamInfo<RateCase>& param) {
                           return param.param.name;
                         });

// A host at the wrong firmware rate: the boot program hears 0xAB garbled and never says
// it is ready, as a silent chip does not.
TEST_F(EndToEndTest, FirmwareRateMismatchFailsAsASilentBootProgram) {
  TimeOutOnlyIn(52);
  sim::SimOptions options = ChipOptions();
  options.programBaud = 57600;
  StartChipWith(options);
  OpenPort(chip->DevicePath());
  Load(FramedBoot(10), ScatteredFirmware(1));
  ASSERT_TRUE(Run());
  EXPECT_EQ(view.boxes, std::vector<std::string>{"Incomplete preparing the Firmware !!!"});
  EXPECT_TRUE(queue.RunUntil([&] { return chip->Stats().garbled > 0; }, 10000));
  EXPECT_EQ(chip->Stats().blocksWritten, 0u);
  EXPECT_EQ(comm->BitRate(), WriteSequence::kDefaultBootBitRate);
}

struct FaultCase {
  const char* fault;
  const char* message;
  sim::EraseAt eraseAt = sim::EraseAt::Download;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.fault << (c.eraseAt == sim::EraseAt::Sync ? ", erase at sync" : "") << ": " << c.message;
}

class FaultTest : public EndToEndTest, public ::testing::WithParamInterface<FaultCase> {};

// The waiting state whose limit ends a run with `message`; 0 for the chip's own error
// answers, which need no time to pass; -1 for a message not known here.
int TimeOutState(const std::string& message) {
  static const std::map<std::string, int> kStates = {
      {"Adjust BitRate ERROR!!", 12},
      {"Erase TIME OUT !!!", 16},
      {"Transmit the boot program TIME OUT !!!", 24},
      {"Incomplete transmitting the boot program !!!", 26},
      {"Incomplete preparing the Firmware !!!", 52},
      {"Write TIME OUT !!!", 64},
      {"Erase ERROR !!!", 0},
      {"Write ERROR !!!", 0}};
  const auto it = kStates.find(message);
  return it == kStates.end() ? -1 : it->second;
}

TEST_P(FaultTest, EachFaultEndsTheRunWithItsOwnMessage) {
  if (const int state = TimeOutState(GetParam().message); state > 0) {
    TimeOutOnlyIn(state);
  } else if (state == 0) {
    TickInRealTime();
  }
  sim::Fault fault;
  ASSERT_TRUE(sim::ParseFault(GetParam().fault, fault)) << GetParam().fault;
  sim::SimOptions options = ChipOptions({fault});
  options.eraseAt = GetParam().eraseAt;
  StartChipWith(options);
  OpenPort(chip->DevicePath());
  auto firmware = ScatteredFirmware(3);
  firmware[0] = 0x00;  // the block faults aim at address 0
  Load(FramedBoot(300), firmware);
  ASSERT_TRUE(Run());
  EXPECT_EQ(sequence->WriteState(), 999);
  EXPECT_TRUE(view.startEnabled);
  ASSERT_FALSE(view.boxes.empty());
  EXPECT_EQ(view.boxes.front(), GetParam().message);
  EXPECT_EQ(comm->BitRate(), 19200);
  EXPECT_EQ(comm->StopBit(), csb2);
}

INSTANTIATE_TEST_SUITE_P(
    Chip, FaultTest,
    ::testing::Values(FaultCase{"silent", "Adjust BitRate ERROR!!"},
                      FaultCase{"no-lock", "Adjust BitRate ERROR!!"},
                      FaultCase{"erase-error", "Erase ERROR !!!"},
                      FaultCase{"erase-error", "Erase ERROR !!!", sim::EraseAt::Sync},
                      // Nothing after the echo: the start answer is what never comes.
                      FaultCase{"erase-hang", "Incomplete transmitting the boot program !!!"},
                      FaultCase{"erase-hang", "Erase TIME OUT !!!", sim::EraseAt::Sync},
                      FaultCase{"echo-corrupt@100", "Transmit the boot program TIME OUT !!!"},
                      FaultCase{"no-start", "Incomplete transmitting the boot program !!!"},
                      FaultCase{"no-ready", "Incomplete preparing the Firmware !!!"},
                      FaultCase{"write-error@0", "Write ERROR !!!"},
                      FaultCase{"block-hang@0", "Write TIME OUT !!!"}),
    [](const ::testing::TestParamInfo<FaultCase>& param) {
      // "erase-error@0" reads EraseError.
      std::string name;
      bool wordStart = true;
      for (const char* c = param.param.fault; *c && *c != '@'; ++c) {
        if (*c != '-') name += wordStart ? static_cast<char>(std::toupper(*c)) : *c;
        wordStart = *c == '-';
      }
      if (param.param.eraseAt == sim::EraseAt::Sync) name += "AtSync";
      return name;
    });

// Addresses of the blocks a write sends.
std::vector<uint32_t> DataBlocks(const std::vector<uint8_t>& image) {
  std::vector<uint32_t> blocks;
  for (uint32_t a = 0; a < image.size(); a += WriteSequence::kBlockSize) {
    const auto begin = image.begin() + a;
    if (std::any_of(begin, begin + WriteSequence::kBlockSize,
                    [](uint8_t b) { return b != 0xFF; })) {
      blocks.push_back(a);
    }
  }
  return blocks;
}

std::string FaultAt(const char* kind, uint32_t arg) {
  return std::string(kind) + "@" + std::to_string(arg);
}

struct StrayCase {
  const char* name;
  const char* fault;  // dup-ack (by address) or early-ack (by packet)
  bool last;          // on the last block rather than the first
};

void PrintTo(const StrayCase& c, std::ostream* os) {
  *os << c.name;
}

class StrayAnswerTest : public EndToEndTest, public ::testing::WithParamInterface<StrayCase> {};

// An unpaced line cannot show a packet still on its way (its count drops at once, as
// a USB adapter's does): the packet's wire time tells an early answer, and a doubled
// one comes in one read with the real one, as a surplus answer.
TEST_P(StrayAnswerTest, DoesNotHideAWriteErrorOnTheLastBlock) {
  const StrayCase& c = GetParam();
  const auto firmware = ScatteredFirmware(3);
  const auto blocks = DataBlocks(firmware);
  ASSERT_GE(blocks.size(), 3u);
  const auto block = static_cast<uint32_t>(c.last ? blocks.size() - 1 : 0);
  const bool byAddress = std::string(c.fault) == "dup-ack";
  std::vector<sim::Fault> faults(2);
  ASSERT_TRUE(sim::ParseFault(FaultAt(c.fault, byAddress ? blocks[block] : block), faults[0]));
  ASSERT_TRUE(sim::ParseFault(FaultAt("write-error", blocks.back()), faults[1]));
  StartChip(faults);
  OpenPort(chip->DevicePath());
  Load(FramedBoot(300), firmware);
  ASSERT_TRUE(Run());
  ASSERT_FALSE(view.boxes.empty()) << view.status;
  EXPECT_EQ(view.boxes.front(), "Write ERROR !!!");
  EXPECT_EQ(sequence->WriteState(), 999);
  EXPECT_EQ(comm->BitRate(), 19200);
  EXPECT_EQ(sequence->EarlyAnswers() + sequence->SurplusAnswers(), 1);
  EXPECT_EQ(chip->Flash()[blocks.back()], 0xFF);
}

INSTANTIATE_TEST_SUITE_P(
    Chip, StrayAnswerTest,
    ::testing::Values(StrayCase{"DoubledAnswer", "dup-ack", false},
                      StrayCase{"EarlyAnswer", "early-ack", false},
                      StrayCase{"EarlyAnswerToTheLastPacket", "early-ack", true}),
    [](const ::testing::TestParamInfo<StrayCase>& param) { return param.param.name; });

TEST_F(EndToEndTest, DoubledAndEarlyAnswersLeaveAWriteWhole) {
  const auto firmware = ScatteredFirmware(9);
  const auto blocks = DataBlocks(firmware);
  ASSERT_GE(blocks.size(), 3u);
  std::vector<sim::Fault> faults(2);
  ASSERT_TRUE(sim::ParseFault(FaultAt("dup-ack", blocks[0]), faults[0]));
  ASSERT_TRUE(sim::ParseFault(FaultAt("early-ack", 2), faults[1]));
  StartChip(faults);
  OpenPort(chip->DevicePath());
  Load(FramedBoot(200), firmware);
  ASSERT_TRUE(Run());
  EXPECT_EQ(view.status, "Writing complete. 12:00:00 - 12:00:00");
  EXPECT_EQ(chip->Flash(), firmware);
  EXPECT_EQ(sequence->EarlyAnswers() + sequence->SurplusAnswers(), 2);
}

// A chip that takes 60 ms or more a block, with a boot program that also answers 0xAA
// as soon as a packet's address is in. The port's count of what is pending drops at
// once, as a USB adapter's does: only the packet's wire time tells the early answer,
// and a refusal that comes later must not be taken for written.
struct SlowChipCase {
  const char* name;
  uint32_t blockMs;
  uint32_t blocks;     // written from 0x1000 on, each answered early
  bool refuseFirst;    // the block at 0x1000 is refused
  const char* ending;  // the first message box; empty: complete
};

void PrintTo(const SlowChipCase& c, std::ostream* os) {
  *os << c.name;
}

class SlowChipTest : public EndToEndTest, public ::testing::WithParamInterface<SlowChipCase> {};

TEST_P(SlowChipTest, AnEarlyAnswerNeverHidesTheRealOne) {
  const SlowChipCase& c = GetParam();
  // Real time in each block's wait, so that the early answer is early by the clock;
  // quick after the walk, where the wait for a late answer can be long.
  TimeOutOnlyIn(60);
  sim::SimOptions options = ChipOptions();
  options.blockMs = c.blockMs;
  for (uint32_t k = 0; k < c.blocks; ++k) {
    ASSERT_TRUE(sim::ParseFault(FaultAt("early-ack", k), options.faults.emplace_back()));
  }
  if (c.refuseFirst) {
    ASSERT_TRUE(sim::ParseFault("write-error@0x1000", options.faults.emplace_back()));
  }
  StartChipWith(options);
  OpenPort(chip->DevicePath());
  std::vector<uint8_t> firmware(0x40000, 0xFF);
  std::iota(firmware.begin() + 0x1000, firmware.begin() + 0x1000 + c.blocks * 128, uint8_t{1});
  Load(FramedBoot(40), firmware);
  ASSERT_TRUE(Run());
  if (*c.ending == '\0') {
    EXPECT_EQ(view.status, "Writing complete. 12:00:00 - 12:00:00");
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(chip->Flash(), firmware);
  } else {
    ASSERT_FALSE(view.boxes.empty()) << view.status;
    EXPECT_EQ(view.boxes.front(), c.ending);
    EXPECT_EQ(comm->BitRate(), 19200);
  }
  // Told as early, or, on a machine too busy to hear it within the packet's wire time,
  // taken for the answer with the real one then a surplus one.
  EXPECT_GE(sequence->EarlyAnswers() + sequence->SurplusAnswers(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Chip, SlowChipTest,
    ::testing::Values(SlowChipCase{"OneBlockRefusedAfter60ms", 60, 1, true, "Write ERROR !!!"},
                      SlowChipCase{"OneBlockRefusedAfter150ms", 150, 1, true, "Write ERROR !!!"},
                      SlowChipCase{"EightBlocksEachAnsweredEarly", 60, 8, false, ""}),
    [](const ::testing::TestParamInfo<SlowChipCase>& param) { return param.param.name; });

// The same boot program through a USB adapter that holds the chip's bytes back, so that
// its early answer may reach the host after the packet's wire time and be taken for the
// real one: a refusal that comes within the wait after the walk still ends the write.
struct HeldChipCase {
  const char* name;
  test::HeldLine line;
  uint32_t blockMs;
  uint32_t blocks;  // written from 0x1000 on, each answered early; the last one refused
};

void PrintTo(const HeldChipCase& c, std::ostream* os) {
  *os << c.name;
}

class HeldChipTest : public EndToEndTest, public ::testing::WithParamInterface<HeldChipCase> {};

TEST_P(HeldChipTest, ARefusalThroughTheAdapterIsNeverComplete) {
  const HeldChipCase& c = GetParam();
  TickInRealTime();
  sim::SimOptions options = ChipOptions();
  options.blockMs = c.blockMs;
  for (uint32_t k = 0; k < c.blocks; ++k) {
    ASSERT_TRUE(sim::ParseFault(FaultAt("early-ack", k), options.faults.emplace_back()));
  }
  const uint32_t last = 0x1000 + (c.blocks - 1) * 128;
  ASSERT_TRUE(sim::ParseFault(FaultAt("write-error", last), options.faults.emplace_back()));
  chip = std::make_unique<test::LoopbackChip>(options);
  chip->SetHeldLine(c.line);
  chip->Start();
  OpenPort(chip->DevicePath());
  std::vector<uint8_t> firmware(0x40000, 0xFF);
  std::iota(firmware.begin() + 0x1000, firmware.begin() + 0x1000 + c.blocks * 128, uint8_t{1});
  Load(FramedBoot(40), firmware);
  ASSERT_TRUE(Run());
  ASSERT_FALSE(view.boxes.empty()) << view.status;
  EXPECT_EQ(view.boxes.front(), "Write ERROR !!!");
  EXPECT_EQ(comm->BitRate(), 19200);
}

INSTANTIATE_TEST_SUITE_P(
    Adapter, HeldChipTest,
    ::testing::Values(
        HeldChipCase{"TimerOneBlockAfter700ms", test::HeldLine::LatencyTimer(), 700, 1},
        HeldChipCase{"FixedHoldOneBlockAfter450ms",
                     test::HeldLine::FixedHold(std::chrono::milliseconds(12)), 450, 1},
        HeldChipCase{"TimerEightBlocksAfter100msEach", test::HeldLine::LatencyTimer(), 100, 8}),
    [](const ::testing::TestParamInfo<HeldChipCase>& param) { return param.param.name; });

TEST_F(EndToEndTest, NoiseBetweenAnswersDoesNotDisturbAWrite) {
  sim::Fault noise;
  ASSERT_TRUE(sim::ParseFault("noise", noise));
  TickInRealTime();
  StartChip({noise});
  OpenPort(chip->DevicePath());
  const auto firmware = ScatteredFirmware(11);
  Load(FramedBoot(200), firmware);
  ASSERT_TRUE(Run());
  EXPECT_EQ(view.status, "Writing complete. 12:00:00 - 12:00:00");
  EXPECT_EQ(chip->Flash(), firmware);
}

// The two ways a device goes while blocks are being written: the chip's unplug
// fault, and the far end vanishing on its own (the chip stopped, its device gone).
enum class Vanish { UnplugFault, ChipStopped };

void PrintTo(Vanish v, std::ostream* os) {
  *os << (v == Vanish::UnplugFault ? "UnplugFault" : "ChipStopped");
}

class PulledCableTest : public EndToEndTest, public ::testing::WithParamInterface<Vanish> {};

TEST_P(PulledCableTest, EndsTheRunWithThePortsNameAndThePortOpensAgain) {
  TickInRealTime();  // the port's loss ends the run, never a time-out
  std::vector<sim::Fault> faults;
  if (GetParam() == Vanish::UnplugFault) {
    sim::Fault unplug;
    ASSERT_TRUE(sim::ParseFault("unplug@3", unplug));
    faults.push_back(unplug);
  }
  StartChip(faults);
  const std::string device = chip->DevicePath();
  OpenPort(device);
  std::vector<uint8_t> full(0x40000);
  std::iota(full.begin(), full.end(), uint8_t{0});
  Load(FramedBoot(100), full);

  if (GetParam() == Vanish::ChipStopped) {
    KeepExceptions();
    sequence->ButtonStartClick();
    ASSERT_TRUE(queue.RunUntil([&] { return chip->Stats().packets >= 3; }, 60000));
    chip->Stop();
    ASSERT_TRUE(queue.RunUntil([&] { return !sequence->Running(); }, 60000));
  } else {
    ASSERT_TRUE(Run());
  }
  EXPECT_EQ(sequence->WriteState(), 999);
  EXPECT_TRUE(view.startEnabled);
  // Its own message, not a time-out, and no second error from the line reset.
  EXPECT_EQ(view.boxes, std::vector<std::string>{"Port lost: " + device});
  EXPECT_EQ(view.status, "Port lost: " + device);
  EXPECT_EQ(exceptions, std::vector<std::string>{});
  EXPECT_TRUE(comm->HungUp());

  // With the run over and the device gone, the process rests: no step is left to run,
  // and the port's wait no longer looks at the dead device.
  const uint64_t rounds = CommXTestAccess::Port(*comm)->WaitRounds();
  queue.RunUntil([] { return false; }, 300);
  EXPECT_EQ(sequence->StepsInFlight(), 0);
  EXPECT_LT(CommXTestAccess::Port(*comm)->WaitRounds() - rounds, 5u)
      << "busy after the cable was pulled";

  comm->Close();
  StartChip();
  comm->SetDevicePath(chip->DevicePath());
  comm->Open();
  EXPECT_NE(comm->Handle(), INVALID_HANDLE);
  EXPECT_FALSE(comm->HungUp());
  view.boxes.clear();
  const auto firmware = ScatteredFirmware(5);
  Load(FramedBoot(100), firmware);
  ASSERT_TRUE(Run());
  EXPECT_EQ(view.status, "Writing complete. 12:00:00 - 12:00:00");
  EXPECT_EQ(chip->Flash(), firmware);
}

INSTANTIATE_TEST_SUITE_P(Ways, PulledCableTest,
                         ::testing::Values(Vanish::UnplugFault, Vanish::ChipStopped),
                         [](const auto& param) {
                           return param.param == Vanish::UnplugFault ? "UnplugFault"
                                                                     : "ChipStopped";
                         });

}  // namespace
}  // namespace tolvane
