// Stations run in-process: several simulated chips written at once, a station
// that writes board after board on one port, and Ctrl-C through all of them. Each chip
// is reached by the name of its port only, so what stands at the far end can change.

#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/crc32.h"
#include "app/cli/station_output.h"
#include "loopback_chip.h"
#include "platform/interrupt.h"
#include "platform/serial.h"
#include "platform/tick.h"
#include "pty_pair.h"
#include "sim/sim_chip.h"
#include "srecord.h"
#include "temp_dir.h"
#include "test_clock.h"
#include "text_lines.h"
#include "wait_for.h"

namespace tolvane::cli {
namespace {

using test::Contains;
using test::Lines;

using test::HostLine;
using test::Pattern;
using test::ReadHostLine;
using test::SRecords;
using test::WaitFor;

// What a whole run of boards may take on a loaded machine.
constexpr int kRunMs = 60000;

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

class StationTest : public ::testing::Test {
 protected:
  // Three runs of data, seven blocks in all, over blank flash.
  static constexpr int kBlocks = 7;
  static constexpr uint32_t kLastBlock = 0x20080;

  void SetUp() override {
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    platform::InstallInterruptHandler();
    platform::ClearInterrupts();
    image_.assign(0x40000, 0xFF);
    std::string firmware;
    const auto add = [&](int type, uint32_t address, const std::vector<uint8_t>& data) {
      firmware += SRecords(type, address, data, "\r\n");
      std::copy(data.begin(), data.end(), image_.begin() + address);
    };
    add(1, 0x0000, Pattern(0x200, 1));
    add(1, 0x1000, Pattern(16, 2));
    add(2, 0x20000, Pattern(0x100, 3));
    dir_.Write("fw.mot", firmware + "S9030000FC\r\n");
    bootData_ = Pattern(300, 4);
    dir_.Write("boot.mot", SRecords(3, 0xFFFFE800, bootData_, "\n") + "S705FFFFE80014\n");
  }
  void TearDown() override {
    chips_.clear();
    loopChips_.clear();
    platform::ClearInterrupts();
  }

  // A chip that answers at once, with `faults`; returns the name of its port.
  std::string AddChip(std::vector<sim::Fault> faults = {}, uint32_t boards = 0,
                      uint32_t blockMs = 0) {
    sim::SimOptions options;
    options.fast = true;
    options.eraseMs = 0;
    options.blockMs = blockMs;
    options.faults = std::move(faults);
    options.boards = boards;
    options.swapMs = 200;
    chips_.push_back(std::make_unique<sim::SimChip>(options));
    chips_.back()->Start();
    return chips_.back()->DevicePath();
  }

  // The same chip on an in-process loopback port, whose modem-status lines the
  // test drives; boards one after another.
  test::LoopbackChip& AddLoopbackChip(uint32_t boards, bool pins = false) {
    sim::SimOptions options;
    options.eraseMs = 0;
    options.blockMs = 0;
    options.boards = boards;
    options.swapMs = 100;
    loopChips_.push_back(std::make_unique<test::LoopbackChip>(options));
    if (pins) loopChips_.back()->WireResetPins();
    static std::atomic<int> stations{0};
    // A path, as the command line takes it.
    loopChips_.back()->Start("/loopback/station-" + std::to_string(++stations));
    return *loopChips_.back();
  }

  std::vector<std::string> WriteArgs(const std::vector<std::string>& ports) {
    std::vector<std::string> args = {"write", "--boot", dir_.Path("boot.mot"), "--firmware",
                                     dir_.Path("fw.mot")};
    for (const std::string& port : ports) args.insert(args.end(), {"--port", port});
    return args;
  }

  // tolvane-cli with `args` on a thread of its own; `during` runs meanwhile.
  CliRun Cli(std::vector<std::string> args, const std::function<void()>& during = {}) {
    args.insert(args.begin(), "tolvane-cli");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::ostringstream out;
    std::ostringstream err;
    Io io{out, err, Terminal{}, keyboard_, platform::OpenRegisteredOrDevice, makeClock_};
    CliRun run;
    std::thread cli([&] { run.status = Main(static_cast<int>(argv.size()), argv.data(), io); });
    if (during) during();
    cli.join();
    run.out = out.str();
    run.err = err.str();
    return run;
  }

