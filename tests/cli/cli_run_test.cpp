// The built tolvane-cli run as a child process, against the simulated chip where a
// write needs one. The kernel's termios2 shows the host's line at any rate, so
// <termios.h> stays out.

#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "pty_pair.h"
#include "srecord.h"
#include "temp_dir.h"
#include "text_lines.h"
#include "wait_for.h"

extern char** environ;

namespace tolvane::cli {
namespace {

using test::Contains;
using test::Lines;

namespace fs = std::filesystem;
using test::HostLine;
using test::ReadHostLine;
using test::WaitFor;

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

// Where a child's standard descriptors go: stdout and stderr in files unless said
// otherwise, stdin as the test's own.
struct Stdio {
  fs::path out;
  fs::path err;
  std::vector<int> closed;  // descriptors the child starts without
  int outPipe = -1;         // the write end of a pipe as stdout
  std::string terminal;     // a session of its own, with this terminal as its
                            // controlling terminal, stdin, stdout and stderr
};

// A child with the stop signals at their defaults (a runner in the background may
// ignore them); killed if still running at the end.
class Process {
 public:
  Process(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
          const std::vector<std::string>& env = {})
      : Process(args, Stdio{out, err, {}, -1, {}}, env) {}

  Process(const std::vector<std::string>& args, const Stdio& stdio,
          const std::vector<std::string>& env = {}) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (!stdio.terminal.empty()) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto closed = [&](int fd) {
      return std::find(stdio.closed.begin(), stdio.closed.end(), fd) != stdio.closed.end();
    };
    if (!stdio.terminal.empty()) {
      // The first terminal a session leader opens becomes its controlling terminal.
      posix_spawn_file_actions_addopen(&actions, 0, stdio.terminal.c_str(), O_RDWR, 0);
      posix_spawn_file_actions_adddup2(&actions, 0, 1);
      posix_spawn_file_actions_adddup2(&actions, 0, 2);
    } else {
      if (closed(0)) posix_spawn_file_actions_addclose(&actions, 0);
      if (closed(1)) {
        posix_spawn_file_actions_addclose(&actions, 1);
      } else if (stdio.outPipe >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdio.outPipe, 1);
      } else {
        posix_spawn_file_actions_addopen(&actions, 1, stdio.out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
      if (closed(2)) {
        posix_spawn_file_actions_addclose(&actions, 2);
      } else {
        posix_spawn_file_actions_addopen(&actions, 2, stdio.err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
    }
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
    if (posix_spawn(&pid_, args[0].c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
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
    exited_ = WIFEXITED(status);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }
  // It ended by itself rather than being killed by a signal.
  bool Exited() const { return exited_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool exited_ = false;
};

using test::Pattern;
using test::SRecords;

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

class CliRunTest : public ::testing::Test {
 protected:
  // Three runs of data, seven blocks in all, over blank flash.
  static constexpr int kBlocks = 7;
  // The simulator's fault that leaves the last of them unanswered: a write held until
  // its ten-second limit, for signals and pulled cables to come while it waits.
  static constexpr const char* kLastBlockHangs = "block-hang@0x20080";

  void SetUp() override {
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
    // Bare LF line ends, as srec_cat writes them on Linux.
    WriteFile("boot.mot", SRecords(3, 0xFFFFE800, bootData_, "\n") + "S705FFFFE80014\n");
  }

  void TearDown() override { sim_.reset(); }

  fs::path Path(const std::string& name) const { return dir_.Path() / name; }

  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(Path(name), std::ios::binary) << text;
  }

  CliResult Cli(std::vector<std::string> args, const std::vector<std::string>& env = {},
                const char* program = TOLVANE_CLI_PATH) {
    args.insert(args.begin(), program);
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

  // Starts tolvane-sim with `args` and returns the device it offers. `once`: it ends
  // with the first session; otherwise it keeps the device until the test ends.
  std::string StartSim(std::vector<std::string> args, bool once = true) {
    args.insert(args.begin(), TOLVANE_SIM_PATH);
    if (once) args.push_back("--once");
    args.insert(args.end(), {"--flash-out", Path("flash.bin")});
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

  test::TempDir dir_{"cli-run"};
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
      R"({"firmware":{"format":"S-records","size":262144,"blocks":7,"ranges":[[0,384],[4096,4096],[131072,131200]],)"
      R"("crc32":")" +
          crc + R"("},"boot":{"cpu":"sh7144","size":300,"framed":302,"crc32":")" +
          Hex32(Crc32(framed.data(), framed.size())) + "\"}}\n");
}

// A boot program as `srec_cat boot.bin -binary -offset 0xFFFFE800 -o boot.mot` writes it, in
// each line end: inspect shows the bytes and CRC-32 of srec_cat's own binary (read back from
// the LF file: srec_cat reads no CR-only text).
TEST_F(CliRunTest, InspectBootMatchesSrecCatInEveryLineEnd) {
  if (std::string(SREC_CAT_PATH).empty()) GTEST_SKIP() << "srec_cat is not installed";
  const std::vector<uint8_t> program = Pattern(2644, 9);
  WriteFile("program.bin", std::string(program.begin(), program.end()));
  const auto toMot = [&](const char* ending) {
    const std::string mot = Path(std::string("boot-") + ending + ".mot");
    Process srecCat({SREC_CAT_PATH, Path("program.bin"), "-binary", "-offset", "0xFFFFE800", "-o",
                     mot, std::string("-line-termination=") + ending},
                    Path("srec_cat.out"), Path("srec_cat.err"));
    EXPECT_EQ(srecCat.Wait(), 0) << ReadText(Path("srec_cat.err"));
    return mot;
  };
  Process toBin({SREC_CAT_PATH, toMot("nl"), "-offset", "-0xFFFFE800", "-o", "-", "-binary"},
                Path("boot.bin"), Path("srec_cat.err"));
  ASSERT_EQ(toBin.Wait(), 0) << ReadText(Path("srec_cat.err"));
  const std::vector<uint8_t> binary = ReadBytes(Path("boot.bin"));
  ASSERT_EQ(binary, program);
  std::vector<uint8_t> framed = {0x0A, 0x54};
  framed.insert(framed.end(), binary.begin(), binary.end());
  const std::string crc = Hex32(Crc32(framed.data(), framed.size()));

  for (const char* ending : {"nl", "crlf", "cr"}) {
    SCOPED_TRACE(ending);
    const CliResult run = Cli({"inspect", "--boot", toMot(ending), "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              R"({"boot":{"cpu":"sh7144","size":2644,"framed":2646,"crc32":")" + crc + "\"}}\n");
  }
}

// After the loader's text, one line that says what is wrong; a warning alone is no failure.
struct DiagnosisCase {
  const char* name;
  std::vector<std::string> args;  // "@name" is a file of the case's own
  std::string file;
  int status;
  std::string err;  // "@" stands for the file's path
};

void PrintTo(const DiagnosisCase& c, std::ostream* os) {
  *os << c.name;
}

class CliDiagnosisTest : public CliRunTest, public ::testing::WithParamInterface<DiagnosisCase> {};

TEST_P(CliDiagnosisTest, InspectExplainsTheFile) {
  const DiagnosisCase& c = GetParam();
  WriteFile("case.mot", c.file);
  std::vector<std::string> args = {"inspect"};
  for (const std::string& a : c.args) args.push_back(a == "@" ? Path("case.mot").string() : a);
  std::string err = c.err;
  const std::string name = Path("case.mot").string();
  for (auto at = err.find('@'); at != std::string::npos; at = err.find('@', at + name.size())) {
    err.replace(at, 1, name);
  }
  const CliResult run = Cli(args);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.err, err);
}

const std::string kRamStack = SRecords(1, 0x0000, Pattern(16, 1), "\n") +
                              SRecords(3, 0xFFFFF000, Pattern(8, 2), "\n") + "S9030000FC\n";

INSTANTIATE_TEST_SUITE_P(
    Files, CliDiagnosisTest,
    ::testing::Values(
        DiagnosisCase{"BootForTheOtherCpu",
                      {"--boot", "@"},
                      SRecords(3, 0xFFFFD800, {1, 2, 3, 4}, "\n"),
                      2,
                      "Not Found Boot File\n"
                      "No S3 record of the boot file lies in FFFFE800-FFFFFFFF for sh7144; its S3 "
                      "records lie at FFFFD800-FFFFD803. The program starts at FFFFD800, the "
                      "start of FFFFD800-FFFFFFFF for sh7047: --cpu sh7047?\n"},
        DiagnosisCase{"BootOutsideBothWindows",
                      {"--boot", "@", "--cpu", "sh7047"},
                      SRecords(3, 0x00001000, Pattern(40, 1), "\n"),
                      2,
                      "Not Found Boot File\n"
                      "No S3 record of the boot file lies in FFFFD800-FFFFFFFF for sh7047; its S3 "
                      "records lie at 00001000-00001027. The program starts at 00001000; a boot "
                      "program for sh7047 must be linked to start at FFFFD800, where the chip "
                      "starts it.\n"},
        DiagnosisCase{"BootWithoutS3Records",
                      {"--boot", "@"},
                      SRecords(1, 0xE800, {1, 2, 3, 4}, "\n"),
                      2,
                      "Not Found Boot File\n"
                      "The boot file holds no S3 record; the boot program must be S3 records in "
                      "FFFFE800-FFFFFFFF for sh7144.\n"},
        DiagnosisCase{"BootLinkedForTheOtherCpu",
                      {"--boot", "@", "--cpu", "sh7047"},
                      SRecords(3, 0xFFFFE800, {1, 2, 3, 4}, "\n") + "S705FFFFE80014\n",
                      2,
                      "@:1: The Boot File starts at FFFFE800, not at the start of the RAM window "
                      "FFFFD800-FFFFFFFF (SH7047): it fits the SH7144 [@]\n"},
        DiagnosisCase{"BootLargerThanTheWindow",
                      {"--boot", "@"},
                      SRecords(3, 0xFFFFE800, {1}, "\n") +
                          SRecords(3, 0xFFFFFFF8, Pattern(32, 1), "\n") + "S705FFFFE80014\n",
                      2,
                      "@:2: Illegal S Format (runs past the RAM window's end FFFFFFFF) "
                      "[01080F161D242B323940474E555C636A71787F868D949BA2A9B0B7BEC5CCD3DA35]\n"},
        DiagnosisCase{"FirmwareWithARamSection",
                      {"--firmware", "@"},
                      kRamStack,
                      2,
                      "@:2: Illegal S Format (adrs FFFFF000) [020910171E252C3330]\n"
                      "The record at 0xFFFFF000 (8 bytes) lies outside the flash "
                      "(0x00000-0x3FFFF): usually a RAM section such as .stack that the linker "
                      "script emits without NOLOAD. --skip-outside leaves such records out.\n"},
        DiagnosisCase{"FirmwareWithARamSectionSkipped",
                      {"--firmware", "@", "--skip-outside"},
                      kRamStack,
                      0,
                      "Skipped the record at 0xFFFFF000 (8 bytes): outside the flash "
                      "(0x00000-0x3FFFF).\n"},
        DiagnosisCase{"FirmwareInIntelHex",
                      {"--firmware", "@"},
                      ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n",
                      0,
                      ""},
        DiagnosisCase{"FirmwareInIntelHexReadAsSRecords",
                      {"--firmware", "@", "--firmware-format", "srec"},
                      ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n",
                      2,
                      "No S-record data in the Firmware File [@]\n"
                      "The file looks like Intel HEX: read it with --firmware-format ihex or "
                      "auto.\n"},
        DiagnosisCase{"FirmwareAsElf",
                      {"--firmware", "@"},
                      std::string("\x7F"
                                  "ELF\x01\x02\x01\0\0\0",
                                  10),
                      2,
                      "Illegal ELF Format (header cut short) [@]\n"},
        DiagnosisCase{"FirmwareAsElfReadAsSRecords",
                      {"--firmware", "@", "--firmware-format", "srec"},
                      std::string("\x7F"
                                  "ELF\x01\x02\x01\0\0\0",
                                  10),
                      2,
                      "No S-record data in the Firmware File [@]\n"
                      "The file is an ELF object file: read it with --firmware-format elf or "
                      "auto.\n"},
        DiagnosisCase{"FirmwareAsUtf16",
                      {"--firmware", "@"},
                      std::string("\xFF\xFES\0"
                                  "1\0"
                                  "0\0"
                                  "4\0",
                                  10),
                      2,
                      "The Firmware File is UTF-16 text: save it as ASCII or UTF-8 (PowerShell: "
                      "Out-File -Encoding ascii) [@]\n"},
        DiagnosisCase{"FirmwareAsRawBinary",
                      {"--firmware", "@"},
                      std::string("\x00\x01\x02\x03\xD0\x03\x91\x00", 8),
                      2,
                      "No S-record data in the Firmware File [@]\n"
                      "The file looks like raw binary: read it with --firmware-format bin "
                      "(--firmware-base for its flash address), or take the ELF file the linker "
                      "wrote.\n"},
        DiagnosisCase{"EmptyFirmware",
                      {"--firmware", "@"},
                      "",
                      2,
                      "No S-record data in the Firmware File [@]\nThe file is empty.\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// Refused files end a write before the port is opened.
TEST_F(CliRunTest, WriteRefusesAFirmwareWithoutSRecordsOrAnOversizeBootBeforeThePort) {
  WriteFile("fw.hex", ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n");
  WriteFile("big.mot", SRecords(3, 0xFFFFE800, {1}, "\n") +
                           SRecords(3, 0xFFFFFFF8, Pattern(32, 1), "\n") + "S705FFFFE80014\n");
  const CliResult hex = Cli({"write", "--port", Path("no-such-tty"), "--boot", Path("boot.mot"),
                             "--firmware", Path("fw.hex"), "--firmware-format", "srec"});
  EXPECT_EQ(hex.status, 2);
  EXPECT_EQ(hex.err, "No S-record data in the Firmware File [" + Path("fw.hex").string() +
                         "]\nThe file looks like Intel HEX: read it with --firmware-format ihex "
                         "or auto.\n");

  const CliResult big = Cli({"write", "--port", Path("no-such-tty"), "--boot", Path("big.mot"),
                             "--firmware", Path("fw.mot"), "--json"});
  EXPECT_EQ(big.status, 2);
  const std::string refusal =
      Path("big.mot").string() +
      ":2: Illegal S Format (runs past the RAM window's end FFFFFFFF) "
      "[01080F161D242B323940474E555C636A71787F868D949BA2A9B0B7BEC5CCD3DA35]";
  EXPECT_EQ(big.err, refusal + "\n");
  EXPECT_EQ(Lines(big.out).front(), R"({"event":"message","text":")" + refusal + "\"}");
  EXPECT_TRUE(Contains(Lines(big.out).back(), R"({"result":"failed","message":")" + refusal))
      << big.out;
}

TEST_F(CliRunTest, WriteSkipsRecordsOutsideTheFlashWhenAsked) {
  const std::string device = StartSim({"--fast"});
  ASSERT_FALSE(device.empty()) << ReadText(Path("sim.err"));
  const std::string firmware = ReadText(Path("fw.mot"));
  // After the header, among the data records.
  const std::size_t header = firmware.find('\n') + 1;
  WriteFile("fw.mot", firmware.substr(0, header) + SRecords(3, 0xFFFFF000, Pattern(8, 2), "\r\n") +
                          firmware.substr(header));
  auto args = WriteArgs(device);
  args.push_back("--skip-outside");
  const CliResult run = Cli(args);
  EXPECT_EQ(run.status, 0) << run.err << "\nsim: " << ReadText(Path("sim.err"));
  EXPECT_EQ(Lines(run.err).front(),
            "Skipped the record at 0xFFFFF000 (8 bytes): outside the flash (0x00000-0x3FFFF).");
  EXPECT_EQ(SimFlash(), image_);
}

TEST_F(CliRunTest, InspectShowsTheLoadersOwnMessagesAndExits2) {
  WriteFile("badhex.mot", "S1130000000102030405060708090A0B0C0DZZ0F00\r\n");
  ASSERT_EQ(mkfifo(Path("fifo.mot").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--firmware", Path("missing.mot")},
       "Not Found Firmware File: " + Path("missing.mot").string() + "\n"},
      {{"--boot", Path("missing.mot")},
       "Not Found Boot File: " + Path("missing.mot").string() + "\n"},
      {{"--firmware", Path("")},
       "Not Found Firmware File: " + Path("").string() + " is a folder\n"},
      // Read once only, and one nobody writes would hold the program: said, not opened.
      {{"--firmware", Path("fifo.mot")},
       "Not Found Firmware File: " + Path("fifo.mot").string() +
           " is a pipe, not a file: save it to a file first\n"},
      {{"--firmware", Path("badhex.mot")},
       Path("badhex.mot").string() +
           ":1: Illegal S Format (not HEX char.) [000102030405060708090A0B0C0DZZ0F00]\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"inspect"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult run = Cli(args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
  // Inside SH7047's RAM window only: nothing loads for the default SH7144 (CliDiagnosisTest),
  // all of it for SH7047.
  WriteFile("outside.mot", SRecords(3, 0xFFFFD800, {1, 2, 3, 4}, "\r\n") + "S705FFFFD80024\r\n");
  const CliResult sh7047 = Cli({"inspect", "--cpu", "sh7047", "--boot", Path("outside.mot")});
  EXPECT_EQ(sh7047.status, 0) << sh7047.err;
  EXPECT_EQ(sh7047.err, "");
}

TEST_F(CliRunTest, WriteChecksTheFilesBeforeThePort) {
  const CliResult run = Cli({"write", "--port", Path("no-such-tty"), "--boot", Path("missing.mot"),
                             "--firmware", Path("fw.mot")});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "Not Found Boot File: " + Path("missing.mot").string() + "\n");
}

TEST_F(CliRunTest, WriteToAPortThatWillNotOpenExits3) {
  const CliResult human = Cli(WriteArgs(Path("no-such-tty")));
  EXPECT_EQ(human.status, 3);
  // The reason, as for a device that exists but is no serial port.
  EXPECT_EQ(human.err,
            "Can not open the COM port: " + Path("no-such-tty").string() + " does not exist\n");

  const CliResult json = Cli([&] {
    auto args = WriteArgs(Path("no-such-tty"));
    args.push_back("--json");
    return args;
  }());
  EXPECT_EQ(json.status, 3);
  EXPECT_TRUE(Contains(json.out, R"({"result":"failed","message":"Can not open the COM port: )"))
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

// One program as sh-elf-ld and sh-elf-objcopy wrote it (tests/data/image/elf): every
// format gives the image of the raw binary, inspect names the format it read, and write
// takes the ELF files at the rate the boot program uses.
struct FormatRow {
  const char* name;
  const char* file;
  std::vector<std::string> options;
  const char* format;
};

void PrintTo(const FormatRow& r, std::ostream* os) {
  *os << r.name;
}

class CliFormatTest : public CliRunTest, public ::testing::WithParamInterface<FormatRow> {
 protected:
  static std::string Fixture(const char* name) {
    return std::string(TOLVANE_IMAGE_TEST_DATA) + "/elf/" + name;
  }
  // The raw binary over erased flash.
  static std::vector<uint8_t> BinaryImage() {
    std::vector<uint8_t> image(0x40000, 0xFF);
    const std::vector<uint8_t> bin = ReadBytes(Fixture("firmware.bin"));
    std::copy(bin.begin(), bin.end(), image.begin());
    return image;
  }
};

TEST_P(CliFormatTest, InspectGivesTheImageOfTheBinary) {
  const FormatRow& row = GetParam();
  const std::vector<uint8_t> image = BinaryImage();
  std::vector<std::string> args = {"inspect", "--firmware", Fixture(row.file), "--json"};
  args.insert(args.end(), row.options.begin(), row.options.end());
  const CliResult run = Cli(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, R"({"firmware":{"format":")" + std::string(row.format) +
                         R"(","size":262144,"blocks":5,"ranges":[[0,512]],"crc32":")" +
                         Hex32(Crc32(image.data(), image.size())) + "\"}}\n");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CliFormatTest,
    ::testing::Values(FormatRow{"SRecords", "firmware.mot", {}, "S-records"},
                      FormatRow{"IntelHex", "firmware.hex", {}, "Intel HEX"},
                      FormatRow{"Elf", "firmware.elf", {}, "ELF"},
                      FormatRow{"Binary", "firmware.bin", {"--firmware-format", "bin"}, "binary"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CliRunTest, WritesElfFilesAtTheBootProgramsRate) {
  const std::string dir = std::string(TOLVANE_IMAGE_TEST_DATA) + "/elf/";
  const std::string device = StartSim({"--fast", "--firmware-rate", "57600"});
  ASSERT_FALSE(device.empty()) << ReadText(Path("sim.err"));
  const CliResult run = Cli({"write", "--port", device, "--boot", dir + "boot_ram.elf",
                             "--firmware", dir + "firmware.elf", "--firmware-rate", "57600"});
  EXPECT_EQ(run.status, 0) << run.err << "\nsim: " << ReadText(Path("sim.err"));
  std::vector<uint8_t> image(0x40000, 0xFF);
  const std::vector<uint8_t> bin = ReadBytes(dir + "firmware.bin");
  std::copy(bin.begin(), bin.end(), image.begin());
  EXPECT_EQ(SimFlash(), image);
  EXPECT_TRUE(Contains(run.err, "Changed the BitRate to 57kbps")) << run.err;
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

// The chip's boot mode erases after the download; one that erases between 0x55 and its
// answer, and a slow-clock board that locks only at 9600, are written just the same,
// and a failed erase ends the write with its own text in either order.
struct ChipCase {
  const char* name;
  std::vector<std::string> simArgs;
  std::vector<std::string> cliArgs;
  int status;
  const char* ending;  // the text of the run's ending
};

void PrintTo(const ChipCase& c, std::ostream* os) {
  *os << c.name;
}

class CliChipTest : public CliRunTest, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(CliChipTest, WritesOrFailsWithTheChipsOwnText) {
  const ChipCase& c = GetParam();
  std::vector<std::string> simArgs = {"--fast"};
  simArgs.insert(simArgs.end(), c.simArgs.begin(), c.simArgs.end());
  const std::string device = StartSim(simArgs);
  ASSERT_FALSE(device.empty()) << ReadText(Path("sim.err"));
  auto args = WriteArgs(device);
  args.insert(args.end(), c.cliArgs.begin(), c.cliArgs.end());
  const CliResult run = Cli(args);
  EXPECT_EQ(run.status, c.status) << run.err << "\nsim: " << ReadText(Path("sim.err"));
  const std::vector<uint8_t> flash = SimFlash();
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_GE(lines.size(), 3u) << run.err;
  EXPECT_EQ(lines.front(), "Now Adjusting BitRate ....");
  if (c.status == 0) {
    // The completion text, then the totals.
    EXPECT_EQ(lines[lines.size() - 2].rfind(c.ending, 0), 0u) << run.err;
    EXPECT_EQ(flash, image_);
  } else {
    // The message box's text and the status line's are the same: said once.
    EXPECT_EQ(lines.back(), c.ending) << run.err;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.ending), 1) << run.err;
    EXPECT_FALSE(Contains(run.err, "Incomplete")) << run.err;
    EXPECT_EQ(flash, std::vector<uint8_t>(0x40000, 0xFF)) << "nothing may be written";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chips, CliChipTest,
    ::testing::Values(
        ChipCase{"EraseAfterDownload", {"--erase-at", "download"}, {}, 0, "Writing complete. "},
        ChipCase{"EraseAtSync", {"--erase-at", "sync"}, {}, 0, "Writing complete. "},
        ChipCase{"SlowBoardAt9600",
                 {"--boot-rate", "9600"},
                 {"--boot-rate", "9600"},
                 0,
                 "Writing complete. "},
        ChipCase{"BootRate19200Given", {}, {"--boot-rate", "19200"}, 0, "Writing complete. "},
        ChipCase{"EraseErrorAfterDownload", {"--fault", "erase-error"}, {}, 1, "Erase ERROR !!!"},
        ChipCase{"EraseErrorAtSync",
                 {"--erase-at", "sync", "--fault", "erase-error"},
                 {},
                 1,
                 "Erase ERROR !!!"}),
    [](const ::testing::TestParamInfo<ChipCase>& param) { return param.param.name; });

// The engine's 10 s limit at twenty times the pace, on the test build's program: the
// ending is the window's.
TEST_F(CliRunTest, ASilentChipEndsWithItsTextAndExits1OnAQuickClock) {
  const std::string device = StartSim({"--fast", "--fault", "silent"});
  ASSERT_FALSE(device.empty()) << ReadText(Path("sim.err"));
  const CliResult run = Cli(WriteArgs(device), {}, TOLVANE_CLI_QUICK_PATH);
  EXPECT_EQ(run.status, 1) << run.err;
  // The status line again with each 0x00 sent, as many times as the pace allows.
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_GE(lines.size(), 4u) << run.err;
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "Now Adjusting BitRate ....") << run.err;
  }
  // The failure is the status and the message box at once: said once, then the hint.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{
                "Adjust BitRate ERROR!!",
                "No clean 0x00 from the chip: check the wiring, the mode pins and the power; a "
                "board clocked below 8 MHz needs --boot-rate 9600"}));
}

// A line that echoes every byte (TX wired to RX): its own 0x00 comes back as the lock,
// the erase is never answered, and the end says that the line echoes.
TEST_F(CliRunTest, AnEchoingLineIsToldAsSuch) {
  test::PtyPair line;
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    while (!stop) {
      pollfd in{line.Master(), POLLIN, 0};
      if (poll(&in, 1, 20) <= 0) continue;
      uint8_t bytes[256];
      const ssize_t got = read(line.Master(), bytes, sizeof bytes);
      if (got > 0) line.Send(bytes, static_cast<std::size_t>(got));
    }
  });
  auto args = WriteArgs(line.SlavePath());
  args.push_back("--json");
  const CliResult run = Cli(args, {}, TOLVANE_CLI_QUICK_PATH);
  stop = true;
  echo.join();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "Erase TIME OUT !!!")) << run.err;
  EXPECT_TRUE(Contains(run.err, "The line echoes: every byte sent came back")) << run.err;
  EXPECT_TRUE(Contains(run.out, R"({"event":"note","text":"The line echoes: )")) << run.out;
  EXPECT_TRUE(
      Contains(Lines(run.out).back(), R"({"result":"failed","message":"Erase TIME OUT !!!")"))
      << run.out;
}

// A chip that answers but never erases is no echo.
TEST_F(CliRunTest, ASilentEraseIsNoEcho) {
  const std::string device = StartSim({"--fast", "--erase-at", "sync", "--fault", "erase-hang"});
  ASSERT_FALSE(device.empty()) << ReadText(Path("sim.err"));
  const CliResult run = Cli(WriteArgs(device), {}, TOLVANE_CLI_QUICK_PATH);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "Erase TIME OUT !!!")) << run.err;
  EXPECT_FALSE(Contains(run.err, "echoes")) << run.err;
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

// The far end vanishes mid-write: the simulator's unplug fault, or the simulator
// killed outright (nothing of it closes the line in order). The last block is never
// answered, so the write is surely still going when the simulator is killed.
class CliPulledCableTest : public CliRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CliPulledCableTest, EndsTheWriteWithThePortLostAndExits1) {
  const bool killed = GetParam();
  const std::string device = killed ? StartSim({"--fast", "--fault", kLastBlockHangs})
                                    : StartSim({"--fast", "--fault", "unplug@2"});
  ASSERT_FALSE(device.empty());
  auto args = WriteArgs(device);
  args.push_back("--json");
  args.insert(args.begin(), TOLVANE_CLI_PATH);
  Process cli(args, Path("pulled.out"), Path("pulled.err"));
  if (killed) {
    ASSERT_TRUE(WaitFor(
        [&] { return Contains(ReadText(Path("pulled.out")), R"("event":"block")"); }, 30000));
    sim_->Signal(SIGKILL);
  }
  EXPECT_EQ(cli.Wait(), 1);
  const std::string message = "Port lost: " + device;
  // Not a time-out, and no second error from putting the dead line back.
  EXPECT_EQ(ReadText(Path("pulled.err")), message + "\n");
  const std::vector<std::string> lines = Lines(ReadText(Path("pulled.out")));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind(R"({"result":"failed","message":")" + message + "\"", 0), 0u)
      << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Ways, CliPulledCableTest, ::testing::Values(false, true),
                         [](const auto& param) {
                           return param.param ? "SimulatorKilled" : "UnplugFault";
                         });
struct StrayCase {
  const char* name;
  const char* fault;
  const char* event;  // the JSON line, or its start, that reports the stray answer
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
  const std::string event = GetParam().event;
  EXPECT_TRUE(Contains(run.out, event.back() == '}' ? event + "\n" : event)) << run.out;
  EXPECT_TRUE(Contains(Lines(run.out).back(), R"({"result":"failed","message":"Write ERROR !!!")"));
  EXPECT_EQ(SimFlash().at(0x20080), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, CliStrayAnswerTest,
    ::testing::Values(
        StrayCase{"DoubledAnswer", "dup-ack@0x1000",
                  R"({"event":"stray-answer","address":4096,"byte":170,"kind":"surplus"})"},
        // Early by the packet's wire time, although a pseudo-terminal counts nothing
        // pending; the refusal is then the last block's answer. A machine too busy to
        // hear the early byte within the wire time takes it for the answer, and the
        // refusal comes as a surplus one: either way the stray is told and the run fails.
        StrayCase{"EarlyAnswerToTheLastPacket", "early-ack@6",
                  R"({"event":"stray-answer","address":131200,"byte":)"}),
    [](const ::testing::TestParamInfo<StrayCase>& param) { return param.param.name; });

TEST_F(CliRunTest, CtrlCStopsTheWriteAsStopDoesAndExits130) {
  // The last block is never answered, so the write is surely still going when Ctrl-C
  // comes.
  const std::string device = StartSim({"--fast", "--fault", kLastBlockHangs});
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
  // A pseudo-terminal has no modem lines to show.
  EXPECT_TRUE(Contains(com3, "exists, openable; no modem inputs")) << list.out;
  EXPECT_TRUE(Contains(list.out, "\nSerial devices:\n")) << list.out;

  const CliResult write = Cli(WriteArgs("COM3"), env);
  EXPECT_EQ(write.status, 0) << write.err;
  EXPECT_EQ(SimFlash(), image_);

  const CliResult unmap = Cli({"ports", "--unmap", "com3"}, env);
  EXPECT_EQ(unmap.status, 0) << unmap.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(unmap.out, "COM3 unmapped; it opens /dev/ttyS2\n");
}

struct StopSignal {
  const char* name;
  int signal;
  int status;
  bool twice = false;  // again at once, as `timeout` signals the child and then its group
};

void PrintTo(const StopSignal& c, std::ostream* os) {
  *os << c.name;
}

class StopSignalTest : public CliRunTest, public ::testing::WithParamInterface<StopSignal> {};

// A CI time-out, a dropped ssh session or Ctrl-C: each stops the write as Stop does.
TEST_P(StopSignalTest, EndsTheWriteSuspendedWithTheLineBackInBootModeSettings) {
  // The last block is never answered, so the write is surely still going when the
  // signal comes. The chip stays after the session so that its device still shows the
  // host's settings.
  const std::string device = StartSim({"--fast", "--fault", kLastBlockHangs}, false);
  ASSERT_FALSE(device.empty());
  auto args = WriteArgs(device);
  args.push_back("--json");
  args.insert(args.begin(), TOLVANE_CLI_PATH);
  Process cli(args, Path("stop.out"), Path("stop.err"));
  ASSERT_TRUE(
      WaitFor([&] { return Contains(ReadText(Path("stop.out")), R"("event":"block")"); }, 30000));
  // Mid-write the line runs at the boot program's settings.
  const HostLine during = ReadHostLine(device);
  EXPECT_EQ(during.speed, 115200u);
  EXPECT_FALSE(during.twoStopBits);

  cli.Signal(GetParam().signal);
  // The second at once, as `timeout` sends it: merged by the kernel or seen by the
  // handler, the two are one request (the handler's own test sees both).
  if (GetParam().twice) cli.Signal(GetParam().signal);
  EXPECT_EQ(cli.Wait(), GetParam().status);
  EXPECT_TRUE(cli.Exited());

  const std::string out = ReadText(Path("stop.out"));
  const std::vector<std::string> lines = Lines(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind(R"({"result")", 0) == 0; }),
            1);
  EXPECT_EQ(
      lines.back().rfind(R"({"result":"suspended","message":"!!! Writing was SUSPENDED !!! )", 0),
      0u)
      << lines.back();
  EXPECT_TRUE(Contains(out, R"({"event":"state","from":72,"to":999})"));
  const HostLine after = ReadHostLine(device);
  EXPECT_EQ(after.speed, 19200u);
  EXPECT_TRUE(after.twoStopBits);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         ::testing::Values(StopSignal{"Sigint", SIGINT, 130},
                                           StopSignal{"Sigterm", SIGTERM, 143},
                                           StopSignal{"Sighup", SIGHUP, 129},
                                           StopSignal{"SigtermTwice", SIGTERM, 143, true},
                                           StopSignal{"SigintTwice", SIGINT, 130, true}),
                         [](const auto& p) { return std::string(p.param.name); });

struct ControlStop {
  const char* name;
  int signal;
  int status;
};

void PrintTo(const ControlStop& c, std::ostream* os) {
  *os << c.name;
}

class ControlStopTest : public CliRunTest, public ::testing::WithParamInterface<ControlStop> {};

// A stop during an --after wait of a minute ends it there, with the usual ending: one
// result that says stopped, and 128 + the signal's number. (A stop in a --before wait:
// StationTest.AStopEndsABeforeWaitAtOnce.)
TEST_P(ControlStopTest, EndsAnAfterWaitWithTheUsualEnding) {
  const ControlStop& c = GetParam();
  const std::string device = StartSim({"--fast"});
  ASSERT_FALSE(device.empty());
  auto args = WriteArgs(device);
  args.insert(args.end(), {"--json", "--after", "wait=60000"});
  args.insert(args.begin(), TOLVANE_CLI_PATH);
  Process cli(args, Path("lines.out"), Path("lines.err"));
  ASSERT_TRUE(WaitFor(
      [&] {
        return Contains(ReadText(Path("lines.out")), R"({"event":"state","from":70,"to":999})");
      },
      30000));
  cli.Signal(c.signal);
  EXPECT_EQ(cli.Wait(), c.status) << ReadText(Path("lines.err"));
  EXPECT_TRUE(cli.Exited());

  const std::vector<std::string> lines = Lines(ReadText(Path("lines.out")));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind(R"({"result")", 0) == 0; }),
            1);
  EXPECT_EQ(lines.back().rfind(R"({"result":"suspended","message":"stopped by )", 0), 0u)
      << lines.back();
  EXPECT_TRUE(Contains(lines.back(),
                       " during the --after steps; the write had ended: Writing "
                       "complete. "))
      << lines.back();
  const auto event = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind(R"({"event":"lines")", 0) == 0;
  });
  ASSERT_NE(event, lines.end());
  EXPECT_TRUE(Contains(*event, R"("ok":true,"stopped":true})")) << *event;
  EXPECT_EQ(SimFlash(), image_);  // the write itself had completed
}

