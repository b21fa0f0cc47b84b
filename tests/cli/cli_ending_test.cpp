// How a command ends, run in-process: one JSON result that agrees with the exit
// status whatever stops the run, and loader messages that cannot drive the terminal.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/json.h"
#include "app/cli/stderr_terminal.h"
#include "app/cli/terminal_text.h"
#include "platform/interrupt.h"
#include "pty_pair.h"
#include "temp_dir.h"

namespace tolvane::cli {
namespace {

// An input for TerminalSafe and the exact text it must return.
struct SafeCase {
  const char* name;
  std::string in;
  std::string out;
};

void PrintTo(const SafeCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalSafeTest : public ::testing::TestWithParam<SafeCase> {};

TEST_P(TerminalSafeTest, WritesOutEveryControlCharacter) {
  EXPECT_EQ(TerminalSafe(GetParam().in), GetParam().out);
}

// Each control byte becomes an escape: tab, CR and LF as \t, \r and \n, the rest as \x with two
// upper-case hex digits. U+009B, the C1 form of CSI, is written \x9B whether it comes as the UTF-8
// pair C2 9B or as the raw byte. Valid UTF-8 such as Japanese text and a no-break space (C2 A0)
// passes untouched, while a lone E9, not valid UTF-8, is escaped.
INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalSafeTest,
    ::testing::Values(
        SafeCase{"Plain", "Illegal S Format (length:0) [C:\\fw.mot]",
                 "Illegal S Format (length:0) [C:\\fw.mot]"},
        SafeCase{"EscapeSequences", "[\x1b[2J\x1b]0;owned\x07]", "[\\x1B[2J\\x1B]0;owned\\x07]"},
        SafeCase{"LineControls", "a\tb\rc\nd", "a\\tb\\rc\\nd"},
        SafeCase{"NulAndDelete", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
        // CSI as a C1 control, UTF-8 encoded and raw.
        SafeCase{"Utf8C1",
                 "\xc2\x9b"
                 "31m",
                 "\\x9B31m"},
        SafeCase{"RawC1",
                 "\x9b"
                 "31m",
                 "\\x9B31m"},
        SafeCase{"Utf8Kept", "すべてのファイル \xc2\xa0", "すべてのファイル \xc2\xa0"},
        SafeCase{"Latin1Byte", "caf\xe9", "caf\\xE9"}),
    [](const auto& p) { return std::string(p.param.name); });

// Files of the tests below, in a fresh directory.
class TempFiles {
 public:
  TempFiles() : dir_("ending") {
    // One block of firmware, a four-byte boot program in SH7144's RAM window.
    Write("fw.mot", "S107000001020304EE\r\nS9030000FC\r\n");
    Write("boot.mot", "S309FFFFE8000102030406\r\nS705FFFFE80014\r\n");
    // A record whose data text would clear the screen and retitle the window.
    Write("esc.mot", std::string("S1130000") +
                         "0001020304050607\x1b[2J\x1b]0;x\x07"
                         "08090A0B\r\n");
    // No records, so the loader names the file; the name is not UTF-8.
    Write("empty\xff.mot", "");
  }
  // Path("") is relied on to end in a separator, so appending a name gives a path inside the
  // directory, as {dir}missing.mot and the legacy test's prefix need.
  std::string Path(const std::string& name) const { return dir_.Path(name); }

  // `arg` with {fw}, {boot}, {esc}, {legacy} and {dir} filled in, and {pty} as `pty`.
  std::string Fill(std::string arg, const std::string& pty = "") const {
    // Only these names are replaced; {pty} becomes empty when no pty is passed.
    const std::pair<const char*, std::string> names[] = {
        {"{fw}", Path("fw.mot")},   {"{boot}", Path("boot.mot")},
        {"{esc}", Path("esc.mot")}, {"{legacy}", Path("empty\xff.mot")},
        {"{dir}", Path("")},        {"{pty}", pty}};
    for (const auto& [name, value] : names) {
      // Every occurrence is replaced, so one argument may hold several placeholders.
      for (auto at = arg.find(name); at != std::string::npos; at = arg.find(name, at)) {
        arg.replace(at, std::strlen(name), value);
      }
    }
    return arg;
  }

 private:
  void Write(const std::string& name, const std::string& text) { dir_.Write(name, text); }
  test::TempDir dir_;
};

struct Ending {
  const char* name;
  std::vector<std::string> args;  // {fw}, {boot}, {esc}, {dir} and {pty} are filled in
  int signal;                     // raised before the command runs; 0 for none
  int status;
  std::string result;  // how the last line of stdout starts
};

void PrintTo(const Ending& c, std::ostream* os) {
  *os << c.name;
}

class CommandEndingTest : public ::testing::TestWithParam<Ending> {
 protected:
  void SetUp() override {
    // A test runner started in the background may have left these ignored.
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    // The handler is installed before each case so that the raise in the test body is recorded for
    // Main to see rather than taking its default action. Clearing next drops any flag an earlier
    // test left.
    platform::InstallInterruptHandler();
    platform::ClearInterrupts();
  }
  // Drops the flag this case raised so that later tests start with none pending.
  void TearDown() override { platform::ClearInterrupts(); }

  TempFiles files_;
  // Its slave side is the port the write commands name; anything sent there can be read back at
  // the end.
  test::PtyPair pty_;
};

TEST_P(CommandEndingTest, EndsWithOneResultThatAgreesWithTheStatus) {
  const Ending& c = GetParam();
  std::vector<std::string> args = {"tolvane-cli"};
  for (const std::string& arg : c.args) args.push_back(files_.Fill(arg, pty_.SlavePath()));
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // Raised before Main, so the stop is already pending when the command begins. The expected
  // statuses are 128 plus the signal number: 130 for SIGINT (2), 143 for SIGTERM (15) and 129 for
  // SIGHUP (1).
  if (c.signal != 0) raise(c.signal);

  std::ostringstream out;
  std::ostringstream err;
  Io io{out, err, Terminal{}};
  // Main returns the status instead of exiting, so many commands run in one process; stderr is
  // shown on a mismatch.
  EXPECT_EQ(Main(static_cast<int>(argv.size()), argv.data(), io), c.status) << err.str();

  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty()) << err.str();
  // The expected prefix is filled too, since InspectMalformed names the esc file inside its
  // message.
  EXPECT_EQ(lines.back().rfind(files_.Fill(c.result), 0), 0u) << lines.back();
  int results = 0;
  // A write ends with exactly one {"result": line however it stops; inspect prints none and, per
  // the next check, only one line in all.
  for (const std::string& line : lines) results += line.rfind(R"({"result":)", 0) == 0;
  EXPECT_EQ(results, args[1] == "write" ? 1 : 0) << out.str();
  if (args[1] == "inspect") {
    EXPECT_EQ(lines.size(), 1u) << out.str();
  }
  // Nothing went down the line: a stop before Start sends nothing.
  EXPECT_TRUE(pty_.TakeAvailable().empty());
}

// The port sits at index 3 so WriteWith can swap it; the firmware path is appended after
// --firmware.
const std::vector<std::string> kWrite = {"write",  "--json", "--port",    "{pty}",
                                         "--boot", "{boot}", "--firmware"};

std::vector<std::string> WriteWith(const std::string& firmware, const std::string& port = "{pty}") {
  std::vector<std::string> args = kWrite;
  args[3] = port;
  args.push_back(firmware);
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandEndingTest,
    ::testing::Values(
        Ending{"WriteFileMissing", WriteWith("{dir}missing.mot"), 0, kExitUsage,
               R"({"result":"failed","message":"Not Found Firmware File)"},
        Ending{"WritePortMissing", WriteWith("{fw}", "{dir}no-such-tty"), 0, kExitPort,
               R"({"result":"failed","message":"Can not open the COM port: )"},
        Ending{"WriteUsage",
               {"write", "--json", "--port", "COM1"},
               0,
               kExitUsage,
               R"({"result":"failed","message":"write needs --port, --boot and --firmware"})"},
        Ending{"WriteUnknownOption",
               {"write", "--json", "--speed", "9"},
               0,
               kExitUsage,
               R"({"result":"failed","message":"unknown option --speed for write"})"},
        Ending{"WriteCtrlCBeforeStart", WriteWith("{fw}"), SIGINT, 130,
               R"({"result":"suspended","message":"stopped by Ctrl-C before the write started")"},
        Ending{"WriteSigtermBeforeStart", WriteWith("{fw}"), SIGTERM, 143,
               R"({"result":"suspended","message":"stopped by SIGTERM before the write started")"},
        Ending{"InspectDone",
               {"inspect", "--json", "--firmware", "{fw}"},
               0,
               kExitOk,
               R"({"firmware":{"format":"S-records","size":262144,"blocks":1,)"},
        Ending{"InspectFileMissing",
               {"inspect", "--json", "--firmware", "{dir}missing.mot"},
               0,
               kExitUsage,
               R"({"error":"Not Found Firmware File)"},
        Ending{
            "InspectMalformed",
            {"inspect", "--json", "--boot", "{boot}", "--firmware", "{esc}"},
            0,
            kExitUsage,
            R"({"error":"{esc}:1: Illegal S Format (not HEX char.) [0001020304050607\u001b[2J\u001b]0;x\u000708090A0B]","kind":"not-hex","where":{"file":"{esc}","line":1}})"},
        Ending{"InspectUsage",
               {"inspect", "--json"},
               0,
               kExitUsage,
               R"({"error":"inspect needs --boot, --firmware or both"})"},
        Ending{"InspectCtrlC",
               {"inspect", "--json", "--firmware", "{fw}"},
               SIGINT,
               130,
               R"({"error":"stopped by Ctrl-C"})"},
        Ending{"InspectSighup",
               {"inspect", "--json", "--firmware", "{fw}"},
               SIGHUP,
               129,
               R"({"error":"stopped by SIGHUP"})"}),
    [](const auto& p) { return std::string(p.param.name); });

// Arguments for a command that must fail with the loader's message about esc.mot.
struct Printed {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const Printed& c, std::ostream* os) {
  *os << c.name;
}

class LoaderMessageTest : public ::testing::TestWithParam<Printed> {};

// Whichever command and output shows it, the loader's quote of the file is escaped on
// the terminal.
TEST_P(LoaderMessageTest, ReachesTheTerminalWithItsControlCharactersWrittenOut) {
  TempFiles files;
  std::vector<std::string> args = {"tolvane-cli"};
  for (const std::string& arg : GetParam().args) args.push_back(files.Fill(arg));
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out;
  std::ostringstream err;
  Io io{out, err, Terminal{true, 80}};
  // The write cases also end with the usage status although their port does not exist. The
  // firmware's refusal comes ahead of the missing port.
  EXPECT_EQ(Main(static_cast<int>(argv.size()), argv.data(), io), kExitUsage);
  // The refusal points at the file and line, as compilers and srec_cat do.
  EXPECT_EQ(err.str(), files.Path("esc.mot") +
                           ":1: Illegal S Format (not HEX char.) "
                           "[0001020304050607\\x1B[2J\\x1B]0;x\\x0708090A0B]\n");
}

INSTANTIATE_TEST_SUITE_P(Commands, LoaderMessageTest,
                         ::testing::Values(Printed{"Inspect", {"inspect", "--firmware", "{esc}"}},
                                           Printed{"InspectJson",
                                                   {"inspect", "--json", "--firmware", "{esc}"}},
                                           Printed{"Write",
                                                   {"write", "--port", "{dir}no-tty", "--boot",
                                                    "{boot}", "--firmware", "{esc}"}},
                                           Printed{"WriteJson",
                                                   {"write", "--json", "--port", "{dir}no-tty",
                                                    "--boot", "{boot}", "--firmware", "{esc}"}}),
                         [](const auto& p) { return std::string(p.param.name); });

class LegacyNameTest : public ::testing::TestWithParam<Printed> {};

// A file name in a legacy encoding (byte 0xFF here) reaches the JSON as Latin-1: the
// line stays valid JSON and the name stays readable; the terminal gets \xFF.
TEST_P(LegacyNameTest, ReachesTheJsonAsLatin1) {
  TempFiles files;
  std::vector<std::string> args = {"tolvane-cli"};
  for (const std::string& arg : GetParam().args) args.push_back(files.Fill(arg));
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out;
  std::ostringstream err;
  Io io{out, err, Terminal{false, 80}};
  EXPECT_EQ(Main(static_cast<int>(argv.size()), argv.data(), io), kExitUsage);

  // The expected text stops just before the 0xFF byte, which the two outputs write differently.
  const std::string message = "No S-record data in the Firmware File [" + files.Path("") + "empty";
  std::string last;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    // Every stdout line must parse as JSON, not just the last one.
    ASSERT_TRUE(Json::accept(line)) << line;
    last = line;
  }
  const Json result = Json::parse(last);
  // write reports its text under message, inspect under error.
  const char* key = GetParam().args[0] == "write" ? "message" : "error";
  EXPECT_EQ(result.value(key, ""), message + "\u00ff.mot]") << last;
  // On stderr the same byte is escaped as \xFF, as TerminalSafe does for any byte that is not
  // valid UTF-8.
  EXPECT_NE(err.str().find(message + "\\xFF.mot]\n"), std::string::npos) << err.str();
}

INSTANTIATE_TEST_SUITE_P(Commands, LegacyNameTest,
                         ::testing::Values(Printed{"InspectJson",
                                                   {"inspect", "--json", "--firmware", "{legacy}"}},
                                           Printed{"WriteJson",
                                                   {"write", "--json", "--port", "{dir}no-tty",
                                                    "--boot", "{boot}", "--firmware", "{legacy}"}}),
                         [](const auto& p) { return std::string(p.param.name); });

// A device path and whether IsOwnTerminal must accept it.
struct TerminalCase {
  const char* name;
  std::string path;
  bool own;
};

void PrintTo(const TerminalCase& c, std::ostream* os) {
  *os << c.name;
}

class OwnTerminalTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(OwnTerminalTest, IsToldByDevice) {
  test::PtyPair foreign;
  // The pseudo-terminal opened here is not this process's own, so its slave path must be refused;
  // the other cases ignore it.
  const std::string path = GetParam().path == "{pty}" ? foreign.SlavePath() : GetParam().path;
  EXPECT_EQ(IsOwnTerminal(path), GetParam().own) << path;
}

// Only /dev/tty is accepted; another pty, the null device, a directory and a missing path are all
// refused.
INSTANTIATE_TEST_SUITE_P(Paths, OwnTerminalTest,
                         ::testing::Values(TerminalCase{"DevTty", "/dev/tty", true},
                                           TerminalCase{"AnotherPseudoTerminal", "{pty}", false},
                                           TerminalCase{"NullDevice", "/dev/null", false},
                                           TerminalCase{"Directory", "/dev", false},
                                           TerminalCase{"Missing", "/dev/no-such-tty", false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvane::cli
