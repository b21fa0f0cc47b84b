/*
 * Runs the tolvane-sim program as a child process and checks its command line, exit statuses and
 * stderr messages. SimProgram starts the program with stdout and stderr on pipes, reads the device
 * line it prints, waits for it to exit and kills it if it is still running at destruction. A
 * ScriptedHost then opens the printed pseudo-terminal, or the link that points to it, and drives a
 * session through one block. The tests cover the help text, refused arguments, --once with its
 * flash image and exit status, a device coming back under the same link after an unplug, signals
 * ending the program, and the board count across plugs.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "tests/sim/scripted_host.h"

// Passed to posix_spawn so that the child gets the test's environment.
extern char** environ;

namespace tolvane::sim::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// tolvane-sim run as a child with its stdout and stderr piped back.
class SimProgram {
 public:
  // If a pipe cannot be made, the object is left with no child and no pipe ends.
  explicit SimProgram(std::vector<std::string> args) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr become the write ends of the two pipes.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child does not keep the read ends of the pipes.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    // argv[0] is the program path.
    args.insert(args.begin(), TOLVANE_SIM_PROGRAM);
    std::vector<char*> argv;
    // data() on a non-const string gives the char* that argv needs. The strings live in args until
    // posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // On failure pid_ stays -1, so the destructor sends no kill.
    if (posix_spawn(&pid_, TOLVANE_SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Once the parent closes its write ends, reads see end of file as soon as the child exits.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  // Wait sets pid_ to -1 after reaping the child, so a child that has already exited is never
  // signalled here.
  ~SimProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  // Reads one byte at a time, with 50 ms polls, so that nothing after the newline is taken from
  // the pipe. The newline is dropped. On timeout or end of file the partial line is returned.
  std::string ReadLine(int timeoutMs) {
    std::string line;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char c;
    while (Clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  // The exit status, or -1 when it has not exited within `timeoutMs`.
  int Wait(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // A child killed by a signal is reported as 128 plus the signal number, as shells do. For
        // example, SIGKILL (9) gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  void Signal(int sig) { kill(pid_, sig); }

  // The descriptor blocks, so this returns only at end of file, which is why Stdout and Stderr are
  // read after Wait.
  std::string Drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }
  std::string Stdout() { return Drain(out_); }  // after Wait
  std::string Stderr() { return Drain(err_); }

 private:
  // -1 means there is no child.
  pid_t pid_ = -1;
  // -1 means there is no pipe end. The same holds for err_.
  int out_ = -1;
  int err_ = -1;
};

class SimProgramTest : public ::testing::Test {
 protected:
  // Lock, erase, boot program, start, ready and one block; the answer to the block.
  static std::vector<uint8_t> WriteOneBlock(ScriptedHost& host, uint32_t address) {
    std::vector<uint8_t> got;
    // Collects at most `answers` bytes, waiting up to 2 s. A short answer is not checked here; the
    // caller compares the whole result.
    auto ask = [&](const std::vector<uint8_t>& send, size_t answers) {
      host.Write(send);
      const auto a = host.Read(answers, 2000);
      got.insert(got.end(), a.begin(), a.end());
    };
    host.SetLine(kBootMode);
    ask({0x00}, 1);
    ask({0x55}, 1);
    // The 5 framed bytes 0x00 0x03 1 2 3 are echoed, and then the start answer follows, so 6 bytes
    // are read.
    ask(Framed({1, 2, 3}), 6);
    host.SetLine(kBootProgram);
    // The ready request at the boot program line, answered with 0xCD.
    ask({0xAB}, 1);
    ask(Packet(address, std::vector<uint8_t>(128, 0x42)), 1);
    return got;
  }

  // Each test gets its own directory for links and flash images.
  test::TempDir dir_{"sim-program"};
};

TEST_F(SimProgramTest, HelpDocumentsOptionsAndFaults) {
  SimProgram program({"--help"});
  ASSERT_EQ(program.Wait(5000), 0);
  const std::string help = program.Stdout();
  // The help must name every option and fault kind, give an example fault with a board number and
  // describe the exit statuses.
  for (const char* word : {"cannot see DTR",
                           "--cpu",
                           "--link",
                           "--flash-out",
                           "--once",
                           "--fast",
                           "--erase-ms",
                           "--block-ms",
                           "--fault",
                           "--boards",
                           "--swap-ms",
                           "2:write-error@0x1000",
                           "silent",
                           "no-lock",
                           "erase-error",
                           "erase-hang",
                           "echo-corrupt@K",
                           "no-start",
                           "no-ready",
                           "write-error@A",
                           "block-hang@A",
                           "unplug@K",
                           "noise",
                           "Exit status",
                           "--boot-rate 9600|19200",
                           "--firmware-rate N",
                           "--erase-at download|sync",
                           "over 5 s"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

TEST_F(SimProgramTest, RefusesBadArguments) {
  // Among the refused arguments are a fault board beyond the board count (board 2 with the default
  // count, board 3 with two boards) and --once with more than one board.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--cpu", "z80"},
                                             {"--fault", "bogus"},
                                             {"--erase-ms", "x"},
                                             {"--nope"},
                                             {"--link"},
                                             {"--boot-rate", "38400"},
                                             {"--boot-rate"},
                                             {"--firmware-rate", "56000"},
                                             {"--firmware-rate", "57600x"},
                                             {"--erase-at", "later"},
                                             {"--boards", "0"},
                                             {"--fault", "2:silent"},
                                             {"--boards", "2", "--fault", "3:silent"},
                                             {"--boards", "2", "--once"}}) {
    SimProgram program(args);
    // Status 2 is the answer to a bad command line, and stderr starts with the program's name
    // prefix.
    EXPECT_EQ(program.Wait(5000), 2) << args[0];
    EXPECT_NE(program.Stderr().find("tolvane-sim:"), std::string::npos);
  }
}

TEST_F(SimProgramTest, OnceRunsOneSessionThroughTheLinkAndWritesTheFlash) {
  const fs::path link = dir_.Path() / "ports" / "com1";
  const fs::path flash = dir_.Path() / "flash.bin";
  SimProgram program({"--fast", "--once", "--link", link.string(), "--flash-out", flash.string()});
  // The first stdout line is the pseudo-terminal path, and the link is a symlink to it.
  const std::string device = program.ReadLine(5000);
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  ASSERT_EQ(fs::read_symlink(link), device);
  {
    ScriptedHost host;
    ASSERT_TRUE(host.Open(link.string()));
    // In order: the lock echo 0x00, the erase answer 0xAA, the echo 00 03 01 02 03, the start
    // answer 0xAA, the ready answer 0xCD and the block answer 0xAA.
    const std::vector<uint8_t> expected{0x00, 0xAA, 0x00, 0x03, 1, 2, 3, 0xAA, 0xCD, 0xAA};
    EXPECT_EQ(WriteOneBlock(host, 0x1000), expected);
  }
  // The host was closed when its scope ended, which ends the one session, so the program exits 0.
  EXPECT_EQ(program.Wait(5000), 0);
  EXPECT_NE(program.Stderr().find("complete"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  std::ifstream in(flash, std::ios::binary);
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
  // The image covers the whole flash, 0x40000 bytes. Byte 0x1000 holds the written data, and byte
  // 0x1080, the first byte of the next block, is still erased.
  ASSERT_EQ(image.size(), 0x40000u);
  EXPECT_EQ(image[0x1000], 0x42);
  EXPECT_EQ(image[0x1080], 0xFF);
}

TEST_F(SimProgramTest, OnceExitsOneWhenTheWriteFailed) {
  // The fault address is the address of the block, so that block fails.
  SimProgram program({"--fast", "--once", "--fault", "write-error@0x1000"});
  const std::string device = program.ReadLine(5000);
  {
    ScriptedHost host;
    ASSERT_TRUE(host.Open(device));
    EXPECT_EQ(WriteOneBlock(host, 0x1000).back(), 0xFF);
  }
  // Status 1 means the write failed, and stderr names the address in six hex digits.
  EXPECT_EQ(program.Wait(5000), 1);
  EXPECT_NE(program.Stderr().find("write error at 0x001000"), std::string::npos);
}

TEST_F(SimProgramTest, UnpluggedDeviceComesBackUnderTheLink) {
  const fs::path link = dir_.Path() / "com2";
  // Without --once the program keeps running and offers a new device after each unplug.
  SimProgram program({"--fast", "--link", link.string(), "--fault", "unplug@1"});
  const std::string first = program.ReadLine(5000);
  ScriptedHost host;
  ASSERT_TRUE(host.Open(link.string()));
  WriteOneBlock(host, 0);
  // unplug@1 drops the device after the one block.
  EXPECT_TRUE(host.HungUp(2000));
  // A second path is printed and the link now points to it.
  const std::string second = program.ReadLine(5000);
  EXPECT_EQ(second.rfind("/dev/pts/", 0), 0u) << second;
  EXPECT_EQ(fs::read_symlink(link), second);
  // SIGINT ends the program with status 0 and removes the link.
  program.Signal(SIGINT);
  EXPECT_EQ(program.Wait(5000), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(SimProgramTest, TermEndsTheSessionAndRemovesTheLink) {
  const fs::path link = dir_.Path() / "com3";
  SimProgram program({"--fast", "--link", link.string()});
  const std::string device = program.ReadLine(5000);
  ScriptedHost host;
  ASSERT_TRUE(host.Open(device));
  host.SetLine(kBootMode);
  host.Write({0x00});
  ASSERT_EQ(host.Read(1, 2000), std::vector<uint8_t>{0x00});
  // SIGTERM in the middle of a session ends it as "stopped". The program exits 0 and removes the
  // link.
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(5000), 0);
  EXPECT_NE(program.Stderr().find("stopped"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

}  // namespace
}  // namespace tolvane::sim::testing

namespace tolvane::sim::testing {
namespace {

// A fixture whose device was pulled out and plugged in again goes on with its count:
// the next board comes, not the first again with its faults.
TEST_F(SimProgramTest, APluggedAgainFixtureGoesOnWithTheNextBoard) {
  const fs::path link = dir_.Path() / "com4";
  // Two boards with no swap delay, and the unplug fault only on board 1.
  SimProgram program({"--fast", "--link", link.string(), "--boards", "2", "--swap-ms", "0",
                      "--fault", "1:unplug@1"});
  program.ReadLine(5000);
  {
    ScriptedHost host;
    ASSERT_TRUE(host.Open(link.string()));
    // Board 1 acknowledges its block and then drops the device.
    EXPECT_EQ(WriteOneBlock(host, 0).back(), 0xAA);
    EXPECT_TRUE(host.HungUp(2000));
  }
  const std::string second = program.ReadLine(5000);
  ASSERT_EQ(second.rfind("/dev/pts/", 0), 0u) << second;
  ScriptedHost host;
  ASSERT_TRUE(host.Open(link.string()));
  // Board 2 has no fault, so its block is acknowledged too.
  EXPECT_EQ(WriteOneBlock(host, 0x1000).back(), 0xAA);
  program.Signal(SIGINT);
  EXPECT_EQ(program.Wait(5000), 0);
  const std::string err = program.Stderr();
  // Both boards are named in stderr, so the plug after the unplug brought board 2 and not board 1
  // again.
  EXPECT_NE(err.find("board 1, "), std::string::npos) << err;
  EXPECT_NE(err.find("board 2, "), std::string::npos) << err;
}

}  // namespace
}  // namespace tolvane::sim::testing