INSTANTIATE_TEST_SUITE_P(Signals, ControlStopTest,
                         ::testing::Values(ControlStop{"Sigterm", SIGTERM, 143},
                                           ControlStop{"Sighup", SIGHUP, 129}),
                         [](const auto& p) { return std::string(p.param.name); });

// Ctrl-D at the station's Enter prompt (its terminal's end of input) ends the station
// as a stop does, instead of asking for ever.
TEST_F(CliRunTest, CtrlDAtTheEnterPromptEndsTheStation) {
  const std::string device = StartSim({"--fast", "--boards", "2"}, false);
  ASSERT_FALSE(device.empty());
  test::PtyPair terminal;
  test::FarReader screen(terminal.Master());
  const std::string log = Path("boards.log");
  auto args = WriteArgs(device);
  args.insert(args.end(), {"--repeat", "--log", log, "--json"});
  args.insert(args.begin(), TOLVANE_CLI_PATH);
  Process cli(args, Stdio{{}, {}, {}, -1, terminal.SlavePath()});
  const auto shown = [&] {
    const std::vector<uint8_t> bytes = screen.Bytes();
    return std::string(bytes.begin(), bytes.end());
  };
  ASSERT_TRUE(WaitFor([&] { return Contains(shown(), "press Enter"); }, 30000)) << shown();
  // What was typed before the question is dropped: give the prompt's drop its moment by
  // looking again until the end of input is taken.
  int status = -1;
  for (int i = 0; i < 50 && status == -1; ++i) {
    const char eof = '\x04';
    ASSERT_EQ(write(terminal.Master(), &eof, 1), 1);
    status = cli.Wait(200);
  }
  EXPECT_EQ(status, 129) << shown();
  // What it wrote before it ended reaches the screen's reader a moment later.
  EXPECT_TRUE(WaitFor(
      [&] {
        return Contains(shown(), R"("result":"suspended","message":"stopped by end of input: 1 )");
      },
      10000))
      << shown();
  EXPECT_EQ(Lines(ReadText(log)).size(), 1u);
}