  test::TempDir dir_{"cli-line"};
  std::vector<uint8_t> image_;
  std::vector<uint8_t> bootData_;
  std::vector<std::unique_ptr<sim::SimChip>> chips_;
  std::vector<std::unique_ptr<test::LoopbackChip>> loopChips_;
  Keyboard* keyboard_ = nullptr;
  ClockMaker makeClock_ = nullptr;  // none: the system's clock
};

// Every port's clock twenty times as fast: a silent chip's 10 s limit in half a second.
ClockMaker QuickClocks() {
  return [] {
    auto clock = std::make_unique<testing::TestClock>();
    clock->Run(20);
    return clock;
  };
}

// The table's row for `port`.
std::string Row(const std::string& err, const std::string& port) {
  for (const std::string& line : Lines(err)) {
    if (line.rfind(port + " ", 0) == 0) return line;
  }
  return {};
}

struct PortsCase {
  const char* name;
  int ports;
  int faulty;  // the port whose chip refuses a block, or -1
};

void PrintTo(const PortsCase& c, std::ostream* os) {
  *os << c.name;
}

class StationPortsTest : public StationTest, public ::testing::WithParamInterface<PortsCase> {};

TEST_P(StationPortsTest, WritesEveryChipAndTellsWhichFailed) {
  const PortsCase& c = GetParam();
  std::vector<std::string> ports;
  for (int i = 0; i < c.ports; ++i) {
    ports.push_back(AddChip(i == c.faulty
                                ? std::vector<sim::Fault>{{sim::FaultKind::WriteError, 0x1000}}
                                : std::vector<sim::Fault>{}));
  }
  const CliRun run = Cli(WriteArgs(ports));
  EXPECT_EQ(run.status, c.faulty < 0 ? 0 : 1) << run.err;
  for (int i = 0; i < c.ports; ++i) {
    SCOPED_TRACE(ports[i]);
    const std::string row = Row(run.err, ports[i]);
    if (i == c.faulty) {
      EXPECT_TRUE(Contains(row, "  failed ")) << run.err;
      EXPECT_TRUE(Contains(row, "Write ERROR !!!")) << row;
      EXPECT_EQ(chips_[i]->Flash()[0x1000], 0xFF) << "the refused block stays blank";
    } else {
      EXPECT_TRUE(Contains(row, "  complete        7")) << run.err;
      EXPECT_EQ(chips_[i]->Flash(), image_);
    }
    // Every line of the run names its port.
    EXPECT_TRUE(Contains(run.err, ports[i] + ": Now Adjusting BitRate ....\n")) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, StationPortsTest,
                         ::testing::Values(PortsCase{"TwoPorts", 2, -1},
                                           PortsCase{"TwoPortsOneFaulty", 2, 1},
                                           PortsCase{"FourPortsOneFaulty", 4, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

// Every port's bar counts down the blocks still to write. One block at the start and
// eight near the end, each taking 100 ms: once the first is written, eight are left.
TEST_F(StationTest, EveryPortsFirmwareProgressTellsTheTimeLeft) {
  std::vector<uint8_t> data(8 * 128, 0x5A);
  dir_.Write("spread.mot", SRecords(1, 0x0000, Pattern(128, 1), "\r\n") +
                               SRecords(2, 0x30000, data, "\r\n") + "S9030000FC\r\n");
  const std::vector<std::string> ports = {AddChip({}, 0, 100), AddChip({}, 0, 100)};
  auto args = WriteArgs(ports);
  args[4] = dir_.Path("spread.mot");
  const CliRun run = Cli(args);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string& port : ports) {
    SCOPED_TRACE(port);
    // The line the walk says as it passes the first tenth, right after the first block.
    std::string tenth;
    for (const std::string& line : Lines(run.err)) {
      if (line.starts_with(port + ": firmware  10% ")) tenth = line;
    }
    ASSERT_FALSE(tenth.empty()) << run.err;
    EXPECT_TRUE(Contains(tenth, "written 1,")) << tenth;
    // At least 8 x 100 ms still to go.
    EXPECT_FALSE(tenth.ends_with(" 0:00 left")) << tenth;
    EXPECT_FALSE(tenth.ends_with("--:-- left")) << tenth;
  }
}

// The clock maker reaches every port: two chips that never lock end with the 10 s
// limit at twenty times the pace, in half a second (a port on the system's clock
// would make this test wait the whole 10 s).
TEST_F(StationTest, TheClockMakerReachesEveryPort) {
  const std::vector<std::string> ports = {AddChip({{sim::FaultKind::NoLock, 0, 1}}),
                                          AddChip({{sim::FaultKind::NoLock, 0, 1}})};
  makeClock_ = QuickClocks();
  const CliRun run = Cli(WriteArgs(ports));
  EXPECT_EQ(run.status, 1) << run.err;
  for (const std::string& port : ports) {
    EXPECT_TRUE(Contains(Row(run.err, port), "Adjust BitRate ERROR!!")) << run.err;
  }
}

TEST_F(StationTest, JsonEventsCarryTheirPortAndOneResultEndsThem) {
  const std::vector<std::string> ports = {AddChip(),
                                          AddChip({{sim::FaultKind::WriteError, kLastBlock}})};
  auto args = WriteArgs(ports);
  args.push_back("--json");
  const CliRun run = Cli(args);
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GT(lines.size(), 2u);
  int blocks[2] = {0, 0};
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    const bool first = line.rfind(R"({"port":")" + ports[0] + "\",", 0) == 0;
    const bool second = line.rfind(R"({"port":")" + ports[1] + "\",", 0) == 0;
    ASSERT_TRUE(first || second) << line;
    if (Contains(line, R"("event":"block")")) ++blocks[first ? 0 : 1];
  }
  EXPECT_EQ(blocks[0], kBlocks);
  EXPECT_EQ(blocks[1], kBlocks);  // the last one answered, but not ok
  EXPECT_EQ(
      lines.back().rfind(R"({"result":"failed","message":"1 of 2 ports failed","ports":[)", 0), 0u)
      << lines.back();
  EXPECT_TRUE(Contains(lines.back(), R"("result":"complete","message":"Writing complete. )"));
  EXPECT_TRUE(Contains(lines.back(), R"("result":"failed","message":"Write ERROR !!!")"));
  EXPECT_EQ(run.err, ports[1] + ": Write ERROR !!!\n");
}

// The same run told on one port and on two: the same JSON events in the same order, a
// station's led by their port. Chips 16 ms a block earn the note after the write on
// both. Times are left out, and so is the station's closing line of its own.
TEST_F(StationTest, OnePortAndTwoTellTheSameEvents) {
  dir_.Write("long.mot", SRecords(1, 0x0000, Pattern(16 * 128, 5), "\n") + "S9030000FC\n");
  const auto events = [&](const std::vector<std::string>& ports) {
    auto args = WriteArgs(ports);
    args[4] = dir_.Path("long.mot");
    args.push_back("--json");
    const CliRun run = Cli(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<nlohmann::ordered_json> told;
    bool syncing = false;
    for (const std::string& line : Lines(run.out)) {
      auto event = nlohmann::ordered_json::parse(line);
      if (event.contains("ports")) continue;
      if (ports.size() > 1) {
        if (event.value("port", "") != ports[0]) continue;
        EXPECT_EQ(event.begin().key(), "port") << line;
        event.erase("port");
      }
      // 0x00 goes again, with its status text, when the chip is slow to lock.
      const int to = event.value("to", -1);
      if (to == 10 || (to == 12 && syncing)) continue;
      if (syncing && event.value("text", "") == "Now Adjusting BitRate ....") continue;
      syncing = syncing || to == 12;
      for (const char* key : {"ms", "seconds", "start", "end"}) event.erase(key);
      if (event.value("event", "") == "note") event["text"] = "";
      for (const char* key : {"text", "message"}) {
        if (Contains(event.value(key, ""), "Writing complete. ")) event[key] = "Writing complete.";
      }
      told.push_back(std::move(event));
    }
    return told;
  };
  const auto one = events({AddChip({}, 0, 16)});
  const auto two = events({AddChip({}, 0, 16), AddChip({}, 0, 16)});
  ASSERT_GT(one.size(), 10u);
  ASSERT_EQ(one.size(), two.size());
  for (std::size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i], two[i]) << i;
}

TEST_F(StationTest, CtrlCStopsEveryPortAndPutsEachLineBackToTheBootRate) {
  // Each chip leaves its last block unanswered, so every port is mid-write when Ctrl-C comes.
  std::vector<std::string> ports;
  for (int i = 0; i < 3; ++i) ports.push_back(AddChip({{sim::FaultKind::BlockHang, kLastBlock}}));
  auto args = WriteArgs(ports);
  args.push_back("--json");
  const CliRun run = Cli(args, [&] {
    ASSERT_TRUE(WaitFor(
        [&] {
          for (const auto& chip : chips_) {
            if (chip->Stats().packets < kBlocks - 1) return false;
          }
          return true;
        },
        kRunMs));
    raise(SIGINT);
  });
  EXPECT_EQ(run.status, 130) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind(R"({"result":"suspended","message":"stopped by Ctrl-C: 0 of 3)", 0),
            0u)
      << lines.back();
  for (const std::string& port : ports) {
    SCOPED_TRACE(port);
    EXPECT_TRUE(Contains(run.out,
                         R"({"port":")" + port +
                             R"(","result":"suspended","message":"!!! Writing was SUSPENDED !!! )"))
        << run.out;
    const HostLine line = ReadHostLine(port);
    EXPECT_EQ(line.speed, 19200u);
    EXPECT_TRUE(line.twoStopBits);
  }
}

TEST_F(StationTest, StationWritesBoardAfterBoardAndLogsEachOne) {
  const std::string port = AddChip({{sim::FaultKind::WriteError, 0x1000, 2}}, 3);
  const std::string log = dir_.Path("boards.log");
  dir_.Write("boards.log", "");  // appended to, never replaced
  std::ofstream(log) << "{\"earlier\":true}\n";
  auto args = WriteArgs({port});
  args.insert(args.end(), {"--repeat", "--next-board", "pause:0.2", "--log", log});
  const auto logLines = [&] {
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    return Lines(text.str());
  };
  const CliRun run = Cli(args, [&] {
    // The fourth wait has no board to end it: the station waits, without a time-out,
    // until it is stopped.
    ASSERT_TRUE(WaitFor([&] { return logLines().size() == 4; }, kRunMs));
    raise(SIGINT);
  });
  EXPECT_EQ(run.status, 130) << run.err;

  const std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "{\"earlier\":true}");
  std::vector<uint8_t> framed = {0x01, 0x2C};
  framed.insert(framed.end(), bootData_.begin(), bootData_.end());
  char crcs[96];
  std::snprintf(crcs, sizeof crcs, R"("firmware_crc32":"%08x","boot_crc32":"%08x","blocks":)",
                Crc32(image_.data(), image_.size()), Crc32(framed.data(), framed.size()));
  const char* results[] = {
      R"("board":1,"result":"complete","failure":"",)",
      R"("board":2,"result":"failed","failure":"Write ERROR !!!",)",
      R"("board":3,"result":"complete","failure":"",)",
  };
  for (int i = 0; i < 3; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i) + 1];
    EXPECT_EQ(line.rfind(R"({"time":")", 0), 0u) << line;
    EXPECT_TRUE(Contains(line, R"(","port":")" + port + "\",")) << line;
    EXPECT_TRUE(Contains(line, results[i])) << line;
    EXPECT_TRUE(Contains(line, crcs)) << line;
  }
  EXPECT_TRUE(Contains(lines[1], R"("blocks":7,)"));
  EXPECT_EQ(chips_[0]->Flash(), image_);  // the third board's
  // A line a board with the running count, and the count in the table.
  EXPECT_TRUE(Contains(run.err, port + ": board 2 failed: Write ERROR !!! (written 1, failed 1)\n"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, port + ": board 3 complete, 7 blocks in ")) << run.err;
  EXPECT_FALSE(Contains(run.err, "board 4")) << run.err;
  EXPECT_TRUE(Contains(Row(run.err, port), "        2       1  Write ERROR !!!")) << run.err;
}

}  // namespace
}  // namespace tolvane::cli

