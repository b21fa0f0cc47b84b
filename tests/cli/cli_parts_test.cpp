// The small parts of the command-line front end: checksums, JSON text, port names,
// the firmware description and the command line itself.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/crc32.h"
#include "app/cli/inspect.h"
#include "app/cli/json.h"

namespace tolvane::cli {
namespace {

uint32_t Crc(const std::string& text) {
  // CRC of a string's bytes as unsigned 8-bit values.
  return Crc32(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(Crc32, MatchesTheCommonCheckValues) {
  // Empty input gives 0. "123456789" giving 0xCBF43926 is the standard CRC-32 check value.
  EXPECT_EQ(Crc(""), 0x00000000u);
  EXPECT_EQ(Crc("a"), 0xE8B7BE43u);
  EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

TEST(Crc32, ContinuesAcrossPieces) {
  const std::string text = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // The third argument carries the CRC of the bytes before, so 4 bytes and then 5 give the CRC of
  // all 9.
  EXPECT_EQ(Crc32(bytes + 4, 5, Crc32(bytes, 4)), 0xCBF43926u);
}

TEST(JsonLine, EscapesWhatJsonRequiresAndKeepsUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\path", R"("C:\\path")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"すべてのファイル", "\"すべてのファイル\""},
      // Not UTF-8 (a Latin-1 file name, a cut sequence): each stray byte is read as
      // Latin-1, so the line stays valid JSON and keeps every byte.
      {"caf\xe9", "\"caf\u00e9\""},
      {"\xe3\x81", "\"\u00e3\u0081\""},
      {"fw\xff.mot", "\"fw\u00ff.mot\""},
  };
  for (const Case& c : cases) {
    const std::string line = JsonLine(c.in);
    EXPECT_EQ(line, c.out) << c.in;
    // Beyond the exact text, each result must also parse as JSON.
    EXPECT_TRUE(Json::accept(line)) << line;
  }
}

TEST(JsonLine, WritesMembersInOrderAndNumbersToTheirDecimals) {
  // Members come out in insertion order, not sorted. Rounded(12.345, 1) prints as 12.3.
  EXPECT_EQ(JsonLine({{"event", "block"},
                      {"address", 4096},
                      {"ms", Rounded(12.345, 1)},
                      {"ok", true},
                      {"ranges", Json::array({Json::array({0, 128})})}}),
            R"({"event":"block","address":4096,"ms":12.3,"ok":true,"ranges":[[0,128]]})");
  EXPECT_EQ(JsonLine(Json::object()), "{}");
}

TEST(JsonLine, MakesNestedTextValid) {
  // The Latin-1 reading also applies to strings nested in objects and arrays: "\xff" in the list
  // becomes ÿ.
  const Json value = {{"error", "caf\xe9"}, {"list", Json::array({"\xff", 1})}};
  EXPECT_EQ(JsonLine(value), "{\"error\":\"caf\u00e9\",\"list\":[\"\u00ff\",1]}");
}

TEST(ComPortNumber, AcceptsCom1ToCom8InAnyCase) {
  EXPECT_EQ(ComPortNumber("COM1"), 1);
  EXPECT_EQ(ComPortNumber("com8"), 8);
  EXPECT_EQ(ComPortNumber("Com3"), 3);
  // COM0 and COM9 fall outside 1 to 8. COM10 has two digits, and device paths are not COM names.
  for (const char* bad : {"COM0", "COM9", "COM10", "COM", "COMx", "", "/dev/ttyS0"}) {
    EXPECT_FALSE(ComPortNumber(bad)) << bad;
  }
}

TEST(DescribeFirmware, CountsBlocksRangesAndChecksumAsAWriteWouldSend) {
  ByteStream mot;
  // 0x40000 bytes is the flash size. All of it is erased, so only the poked blocks differ from
  // 0xFF.
  mot.Fill(0xFF, 0x40000);
  const auto poke = [&](std::size_t address, uint8_t value) {
    mot.SetPosition(address);
    mot.WriteByte(value);
  };
  poke(0x0000, 0x00);
  // 0x00FF lies in the 128-byte block at 0x0080, right after block 0x0000, so the two merge into
  // one range.
  poke(0x00FF, 0x12);   // second block
  poke(0x0300, 0x34);   // a run of its own
  // 0x3FFFF lies in the block at 0x3FF80.
  poke(0x3FFFF, 0x56);  // the last block
  // Beyond 0x40000 nothing is sent, so nothing counts.
  mot.SetPosition(0x40000);
  // These 8 bytes count toward size (0x40008) but add no block and do not change the CRC.
  mot.Fill(0x00, 8);

  const FirmwareFacts facts = DescribeFirmware(mot);
  EXPECT_EQ(facts.size, 0x40008u);
  EXPECT_EQ(facts.blocks, 4);
  const std::vector<std::pair<uint32_t, uint32_t>> ranges = {
      {0x0000, 0x0080}, {0x0300, 0x0300}, {0x3FF80, 0x3FF80}};
  // Each range is the first and last block start of a run of adjacent blocks, not a byte span.
  EXPECT_EQ(facts.ranges, ranges);
  EXPECT_EQ(facts.crc32, Crc32(mot.Bytes().data(), 0x40000));
}

// 100 erased bytes: the rest reads as 0xFF up to 0x40000. That gives no blocks, and the CRC of a
// fully erased flash.
TEST(DescribeFirmware, ReadsMissingBytesAsErasedFlash) {
  ByteStream shortImage;
  shortImage.Fill(0xFF, 100);
  std::vector<uint8_t> erased(0x40000, 0xFF);
  const FirmwareFacts facts = DescribeFirmware(shortImage);
  EXPECT_EQ(facts.blocks, 0);
  EXPECT_TRUE(facts.ranges.empty());
  EXPECT_EQ(facts.crc32, Crc32(erased.data(), erased.size()));
}

TEST(DescribeBoot, ReportsTheRamImageAndTheFramedImage) {
  ByteStream framed;
  // A two-byte length (0x0004), then the four bytes. size is the RAM image, framed is all six, and
  // the CRC covers all six.
  const uint8_t bytes[] = {0x00, 0x04, 1, 2, 3, 4};
  framed.Write(bytes, sizeof bytes);
  const BootFacts facts = DescribeBoot(framed, kSh7047);
  EXPECT_EQ(facts.size, 4u);
  EXPECT_EQ(facts.framed, 6u);
  EXPECT_EQ(facts.crc32, Crc32(bytes, sizeof bytes));
  EXPECT_STREQ(facts.cpu.name, "SH7047");
}

struct CommandLine {
  std::vector<const char*> args;
  int status;
  const char* errorPart;  // expected in stderr
};

void PrintTo(const CommandLine& c, std::ostream* os) {
  *os << "tolvane-cli";
  for (const char* arg : c.args) *os << ' ' << arg;
}

// Named after the error it expects ("unknown CPU 'sh7000'" reads UnknownCpuSh7000),
// or after its arguments when it expects none.
std::string CommandLineName(const ::testing::TestParamInfo<CommandLine>& param) {
  // The --version case has no expected error, so its name comes from its arguments: "--version "
  // gives Version.
  std::string text = param.param.errorPart;
  if (text.empty()) {
    for (const char* arg : param.param.args) text += std::string(arg) + " ";
  }
  std::string name;
  bool wordStart = true;
  for (const char c : text) {
    // Each run of non-alphanumeric characters starts a new word, whose first letter is capitalised
    // and the rest lowercased. The cast keeps bytes above 0x7F from reaching isalnum as negative
    // values.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      wordStart = true;
      continue;
    }
    name += static_cast<char>(wordStart ? std::toupper(static_cast<unsigned char>(c))
                                        : std::tolower(static_cast<unsigned char>(c)));
    wordStart = false;
  }
  return name;
}

class MainTest : public ::testing::TestWithParam<CommandLine> {};

// Every one of these ends before a file or a port is touched.
TEST_P(MainTest, ExitsWithItsStatus) {
  std::vector<const char*> argv = {"tolvane-cli"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  std::ostringstream out;
  std::ostringstream err;
  Io io{out, err, Terminal{}};
  // Main runs on the test thread. Each case fails on its arguments alone, so no port or file is
  // needed.
  EXPECT_EQ(Main(static_cast<int>(argv.size()), argv.data(), io), GetParam().status);
  // An empty errorPart is found in any text, so the --version case checks only its status.
  EXPECT_NE(err.str().find(GetParam().errorPart), std::string::npos) << err.str();
}

// GoogleTest needs every generated name to be unique. That is why the two "unknown port 'COM9'"
// cases differ in their expected text.
INSTANTIATE_TEST_SUITE_P(
    Usage, MainTest,
    ::testing::Values(
        CommandLine{{}, kExitUsage, "no command given"},
        CommandLine{{"erase"}, kExitUsage, "unknown command 'erase'"},
        CommandLine{{"write", "--port", "COM1", "--boot", "b.mot"},
                    kExitUsage,
                    "write needs --port, --boot and --firmware"},
        CommandLine{{"write", "--port", "COM9", "--boot", "b", "--firmware", "f"},
                    kExitUsage,
                    "unknown port 'COM9'"},
        CommandLine{{"write", "--port=COM1", "--boot=b", "--firmware=f", "--cpu=sh7000"},
                    kExitUsage,
                    "unknown CPU 'sh7000'"},
        CommandLine{
            {"write", "--port", "COM1", "--boot", "b", "--firmware", "f", "--boot-rate", "38400"},
            kExitUsage,
            "unknown boot rate '38400': give 9600 or 19200"},
        CommandLine{{"write", "--port=COM1", "--boot=b", "--firmware=f", "--boot-rate=9601"},
                    kExitUsage,
                    "unknown boot rate '9601'"},
        CommandLine{{"write", "--port=COM1", "--boot=b", "--firmware=f", "--firmware-rate=56000"},
                    kExitUsage,
                    "unknown firmware rate '56000': give 9600, 19200, 38400, 57600, 115200, "
                    "230400 or 460800"},
        CommandLine{{"write", "--port=COM1", "--boot=b", "--firmware=f", "--firmware-format=hex"},
                    kExitUsage,
                    "unknown firmware format 'hex': give auto, srec, ihex, elf or bin"},
        CommandLine{{"inspect", "--firmware=f", "--firmware-base=0x100"},
                    kExitUsage,
                    "--firmware-base is for --firmware-format bin"},
        CommandLine{{"inspect", "--firmware=f", "--firmware-format=bin", "--firmware-base=0x40000"},
                    kExitUsage,
                    "bad firmware base '0x40000': give an address 0 to 0x3FFFF"},
        CommandLine{{"inspect", "--firmware=f", "--firmware-format=bin", "--firmware-base=-1"},
                    kExitUsage,
                    "bad firmware base '-1'"},
        CommandLine{{"write", "--port", "COM1", "--boot", "b", "--firmware", "f", "--repeat"},
                    kExitUsage,
                    "--repeat needs --next-board when stdin is not a terminal"},
        CommandLine{{"write", "--port", "COM1", "--boot", "b", "--firmware", "f", "--repeat",
                     "--next-board", "pause:0"},
                    kExitUsage,
                    "unknown --next-board 'pause:0': give pause:SECONDS (up to 3600)"},
        CommandLine{{"write", "--port", "COM1", "--boot", "b", "--firmware", "f", "--repeat",
                     "--next-board=pause:1e3"},
                    kExitUsage,
                    "unknown --next-board 'pause:1e3'"},
        CommandLine{{"write", "--port", "COM1", "--boot", "b", "--firmware", "f", "--repeat",
                     "--next-board", "rts"},
                    kExitUsage,
                    "unknown --next-board 'rts'"},
        CommandLine{
            {"write", "--port", "COM1", "--boot", "b", "--firmware", "f", "--next-board", "cts"},
            kExitUsage,
            "--next-board is for --repeat"},
        CommandLine{{"inspect", "--boot", "b", "--boot-rate", "9600"},
                    kExitUsage,
                    "unknown option --boot-rate for inspect"},
        CommandLine{
            {"write", "--boot", "a", "--boot", "b"}, kExitUsage, "option --boot given twice"},
        CommandLine{{"write", "--port", "COM1", "--port", "com1", "--boot", "b", "--firmware", "f"},
                    kExitUsage,
                    "ports 'COM1' and 'com1' are the same device"},
        CommandLine{{"write", "--port", "COM1", "--port", "COM9", "--boot", "b", "--firmware", "f"},
                    kExitUsage,
                    "unknown port 'COM9': give COM1"},
        CommandLine{{"write", "--boot"}, kExitUsage, "option --boot needs a value"},
        CommandLine{{"write", "--json=yes"}, kExitUsage, "option --json takes no value"},
        CommandLine{{"inspect", "--monitor"}, kExitUsage, "unknown option --monitor for inspect"},
        CommandLine{{"inspect", "file.mot"}, kExitUsage, "unexpected argument 'file.mot'"},
        CommandLine{{"inspect"}, kExitUsage, "inspect needs --boot, --firmware or both"},
        CommandLine{{"ports", "--map", "COM1"}, kExitUsage, "--map takes COMn=DEVICE"},
        CommandLine{{"ports", "--unmap", "COM12"}, kExitUsage, "--unmap takes COMn"},
        CommandLine{
            {"ports", "--map", "COM1=/dev/null", "--unmap", "COM1"}, kExitUsage, "not both"},
        CommandLine{{"--version"}, kExitOk, ""}),
    CommandLineName);

struct NextBoardCase {
  const char* text;
  std::optional<NextBoard::Kind> kind;  // nothing: refused
  // Left at 0 for cts, dsr and dcd, which must then report no pause.
  double seconds = 0;
};

void PrintTo(const NextBoardCase& c, std::ostream* os) {
  *os << c.text;
}

class NextBoardTest : public ::testing::TestWithParam<NextBoardCase> {};

TEST_P(NextBoardTest, ReadsTheTrigger) {
  const NextBoardCase& c = GetParam();
  // An empty optional means the text was refused.
  const auto next = NextBoardOf(c.text);
  ASSERT_EQ(next.has_value(), c.kind.has_value());
  if (!next) return;
  EXPECT_EQ(next->kind, *c.kind);
  // Compared within a few units in the last place, so 0.5 parsed from text matches exactly.
  EXPECT_DOUBLE_EQ(next->pauseSeconds, c.seconds);
}

// A pause must be above 0 and at most 3600 seconds, written as a plain decimal. The line names are
// case-insensitive ("CTS" and "dsr"), and "ri" is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, NextBoardTest,
    ::testing::Values(
        NextBoardCase{"pause:5", NextBoard::Kind::Pause, 5},
        NextBoardCase{"pause:0.5", NextBoard::Kind::Pause, 0.5},
        NextBoardCase{"pause:3600", NextBoard::Kind::Pause, 3600},
        NextBoardCase{"CTS", NextBoard::Kind::Cts}, NextBoardCase{"dsr", NextBoard::Kind::Dsr},
        NextBoardCase{"dcd", NextBoard::Kind::Dcd}, NextBoardCase{"pause:0", std::nullopt},
        NextBoardCase{"pause:3601", std::nullopt}, NextBoardCase{"pause:-1", std::nullopt},
        NextBoardCase{"pause:1.2.3", std::nullopt}, NextBoardCase{"pause:", std::nullopt},
        NextBoardCase{"pause", std::nullopt}, NextBoardCase{"ri", std::nullopt}),
    [](const auto& p) {
      // Every non-alphanumeric becomes '_': "pause:0.5" gives pause_0_5 and "pause:" gives pause_,
      // so all names stay unique.
      std::string name = p.param.text;
      for (char& c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
      }
      return name;
    });

TEST(Main, HelpDocumentsEveryCommandAndExitStatus) {
  // Both spellings after a command print the same full help, covering every command, not just
  // write.
  for (const char* flag : {"--help", "-h"}) {
    const char* argv[] = {"tolvane-cli", "write", flag};
    std::ostringstream out;
    std::ostringstream err;
    Io io{out, err, Terminal{}};
    // Help goes to stdout and ends with status 0.
    EXPECT_EQ(Main(3, argv, io), kExitOk);
    const std::string help = out.str();
    // Each exit status is checked as a line that starts with two spaces and the number, so a
    // status inside other text does not count.
    for (const char* part : {"write",
                             "inspect",
                             "ports",
                             "--monitor",
                             "--json",
                             "--boot-rate 9600|19200",
                             "--skip-outside",
                             "--repeat",
                             "--next-board pause:SECONDS|cts|dsr|dcd",
                             "press Enter",
                             "--log FILE",
                             "Erase ERROR !!!",
                             "--map COMn=DEVICE",
                             "--unmap COMn",
                             "dialout",
                             "\n  0 ",
                             "\n  1 ",
                             "\n  2 ",
                             "\n  3 ",
                             "\n  130 ",
                             "\n  143 ",
                             "SIGHUP"}) {
      EXPECT_NE(help.find(part), std::string::npos) << part;
    }
  }
}

}  // namespace
}  // namespace tolvane::cli