// `tolvane-cli write --json | head -1`: the reader goes, the write does not.
TEST_F(CliRunTest, WriteGoesOnToItsEndWhenTheReaderOfItsOutputGoesAway) {
  const std::string device = StartSim({"--fast", "--block-ms", "50"});
  ASSERT_FALSE(device.empty());
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  auto args = WriteArgs(device);
  args.push_back("--json");
  args.insert(args.begin(), TOLVANE_CLI_PATH);
  Process cli(args, Stdio{{}, Path("pipe.err"), {}, pipeFds[1], {}});
  close(pipeFds[1]);
  std::string first;
  for (char c = 0; c != '\n' && read(pipeFds[0], &c, 1) == 1;) first += c;
  close(pipeFds[0]);
  EXPECT_EQ(first.rfind(R"({"event":"state")", 0), 0u) << first;

  EXPECT_EQ(cli.Wait(), 0) << ReadText(Path("pipe.err"));
  EXPECT_TRUE(cli.Exited());
  EXPECT_EQ(SimFlash(), image_);
}

// `tolvane-cli write --json | reader-that-never-reads`: the write goes on to its end,
// and the finished run waits for its reader only until the first SIGTERM.
TEST_F(CliRunTest, AFinishedWriteWhoseReaderNeverReadsEndsOnTheFirstSigterm) {
  const std::string device = StartSim({"--fast"});
  ASSERT_FALSE(device.empty());
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  // The pipe is full before the program starts: its first line already waits.
  const int flags = fcntl(pipeFds[1], F_GETFL);
  fcntl(pipeFds[1], F_SETFL, flags | O_NONBLOCK);
  const std::string filler(4096, 'x');
  while (write(pipeFds[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(pipeFds[1], F_SETFL, flags);
  auto args = WriteArgs(device);
  args.push_back("--json");
  args.insert(args.begin(), TOLVANE_CLI_PATH);
  Process cli(args, Stdio{{}, Path("stalled.err"), {}, pipeFds[1], {}});
  close(pipeFds[1]);
  // The chip's session ends when the write has ended.
  EXPECT_EQ(SimFlash(), image_);
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.Wait(), 0) << ReadText(Path("stalled.err"));
  EXPECT_TRUE(cli.Exited());
  close(pipeFds[0]);
}

struct ClosedStdio {
  const char* name;
  std::vector<int> closed;
  bool json;
};

void PrintTo(const ClosedStdio& c, std::ostream* os) {
  *os << c.name;
}

class ClosedStdioTest : public CliRunTest, public ::testing::WithParamInterface<ClosedStdio> {};

// Started with stdout or stderr closed (a daemon, some CI runners), the program's own
// text must not go where the port was opened.
TEST_P(ClosedStdioTest, SendsNothingButTheProtocolDownTheLine) {
  test::PtyPair line;
  test::FarReader far(line.Master());
  auto args = WriteArgs(line.SlavePath());
  if (GetParam().json) args.push_back("--json");
  args.insert(args.begin(), TOLVANE_CLI_PATH);
  Process cli(args, Stdio{Path("closed.out"), Path("closed.err"), GetParam().closed, -1, {}});
  // The bit-rate lock's first 0x00 comes after the first status text and events.
  ASSERT_TRUE(far.WaitFor(1, 10000));
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(), 130);
  const std::vector<uint8_t> sent = far.Bytes();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x00), static_cast<std::ptrdiff_t>(sent.size()))
      << std::string(sent.begin(), sent.end());
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedStdioTest,
                         ::testing::Values(ClosedStdio{"StdoutJson", {1}, true},
                                           ClosedStdio{"Stderr", {2}, false}),
                         [](const auto& p) { return std::string(p.param.name); });