namespace tolvane::cli {
namespace {

// Enter as the test presses it.
class TestKeyboard final : public Keyboard {
 public:
  void Drop() override { ++drops; }
  bool Enter(uint32_t ms) override {
    ++looks;
    if (pressed.exchange(false)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(ms, 10)));
    return false;
  }
  std::atomic<int> drops{0};
  std::atomic<bool> pressed{false};
  std::atomic<int> looks{0};  // listened for a press
};

enum class Trigger { Enter, Pause, Cts, Dsr, Dcd };

struct TriggerCase {
  const char* name;
  Trigger trigger;
  const char* option;  // --next-board's value, or none
  uint32_t line;       // the modem-status input, or 0
};

void PrintTo(const TriggerCase& c, std::ostream* os) {
  *os << c.name;
}

// The system's clock, telling the test how far the program has read it: each reading
// is a turn of the program's queue, whose due work runs right after it.
class MarkedClock final : public WriteClock {
 public:
  struct Marks {
    std::atomic<uint32_t> last{0};
    std::atomic<uint64_t> reads{0};
  };
  explicit MarkedClock(std::shared_ptr<Marks> marks) : marks_(std::move(marks)) {}
  uint32_t Tick() override {
    const uint32_t now = clock_.Tick();
    marks_->last = now;
    ++marks_->reads;
    return now;
  }
  void Pause(uint32_t ms) override { clock_.Pause(ms); }
  std::string LocalTimeText() override { return clock_.LocalTimeText(); }

