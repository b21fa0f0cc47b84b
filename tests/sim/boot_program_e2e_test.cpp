// tolvane-cli write through tolvane-sim --run-boot-program with the reference boot
// program (boot/sh7144): the downloaded program itself programs the simulated flash.
// Each run is checked against the same write to the simulated chip's C++ stand-in.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "wait_for.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tolvane::test::TempDir;
using tolvane::test::WaitFor;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A child with stdout and stderr in files; killed if still running at the end.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Exit status, or -1 past `timeoutMs`.
  int Wait(int timeoutMs) {
    int status = 0;
    if (!WaitFor([&] { return reaped_ = reaped_ || waitpid(pid_, &status, WNOHANG) == pid_; },
                 timeoutMs)) {
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

struct Outcome {
  int cli = -1;
  int sim = -1;
  std::string err;     // tolvane-cli's
  std::string simErr;  // tolvane-sim's
  std::string flash;
};

struct Row {
  const char* name;
  const char* firmware;              // under tests/data/image
  std::vector<std::string> simArgs;  // for the run on the core
  // For the run on the C++ stand-in that shows what the host must see.
  std::vector<std::string> referenceArgs;
  bool ok;
};

class BootProgramWrite : public testing::TestWithParam<Row> {
 protected:
  Outcome Write(std::vector<std::string> simArgs, const std::string& firmware,
                const std::string& tag) {
    const std::string simOut = dir_.Path(tag + "-sim.out");
    const std::string simErr = dir_.Path(tag + "-sim.err");
    const std::string flash = dir_.Path(tag + "-flash.bin");
    simArgs.insert(simArgs.begin(), TOLVANE_SIM_PROGRAM);
    simArgs.insert(simArgs.end(), {"--once", "--erase-ms", "10", "--flash-out", flash});
    Child sim(simArgs, simOut, simErr);
    std::string device;
    EXPECT_TRUE(WaitFor(
        [&] {
          const std::string out = ReadText(simOut);
          if (out.find('\n') == std::string::npos) return false;
          device = out.substr(0, out.find('\n'));
          return true;
        },
        10000));
    Outcome run;
    Child cli({TOLVANE_CLI_PROGRAM, "write", "--port", device, "--boot", TOLVANE_BOOT_PROGRAM,
               "--firmware", std::string(TOLVANE_IMAGE_DATA) + "/" + firmware},
              dir_.Path(tag + "-cli.out"), dir_.Path(tag + "-cli.err"));
    run.cli = cli.Wait(120000);
    run.sim = sim.Wait(10000);
    run.err = ReadText(dir_.Path(tag + "-cli.err"));
    run.simErr = ReadText(simErr);
    run.flash = ReadText(flash);
    return run;
  }

  TempDir dir_{"boot-program"};
};

TEST_P(BootProgramWrite, EndsAsTheSameWriteToTheStandIn) {
  const Row& row = GetParam();
  std::vector<std::string> args = {"--run-boot-program"};
  args.insert(args.end(), row.simArgs.begin(), row.simArgs.end());
  const Outcome core = Write(args, row.firmware, "core");
  const Outcome reference = Write(row.referenceArgs, row.firmware, "reference");

  EXPECT_EQ(core.cli, row.ok ? 0 : 1) << core.err << core.simErr;
  EXPECT_EQ(reference.cli, core.cli) << reference.err;
  // The host's last line: "Write ERROR !!!", the silent chip's text, or the success.
  const auto last = [](const std::string& text) {
    std::string line;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
      if (!l.empty()) line = l;
    }
    return line;
  };
  if (!row.ok) {
    EXPECT_EQ(last(core.err), last(reference.err)) << core.err;
  }
  ASSERT_EQ(core.flash.size(), 0x40000u) << core.simErr;
  if (row.ok) {
    EXPECT_TRUE(core.flash == reference.flash) << core.simErr;
    EXPECT_NE(core.simErr.find(": complete;"), std::string::npos) << core.simErr;
  }
}

const Row kRows[] = {
    {"sample", "firmware_sample.mot", {}, {"--fast"}, true},
    {"elf", "elf/firmware.elf", {}, {"--fast"}, true},
    {"hex", "elf/firmware.hex", {}, {"--fast"}, true},
    {"srec", "elf/firmware.mot", {}, {"--fast"}, true},
    {"noise",
     "firmware_sample.mot",
     {"--fault", "noise@7"},
     {"--fast", "--fault", "noise@7"},
     true},
    // The program finds the stuck bit in its verify and answers 0xFF.
    {"stuck_bit",
     "firmware_sample.mot",
     {"--fault", "stuck-bit@0x401"},
     {"--fast", "--fault", "stuck-bit@0x401"},
     false},
    // At 24.576 MHz, 115200 bit/s does not derive from the boot mode's BRR: the program
    // refuses the clock and never answers 0xCD, as a chip that stays silent.
    {"wrong_clock",
     "firmware_sample.mot",
     {"--peripheral-clock", "24.576"},
     {"--fast", "--fault", "no-ready"},
     false},
};

INSTANTIATE_TEST_SUITE_P(Rows, BootProgramWrite, testing::ValuesIn(kRows),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