struct OwnTerminal {
  const char* name;
  std::string port;  // {tty}: the terminal's own path; {link}: a link to it
  bool repeat = false;
};

void PrintTo(const OwnTerminal& c, std::ostream* os) {
  *os << c.name;
}

class OwnTerminalTest : public CliRunTest, public ::testing::WithParamInterface<OwnTerminal> {};

// Run in a terminal and given that terminal as the port: refused before it is opened,
// so the terminal stays as it was and gets no line bytes.
TEST_P(OwnTerminalTest, IsRefusedAsThePortAndLeftAsItWas) {
  test::PtyPair terminal;
  test::FarReader screen(terminal.Master());
  fs::create_symlink(terminal.SlavePath(), Path("link"));
  fs::create_directories(Path("config") / "tolvane" / "ports");
  fs::create_symlink(terminal.SlavePath(), Path("config") / "tolvane" / "ports" / "com3");
  std::string port = GetParam().port;
  if (port == "{tty}") port = terminal.SlavePath();
  if (port == "{link}") port = Path("link");
  auto args = WriteArgs(port);
  if (GetParam().repeat) args.push_back("--repeat");
  args.insert(args.begin(), TOLVANE_CLI_PATH);
  Process cli(args, Stdio{{}, {}, {}, -1, terminal.SlavePath()},
              {"XDG_CONFIG_HOME=" + Path("config").string()});
  EXPECT_EQ(cli.Wait(10000), 3);
  ASSERT_TRUE(WaitFor([&] { return screen.Count() > 0 && screen.Bytes().back() == '\n'; }, 10000));
  const std::vector<uint8_t> shown = screen.Bytes();
  const std::string text(shown.begin(), shown.end());
  EXPECT_TRUE(
      Contains(text, " is this program's own terminal; give the serial port the board is on"))
      << text;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 0x00), 0);
  EXPECT_FALSE(terminal.SlaveLine().raw);
}