 private:
  SystemWriteClock clock_;
  std::shared_ptr<Marks> marks_;
};

class StationTriggerTest : public StationTest, public ::testing::WithParamInterface<TriggerCase> {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    makeClock_ = [marks = marks_] { return std::make_unique<MarkedClock>(marks); };
  }
  // Once the program's queue has run `ms` past now, and gone round once more so that
  // whatever fell due by then has run: what it would have sent meanwhile has gone out.
  void ServedFor(uint32_t ms) {
    const uint32_t from = platform::TickCount();
    ASSERT_TRUE(WaitFor(
        [&] {
          return static_cast<int32_t>(marks_->last.load() - from) >= static_cast<int32_t>(ms);
        },
        kRunMs));
    const uint64_t reads = marks_->reads;
    ASSERT_TRUE(WaitFor([&] { return marks_->reads > reads + 1; }, kRunMs));
  }
  std::size_t LogLines(const std::string& log) {
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    return Lines(text.str()).size();
  }

  std::shared_ptr<MarkedClock::Marks> marks_ = std::make_shared<MarkedClock::Marks>();
};

// The board just written still runs its boot program: not a byte reaches it until the
// trigger says the next board is in, however long that takes.
TEST_P(StationTriggerTest, SendsNothingBetweenBoardsUntilTheTrigger) {
  const TriggerCase& c = GetParam();
  test::LoopbackChip& chip = AddLoopbackChip(2);
  chip.SetModemStatus(c.line);  // the first board is in the fixture
  TestKeyboard keyboard;
  if (c.trigger == Trigger::Enter) keyboard_ = &keyboard;
  const std::string log = dir_.Path("boards.log");
  auto args = WriteArgs({chip.DevicePath()});
  args.insert(args.end(), {"--repeat", "--log", log});
  if (c.option != nullptr) args.insert(args.end(), {"--next-board", c.option});
  // The station has gone round its wait for longer than the settling pause and a resend
  // of 0x00 (the old wait had sent by then), each trigger's wait seen by its own looks:
  // the line's inputs every 20 ms, Enter every 10 ms, the pause on the run's clock.
  const auto quiet = [&] {
    if (c.trigger == Trigger::Pause) {
      ServedFor(1500);
    } else if (c.trigger == Trigger::Enter) {
      const int from = keyboard.looks;
      ASSERT_TRUE(WaitFor([&] { return keyboard.looks - from >= 150; }, kRunMs));
    } else {
      const uint64_t from = chip.ModemLooks();
      ASSERT_TRUE(WaitFor([&] { return chip.ModemLooks() - from >= 75; }, kRunMs));
    }
  };

  const CliRun run = Cli(args, [&] {
    ASSERT_TRUE(WaitFor([&] { return LogLines(log) == 1; }, kRunMs));
    const uint64_t sent = chip.BytesFromHost();
    if (c.trigger == Trigger::Enter) {
      ASSERT_TRUE(WaitFor([&] { return keyboard.drops > 0; }, kRunMs));
    }
    quiet();
    EXPECT_EQ(chip.BytesFromHost(), sent) << "a byte went to the board just written";
    if (c.line != 0) {
      chip.SetModemStatus(0);  // the board is taken out: still nothing to send to
      quiet();
      EXPECT_EQ(chip.BytesFromHost(), sent);
      chip.SetModemStatus(c.line);  // the next one is in
    }
    if (c.trigger == Trigger::Enter) keyboard.pressed = true;
    ASSERT_TRUE(WaitFor([&] { return LogLines(log) == 2; }, kRunMs));
    raise(SIGINT);
  });
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_TRUE(Contains(run.err, chip.DevicePath() + ": board 2 complete, 7 blocks in ")) << run.err;
  EXPECT_EQ(chip.Flash(), image_);
  EXPECT_EQ(Contains(run.err, "Put the next board in boot mode and press Enter"),
            c.trigger == Trigger::Enter)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, StationTriggerTest,
    ::testing::Values(TriggerCase{"Enter", Trigger::Enter, nullptr, 0},
                      TriggerCase{"Pause", Trigger::Pause, "pause:4", 0},
                      TriggerCase{"Cts", Trigger::Cts, "cts", platform::kModemCts},
                      TriggerCase{"Dsr", Trigger::Dsr, "dsr", platform::kModemDsr},
                      TriggerCase{"Dcd", Trigger::Dcd, "dcd", platform::kModemDcd}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvane::cli

namespace tolvane::cli {
namespace {

struct LogCase {
  const char* name;
  int ports;
  bool repeat;
};

void PrintTo(const LogCase& c, std::ostream* os) {
  *os << c.name;
}

class LogCrcTest : public StationTest, public ::testing::WithParamInterface<LogCase> {};

// Every way of writing logs the CRCs of what it sent, as inspect tells them.
TEST_P(LogCrcTest, LogsTheCrcsInspectGives) {
  const LogCase& c = GetParam();
  std::vector<std::string> ports;
  for (int i = 0; i < c.ports; ++i) ports.push_back(AddChip({}, c.repeat ? 1 : 0));
  const std::string log = dir_.Path("crc.log");
  auto args = WriteArgs(ports);
  args.insert(args.end(), {"--log", log});
  if (c.repeat) args.insert(args.end(), {"--repeat", "--next-board", "pause:60"});
  const auto lines = [&] {
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    return Lines(text.str());
  };
  const CliRun run = Cli(args, [&] {
    if (!c.repeat) return;
    ASSERT_TRUE(WaitFor([&] { return lines().size() == 1; }, kRunMs));
    raise(SIGINT);
  });
  EXPECT_EQ(run.status, c.repeat ? 130 : 0) << run.err;
  platform::ClearInterrupts();  // the station's Ctrl-C is over

  const CliRun inspect = Cli(
      {"inspect", "--json", "--boot", dir_.Path("boot.mot"), "--firmware", dir_.Path("fw.mot")});
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  const auto facts = nlohmann::json::parse(inspect.out);
  const std::vector<std::string> logged = lines();
  ASSERT_EQ(logged.size(), static_cast<std::size_t>(c.ports));
  for (const std::string& line : logged) {
    const auto board = nlohmann::json::parse(line);
    EXPECT_EQ(board["result"], "complete") << line;
    EXPECT_EQ(board["firmware_crc32"], facts["firmware"]["crc32"]) << line;
    EXPECT_EQ(board["boot_crc32"], facts["boot"]["crc32"]) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, LogCrcTest,
                         ::testing::Values(LogCase{"SinglePort", 1, false},
                                           LogCase{"TwoPorts", 2, false},
                                           LogCase{"Station", 1, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// A log that is no regular file (one that cannot be opened without waiting, or a
// device such as a mistyped serial port) is refused before any port opens.
TEST_F(StationTest, RefusesALogThatIsNoRegularFile) {
  const std::string port = AddChip();
  const std::string fifo = dir_.Path("log.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  test::PtyPair otherPort;
  test::FarReader otherLine(otherPort.Master());
  struct Row {
    std::string log;
    std::string why;
  };
  const std::vector<Row> rows = {
      {fifo, "it is a FIFO"},
      {otherPort.SlavePath(), "it is a device (a serial port or terminal), not a file"},
      {"/dev/null", "it is a device (a serial port or terminal), not a file"},
      {dir_.Path(""), "it is a directory"}};
  for (const Row& row : rows) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(row.log + (json ? " --json" : ""));
      // A port that does not exist would end with 3 had it been tried.
      auto args = WriteArgs({port, dir_.Path("no-such-tty")});
      args.insert(args.end(), {"--log", row.log});
      if (json) args.push_back("--json");
      const CliRun run = Cli(args);
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_TRUE(Contains(run.err, "cannot open the log " + row.log + ": " + row.why)) << run.err;
      if (json) {
        EXPECT_TRUE(Contains(run.out, R"("result":"failed")")) << run.out;
      }
    }
  }
  EXPECT_EQ(chips_[0]->Stats().session, 0u) << "nothing was sent";
  // Its line untouched: no settings, no record.
  EXPECT_EQ(otherLine.Count(), 0u);
  EXPECT_FALSE(otherPort.SlaveLine().raw);
}

// While it lives, no file grows past `bytes`: a write beyond fails as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uintmax_t bytes) : oldHandler_(signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*oldHandler_)(int);
};

// A full disk: the board is written, but its line cannot go into the log. The run
// ends failed, in the exit status, on the terminal and in the JSON result, which keeps
// the chip's own outcome beside it; the end says how many boards the log lacks.
TEST_F(StationTest, ALostLogLineFailsTheRunAndKeepsTheChipsOwn) {
  for (const int ports : {1, 2}) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::to_string(ports) + (json ? " json" : ""));
      std::vector<std::string> names;
      for (int i = 0; i < ports; ++i) names.push_back(AddChip());
      auto args = WriteArgs(names);
      const std::string log = dir_.Write("boards-" + std::to_string(ports) + (json ? "j" : ""), "");
      args.insert(args.end(), {"--log", log});
      if (json) args.push_back("--json");
      CliRun run;
      {
        const FileSizeLimit none(0);  // no file grows, the log included
        run = Cli(args);
      }
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_TRUE(Contains(run.err, "cannot write the log " + log + ": File too large")) << run.err;
      EXPECT_TRUE(Contains(run.err, "the log " + log + " is incomplete: " + std::to_string(ports) +
                                        (ports == 1 ? " board is" : " boards are") + " not in it"))
          << run.err;
      for (int i = 0; i < ports; ++i) EXPECT_EQ(chips_[chips_.size() - 1 - i]->Flash(), image_);
      if (!json) continue;
      const std::vector<std::string> lines = Lines(run.out);
      ASSERT_FALSE(lines.empty());
      int boards = 0;
      for (const std::string& line : lines) {
        const auto event = nlohmann::json::parse(line);
        if (!event.contains("result") || event.contains("ports")) continue;
        ++boards;
        EXPECT_EQ(event.value("result", ""), "failed") << line;
        EXPECT_TRUE(Contains(event.value("message", ""), "cannot write the log ")) << line;
        EXPECT_EQ(event.value("chip", ""), "complete") << line;
        EXPECT_TRUE(Contains(event.value("chip_message", ""), "Writing complete. ")) << line;
      }
      EXPECT_EQ(boards, ports);
      EXPECT_EQ(nlohmann::json::parse(lines.back()).value("result", ""), "failed");
    }
  }
}

// A short write is taken back: the file ends with its last whole line, and the next
// line starts a line of its own.
TEST(BoardLogTest, ALineIsWrittenWholeOrNotAtAll) {
  test::TempDir dir{"board-log"};
  const std::string path = dir.Path("boards.log");
  std::string problem;
  const auto log = BoardLog::Open(path, problem);
  ASSERT_TRUE(log) << problem;
  BoardResult board;
  board.board = 1;
  ASSERT_TRUE(log->Add("2024-05-01T09:41:07", "COM1", board));
  const auto size = std::filesystem::file_size(path);

  board.board = 2;
  std::string why;
  bool added = true;
  {
    const FileSizeLimit small(size + 40);  // room for part of the next line only
    added = log->Add("2024-05-01T09:41:08", "COM1", board, &why);
  }
  EXPECT_FALSE(added);
  EXPECT_TRUE(Contains(why, "File too large; board 2 of COM1 is not in it")) << why;
  EXPECT_EQ(std::filesystem::file_size(path), size);

  board.board = 3;
  ASSERT_TRUE(log->Add("2024-05-01T09:41:09", "COM1", board));
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(Contains(lines[1], R"("board":3,)")) << lines[1];
  EXPECT_EQ(log->IncompleteText(), "the log " + path + " is incomplete: 1 board is not in it");
}

// A writer cut off mid-line (another run killed, a disk that filled) leaves a torn last
// line: the next record starts a line of its own, so it still parses.
TEST(BoardLogTest, ARecordAfterATornLineStartsALineOfItsOwn) {
  test::TempDir dir{"board-log"};
  const std::string path = dir.Path("boards.log");
  const std::string torn = R"({"time":"2024-05-01T09:41:07","port":"COM1","boa)";
  dir.Write("boards.log", torn);
  std::string problem;
  const auto log = BoardLog::Open(path, problem);
  ASSERT_TRUE(log) << problem;
  BoardResult board;
  board.board = 2;
  ASSERT_TRUE(log->Add("2024-05-01T09:41:08", "COM1", board));
  board.board = 3;
  ASSERT_TRUE(log->Add("2024-05-01T09:41:09", "COM1", board));
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], torn);
  EXPECT_EQ(nlohmann::json::parse(lines[1])["board"], 2) << lines[1];
  EXPECT_EQ(nlohmann::json::parse(lines[2])["board"], 3) << lines[2];
}

}  // namespace
}  // namespace tolvane::cli

