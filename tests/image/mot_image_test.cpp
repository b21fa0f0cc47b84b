/*
 * Checks LoadMotFile, which reads an S-record file into a ByteStream image of the flash and
 * reports problems through a MessageSink. A table of file texts drives one parameterized test:
 * each row expects an image over a 0xFF background and either no message or exactly one, with "%s"
 * standing for the file's path. Failing rows expect an empty stream. Further tests cover missing
 * and unreadable files, megabyte lines, binary input, records outside the flash with and without
 * skipOutside, and a sample file.
 */
#include "image/mot_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/boot_image.h"
#include "image_test_util.h"

namespace tolvane {
namespace {

using test::CollectingSink;
using test::ImageWith;
using test::Patch;
using test::Srec;

// One row: the file text, the bytes it should leave in the image, the single expected message, and
// the image size, which failing rows set to 0 so the expected image is empty.
struct MotCase {
  const char* name;
  std::string text;
  std::vector<Patch> patches;  // over the 0xFF background
  std::string message;         // empty: none
  std::size_t size = kFlashSize;
};

const std::string kZ(1, '\x1A');
// "%s" stands for the file's name.
const std::string kNoData = "No S-record data in the Firmware File [%s]";
// Around each failing line: a record before it stays, one after it is never read.
const std::string kBefore = Srec(1, 0x0000, "0102") + "\r\n";
// With these around a bad line, an empty expected image shows that even the record read before the
// failure is not kept.
const std::string kAfter = "\r\n" + Srec(1, 0x0020, "0304") + "\r\n";

// In each message the bracket shows the line from its data onward: "S1", two count digits and four
// address digits make 8 characters, hence substr(8), while S3 has eight address digits, hence
// substr(12). S5 holds the count of data records in its address field: one S1 and one S3 match
// "0002". Records whose data is all FF still count as data and give a full blank image. Line ends
// and more Ctrl-Z may follow a Ctrl-Z, but a record after it fails the load.
const MotCase kMotCases[] = {
    // No data record at all: nothing that could be written, so no image.
    {"EmptyFile", "", {}, kNoData, 0},
    {"OnlyHeaderAndEndRecords", "S00600004844521B\r\nS9030000FC\r\n", {}, kNoData, 0},
    {"IntelHex", ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n", {}, kNoData, 0},
    {"Utf16Text",
     std::string("S\0"
                 "1\0"
                 "0\0"
                 "4\0"
                 "0\0"
                 "0\0"
                 "0\0"
                 "0\0"
                 "A\0"
                 "A\0"
                 "5\0"
                 "1\0"
                 "\r\0\n\0",
                 28),
     {},
     "The Firmware File is UTF-16 text: save it as ASCII or UTF-8 (PowerShell: Out-File "
     "-Encoding ascii) [%s]",
     0},
    {"AllFFRecordsAreABlankFirmware", Srec(1, 0x100, "FFFFFFFF") + "\r\n", {}, ""},
    {"S1AtZeroS2AtSixtyFourK",
     Srec(1, 0x0000, "010203") + "\r\n" + Srec(2, 0x010000, "0A0B0C") + "\r\n",
     {{0x0000, "010203"}, {0x10000, "0A0B0C"}},
     ""},
    {"S3NearTheTop", Srec(3, 0x3FFF0, "11223344") + "\r\n", {{0x3FFF0, "11223344"}}, ""},
    {"LowerCaseHex", "S1060000abcdef92\r\n", {{0, "ABCDEF"}}, ""},
    {"LowerCaseTypeIsNoRecord", "s1060000ABCDEF00\r\n", {}, kNoData, 0},
    {"OtherTypesAndBareSAreSkipped",
     "S0030000FC\r\nS4ZZ\r\nS\r\nSX12\r\n" + Srec(1, 0x10, "AA") +
         "\r\nS5030001FB\r\nS70500000000FA\r\nS804000000FB\r\nS9030000FC\r\n",
     {{0x10, "AA"}},
     ""},
    {"BlankAndCommentLines",
     "\r\n# firmware 1.2\r\n   \r\n; built today\r\n\n" + Srec(1, 0, "55") + "\r\n\r\n",
     {{0, "55"}},
     ""},
    {"LeadingBlanksAreSkipped", " \t " + Srec(1, 0, "55") + "\r\n", {{0, "55"}}, ""},
    {"OverlappingRecordsThatAgree",
     Srec(1, 0, "01020304") + "\r\n" + Srec(1, 2, "0304") + "\r\n",
     {{0, "01020304"}},
     ""},
    {"OverlappingRecordsThatDiffer",
     Srec(1, 0, "01020304") + "\r\n" + Srec(1, 2, "AAAA") + "\r\n",
     {},
     "Illegal S Format (data at 00000002 differs: line 1 and line 2) [" +
         Srec(1, 2, "AAAA").substr(8) + "]",
     0},
    {"TextAfterTheChecksum",
     "S10500000102F70405\r\n",
     {},
     "Illegal S Format (text after the checksum) [0102F70405]",
     0},
    {"BlanksAfterTheChecksum", "S10500000102F7 \t\r\n", {{0, "0102"}}, ""},
    {"ChecksumMissing", "S1060000AABB00\r\n", {}, "Illegal S Format (not HEX char.) [AABB00]", 0},
    {"ChecksumOffByOne",
     kBefore + "S1050010AABBEB" + kAfter,
     {},
     "Illegal S Format (checksum) [AABBEB]",
     0},
    {"CountBeyondTheLine",
     "S1070000AABBCC\r\n",
     {},
     "Illegal S Format (not HEX char.) [AABBCC]",
     0},
    {"LoneDigitAtLineEndIsNoByte",
     "S1060000AABBC\r\n",
     {},
     "Illegal S Format (not HEX char.) [AABBC]",
     0},
    {"RecordRunsPastTheFlash",
     Srec(3, 0x3FFF8, "00112233445566778899AABBCCDDEEFF") + "\r\n",
     {},
     "Illegal S Format (runs past the flash's end 0003FFFF) [" +
         Srec(3, 0x3FFF8, "00112233445566778899AABBCCDDEEFF").substr(12) + "]",
     0},
    {"CrOnlyLines",
     Srec(1, 0, "AA") + "\r" + Srec(1, 0x10, "BB") + "\r",
     {{0, "AA"}, {0x10, "BB"}},
     ""},
    {"CrOnlyLinesAfterAHeader",
     "S00600004844521B\r" + Srec(1, 0, "AA") + "\r" + Srec(1, 0x10, "BB") + "\rS9030000FC\r",
     {{0, "AA"}, {0x10, "BB"}},
     ""},
    {"ByteOrderMarkAtTheStart", "\xEF\xBB\xBF" + Srec(1, 0, "AA") + "\r\n", {{0, "AA"}}, ""},
    {"ByteOrderMarkLaterIsNoRecord",
     Srec(1, 0, "AA") + "\r\n\xEF\xBB\xBF" + Srec(1, 0x10, "BB") + "\r\n",
     {{0, "AA"}},
     ""},
    {"S5CountMatches",
     Srec(1, 0, "AA") + "\r\n" + Srec(3, 0x10, "BB") + "\r\nS5030002FA\r\n",
     {{0, "AA"}, {0x10, "BB"}},
     ""},
    {"S5CountShort",
     Srec(1, 0, "AA") + "\r\nS5030002FA\r\n",
     {},
     "Illegal S Format (count 2, records 1) [S5030002FA]",
     0},
    {"S6CountMatches", Srec(1, 0, "AA") + "\r\nS604000001FA\r\n", {{0, "AA"}}, ""},
    {"EndRecordChecksumBad",
     Srec(1, 0, "AA") + "\r\nS9030000FD\r\n",
     {},
     "Illegal S Format (checksum) [FD]",
     0},
    {"LfCrLfAndLfCrEndingsReadAlike",
     Srec(1, 0, "01") + "\n" + Srec(1, 0x10, "02") + "\r\n" + Srec(1, 0x20, "03") + "\n\r" +
         Srec(1, 0x30, "04"),
     {{0, "01"}, {0x10, "02"}, {0x20, "03"}, {0x30, "04"}},
     ""},
    {"CarriageReturnEndsALine", "S1\r040000AA51\n", {}, "Illegal S Format (length:0) []", 0},
    {"CtrlZEndsTheFile", Srec(1, 0, "01") + "\r\n" + kZ + "\r\n" + kZ + kZ, {{0, "01"}}, ""},
    {"CtrlZEndsTheLastLine", Srec(1, 0, "01") + kZ + "\r\n", {{0, "01"}}, ""},
    {"TextAfterCtrlZ",
     Srec(1, 0, "01") + kZ + "\r\n" + Srec(1, 0x10, "02"),
     {},
     "Text after the end-of-file mark (Ctrl-Z) in the Firmware File [%s]: two files joined?",
     0},
    {"NulAtLineStartIsNoRecord", std::string(1, '\0') + Srec(1, 0, "01") + "\r\n", {}, kNoData, 0},
    {"NulInTheCount",
     std::string("S1") + '\0' + "40000AA51\r\n",
     {},
     "Illegal S Format (length:0) [AA51]",
     0},

    // Every failure: the message, and no image at all, so that nothing is written in part.
    {"CountTooSmall", kBefore + "S1030000FC" + kAfter, {}, "Illegal S Format (length:3) [FC]", 0},
    {"CountNotHex", kBefore + "S1G40000AA51" + kAfter, {}, "Illegal S Format (length:0) [AA51]", 0},
    {"LineEndsBeforeTheCount", kBefore + "S1" + kAfter, {}, "Illegal S Format (length:0) []", 0},
    {"AddressNotHex",
     kBefore + "S1040G00AA51" + kAfter,
     {},
     "Illegal S Format (adrs 0G00) [AA51]",
     0},
    {"AddressNegative",
     kBefore + "S30680000000AACF" + kAfter,
     {},
     "Illegal S Format (adrs 80000000) [AACF]",
     0},
    {"S3AddressAtTheFlashEnd",
     kBefore + "S30600040000AA4B" + kAfter,
     {},
     "Illegal S Format (adrs 00040000) [AA4B]",
     0},
    {"S2AddressAtTheFlashEnd",
     kBefore + "S205040000AA4C" + kAfter,
     {},
     "Illegal S Format (adrs 040000) [AA4C]",
     0},
    {"LineEndsInsideTheAddress",
     kBefore + "S104000" + kAfter,
     {},
     "Illegal S Format (not HEX char.) []",
     0},
    {"DataNotHex",
     kBefore + "S1060010AAZZBB00" + kAfter,
     {},
     "Illegal S Format (not HEX char.) [AAZZBB00]",
     0},
};

// Lets GoogleTest print a row by its name rather than its contents in failure output.
void PrintTo(const MotCase& c, std::ostream* os) {
  *os << c.name;
}

class MotImageTest : public ::testing::TestWithParam<MotCase> {};

TEST_P(MotImageTest, LoadsTheImageTheRecordsGive) {
  const MotCase& c = GetParam();
  test::TempDir dir;
  ByteStream stream;
  stream.Fill(0x12, 10);  // whatever was loaded before goes
  CollectingSink sink;
  const std::string file = dir.Write("fw.mot", c.text);
  // The records, not the end record, are what these rows are about.
  LoadMotFile(file, stream, kFlashSize, sink, {.allowNoEndRecord = true});
  // A failing row's size 0 makes the expected image empty, so Bytes() must hold nothing after a
  // failure.
  const std::vector<uint8_t> want = ImageWith(c.size, 0xFF, c.patches);
  EXPECT_EQ(test::FirstDifference(stream.Bytes(), want), "");
  if (c.message.empty()) {
    // GoogleTest streams the text only when the expectation fails, so front() is read only when a
    // message exists.
    EXPECT_TRUE(sink.messages.empty()) << sink.messages.front();
  } else {
    std::string message = c.message;
    // Only the first "%s" is replaced, by the temporary file's full path.
    if (const auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, file);
    EXPECT_EQ(sink.messages, std::vector<std::string>{message});
  }
}

// Each row's name becomes the test's name, so names must be unique and usable as test names.
INSTANTIATE_TEST_SUITE_P(Records, MotImageTest, ::testing::ValuesIn(kMotCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(MotImage, MissingFileOrDirectoryLeavesTheStreamEmpty) {
  test::TempDir dir;
  // A missing file, the directory itself and an empty name each give the same Not Found message
  // and an empty stream, though the stream held 10 bytes before.
  for (const std::string& name : {dir.Path("gone.mot"), dir.Path(""), std::string()}) {
    ByteStream stream;
    stream.Fill(0x12, 10);
    CollectingSink sink;
    LoadMotFile(name, stream, kFlashSize, sink);
    EXPECT_TRUE(stream.Empty());
    EXPECT_EQ(sink.messages, std::vector<std::string>{"Not Found Firmware File [" + name + "]"});
  }
}

// A file that opens but fails to read (a medium pulled mid-load) must not pass for a loaded
// one. On Linux /proc/self/mem is such a file: reading offset 0 is an I/O error.
TEST(ImageLoaders, ReadErrorLeavesTheStreamEmpty) {
  const std::string name = "/proc/self/mem";
  // The test is skipped where that path is not a regular file, as on systems without /proc.
  if (!std::filesystem::is_regular_file(name)) GTEST_SKIP() << "no " << name;
  ByteStream stream;
  CollectingSink sink;
  LoadMotFile(name, stream, kFlashSize, sink);
  EXPECT_TRUE(stream.Empty());
  EXPECT_EQ(sink.messages, std::vector<std::string>{"Not Found Firmware File [" + name + "]"});
  // The sink still holds the first load's message, so back() reads the boot loader's own message.
  LoadBootFile(name, stream, 1, sink);
  EXPECT_TRUE(stream.Empty());
  EXPECT_EQ(sink.messages.back(), "Not Found Boot File [" + name + "]");
}

TEST(MotImage, MegabyteLineWithoutLineEnd) {
  test::TempDir dir;
  // A real record at its start: the rest of the line is more than blanks.
  {
    ByteStream stream;
    CollectingSink sink;
    const std::string text =
        Srec(3, 0, "77777777777777777777777777777777") + std::string(1 << 20, '7');
    const LoadResult result = LoadMotFile(dir.Write("good.mot", text), stream, kFlashSize, sink);
    // The record itself is well formed, so the failure is of kind TextAfterRecord, and its text
    // ends with the kept part of the line followed by "...".
    EXPECT_EQ(result.kind, LoadKind::TextAfterRecord);
    EXPECT_TRUE(result.text.ends_with("7...]")) << result.text;
    EXPECT_TRUE(stream.Empty());
  }
  // Garbage data: the message shows the part of the line that was kept.
  {
    ByteStream stream;
    CollectingSink sink;
    const std::string text = "S31500000000" + std::string(1 << 20, 'Z');
    LoadMotFile(dir.Write("bad.mot", text), stream, kFlashSize, sink);
    // The kept line loses its 12-character head of "S3", the count "15" and eight address digits,
    // so the message shows kMaxKept - 12 'Z's and then "...".
    const std::string shown(TextLine::kMaxKept - 12, 'Z');
    EXPECT_EQ(sink.messages,
              std::vector<std::string>{"Illegal S Format (not HEX char.) [" + shown + "...]"});
    EXPECT_TRUE(stream.Empty());
  }
}

TEST(MotImage, BinaryFileIsNoFirmware) {
  std::string bytes;
  // 64 rounds of all 256 byte values give 16384 bytes, which are expected to hold no S-record
  // data.
  for (int round = 0; round < 64; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  }
  test::TempDir dir;
  ByteStream stream;
  CollectingSink sink;
  const std::string file = dir.Write("fw.bin", bytes);
  LoadMotFile(file, stream, kFlashSize, sink);
  EXPECT_EQ(sink.messages,
            std::vector<std::string>{"No S-record data in the Firmware File [" + file + "]"});
  EXPECT_TRUE(stream.Empty());
}

// What a default sh-elf-ld script gives: code in the flash, a .stack section in on-chip RAM.
const std::string kWithRamSections =
    Srec(1, 0x0000, "0102") + "\r\n" + Srec(3, 0xFFFFF000, "AABBCCDD") + "\r\n" +
    Srec(3, 0x00040000, "EE") + "\r\n" + Srec(2, 0x000100, "0304") + "\r\n";

// Loading stops at the first record outside the flash: 0xFFFFF000 is reported as Refused, the
// later records at 0x40000 and 0x100 are never reported, and the message's bracket holds that
// record's data and checksum.
TEST(MotImage, RecordOutsideTheFlashIsToldAsRefusedBeforeItsMessage) {
  test::TempDir dir;
  ByteStream stream;
  CollectingSink sink;
  LoadMotFile(dir.Write("fw.mot", kWithRamSections), stream, kFlashSize, sink);
  const std::vector<RecordPlace> want = {{0x0000, 2, RecordFate::Loaded},
                                         {0xFFFFF000, 4, RecordFate::Refused}};
  EXPECT_EQ(sink.records, want);
  EXPECT_EQ(sink.messages,
            std::vector<std::string>{"Illegal S Format (adrs FFFFF000) [AABBCCDDFA]"});
  EXPECT_TRUE(stream.Empty());
}

TEST(MotImage, SkipOutsideLeavesOutRecordsBeyondTheFlashAndLoadsTheRest) {
  test::TempDir dir;
  ByteStream stream;
  CollectingSink sink;
  const std::string text =
      kWithRamSections + "S30680000000AACF\r\n" + Srec(3, 0x3FFFE, "11223344") + "\r\n";
  LoadMotFile(dir.Write("fw.mot", text), stream, kFlashSize, sink,
              {.skipOutside = true, .allowNoEndRecord = true});
  EXPECT_TRUE(sink.messages.empty()) << sink.messages.front();
  // With skipOutside, each record outside is Skipped without a message, including 0x80000000; the
  // 4-byte record at 0x3FFFE is Clipped because only 0x3FFFE and 0x3FFFF lie in the flash, so only
  // "1122" lands.
  const std::vector<RecordPlace> want = {
      {0x0000, 2, RecordFate::Loaded},      {0xFFFFF000, 4, RecordFate::Skipped},
      {0x40000, 1, RecordFate::Skipped},    {0x100, 2, RecordFate::Loaded},
      {0x80000000, 1, RecordFate::Skipped}, {0x3FFFE, 4, RecordFate::Clipped}};
  EXPECT_EQ(sink.records, want);
  // A record that runs past the flash's end loads up to it.
  EXPECT_EQ(test::FirstDifference(
                stream.Bytes(),
                ImageWith(kFlashSize, 0xFF, {{0, "0102"}, {0x100, "0304"}, {0x3FFFE, "1122"}})),
            "");
}

TEST(MotImage, SkipOutsideStillStopsAtAnAddressThatIsNoNumber) {
  test::TempDir dir;
  ByteStream stream;
  CollectingSink sink;
  // skipOutside covers only addresses that are numbers outside the flash; an address with a
  // non-hex digit still ends the load with its message.
  LoadMotFile(dir.Write("fw.mot", kBefore + "S1040G00AA51" + kAfter), stream, kFlashSize, sink,
              {.skipOutside = true});
  EXPECT_EQ(sink.messages, std::vector<std::string>{"Illegal S Format (adrs 0G00) [AA51]"});
  EXPECT_TRUE(stream.Empty());
}

TEST(MotImage, NothingLeftAfterSkippingIsNoFirmware) {
  test::TempDir dir;
  ByteStream stream;
  CollectingSink sink;
  // Skipping every record leaves no data, which gets the same message as a file without data
  // records.
  const std::string file = dir.Write("fw.mot", Srec(3, 0xFFFFF000, "AABBCCDD") + "\r\n");
  LoadMotFile(file, stream, kFlashSize, sink, {.skipOutside = true});
  EXPECT_EQ(sink.messages,
            std::vector<std::string>{"No S-record data in the Firmware File [" + file + "]"});
  EXPECT_TRUE(stream.Empty());
}

// Loads with the default options and expects no message and four patched regions over the 0xFF
// background.
TEST(MotImage, SampleFileWithHeaderAndTermination) {
  ByteStream stream;
  CollectingSink sink;
  LoadMotFile(TOLVANE_IMAGE_TEST_DATA "/firmware_sample.mot", stream, kFlashSize, sink);
  EXPECT_TRUE(sink.messages.empty());
  EXPECT_EQ(
      test::FirstDifference(stream.Bytes(), ImageWith(kFlashSize, 0xFF,
                                                      {{0x0000, "0000040000000400"},
                                                       {0x0400, "D00391001A5BD3FF"},
                                                       {0x12340, "48656C6C6F2C20666C61736821"},
                                                       {0x3FFFC, "CAFEBABE"}})),
      "");
}

}  // namespace
}  // namespace tolvane