// stdout sent to the port's device (> /dev/ttyUSB0): refused before a byte goes there,
// the JSON result included; the refusal is on stderr.
TEST_F(CliRunTest, APortThatIsStdoutIsRefusedAndSentNothing) {
  test::PtyPair line;
  test::FarReader far(line.Master());
  const int slave = open(line.SlavePath().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  auto args = WriteArgs(line.SlavePath());
  args.push_back("--json");
  args.insert(args.begin(), TOLVANE_CLI_PATH);
  Process cli(args, Stdio{{}, Path("own.err"), {}, slave, {}});
  EXPECT_EQ(cli.Wait(10000), 3);
  EXPECT_TRUE(Contains(ReadText(Path("own.err")),
                       line.SlavePath() + " is where this program's stdout goes"))
      << ReadText(Path("own.err"));
  // A mark sent after the program has ended reaches the far end behind anything the
  // program sent: once it is there, nothing came before it.
  const std::string mark = "MARK";
  ASSERT_EQ(write(slave, mark.data(), mark.size()), static_cast<ssize_t>(mark.size()));
  close(slave);
  EXPECT_TRUE(far.WaitFor(mark.size(), 10000));
  const std::vector<uint8_t> sent = far.Bytes();
  EXPECT_EQ(std::string(sent.begin(), sent.end()), mark);
}

INSTANTIATE_TEST_SUITE_P(Names, OwnTerminalTest,
                         ::testing::Values(OwnTerminal{"ItsPath", "{tty}"},
                                           OwnTerminal{"DevTty", "/dev/tty"},
                                           OwnTerminal{"ALinkToIt", "{link}"},
                                           OwnTerminal{"AComPortMappedToIt", "COM3"},
                                           OwnTerminal{"ItsPathAtAStation", "{tty}", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Files as srec_cat writes them and as they reach a user: corrupted, cut, re-saved by an
// editor. Each either loads to exactly the image srec_cat reads from it, or is refused by
// inspect and by write before the port is opened; none is written in part.
struct FileRow {
  const char* name;
  bool boot;                         // a boot program for SH7047, else a firmware
  std::string (*make)(std::string);  // from srec_cat's own file (LF line ends)
  std::vector<std::string> options;
  int status;             // inspect's; 0: loads
  std::string firstLine;  // of stderr, "@" the file's path; empty: none
  // srec_cat reads no CR-only text: for those rows the file it reads is srec_cat's own.
  bool oracleReadsTheOriginal = false;
};

void PrintTo(const FileRow& r, std::ostream* os) {
  *os << r.name;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// The n-th line that begins with `type` ("S1", "S5", ...).
std::size_t LineOf(const std::vector<std::string>& lines, const char* type, int n = 0) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(type, 0) == 0 && n-- == 0) return i;
  }
  return lines.size();
}

std::string Same(std::string text) {
  return text;
}
std::string DigitOffByOne(std::string text) {
  auto lines = SplitLines(text);
  std::string& line = lines[LineOf(lines, "S1", 3)];
  line[12] = line[12] == '0' ? '1' : '0';  // a data digit; the checksum stays
  return JoinLines(lines);
}
std::string CrOnly(std::string text) {
  return JoinLines(SplitLines(text), "\r");
}
std::string CrOnlyNoHeader(std::string text) {
  auto lines = SplitLines(text);
  lines.erase(lines.begin());
  return JoinLines(lines, "\r");
}
std::string ByteOrderMark(std::string text) {
  return "\xEF\xBB\xBF" + text;
}
std::string LeadingBlank(std::string text) {
  return " " + text;
}
std::string CutInTheData(std::string text) {
  auto lines = SplitLines(text);
  lines.resize(lines.size() / 2);
  return JoinLines(lines);
}
std::string CutAfterTheCount(std::string text) {
  auto lines = SplitLines(text);
  lines.resize(LineOf(lines, "S5") + 1);
  return JoinLines(lines);
}
std::string LineLost(std::string text) {
  auto lines = SplitLines(text);
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(LineOf(lines, "S1", 5)));
  return JoinLines(lines);
}
std::string RecordAcrossTheFlashEnd(std::string text) {
  auto lines = SplitLines(text);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(LineOf(lines, "S5")),
               test::SRecord(3, 0x3FFF8, Pattern(16, 7)));
  // The count counts the record added.
  const std::size_t at = LineOf(lines, "S5");
  const unsigned records = static_cast<unsigned>(at - 1);  // all but the S0 header
  char count[16];
  std::snprintf(count, sizeof count, "S503%04X%02X", records,
                ~(3 + (records >> 8) + (records & 0xFF)) & 0xFF);
  lines[at] = count;
  return JoinLines(lines);
}

