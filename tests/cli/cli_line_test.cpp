// A production line run in-process: several simulated chips written at once, a station
// that writes board after board on one port, and Ctrl-C through all of them. Each chip
// is reached by the name of its port only, so what stands at the far end can change.

#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/crc32.h"
#include "platform/interrupt.h"
#include "sim/sim_chip.h"
#include "srecord.h"
#include "temp_dir.h"

namespace tolvane::cli {
namespace {

using test::Pattern;
using test::SRecords;

// Splits on '\n' with getline, so a trailing newline adds no empty last line, and a '\r' stays at
// the end of its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Polls `done` every 10 ms. It returns true as soon as `done` holds, and false on the first failed
// check after the deadline (60 s by default), so a slow run fails the assert instead of hanging
// the test.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The line settings the host left on a port.
struct HostLine {
  // Stays 0 when the port could not be opened or its settings could not be read, so a speed check
  // then fails rather than passing by default.
  uint32_t speed = 0;
  bool twoStopBits = false;
};

HostLine ReadHostLine(const std::string& device) {
  HostLine line;
  // Non-blocking and without O_NOCTTY's controlling-terminal takeover, so the open neither waits
  // for carrier nor changes the port. It only reads what the CLI left behind.
  const int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return line;
  // TCGETS2 fills termios2, whose c_ospeed holds the speed as a plain number (19200), not a Bxxx
  // code.
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) == 0) {
    line.speed = t.c_ospeed;
    line.twoStopBits = (t.c_cflag & CSTOPB) != 0;
  }
  close(fd);
  return line;
}

struct CliRun {
  // -1 until Main returns on the CLI thread.
  int status = -1;
  std::string out;
  std::string err;
};

class LineTest : public ::testing::Test {
 protected:
  // Three runs of data, seven blocks in all, over blank flash.
  static constexpr int kBlocks = 7;
  // With 128-byte blocks, the 0x200 bytes at 0 make four blocks, the 16 at 0x1000 one, and the
  // 0x100 at 0x20000 two. That is seven in all, and the last starts at 0x20080.
  static constexpr uint32_t kLastBlock = 0x20080;

  void SetUp() override {
    // Each test raises SIGINT. Dispositions go back to default, then the program's handler is
    // installed and any interrupt recorded earlier is cleared, so no test sees the previous one's
    // Ctrl-C.
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    platform::InstallInterruptHandler();
    platform::ClearInterrupts();
    // 0x40000 erased bytes. `add` copies each record's data here too, so image_ is exactly what a
    // chip's flash must hold after a full write.
    image_.assign(0x40000, 0xFF);
    std::string firmware;
    const auto add = [&](int type, uint32_t address, const std::vector<uint8_t>& data) {
      firmware += SRecords(type, address, data, "\r\n");
      std::copy(data.begin(), data.end(), image_.begin() + address);
    };
    // S1 records carry 16-bit addresses and suffice below 0x10000. The data at 0x20000 needs S2's
    // 24-bit addresses.
    add(1, 0x0000, Pattern(0x200, 1));
    add(1, 0x1000, Pattern(16, 2));
    add(2, 0x20000, Pattern(0x100, 3));
    // An S9 record ends the file. The firmware uses "\r\n" endings and the boot file "\n", so both
    // endings get read.
    dir_.Write("fw.mot", firmware + "S9030000FC\r\n");
    bootData_ = Pattern(300, 4);
    // The boot data sits at 0xFFFFE800, which needs S3's 32-bit addresses, and S7 ends the file.
    dir_.Write("boot.mot", SRecords(3, 0xFFFFE800, bootData_, "\n") + "S705FFFFE80014\n");
  }
  void TearDown() override {
    // The chips are destroyed first, then interrupts are cleared, so the next test starts with
    // neither chips nor a pending Ctrl-C.
    chips_.clear();
    platform::ClearInterrupts();
  }

