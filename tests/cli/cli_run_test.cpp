// The built tolvane-cli run as a child process, against the simulated chip where a
// write needs one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/crc32.h"

extern char** environ;

namespace tolvane::cli {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  const std::string text = ReadText(path);
  return {text.begin(), text.end()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Polls `done` until it holds or `timeoutMs` pass.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A child with stdout and stderr in files; killed if still running at the end.
class Process {
 public:
  Process(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
          const std::vector<std::string>& env = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment(env);
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool overridden = false;
      for (const std::string& mine : env) overridden |= mine.rfind(name + "=", 0) == 0;
      if (!overridden) environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return pid_ > 0; }
  void Signal(int sig) { kill(pid_, sig); }
  // Exit status (128 + n for a signal), or -1 when it ran past `timeoutMs`.
  int Wait(int timeoutMs = 60000) {
    int status = 0;
    const bool ended = WaitFor(
        [&] {
          if (reaped_) return true;
          reaped_ = waitpid(pid_, &status, WNOHANG) == pid_;
          return reaped_;
        },
        timeoutMs);
    if (!ended) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// S-records with their checksums; `type` 1, 2 or 3 picks the address width.
std::string SRecords(int type, uint32_t address, const std::vector<uint8_t>& data,
                     const char* lineEnd) {
  const int addressBytes = type + 1;
  std::string text;
  for (std::size_t offset = 0; offset < data.size(); offset += 32) {
    const std::size_t n = std::min<std::size_t>(32, data.size() - offset);
    const uint32_t a = address + static_cast<uint32_t>(offset);
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(addressBytes + n + 1)};
    for (int i = addressBytes - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(a >> (8 * i)));
    bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                 data.begin() + static_cast<std::ptrdiff_t>(offset + n));
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<uint8_t>(~sum));
    text += "S" + std::to_string(type);
    for (uint8_t b : bytes) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", b);
      text += hex;
    }
    text += lineEnd;
  }
  return text;
}

std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 7);
  return data;
}

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

class CliRunTest : public ::testing::Test {
 protected:
  // Three runs of data, seven blocks in all, over blank flash.
  static constexpr int kBlocks = 7;

  void SetUp() override {
    char pattern[] = "/tmp/tolvane-cli-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    image_.assign(0x40000, 0xFF);
    std::string firmware = "S0030000FC\r\n";
    const auto add = [&](int type, uint32_t address, const std::vector<uint8_t>& data) {
      firmware += SRecords(type, address, data, "\r\n");
      std::copy(data.begin(), data.end(), image_.begin() + address);
    };
    add(1, 0x0000, Pattern(0x200, 1));
    add(1, 0x1000, Pattern(16, 2));
    add(2, 0x20000, Pattern(0x100, 3));
    firmware += "S9030000FC\r\n";
    WriteFile("fw.mot", firmware);

    bootData_ = Pattern(300, 4);
    // The boot program's loader ends lines at CR, so CR LF it is.
    WriteFile("boot.mot", SRecords(3, 0xFFFFE800, bootData_, "\r\n"));
  }

  void TearDown() override {
    sim_.reset();
    std::error_code error;
    fs::remove_all(dir_, error);
  }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(Path(name), std::ios::binary) << text;
  }

  CliResult Cli(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), TOLVANE_CLI_PATH);
    const fs::path out = Path("cli" + std::to_string(++runs_) + ".out");
    const fs::path err = Path("cli" + std::to_string(runs_) + ".err");
    Process process(args, out, err, env);
    CliResult run;
    run.status = process.Wait();
    run.out = ReadText(out);
    run.err = ReadText(err);
    return run;
  }

  std::vector<std::string> WriteArgs(const std::string& port) {
    return {"write", "--port", port, "--boot", Path("boot.mot"), "--firmware", Path("fw.mot")};
  }

  // Starts tolvane-sim with `args` and returns the device it offers.
  std::string StartSim(std::vector<std::string> args) {
    args.insert(args.begin(), TOLVANE_SIM_PATH);
    args.insert(args.end(), {"--once", "--flash-out", Path("flash.bin")});
    sim_ = std::make_unique<Process>(args, Path("sim.out"), Path("sim.err"));
    std::string device;
    WaitFor(
        [&] {
          const std::string out = ReadText(Path("sim.out"));
          if (out.find('\n') == std::string::npos) return false;
          device = out.substr(0, out.find('\n'));
          return true;
        },
        10000);
    return device;
  }

  // The flash as the simulated chip left it when the host let go.
  std::vector<uint8_t> SimFlash() {
    EXPECT_NE(sim_->Wait(10000), -1);
    return ReadBytes(Path("flash.bin"));
  }

  fs::path dir_;
  std::vector<uint8_t> image_;
  std::vector<uint8_t> bootData_;
  std::unique_ptr<Process> sim_;
  int runs_ = 0;
};

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