namespace tolvane::cli {
namespace {

// A board that answers but never locks holds the station no longer than a write's
// limit: it is a board, failed and logged, and the station goes on to the next.
TEST_F(StationTest, StationFailsABoardThatAnswersButNeverLocks) {
  const std::string port = AddChip({{sim::FaultKind::NoLock, 0, 1}}, 1);
  const std::string log = dir_.Path("boards.log");
  auto args = WriteArgs({port});
  args.insert(args.end(), {"--repeat", "--next-board", "pause:60", "--log", log});
  const auto logged = [&] {
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    return Lines(text.str());
  };
  // The 10 s limit at 20 times the pace: half a second.
  makeClock_ = QuickClocks();
  const CliRun run = Cli(args, [&] {
    EXPECT_TRUE(WaitFor([&] { return logged().size() == 1; }, kRunMs));
    raise(SIGINT);
  });
  EXPECT_EQ(run.status, 130) << run.err;
  const std::vector<std::string> lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      Contains(lines[0], R"("board":1,"result":"failed","failure":"Adjust BitRate ERROR!!")"))
      << lines[0];
  EXPECT_TRUE(
      Contains(run.err, port + ": board 1 failed: Adjust BitRate ERROR!! (written 0, failed 1)"))
      << run.err;
}

}  // namespace
}  // namespace tolvane::cli