  // A chip that answers at once, with `faults`; returns the name of its port.
  std::string AddChip(std::vector<sim::Fault> faults = {}, uint32_t boards = 0) {
    sim::SimOptions options;
    // No erase or block delay, so a seven-block write finishes quickly. `boards` is how many
    // boards the station test feeds through one chip.
    options.fast = true;
    options.eraseMs = 0;
    options.blockMs = 0;
    options.faults = std::move(faults);
    options.boards = boards;
    options.swapMs = 200;
    chips_.push_back(std::make_unique<sim::SimChip>(options));
    // Started before its port name is handed out, so the port exists when the CLI opens it.
    chips_.back()->Start();
    return chips_.back()->DevicePath();
  }

  std::vector<std::string> WriteArgs(const std::vector<std::string>& ports) {
    std::vector<std::string> args = {"write", "--boot", dir_.Path("boot.mot"), "--firmware",
                                     dir_.Path("fw.mot")};
    // One "--port NAME" pair per chip, in order, so ports[i] belongs to chips_[i].
    for (const std::string& port : ports) args.insert(args.end(), {"--port", port});
    return args;
  }

  // tolvane-cli with `args` on a thread of its own; `during` runs meanwhile.
  CliRun Cli(std::vector<std::string> args, const std::function<void()>& during = {}) {
    args.insert(args.begin(), "tolvane-cli");
    std::vector<const char*> argv;
    // argv points into `args`, which lives until this function returns, after the join.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::ostringstream out;
    std::ostringstream err;
    Io io{out, err, Terminal{}};
    CliRun run;
    // Main runs on its own thread so `during` can watch the chips and raise signals meanwhile. The
    // lambda captures run, argv and io by reference, which is valid because join comes before
    // return.
    std::thread cli([&] { run.status = Main(static_cast<int>(argv.size()), argv.data(), io); });
    // Runs on the test thread. An ASSERT failing inside it returns only from the lambda, so the
    // join below still happens.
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
};

// The table's row for `port`.
std::string Row(const std::string& err, const std::string& port) {
  for (const std::string& line : Lines(err)) {
    // rfind(x, 0) == 0 is a prefix test. The trailing space keeps one port's name from matching a
    // longer name it begins. With no row, the empty string fails every Contains check below.
    if (line.rfind(port + " ", 0) == 0) return line;
  }
  return {};
}

struct PortsCase {
  const char* name;
  int ports;
  int faulty;  // the port whose chip refuses a block, or -1
};

// Gives each case its short name in test output instead of a byte dump.
void PrintTo(const PortsCase& c, std::ostream* os) {
  *os << c.name;
}

class LinePortsTest : public LineTest, public ::testing::WithParamInterface<PortsCase> {};

TEST_P(LinePortsTest, WritesEveryChipAndTellsWhichFailed) {
  const PortsCase& c = GetParam();
  std::vector<std::string> ports;
  for (int i = 0; i < c.ports; ++i) {
    // Only the chip at index `faulty` refuses the block at 0x1000. With -1, every chip writes
    // cleanly.
    ports.push_back(AddChip(i == c.faulty
                                ? std::vector<sim::Fault>{{sim::FaultKind::WriteError, 0x1000}}
                                : std::vector<sim::Fault>{}));
  }
  const CliRun run = Cli(WriteArgs(ports));
  // 0 only when every port completed, 1 when any failed.
  EXPECT_EQ(run.status, c.faulty < 0 ? 0 : 1) << run.err;
  for (int i = 0; i < c.ports; ++i) {
    SCOPED_TRACE(ports[i]);
    const std::string row = Row(run.err, ports[i]);
    if (i == c.faulty) {
      EXPECT_TRUE(Contains(row, "  failed ")) << run.err;
      EXPECT_TRUE(Contains(row, "Write ERROR !!!")) << row;
      // The refused block's first byte is still erased 0xFF.
      EXPECT_EQ(chips_[i]->Flash()[0x1000], 0xFF) << "the refused block stays blank";
    } else {
      // The 7 is the block count in the table's row.
      EXPECT_TRUE(Contains(row, "  complete        7")) << run.err;
      EXPECT_EQ(chips_[i]->Flash(), image_);
    }
    // Every line of the run names its port.
    EXPECT_TRUE(Contains(run.err, ports[i] + ": Now Adjusting BitRate ....\n")) << run.err;
  }
}

// The third argument names each instance after its case, e.g.
// LinePortsTest.WritesEveryChipAndTellsWhichFailed/TwoPortsOneFaulty.
INSTANTIATE_TEST_SUITE_P(Ports, LinePortsTest,
                         ::testing::Values(PortsCase{"TwoPorts", 2, -1},
                                           PortsCase{"TwoPortsOneFaulty", 2, 1},
                                           PortsCase{"FourPortsOneFaulty", 4, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(LineTest, JsonEventsCarryTheirPortAndOneResultEndsThem) {
  // The second chip refuses only the last block, so it still answers all seven.
  const std::vector<std::string> ports = {AddChip(),
                                          AddChip({{sim::FaultKind::WriteError, kLastBlock}})};
  auto args = WriteArgs(ports);
  args.push_back("--json");
  const CliRun run = Cli(args);
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GT(lines.size(), 2u);
  int blocks[2] = {0, 0};
  // Every line but the last must be a per-port event that begins with that port's name. The last
  // line is the overall result, checked below.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    const bool first = line.rfind(R"({"port":")" + ports[0] + "\",", 0) == 0;
    const bool second = line.rfind(R"({"port":")" + ports[1] + "\",", 0) == 0;
    ASSERT_TRUE(first || second) << line;
    if (Contains(line, R"("event":"block")")) ++blocks[first ? 0 : 1];
  }
  EXPECT_EQ(blocks[0], kBlocks);
  EXPECT_EQ(blocks[1], kBlocks);  // the last one answered, but not ok
  // The summary begins with the overall result and then lists each port's own result and message.
  EXPECT_EQ(
      lines.back().rfind(R"({"result":"failed","message":"1 of 2 ports failed","ports":[)", 0), 0u)
      << lines.back();
  EXPECT_TRUE(Contains(lines.back(), R"("result":"complete","message":"Writing complete. )"));
  EXPECT_TRUE(Contains(lines.back(), R"("result":"failed","message":"Write ERROR !!!")"));
  // With --json, stderr carries only the single failure line, prefixed by its port.
  EXPECT_EQ(run.err, ports[1] + ": Write ERROR !!!\n");
}

TEST_F(LineTest, CtrlCStopsEveryPortAndPutsEachLineBackToTheBootRate) {
  // Each chip leaves its last block unanswered, so every port is mid-write when Ctrl-C comes.
  std::vector<std::string> ports;
  // BlockHang at the last block keeps each chip from answering it, so all three ports are
  // mid-write when the signal comes.
  for (int i = 0; i < 3; ++i) ports.push_back(AddChip({{sim::FaultKind::BlockHang, kLastBlock}}));
  auto args = WriteArgs(ports);
  args.push_back("--json");
  const CliRun run = Cli(args, [&] {
    // Waits until each chip has taken at least six packets (kBlocks - 1), one short of the seven
    // blocks, so none can finish before Ctrl-C.
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& chip : chips_) {
        if (chip->Stats().packets < kBlocks - 1) return false;
      }
      return true;
    }));
    // Goes to the whole process. The handler installed in SetUp records it, and every port's write
    // sees it.
    raise(SIGINT);
  });
  // 130 is 128 plus SIGINT's number 2.
  EXPECT_EQ(run.status, 130) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  // None of the three ports finished, so the summary counts 0 of 3.
  EXPECT_EQ(lines.back().rfind(R"({"result":"suspended","message":"stopped by Ctrl-C: 0 of 3)", 0),
            0u)
      << lines.back();
  for (const std::string& port : ports) {
    SCOPED_TRACE(port);
    EXPECT_TRUE(Contains(run.out,
                         R"({"port":")" + port +
                             R"(","result":"suspended","message":"!!! Writing was SUSPENDED !!! )"))
        << run.out;
    // After the stop, each port must be left at the 19200 boot rate with two stop bits, as read
    // back from the device itself.
    const HostLine line = ReadHostLine(port);
    EXPECT_EQ(line.speed, 19200u);
    EXPECT_TRUE(line.twoStopBits);
  }
}