class CliFileTableTest : public CliRunTest, public ::testing::WithParamInterface<FileRow> {
 protected:
  // What srec_cat makes of `file`: the flash image, or the SH7047 window's bytes.
  std::vector<uint8_t> Oracle(const fs::path& file, bool boot) {
    std::vector<std::string> args = {SREC_CAT_PATH, file.string()};
    const std::vector<std::string> shape =
        boot ? std::vector<std::string>{"-crop", "0xFFFFD800", "0xFFFFFFFF", "-offset",
                                        "-0xFFFFD800"}
             : std::vector<std::string>{"-crop", "0", "0x40000", "-fill", "0xFF", "0", "0x40000"};
    args.insert(args.end(), shape.begin(), shape.end());
    args.insert(args.end(), {"-o", "-", "-binary"});
    Process srecCat(args, Path("oracle.bin"), Path("srec_cat.err"));
    EXPECT_EQ(srecCat.Wait(), 0) << ReadText(Path("srec_cat.err"));
    return ReadBytes(Path("oracle.bin"));
  }
};

TEST_P(CliFileTableTest, LoadsTheExactImageOrRefusesBeforeThePort) {
  if (std::string(SREC_CAT_PATH).empty()) GTEST_SKIP() << "srec_cat is not installed";
  const FileRow& row = GetParam();
  // A firmware of two pieces (S1 and S2 records) or a 7688-byte SH7047 boot program, each
  // with srec_cat's S0 header, S5 count and end record.
  {
    const std::vector<uint8_t> a = Pattern(row.boot ? 7688 : 2048, 3);
    const std::vector<uint8_t> b = Pattern(256, 5);
    WriteFile("a.bin", std::string(a.begin(), a.end()));
    WriteFile("b.bin", std::string(b.begin(), b.end()));
  }
  std::vector<std::string> make = {SREC_CAT_PATH, Path("a.bin").string(), "-binary"};
  if (row.boot) {
    make.insert(make.end(), {"-offset", "0xFFFFD800", "-execution-start-address=0xFFFFD800"});
  } else {
    make.insert(make.end(), {Path("b.bin").string(), "-binary", "-offset", "0x20000",
                             "-execution-start-address=0"});
  }
  make.insert(make.end(), {"-o", Path("original.mot").string()});
  Process srecCat(make, Path("srec_cat.out"), Path("srec_cat.err"));
  ASSERT_EQ(srecCat.Wait(), 0) << ReadText(Path("srec_cat.err"));
  WriteFile("case.mot", row.make(ReadText(Path("original.mot"))));

  const std::string file = Path("case.mot").string();
  const char* const which = row.boot ? "--boot" : "--firmware";
  std::string first = row.firstLine;
  if (const auto at = first.find('@'); at != std::string::npos) first.replace(at, 1, file);
  const auto firstLineOf = [&](const std::string& err) {
    std::string line = err.substr(0, err.find('\n'));
    // A record's refusal points at it first (file:line: text); the row gives the text.
    if (line.starts_with(file + ":")) {
      if (const auto at = line.find(": ", file.size() + 1); at != std::string::npos) {
        line.erase(0, at + 2);
      }
    }
    return line;
  };

  std::vector<std::string> inspect = {"inspect", which, file, "--json"};
  inspect.insert(inspect.end(), row.options.begin(), row.options.end());
  const CliResult shown = Cli(inspect);
  EXPECT_EQ(shown.status, row.status) << shown.err;
  if (first.empty()) {
    EXPECT_EQ(shown.err, "");
  } else {
    EXPECT_EQ(firstLineOf(shown.err).substr(0, first.size()), first);
  }

  // The same files for write; a port that is not there shows whether they got past the
  // loaders (exit 3) or were refused first (exit 2).
  std::vector<std::string> write = {"write", "--port", Path("no-such-tty").string(), which, file};
  if (row.boot) {
    write.insert(write.end(), {"--firmware", Path("fw.mot").string()});
  } else {
    write.insert(write.end(), {"--boot", Path("boot.mot").string()});
  }
  write.insert(write.end(), row.options.begin(), row.options.end());
  const CliResult written = Cli(write);
  EXPECT_EQ(written.status, row.status == 0 ? 3 : 2) << written.err;
  // A file that passes says nothing before the port's refusal, or only its warning.
  if (!first.empty()) {
    EXPECT_EQ(firstLineOf(written.err).substr(0, first.size()), first);
  }
  if (row.status != 0) {
    EXPECT_EQ(shown.out.rfind("{\"error\":", 0), 0u) << shown.out;
    return;
  }

  const std::vector<uint8_t> oracle =
      Oracle(row.oracleReadsTheOriginal ? Path("original.mot") : Path("case.mot"), row.boot);
  std::vector<uint8_t> framed = {static_cast<uint8_t>(oracle.size() >> 8),
                                 static_cast<uint8_t>(oracle.size())};
  framed.insert(framed.end(), oracle.begin(), oracle.end());
  const std::vector<uint8_t>& bytes = row.boot ? framed : oracle;
  EXPECT_TRUE(Contains(shown.out, "\"crc32\":\"" + Hex32(Crc32(bytes.data(), bytes.size())) + "\""))
      << shown.out;
}