namespace tolvane::cli {
namespace {

// Output nobody reads for a while, as a --json pipe not read or a terminal stopped
// with Ctrl-S: every write waits until the test lets it through.
class HeldOutput final : public std::streambuf {
 public:
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    xsputn(&one, 1);
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !held_; });
    text_.append(text, static_cast<std::size_t>(size));
    return size;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = true;
  std::string text_;
};

// Output held for the whole write while the chip answers in time: the write runs to its
// end (the host closes the port, which ends the chip's session) before a word of it
// has gone out, completes, and nothing it said is lost.
TEST_F(StationTest, OutputThatStallsDoesNotFailTheWrite) {
  for (const bool json : {true, false}) {
    SCOPED_TRACE(json ? "json" : "human");
    const std::string port = AddChip();
    auto args = WriteArgs({port});
    if (json) args.push_back("--json");
    args.insert(args.begin(), "tolvane-cli");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    HeldOutput held;
    std::ostream stalled(&held);
    std::ostringstream other;
    Io io = json ? Io{stalled, other, Terminal{}} : Io{other, stalled, Terminal{}};
    int status = -1;
    std::thread cli([&] { status = Main(static_cast<int>(argv.size()), argv.data(), io); });
    sim::SessionReport session;
    EXPECT_TRUE(chips_.back()->WaitSessionEnd(kRunMs, &session));
    EXPECT_EQ(session.stats.endReason, "host closed the port");
    EXPECT_GE(session.stats.packets, static_cast<uint32_t>(kBlocks));
    held.Release();
    cli.join();
    EXPECT_EQ(status, 0) << held.Text() << other.str();
    EXPECT_EQ(chips_.back()->Flash(), image_);
    if (json) {
      EXPECT_TRUE(Contains(held.Text(), R"({"result":"complete","message":"Writing complete. )"))
          << held.Text();
    } else {
      EXPECT_TRUE(Contains(held.Text(), "Writing complete. ")) << held.Text();
    }
  }
}

}  // namespace
}  // namespace tolvane::cli