TEST_F(LineTest, StationWritesBoardAfterBoardAndLogsEachOne) {
  // One port, three boards, and a write error at 0x1000 that only board 2 hits, as the results
  // below expect.
  const std::string port = AddChip({{sim::FaultKind::WriteError, 0x1000, 2}}, 3);
  const std::string log = dir_.Path("boards.log");
  dir_.Write("boards.log", "");  // appended to, never replaced
  // The truncating write leaves exactly one earlier line. The CLI must append after it, so it
  // stays lines[0].
  std::ofstream(log) << "{\"earlier\":true}\n";
  auto args = WriteArgs({port});
  args.insert(args.end(), {"--repeat", "--log", log});
  // Rereads the whole file on each call, so the wait below sees lines as the station appends them.
  const auto logLines = [&] {
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    return Lines(text.str());
  };
  const CliRun run = Cli(args, [&] {
    // The fourth wait has no board to end it: the station waits, without a time-out,
    // until it is stopped.
    ASSERT_TRUE(WaitFor([&] { return logLines().size() == 4; }));
    raise(SIGINT);
  });
  EXPECT_EQ(run.status, 130) << run.err;

  const std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "{\"earlier\":true}");
  // The boot image as framed: a two-byte big-endian length (0x012C = 300), then the data.
  // boot_crc32 covers those 302 bytes.
  std::vector<uint8_t> framed = {0x01, 0x2C};
  framed.insert(framed.end(), bootData_.begin(), bootData_.end());
  // The fixed text plus two 8-digit hex values fits well within 96 bytes.
  char crcs[96];
  // firmware_crc32 covers the whole 0x40000-byte image, erased bytes included.
  std::snprintf(crcs, sizeof crcs, R"("firmware_crc32":"%08x","boot_crc32":"%08x","blocks":)",
                Crc32(image_.data(), image_.size()), Crc32(framed.data(), framed.size()));
  const char* results[] = {
      R"("board":1,"result":"complete","failure":"",)",
      R"("board":2,"result":"failed","failure":"Write ERROR !!!",)",
      R"("board":3,"result":"complete","failure":"",)",
  };
  for (int i = 0; i < 3; ++i) {
    // The offset of 1 skips the earlier line.
    const std::string& line = lines[static_cast<std::size_t>(i) + 1];
    EXPECT_EQ(line.rfind(R"({"time":")", 0), 0u) << line;
    EXPECT_TRUE(Contains(line, R"(","port":")" + port + "\",")) << line;
    EXPECT_TRUE(Contains(line, results[i])) << line;
    // Every board logs the same two checksums, since the files do not change between boards.
    EXPECT_TRUE(Contains(line, crcs)) << line;
  }
  // All three lines contain the "blocks": text checked above. Only board 1's count of 7 is checked
  // here.
  EXPECT_TRUE(Contains(lines[1], R"("blocks":7,)"));
  // Each board overwrites the one before, so the flash holds the third board's write.
  EXPECT_EQ(chips_[0]->Flash(), image_);  // the third board's
  // A line a board with the running count, and the count in the table.
  EXPECT_TRUE(Contains(run.err, port + ": board 2 failed: Write ERROR !!! (written 1, failed 1)\n"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, port + ": board 3 complete, 7 blocks in ")) << run.err;
  // The wait for a fourth board ended with Ctrl-C, so no board 4 was started.
  EXPECT_FALSE(Contains(run.err, "board 4")) << run.err;
  // The row holds 2 written, 1 failed, then the last failure's message.
  EXPECT_TRUE(Contains(Row(run.err, port), "        2       1  Write ERROR !!!")) << run.err;
}

}  // namespace
}  // namespace tolvane::cli