const FileRow kFileRows[] = {
    {"ChecksumOffByOne", false, DigitOffByOne, {}, 2, "Illegal S Format (checksum) ["},
    {"CrOnlyWithHeader", false, CrOnly, {}, 0, "", true},
    {"CrOnlyWithoutHeader", false, CrOnlyNoHeader, {}, 0, "", true},
    {"ByteOrderMark", false, ByteOrderMark, {}, 0, "", true},
    {"LeadingBlank", false, LeadingBlank, {}, 0, "", true},
    {"CutInTheData",
     false,
     CutInTheData,
     {},
     2,
     "No end record (S7/S8/S9) in the Firmware File [@]: the file may be cut short."},
    {"CutInTheDataTakenAsItIs", false, CutInTheData, {"--allow-no-end-record"}, 0, ""},
    {"CutAfterTheCount", false, CutAfterTheCount, {}, 0, ""},
    {"LineLost", false, LineLost, {}, 2, "Illegal S Format (count "},
    {"RecordAcrossTheFlashEnd",
     false,
     RecordAcrossTheFlashEnd,
     {},
     2,
     "Illegal S Format (runs past the flash's end 0003FFFF) ["},
    {"RecordAcrossTheFlashEndSkipped",
     false,
     RecordAcrossTheFlashEnd,
     {"--skip-outside"},
     0,
     "Cut the record at 0x0003FFF8 (16 bytes) at the flash's end: its last 8 bytes lie outside "
     "the flash (0x00000-0x3FFFF)."},
    {"BootPartlyOutsideTheWindow",
     true,
     Same,
     {},
     2,
     "4096 bytes of the Boot File lie outside FFFFE800-FFFFFFFF (SH7144): is the CPU right?"},
    {"BootForItsOwnCpu", true, Same, {"--cpu", "sh7047"}, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Files, CliFileTableTest, ::testing::ValuesIn(kFileRows),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvane::cli