namespace tolvane::cli {
namespace {

// A pseudo-terminal has no modem lines: a station told to watch one says so at once
// and sends nothing, rather than wait for ever.
TEST_F(StationTest, AStationOnAPortWithoutTheLineSaysSo) {
  const std::string port = AddChip();
  for (const std::string line : {"CTS", "DSR", "DCD"}) {
    std::string option = line;
    for (char& ch : option) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto args = WriteArgs({port});
    args.insert(args.end(), {"--repeat", "--next-board", option});
    const CliRun run = Cli(args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(
        Contains(run.err, port + ": " + port + " cannot tell its " + line + " line (--next-board)"))
        << run.err;
    // Refused before anyone is asked to wait for a board on it.
    EXPECT_FALSE(Contains(run.err, "Waiting for a board")) << run.err;
  }
  EXPECT_EQ(chips_[0]->Stats().session, 0u) << "nothing was sent";
}

}  // namespace
}  // namespace tolvane::cli

namespace tolvane::cli {
namespace {

// A board whose fixture has its reset and mode pins on RTS and DTR: the test never
// puts it in boot mode; only --before can.
struct FixtureCliCase {
  const char* name;
  const char* before;
  int status;
};

void PrintTo(const FixtureCliCase& c, std::ostream* os) {
  *os << c.name;
}

class FixtureCliTest : public StationTest, public ::testing::WithParamInterface<FixtureCliCase> {};

TEST_P(FixtureCliTest, BeforeAndAfterDriveTheBoardsPins) {
  const FixtureCliCase& c = GetParam();
  test::LoopbackChip& chip = AddLoopbackChip(0, /*pins=*/true);
  auto args = WriteArgs({chip.DevicePath()});
  args.insert(args.end(),
              {"--json", "--before", c.before, "--after", "dtr=0,rts=1,wait=100,rts=0"});
  // A silent chip's 10 s ending, twentyfold quick.
  makeClock_ = QuickClocks();
  const CliRun run = Cli(args);
  EXPECT_EQ(run.status, c.status) << run.err;
  std::vector<nlohmann::json> lines;
  for (const std::string& line : Lines(run.out)) {
    const auto event = nlohmann::json::parse(line);
    if (event.value("event", "") == "lines") lines.push_back(event);
  }
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0]["when"], "before");
  EXPECT_EQ(lines[0]["steps"][0]["step"], std::string(c.before).substr(0, 5));
  EXPECT_EQ(lines[1]["when"], "after");
  EXPECT_EQ(lines[1]["steps"].size(), 4u);
  EXPECT_TRUE(lines[1]["ok"].get<bool>());
  // After either, the board runs its own firmware.
  EXPECT_FALSE(chip.InBootMode());
  if (c.status == 0) {
    EXPECT_EQ(chip.Flash(), image_);
  } else {
    EXPECT_TRUE(Contains(run.err, "Adjust BitRate ERROR!!")) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, FixtureCliTest,
    ::testing::Values(FixtureCliCase{"BootMode", "dtr=1,rts=1,wait=100,rts=0,wait=50", 0},
                      FixtureCliCase{"ModeLowAtRelease", "dtr=0,rts=1,wait=100,rts=0,wait=50", 1}),
    [](const auto& p) { return std::string(p.param.name); });

// Ctrl-C in a --before wait of a minute ends it at once: nothing is sent, the result
// says stopped, and the exit status is 130.
TEST_F(StationTest, AStopEndsABeforeWaitAtOnce) {
  test::LoopbackChip& chip = AddLoopbackChip(0, /*pins=*/true);
  auto args = WriteArgs({chip.DevicePath()});
  // The board's reset is let go just before the wait: that says the wait has begun.
  args.insert(args.end(), {"--json", "--before", "dtr=1,rts=1,rts=0,wait=60000,rts=1"});
  const CliRun run = Cli(args, [&] {
    ASSERT_TRUE(WaitFor([&] { return chip.Resets() == 1; }, kRunMs));
    raise(SIGINT);
  });
  EXPECT_EQ(run.status, 130) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 2u) << run.out;
  const auto event = nlohmann::json::parse(lines[lines.size() - 2]);
  EXPECT_EQ(event["event"], "lines") << run.out;
  EXPECT_EQ(event["steps"].size(), 4u) << run.out;  // the last rts=1 never ran
  EXPECT_TRUE(event["stopped"].get<bool>());
  EXPECT_LT(event["ms"].get<int>(), 60000);
  EXPECT_EQ(
      lines.back().rfind(
          R"({"result":"suspended","message":"stopped by Ctrl-C before the write started")", 0),
      0u)
      << lines.back();
  EXPECT_EQ(chip.BytesFromHost(), 0u);
  EXPECT_EQ(chip.Resets(), 1);
}

TEST_F(StationTest, ABadStepIsAUsageErrorNamingIt) {
  auto args = WriteArgs({"/dev/null"});
  args.insert(args.end(), {"--after", "dtr=1,wait=1s"});
  const CliRun run = Cli(args);
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, "--after: \"wait=1s\": wait takes milliseconds, 0 to 60000"))
      << run.err;
}

}  // namespace
}  // namespace tolvane::cli