TEST_F(CliRunTest, InspectChecksumEqualsThatOfSrecCatsBinaryOutput) {
  if (std::string(SREC_CAT_PATH).empty()) GTEST_SKIP() << "srec_cat is not installed";
  Process srecCat(
      {SREC_CAT_PATH, Path("fw.mot"), "-fill", "0xFF", "0", "0x40000", "-o", "-", "-binary"},
      Path("fw.bin"), Path("srec_cat.err"));
  ASSERT_EQ(srecCat.Wait(), 0) << ReadText(Path("srec_cat.err"));
  const std::vector<uint8_t> binary = ReadBytes(Path("fw.bin"));
  ASSERT_EQ(binary.size(), 0x40000u);
  const std::string crc = Hex32(Crc32(binary.data(), binary.size()));

  const CliResult human = Cli({"inspect", "--firmware", Path("fw.mot")});
  EXPECT_EQ(human.status, 0) << human.err;
  EXPECT_TRUE(Contains(human.out, "crc32   " + crc)) << human.out;

  std::vector<uint8_t> framed = {0x01, 0x2C};
  framed.insert(framed.end(), bootData_.begin(), bootData_.end());
  const CliResult json =
      Cli({"inspect", "--firmware", Path("fw.mot"), "--boot", Path("boot.mot"), "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(
      json.out,
      R"({"firmware":{"size":262144,"blocks":7,"ranges":[[0,384],[4096,4096],[131072,131200]],)"
      R"("crc32":")" +
          crc + R"("},"boot":{"cpu":"sh7144","size":300,"framed":302,"crc32":")" +
          Hex32(Crc32(framed.data(), framed.size())) + "\"}}\n");
}

