/*
 * Checks how LoadBootFile turns a boot file into the RAM image for one CPU's window, and how
 * FrameBootImage puts the image's length in front of it. Each table row writes S-record text into
 * a temporary file and loads it into a ByteStream that already holds bytes. The result is compared
 * with a zero-filled image carrying the row's patches, and with the messages the CollectingSink
 * gathered. Every failing row expects an empty stream. Later tests cover the record trace the sink
 * hears, missing paths, very long and binary input, the sample file in both windows, and the
 * framing.
 */
#include "image/boot_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_test_util.h"

namespace tolvane {
namespace {

using test::CollectingSink;
using test::ImageWith;
using test::Patch;
using test::Srec;

// CPU indices as LoadBootFile takes them; the messages below give the SH7047 window as
// FFFFD800-FFFFFFFF and the SH7144 window as FFFFE800-FFFFFFFF.
constexpr int kSH7047 = 0;
constexpr int kSH7144 = 1;

// One row: text is the whole file, size and patches describe the expected image, and message is
// the single text the sink must hold, where %s stands for the file's path.
struct BootCase {
  const char* name;
  int cpu;
  std::string text;
  std::size_t size;            // of the RAM image
  std::vector<Patch> patches;  // over 0x00, the value between records
  std::string message;         // empty: none
};

// kZ is the single Ctrl-Z byte that ends the file; kBefore and kAfter are valid records around one
// bad line, so each failure row shows that one bad line empties the whole image.
const std::string kZ(1, '\x1A');
const std::string kBefore = Srec(3, 0xFFFFE800, "0102") + "\r\n";
const std::string kAfter = "\r\n" + Srec(3, 0xFFFFE810, "0304") + "\r\n";

// Worked checksum, as in LowerCaseHex: S307ffffe800abcd9a has count 07, address FFFFE800 and data
// ABCD; 07+FF+FF+E8+00+AB+CD sums to 0x465, and its low byte 65 complemented gives 9A. The end
// record S705FFFFE80014 sums to 0x2EB and gives 14, so S7ChecksumBad's 15 fails. In
// GapBetweenRecordsIsZero the records at FFFFE800 and FFFFE810 make 16 + 2 = 18 bytes with zeros
// between. Each message's bracket is the line after its first twelve characters (type, count,
// address), as the substr(12) rows build it.
const BootCase kBootCases[] = {
    {"EmptyFile", kSH7144, "", 0, {}, ""},
    {"FourBytesAtTheSH7144WindowStart",
     kSH7144,
     Srec(3, 0xFFFFE800, "01020304") + "\r\n",
     4,
     {{0, "01020304"}},
     ""},
    {"SH7047WindowStartIsOutsideOnSH7144", kSH7144, Srec(3, 0xFFFFD800, "AA") + "\r\n", 0, {}, ""},
    {"SH7047WindowStartOnSH7047", kSH7047, Srec(3, 0xFFFFD800, "AA") + "\r\n", 1, {{0, "AA"}}, ""},
    {"GapBetweenRecordsIsZero",
     kSH7144,
     Srec(3, 0xFFFFE800, "0102") + "\r\n" + Srec(3, 0xFFFFE810, "0304") + "\r\n",
     18,
     {{0, "0102"}, {16, "0304"}},
     ""},
    {"AddressNotHexIsRefused",
     kSH7144,
     "S307FFFFE80G010200\r\n",
     0,
     {},
     "Illegal S Format (adrs FFFFE80G) [010200]"},
    {"BelowTheWindowIsIgnored", kSH7047, Srec(3, 0x00001000, "0102") + "\r\n", 0, {}, ""},
    {"OutOfOrderRecordsAgreeingWhereTheyOverlap",
     kSH7144,
     Srec(3, 0xFFFFE804, "AA06") + "\r\n" + Srec(3, 0xFFFFE800, "01020304AA") + "\r\n",
     6,
     {{0, "01020304AA06"}},
     ""},
    {"OverlappingRecordsThatDiffer",
     kSH7144,
     Srec(3, 0xFFFFE804, "0506") + "\r\n" + Srec(3, 0xFFFFE800, "01020304AA") + "\r\n",
     0,
     {},
     "Illegal S Format (data at FFFFE804 differs: line 1 and line 2) [" +
         Srec(3, 0xFFFFE800, "01020304AA").substr(12) + "]"},
    {"RecordRunsPastTheTopOfTheWindow",
     kSH7144,
     kBefore + Srec(3, 0xFFFFFFFE, "01020304") + "\r\n",
     0,
     {},
     "Illegal S Format (runs past the RAM window's end FFFFFFFF) [" +
         Srec(3, 0xFFFFFFFE, "01020304").substr(12) + "]"},
    {"LowerCaseHex", kSH7144, "S307ffffe800abcd9a\r\n", 2, {{0, "ABCD"}}, ""},
    {"OnlyS3Records",
     kSH7144,
     "S0030000FC\r\ns3060000E80001\r\n" + Srec(1, 0xE800, "01") + "\r\n" + Srec(2, 0xFFE800, "02") +
         "\r\nS705FFFFE80014\r\n\r\n# note\r\n",
     0,
     {},
     ""},
    {"CrOnlyLines",
     kSH7144,
     Srec(3, 0xFFFFE800, "01") + "\r" + Srec(3, 0xFFFFE801, "02") + "\r",
     2,
     {{0, "0102"}},
     ""},
    {"BareLfLines",
     kSH7144,
     Srec(3, 0xFFFFE800, "01") + "\n" + Srec(3, 0xFFFFE801, "02") + "\n",
     2,
     {{0, "0102"}},
     ""},
    {"BareLfLinesAfterAHeader",
     kSH7144,
     "S0030000FC\n" + Srec(3, 0xFFFFE800, "01") + "\n",
     1,
     {{0, "01"}},
     ""},
    {"CtrlZEndsABareLfFile",
     kSH7144,
     Srec(3, 0xFFFFE800, "01") + "\n" + kZ + "\n \x1A\r\n",
     1,
     {{0, "01"}},
     ""},
    {"NulInTheCount",
     kSH7144,
     std::string("S3") + '\0' + "7FFFFE800AABB00\r\n",
     0,
     {},
     "Illegal S Format (length:0) [AABB00]"},
    {"TextAfterCtrlZ",
     kSH7144,
     Srec(3, 0xFFFFE800, "01") + "\r\n" + kZ + Srec(3, 0xFFFFE801, "02") + "\r\n",
     0,
     {},
     "Text after the end-of-file mark (Ctrl-Z) in the Boot File [%s]: two files joined?"},

    {"LeadingBlanksAndByteOrderMark",
     kSH7144,
     "\xEF\xBB\xBF\t" + Srec(3, 0xFFFFE800, "01") + "\r\n  " + Srec(3, 0xFFFFE801, "02") + "\r\n",
     2,
     {{0, "0102"}},
     ""},
    {"S5CountMatches",
     kSH7144,
     Srec(3, 0xFFFFE800, "01") + "\r\nS5030001FB\r\nS705FFFFE80014\r\n",
     1,
     {{0, "01"}},
     ""},

    // Every failure: the message, and no image at all, so that nothing is sent in part.
    {"CountFiveOrLess",
     kSH7144,
     kBefore + "S305FFFFE80014" + kAfter,
     0,
     {},
     "Illegal S Format (length:5) [14]"},
    {"CountCheckedBeforeTheWindow",
     kSH7144,
     kBefore + "S30400000000FB" + kAfter,
     0,
     {},
     "Illegal S Format (length:4) [FB]"},
    {"CountNotHex",
     kSH7144,
     kBefore + "S3ZZFFFFE800AA" + kAfter,
     0,
     {},
     "Illegal S Format (length:0) [AA]"},
    {"LineEndsBeforeTheCount",
     kSH7144,
     kBefore + "S3" + kAfter,
     0,
     {},
     "Illegal S Format (length:0) []"},
    {"DataNotHex",
     kSH7144,
     kBefore + "S308FFFFE804AAZZBB00" + kAfter,
     0,
     {},
     "Illegal S Format (not HEX char.) [AAZZBB00]"},
    {"ChecksumOffByOne",
     kSH7144,
     kBefore + "S307FFFFE804AABB00" + kAfter,
     0,
     {},
     "Illegal S Format (checksum) [AABB00]"},
    {"ChecksumOfARecordOutsideTheWindow",
     kSH7144,
     kBefore + "S30600001000AA00" + kAfter,
     0,
     {},
     "Illegal S Format (checksum) [AA00]"},
    {"S5CountShort",
     kSH7144,
     kBefore + "S5030002FA\r\n",
     0,
     {},
     "Illegal S Format (count 2, records 1) [S5030002FA]"},
    {"S7ChecksumBad",
     kSH7144,
     kBefore + "S705FFFFE80015\r\n",
     0,
     {},
     "Illegal S Format (checksum) [15]"},
    {"RecordsInsideAndOutsideTheWindow",
     kSH7144,
     Srec(3, 0xFFFFE000, "010203") + "\r\n" + Srec(3, 0xFFFFE800, "04") + "\r\n",
     0,
     {},
     "3 bytes of the Boot File lie outside FFFFE800-FFFFFFFF (SH7144): is the CPU right?"},
    {"CountBeyondTheLine",
     kSH7144,
     kBefore + "S308FFFFE804AABB" + kAfter,
     0,
     {},
     "Illegal S Format (not HEX char.) [AABB]"},
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const BootCase& c, std::ostream* os) {
  *os << c.name;
}

class BootImageTest : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootImageTest, LoadsTheRamImageTheRecordsGive) {
  const BootCase& c = GetParam();
  test::TempDir dir;
  ByteStream stream;
  stream.Fill(0x12, 10);  // whatever was loaded before goes
  CollectingSink sink;
  // The records, not the end record, are what these rows are about.
  const std::string file = dir.Write("boot.mot", c.text);
  LoadBootFile(file, stream, c.cpu, sink, {.allowNoEndRecord = true});
  // ImageWith builds size bytes of 0x00 with the patches laid over them; a failing row has size 0,
  // so it demands an empty stream, and an empty FirstDifference means the two agree.
  EXPECT_EQ(test::FirstDifference(stream.Bytes(), ImageWith(c.size, 0x00, c.patches)), "");
  if (c.message.empty()) {
    // A row without a message must leave the sink without one; the first message is shown only
    // when it does not.
    EXPECT_TRUE(sink.messages.empty()) << sink.messages.front();
  } else {
    std::string message = c.message;
    // Only the Ctrl-Z row names the file, so its %s becomes the temporary path before the
    // comparison.
    if (const auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, file);
    EXPECT_EQ(sink.messages, std::vector<std::string>{message});
  }
}

// Each row's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Records, BootImageTest, ::testing::ValuesIn(kBootCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The command line explains a boot file from these: where each record went.
TEST(BootImage, TellsEachRecordAsLoadedOrSkippedUpToAFailure) {
  test::TempDir dir;
  // Five lines: a record inside only the SH7047 window, an S1 record, a loadable S3 record, a
  // record whose count of 5 leaves no data, and one more after it. The sink must hear of the first
  // as Skipped and the third as Loaded, never of the S1 record, and nothing of the last, since
  // loading stops at the bad line.
  const std::string text = Srec(3, 0xFFFFD800, "0102") + "\r\n" + Srec(1, 0x1000, "AA") + "\n" +
                           Srec(3, 0xFFFFE810, "030405") + "\n" + "S305FFFFE80014\r\n" +
                           Srec(3, 0xFFFFE800, "06") + "\r\n";
  ByteStream stream;
  CollectingSink sink;
  // Without allowNoEndRecord; the only message expected is the length error, none about an end
  // record.
  LoadBootFile(dir.Write("boot.mot", text), stream, kSH7144, sink);
  // Each RecordPlace is an address, a byte count and a fate.
  const std::vector<RecordPlace> want = {{0xFFFFD800, 2, RecordFate::Skipped},
                                         {0xFFFFE810, 3, RecordFate::Loaded}};
  EXPECT_EQ(sink.records, want);
  EXPECT_EQ(sink.messages, std::vector<std::string>{"Illegal S Format (length:5) [14]"});
}

TEST(BootImage, MissingFileOrDirectoryLeavesTheStreamEmpty) {
  test::TempDir dir;
  // A name that does not exist, the path Path gives for an empty name, and the empty string all
  // give the same Not Found message and clear the stream's earlier ten bytes.
  for (const std::string& name : {dir.Path("gone.mot"), dir.Path(""), std::string()}) {
    ByteStream stream;
    stream.Fill(0x12, 10);
    CollectingSink sink;
    LoadBootFile(name, stream, kSH7144, sink);
    EXPECT_TRUE(stream.Empty());
    EXPECT_EQ(sink.messages, std::vector<std::string>{"Not Found Boot File [" + name + "]"});
  }
}

TEST(BootImage, MegabyteLineWithoutLineEndAndBinaryFile) {
  test::TempDir dir;
  {
    ByteStream stream;
    CollectingSink sink;
    // A twelve-character S3 head, then a mebibyte of Z with no line end. The bracket keeps
    // kMaxKept minus those twelve characters of Z, then "...".
    const std::string text = "S307FFFFE800" + std::string(1 << 20, 'Z');
    LoadBootFile(dir.Write("long.mot", text), stream, kSH7144, sink);
    EXPECT_EQ(sink.messages,
              std::vector<std::string>{"Illegal S Format (not HEX char.) [" +
                                       std::string(TextLine::kMaxKept - 12, 'Z') + "...]"});
    EXPECT_TRUE(stream.Empty());
  }
  {
    std::string bytes;
    // 64 rounds of every byte value, 16384 bytes: read as S-records for the SH7047, this gives no
    // message and no image.
    for (int round = 0; round < 64; ++round) {
      for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    }
    ByteStream stream;
    CollectingSink sink;
    LoadBootFile(dir.Write("boot.bin", bytes), stream, kSH7047, sink);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_TRUE(stream.Empty());
  }
}

TEST(BootImage, SampleFileInBothWindows) {
  const std::string file = TOLVANE_IMAGE_TEST_DATA "/boot_sample_sh7144.mot";
  // The sample's program is eight bytes at offset 0 and six at 0x100, so its image spans 0x106
  // bytes of the SH7144 window.
  const std::vector<Patch> program = {{0x000, "D201E000422BC0EE"}, {0x100, "0009000B0009"}};
  ByteStream stream;
  CollectingSink sink;
  LoadBootFile(file, stream, kSH7144, sink);
  EXPECT_TRUE(sink.messages.empty());
  EXPECT_EQ(test::FirstDifference(stream.Bytes(), ImageWith(0x106, 0x00, program)), "");
  // The SH7047 window starts 0x1000 lower: the chip would start in the zeros before it.
  const LoadResult result = LoadBootFile(file, stream, kSH7047, sink);
  EXPECT_EQ(result.kind, LoadKind::NotAtWindowStart);
  // The sink is reused, so its one message comes from this second load, and the stream the first
  // call filled ends empty.
  EXPECT_EQ(sink.messages,
            std::vector<std::string>{"The Boot File starts at FFFFE800, not at the start of the "
                                     "RAM window FFFFD800-FFFFFFFF (SH7047): it fits the SH7144 [" +
                                     file + "]"});
  EXPECT_TRUE(stream.Empty());
}

TEST(FrameBootImage, PutsTheBigEndianLengthBeforeTheImageInBothStreams) {
  struct Case {
    std::size_t size;
    uint8_t high, low;
  };
  // Lengths 4, 18, 0x27FF and 0x10001; the last shows that only the low 16 bits are written,
  // 0x10001 giving 00 01.
  for (const Case& c : {Case{4, 0x00, 0x04}, Case{18, 0x00, 0x12}, Case{0x27FF, 0x27, 0xFF},
                        Case{0x10001, 0x00, 0x01}}) {
    ByteStream boot, echo;
    std::vector<uint8_t> image(c.size);
    for (std::size_t i = 0; i < c.size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    boot.Write(image.data(), image.size());
    // The echo stream starts with three bytes that framing must replace, leaving it equal to the
    // framed boot stream.
    echo.Fill(0x55, 3);
    FrameBootImage(boot, echo);
    std::vector<uint8_t> framed{c.high, c.low};
    framed.insert(framed.end(), image.begin(), image.end());
    EXPECT_EQ(boot.Bytes(), framed) << c.size;
    EXPECT_EQ(echo.Bytes(), framed) << c.size;
  }
}

TEST(FrameBootImage, EmptyImageLeavesBothStreamsAlone) {
  ByteStream boot, echo;
  echo.Fill(0x55, 3);
  // An empty boot stream gets no length prefix, and the echo keeps its earlier bytes.
  FrameBootImage(boot, echo);
  EXPECT_TRUE(boot.Empty());
  EXPECT_EQ(echo.Bytes(), std::vector<uint8_t>(3, 0x55));
}

TEST(BootImage, LoadedAndFramedImageMatchesTheFourByteExample) {
  test::TempDir dir;
  ByteStream boot, echo;
  CollectingSink sink;
  // The S7 end record is present, so default options apply.
  LoadBootFile(dir.Write("b.mot", Srec(3, 0xFFFFE800, "11223344") + "\r\nS705FFFFE80014\r\n"), boot,
               kSH7144, sink);
  FrameBootImage(boot, echo);
  // Four data bytes give the length 00 04 in front.
  const std::vector<uint8_t> framed{0x00, 0x04, 0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(boot.Bytes(), framed);
  EXPECT_EQ(echo.Bytes(), framed);
}

}  // namespace
}  // namespace tolvane