namespace tolvane::cli {
namespace {

// A station whose boards only enter boot mode through their pins: each board is put
// there by --before once the next-board pause is over, and let run by --after.
TEST_F(StationTest, StationPutsEachBoardInBootModeThroughItsPins) {
  test::LoopbackChip& chip = AddLoopbackChip(0, /*pins=*/true);
  const std::string log = dir_.Path("boards.log");
  auto args = WriteArgs({chip.DevicePath()});
  args.insert(args.end(),
              {"--repeat", "--next-board", "pause:0.2", "--log", log, "--before",
               "dtr=1,rts=1,wait=20,rts=0,wait=10", "--after", "dtr=0,rts=1,wait=20,rts=0"});
  const auto boards = [&] {
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    return Lines(text.str()).size();
  };
  const CliRun run = Cli(args, [&] {
    ASSERT_TRUE(WaitFor([&] { return boards() == 2; }, kRunMs));
    raise(SIGINT);
  });
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_TRUE(Contains(run.err, chip.DevicePath() + ": board 2 complete, 7 blocks in ")) << run.err;
  EXPECT_EQ(chip.Flash(), image_);
  EXPECT_GE(chip.Resets(), 4);  // in and out of boot mode, each board
}

}  // namespace
}  // namespace tolvane::cli

namespace tolvane::cli {
namespace {

// A chip whose answers come 16 ms late, as an adapter's latency timer holds them: on a
// USB serial device the write ends with the note that the adapter holds them; on any
// other port (a pseudo-terminal) the time is the chip's, and the note says so. (No case
// without a note: a loaded machine may be slow enough to earn one.)
struct HeldCase {
  const char* name;
  const char* device;  // the last part of the port's name
  const char* says;
  const char* saysNot;
};

void PrintTo(const HeldCase& c, std::ostream* os) {
  *os << c.name;
}

class HeldAnswersTest : public StationTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldAnswersTest, AreNotedOnceAndTheAdapterOnlyOnAUsbPort) {
  const HeldCase& c = GetParam();
  sim::SimOptions options;
  options.eraseMs = 0;
  options.blockMs = 16;
  test::LoopbackChip chip(options);
  static std::atomic<int> chips{0};
  // A path, as --port takes.
  chip.Start("/loopback/held-" + std::to_string(++chips) + "/" + c.device);
  dir_.Write("long.mot", SRecords(1, 0x0000, Pattern(16 * 128, 5), "\n") + "S9030000FC\n");
  const CliRun run = Cli({"write", "--boot", dir_.Path("boot.mot"), "--firmware",
                          dir_.Path("long.mot"), "--port", chip.DevicePath(), "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> notes;
  for (const std::string& line : Lines(run.out)) {
    const auto event = nlohmann::json::parse(line);
    if (event.value("event", "") == "note") notes.push_back(event.value("text", ""));
  }
  ASSERT_EQ(notes.size(), 1u) << run.out;
  EXPECT_TRUE(Contains(notes[0], c.says)) << notes[0];
  EXPECT_FALSE(Contains(notes[0], c.saysNot)) << notes[0];
}

INSTANTIATE_TEST_SUITE_P(
    Ports, HeldAnswersTest,
    ::testing::Values(HeldCase{"UsbSerialDevice", "ttyUSB3",
                               "the USB adapter holds the answers back; its driver refused low "
                               "latency, so lower its latency timer to 1 ms in "
                               "/sys/bus/usb-serial/devices/ttyUSB3/latency_timer",
                               "the chip took"},
                      HeldCase{"PseudoTerminal", "pts7", "ms a block to answer", "adapter"}),
    [](const ::testing::TestParamInfo<HeldCase>& param) { return param.param.name; });

}  // namespace
}  // namespace tolvane::cli