TEST_F(CliRunTest, InspectShowsTheLoadersOwnMessagesAndExits2) {
  WriteFile("badhex.mot", "S1130000000102030405060708090A0B0C0DZZ0F00\r\n");
  WriteFile("outside.mot", SRecords(3, 0xFFFFD800, {1, 2, 3, 4}, "\r\n"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--firmware", Path("missing.mot")}, "Not Found Firmware File\n"},
      {{"--boot", Path("missing.mot")}, "Not Found Boot File\n"},
      {{"--firmware", Path("badhex.mot")},
       "Illegal S Format (not HEX char.) [000102030405060708090A0B0C0DZZ0F00]\n"},
      // Inside SH7047's RAM window only: nothing loads for the default SH7144.
      {{"--boot", Path("outside.mot")}, "Not Found Boot File\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"inspect"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult run = Cli(args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
  const CliResult sh7047 = Cli({"inspect", "--cpu", "sh7047", "--boot", Path("outside.mot")});
  EXPECT_EQ(sh7047.status, 0) << sh7047.err;
}

TEST_F(CliRunTest, WriteChecksTheFilesBeforeThePort) {
  const CliResult run = Cli({"write", "--port", Path("no-such-tty"), "--boot", Path("missing.mot"),
                             "--firmware", Path("fw.mot")});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "Not Found Boot File\n");
}

TEST_F(CliRunTest, WriteToAPortThatWillNotOpenExits3) {
  const CliResult human = Cli(WriteArgs(Path("no-such-tty")));
  EXPECT_EQ(human.status, 3);
  EXPECT_EQ(human.err, "Can not open the COM port\n");

  const CliResult json = Cli([&] {
    auto args = WriteArgs(Path("no-such-tty"));
    args.push_back("--json");
    return args;
  }());
  EXPECT_EQ(json.status, 3);
  EXPECT_TRUE(Contains(json.out, R"({"result":"failed","message":"Can not open the COM port")"))
      << json.out;
}

TEST_F(CliRunTest, WriteLeavesTheChipsFlashEqualToTheImage) {
  const std::string device = StartSim({"--fast"});
  ASSERT_FALSE(device.empty()) << ReadText(Path("sim.err"));
  const CliResult run = Cli(WriteArgs(device));
  EXPECT_EQ(run.status, 0) << run.err << "\nsim: " << ReadText(Path("sim.err"));
  EXPECT_EQ(SimFlash(), image_);

  // Not a terminal: plain lines only, the ending's text verbatim, then the totals.
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
  EXPECT_EQ(run.err.find("Write adrs"), std::string::npos);
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Now Adjusting BitRate ....");
  EXPECT_EQ(lines[lines.size() - 2].rfind("Writing complete. ", 0), 0u) << run.err;
  EXPECT_EQ(lines.back().rfind("Wrote 7 blocks (896 bytes), skipped 2041, in ", 0), 0u);
  EXPECT_LE(lines.size(), 40u);
}

TEST_F(CliRunTest, WriteJsonIsOneObjectALine) {
  const std::string device = StartSim({"--fast"});
  ASSERT_FALSE(device.empty());
  auto args = WriteArgs(device);
  args.push_back("--json");
  const CliResult run = Cli(args);
  EXPECT_EQ(run.status, 0) << run.err << "\nsim: " << ReadText(Path("sim.err"));
  EXPECT_EQ(run.err, "");

  int states = 0, statuses = 0, blocks = 0;
  std::vector<std::string> skips;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    ASSERT_EQ(line.front(), '{') << line;
    ASSERT_EQ(line.back(), '}') << line;
    states += Contains(line, R"("event":"state","from":)");
    statuses += Contains(line, R"("event":"status","text":")");
    if (Contains(line, R"("event":"block","address":)")) {
      ++blocks;
      EXPECT_TRUE(Contains(line, R"(,"ms":)") && Contains(line, R"("ok":true)")) << line;
    }
    if (Contains(line, R"("event":"skip")")) skips.push_back(line);
  }
  EXPECT_GT(states, 0);
  EXPECT_GT(statuses, 0);
  EXPECT_EQ(blocks, kBlocks);
  const std::vector<std::string> expectedSkips = {
      R"({"event":"skip","first":512,"last":3968})",
      R"({"event":"skip","first":4224,"last":130944})",
      R"({"event":"skip","first":131328,"last":262016})"};
  EXPECT_EQ(skips, expectedSkips);
  const std::string& result = lines.back();
  EXPECT_EQ(result.rfind(R"({"result":"complete","message":"Writing complete. )", 0), 0u) << result;
  for (const char* key :
       {R"("start":")", R"("end":")", R"("blocks":7,)", R"("bytes":896,)", R"("seconds":)"}) {
    EXPECT_TRUE(Contains(result, key)) << key;
  }
  EXPECT_EQ(SimFlash(), image_);
}

TEST_F(CliRunTest, AFailedWriteShowsTheFailuresTextAndExits1) {
  const std::string device = StartSim({"--fast", "--fault", "write-error@0x1000"});
  ASSERT_FALSE(device.empty());
  auto args = WriteArgs(device);
  args.push_back("--json");
  const CliResult run = Cli(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Write ERROR !!!\n");
  EXPECT_TRUE(Contains(run.out, R"({"event":"block","address":4096,)")) << run.out;
  EXPECT_TRUE(Contains(Lines(run.out).back(), R"({"result":"failed","message":"Write ERROR !!!")"));
}

struct StrayCase {
  const char* name;
  const char* fault;
  const char* event;  // the JSON line that reports the stray answer
};

void PrintTo(const StrayCase& c, std::ostream* os) {
  *os << c.name;
}

class CliStrayAnswerTest : public CliRunTest, public ::testing::WithParamInterface<StrayCase> {};

// The fixture's last block, 0x20080, is its seventh packet (6) and is refused.
TEST_P(CliStrayAnswerTest, DoesNotHideAWriteErrorOnTheLastBlock) {
  const std::string device =
      StartSim({"--fast", "--fault", GetParam().fault, "--fault", "write-error@0x20080"});
  ASSERT_FALSE(device.empty());
  auto args = WriteArgs(device);
  args.push_back("--json");
  const CliResult run = Cli(args);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.err, "Write ERROR !!!\n");
  EXPECT_TRUE(Contains(run.out, std::string(GetParam().event) + "\n")) << run.out;
  EXPECT_TRUE(Contains(Lines(run.out).back(), R"({"result":"failed","message":"Write ERROR !!!")"));
  EXPECT_EQ(SimFlash().at(0x20080), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, CliStrayAnswerTest,
    ::testing::Values(
        StrayCase{"DoubledAnswer", "dup-ack@0x1000",
                  R"({"event":"stray-answer","address":4096,"byte":170,"kind":"surplus"})"},
        StrayCase{"EarlyAnswerToTheLastPacket", "early-ack@6",
                  R"({"event":"stray-answer","address":131200,"byte":255,"kind":"surplus"})"}),
    [](const ::testing::TestParamInfo<StrayCase>& param) { return param.param.name; });

TEST_F(CliRunTest, CtrlCStopsTheWriteAsStopDoesAndExits130) {
  // Slow blocks, so the write is surely still going when Ctrl-C comes.
  const std::string device = StartSim({"--fast", "--block-ms", "150"});
  ASSERT_FALSE(device.empty());
  auto args = WriteArgs(device);
  args.push_back("--json");
  args.insert(args.begin(), TOLVANE_CLI_PATH);
  Process cli(args, Path("ctrlc.out"), Path("ctrlc.err"));
  ASSERT_TRUE(
      WaitFor([&] { return Contains(ReadText(Path("ctrlc.out")), R"("event":"block")"); }, 30000));
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(), 130);

  const std::string err = ReadText(Path("ctrlc.err"));
  EXPECT_EQ(err.rfind("!!! Writing was SUSPENDED !!! ", 0), 0u) << err;
  const std::vector<std::string> lines = Lines(ReadText(Path("ctrlc.out")));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(
      lines.back().rfind(R"({"result":"suspended","message":"!!! Writing was SUSPENDED !!! )", 0),
      0u)
      << lines.back();
  EXPECT_FALSE(Contains(lines.back(), R"("blocks":7,)"));
  // The suspension ending puts the line back to the boot-mode settings.
  EXPECT_TRUE(Contains(ReadText(Path("ctrlc.out")), R"({"event":"state","from":72,"to":999})"));
}

TEST_F(CliRunTest, PortsMapsAComNameThatWriteThenOpens) {
  const std::string device = StartSim({"--fast"});
  ASSERT_FALSE(device.empty());
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + Path("config").string()};
  const fs::path link = Path("config") / "tolvane" / "ports" / "com3";

  const CliResult map = Cli({"ports", "--map", "COM3=" + device}, env);
  EXPECT_EQ(map.status, 0) << map.err;
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), device);

  const CliResult list = Cli({"ports"}, env);
  EXPECT_EQ(list.status, 0) << list.err;
  std::string com3;
  for (const std::string& line : Lines(list.out)) {
    if (line.rfind("COM3 ", 0) == 0) com3 = line;
  }
  EXPECT_TRUE(Contains(com3, device + " (mapped)")) << list.out;
  EXPECT_TRUE(Contains(com3, "exists, openable")) << list.out;
  EXPECT_TRUE(Contains(list.out, "\nSerial devices:\n")) << list.out;

  const CliResult write = Cli(WriteArgs("COM3"), env);
  EXPECT_EQ(write.status, 0) << write.err;
  EXPECT_EQ(SimFlash(), image_);

  const CliResult unmap = Cli({"ports", "--unmap", "com3"}, env);
  EXPECT_EQ(unmap.status, 0) << unmap.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(unmap.out, "COM3 unmapped; it opens /dev/ttyS2\n");
}

}  // namespace
}  // namespace tolvane::cli
