/*
 * Checks LoadFirmwareFile, DetectFirmwareFormat and ParseFirmwareFormat on S-records, Intel HEX,
 * ELF and raw binary, and LoadBootFile on ELF boot programs. Fixtures built from one program must
 * all yield the same flash image: firmware.bin over a background of kFlashSize bytes of 0xFF.
 * Table tests write variants into a temporary directory and load them into a ByteStream through a
 * CollectingSink. Each variant must give either the patched image with no message, or one message
 * and an empty stream. The ELF cases damage the good fixture at fixed header offsets, and the
 * binary cases place bytes at a base address in the flash.
 */
#include "image/firmware_image.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/boot_image.h"
#include "image/mot_image.h"
#include "image_test_util.h"

namespace tolvane {
namespace {

using test::CollectingSink;
using test::FromHex;
using test::Ihex;
using test::ImageWith;
using test::Patch;
using test::ReadBytes;

// Folder of the fixtures every test below reads.
const std::string kElfDir = std::string(TOLVANE_IMAGE_TEST_DATA) + "/elf/";

// The file's bytes as a string, so that a fixture can be written again under another name.
std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

// ---- the same program in every format --------------------------------------------------

struct SameProgramCase {
  const char* name;
  const char* file;
  FirmwareLoadOptions options;
  // The format LoadFirmwareFile must report through its last argument; with default options it is
  // found from the content.
  FirmwareFormat read;
};

void PrintTo(const SameProgramCase& c, std::ostream* os) {
  *os << c.name;
}

// The first three rows leave the format to detection and the rest name it; Binary must be named,
// since detection never reports it.
const SameProgramCase kSameProgramCases[] = {
    {"SRecords", "firmware.mot", {}, FirmwareFormat::Srec},
    {"IntelHex", "firmware.hex", {}, FirmwareFormat::IntelHex},
    {"Elf", "firmware.elf", {}, FirmwareFormat::Elf},
    {"IntelHexNamed",
     "firmware.hex",
     {.format = FirmwareFormat::IntelHex},
     FirmwareFormat::IntelHex},
    {"ElfNamed", "firmware.elf", {.format = FirmwareFormat::Elf}, FirmwareFormat::Elf},
    {"Binary", "firmware.bin", {.format = FirmwareFormat::Binary}, FirmwareFormat::Binary},
};

class SameProgramTest : public ::testing::TestWithParam<SameProgramCase> {};

// Built by make-fixtures.sh from one program: the ELF keeps .data's RAM address apart from
// its flash address and has a .bss and a .stack, which none of the others carry.
TEST_P(SameProgramTest, LoadsTheImageOfTheBinary) {
  const SameProgramCase& c = GetParam();
  std::vector<Patch> none;
  // kFlashSize bytes of 0xFF with firmware.bin copied in from offset 0, the image every format
  // must match.
  std::vector<uint8_t> want(kFlashSize, 0xFF);
  const std::vector<uint8_t> bin = ReadBytes(kElfDir + "firmware.bin");
  ASSERT_GT(bin.size(), 512u);
  std::copy(bin.begin(), bin.end(), want.begin());

  ByteStream stream;
  CollectingSink sink;
  FirmwareFormat read = FirmwareFormat::Auto;
  // read starts as Auto and must come back as the format that was actually used.
  EXPECT_TRUE(LoadFirmwareFile(kElfDir + c.file, stream, kFlashSize, sink, c.options, &read).Ok());
  EXPECT_EQ(read, c.read);
  EXPECT_EQ(sink.messages, std::vector<std::string>{});
  EXPECT_EQ(test::FirstDifference(stream.Bytes(), want), "");
  // Every record the sink heard of must be Loaded: none skipped or refused.
  for (const RecordPlace& r : sink.records) EXPECT_EQ(r.fate, RecordFate::Loaded);

  ByteStream mot;
  CollectingSink motSink;
  // The S-record load through LoadMotFile must agree byte for byte with whatever this row loaded.
  LoadMotFile(kElfDir + "firmware.mot", mot, kFlashSize, motSink);
  EXPECT_EQ(test::FirstDifference(stream.Bytes(), mot.Bytes()), "");
}

INSTANTIATE_TEST_SUITE_P(Formats, SameProgramTest, ::testing::ValuesIn(kSameProgramCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The ELF copy named .mot, an Intel HEX end record behind a UTF-8 byte-order mark, a CR LF and
// blanks named .elf, and an S0 record named .hex each come out as their content's format. A
// missing file falls back to Srec.
TEST(DetectFirmwareFormatTest, TellsByContentNotByName) {
  test::TempDir dir;
  EXPECT_EQ(DetectFirmwareFormat(dir.Write("a.mot", ReadText(kElfDir + "firmware.elf"))),
            FirmwareFormat::Elf);
  EXPECT_EQ(DetectFirmwareFormat(dir.Write("b.elf", "\xEF\xBB\xBF\r\n  " + Ihex(1, 0, ""))),
            FirmwareFormat::IntelHex);
  EXPECT_EQ(DetectFirmwareFormat(dir.Write("c.hex", "S00600004844521B\r\n")), FirmwareFormat::Srec);
  // A binary is never guessed: it reads as S-records, which finds none and says so.
  EXPECT_EQ(DetectFirmwareFormat(dir.Write("d.bin", std::string("\0\1\2:", 4))),
            FirmwareFormat::Srec);
  EXPECT_EQ(DetectFirmwareFormat(dir.Path("missing")), FirmwareFormat::Srec);
}

// Only these lower-case names are taken; "hex" and upper-case "ELF" give nullopt.
TEST(ParseFirmwareFormatTest, TakesTheCommandLineNames) {
  EXPECT_EQ(ParseFirmwareFormat("auto"), FirmwareFormat::Auto);
  EXPECT_EQ(ParseFirmwareFormat("srec"), FirmwareFormat::Srec);
  EXPECT_EQ(ParseFirmwareFormat("ihex"), FirmwareFormat::IntelHex);
  EXPECT_EQ(ParseFirmwareFormat("elf"), FirmwareFormat::Elf);
  EXPECT_EQ(ParseFirmwareFormat("bin"), FirmwareFormat::Binary);
  EXPECT_EQ(ParseFirmwareFormat("hex"), std::nullopt);
  EXPECT_EQ(ParseFirmwareFormat("ELF"), std::nullopt);
}

// ---- Intel HEX --------------------------------------------------------------------------

struct HexCase {
  const char* name;
  std::string text;
  std::vector<Patch> patches;  // over the 0xFF background
  std::string message;         // empty: none; "%s" is the file's name
  // Passed as the skipOutside option: data outside the flash is left out or clipped instead of
  // refused.
  bool skipOutside = false;
};

void PrintTo(const HexCase& c, std::ostream* os) {
  *os << c.name;
}

// kEnd is the end record (type 01) and kFirst two data bytes at address 0; most rows build on
// them.
const std::string kEnd = Ihex(1, 0, "") + "\r\n";
const std::string kFirst = Ihex(0, 0, "0102") + "\r\n";

// Worked addresses: SegmentAddress's 3000 paragraphs are 0x3000 × 16 = 0x30000, and offset 0x0010
// gives 0x30010. LinearAddress's upper 0003 gives 0x30000 + 0xFFF0 = 0x3FFF0. The flash is 0x40000
// bytes, so 00040000 is already past its end, and two bytes at 0x3FFFF run over it; with
// skipOutside only the 99 at 0x3FFFF stays. The lower-case record sums 02+00+00+00+01+A2 = A5,
// whose two's complement 5B is its checksum. Each bracket holds the record from its data field on,
// checksum included.
const HexCase kHexCases[] = {
    {"DataAndEnd", kFirst + Ihex(0, 0x10, "AABB") + "\n" + kEnd, {{0, "0102"}, {0x10, "AABB"}}, ""},
    {"SegmentAddress",  // I16HEX: 0x3000 paragraphs
     Ihex(2, 0, "3000") + "\r\n" + Ihex(0, 0x0010, "55") + "\r\n" + kEnd,
     {{0x30010, "55"}},
     ""},
    {"LinearAddress",  // I32HEX
     Ihex(4, 0, "0003") + "\r\n" + Ihex(0, 0xFFF0, "66") + "\r\n" + kEnd,
     {{0x3FFF0, "66"}},
     ""},
    {"LinearAddressBackToZero",
     Ihex(4, 0, "0002") + "\r\n" + Ihex(4, 0, "0000") + "\r\n" + kFirst + kEnd,
     {{0, "0102"}},
     ""},
    {"StartAddressesAreNoData",
     kFirst + Ihex(3, 0, "00000100") + "\r\n" + Ihex(5, 0, "00000100") + "\r\n" + kEnd,
     {{0, "0102"}},
     ""},
    {"LowerCaseBlankAndCommentLines",
     "\r\n# built today\r\n  :0200000001a25b\r\n" + kEnd,
     {{0, "01A2"}},
     ""},
    {"NoEndRecordRefused",
     kFirst,
     {},
     "No end record (01) in the Firmware File [%s]: the file may be cut short."},
    {"NoDataRecord", kEnd, {}, "No Intel HEX data in the Firmware File [%s]"},
    {"ChecksumBad",
     kFirst + ":0200100001020A\r\n" + kEnd,
     {},
     "Illegal Intel HEX Format (checksum) [01020A]"},
    {"CutInsideARecord",
     kFirst + ":0400100001020304",
     {},
     "Illegal Intel HEX Format (not HEX char.) [01020304]"},
    {"NotHex",
     kFirst + ":02001000ZZ02EA\r\n" + kEnd,
     {},
     "Illegal Intel HEX Format (not HEX char.) [ZZ02EA]"},
    {"UnknownType",
     kFirst + Ihex(6, 0, "00") + "\r\n" + kEnd,
     {},
     "Illegal Intel HEX Format (type 06) [00F9]"},
    {"ExtendedAddressOfWrongLength",
     kFirst + Ihex(4, 0, "000300") + "\r\n" + kEnd,
     {},
     "Illegal Intel HEX Format (length:3) [000300F6]"},
    {"DataAfterTheEndRecord",
     kFirst + kEnd + Ihex(0, 0x20, "77") + "\r\n",
     {},
     "Illegal Intel HEX Format (after the end record) [7768]"},
    {"DataAtTheFlashEnd",
     kFirst + Ihex(4, 0, "0004") + "\r\n" + Ihex(0, 0, "88") + "\r\n" + kEnd,
     {},
     "Illegal Intel HEX Format (adrs 00040000) [8877]"},
    {"DataInRamSkipped",
     kFirst + Ihex(4, 0, "FFFF") + "\r\n" + Ihex(0, 0xE800, "88") + "\r\n" + kEnd,
     {{0, "0102"}},
     "",
     true},
    {"DataAcrossTheFlashEndClipped",
     Ihex(4, 0, "0003") + "\r\n" + Ihex(0, 0xFFFF, "99AA") + "\r\n" + kEnd,
     {{0x3FFFF, "99"}},
     "",
     true},
    {"DataAcrossTheFlashEndRefused",
     Ihex(4, 0, "0003") + "\r\n" + Ihex(0, 0xFFFF, "99AA") + "\r\n" + kEnd,
     {},
     "Illegal Intel HEX Format (runs past the flash's end 0003FFFF) [99AABD]"},
};

class IntelHexTest : public ::testing::TestWithParam<HexCase> {};

// Puts the file's path in place of the first %s, if there is one.
std::string Named(std::string text, const std::string& name) {
  if (const std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, name);
  return text;
}

TEST_P(IntelHexTest, LoadsTheRecordsOrNothing) {
  const HexCase& c = GetParam();
  test::TempDir dir;
  const std::string file = dir.Write("fw.hex", c.text);
  ByteStream stream;
  // The stream's earlier bytes must be gone whatever the outcome.
  stream.Fill(0x12, 10);
  CollectingSink sink;
  FirmwareFormat read = FirmwareFormat::Auto;
  const LoadResult result =
      LoadFirmwareFile(file, stream, kFlashSize, sink, {.skipOutside = c.skipOutside}, &read);
  // Every row is read as Intel HEX, found from the content under the Auto format.
  EXPECT_EQ(read, FirmwareFormat::IntelHex);
  if (c.message.empty()) {
    EXPECT_TRUE(result.Ok()) << result.text;
    // Success means the whole flash image: 0xFF everywhere except the patches.
    EXPECT_EQ(test::FirstDifference(stream.Bytes(), ImageWith(kFlashSize, 0xFF, c.patches)), "");
  } else {
    // A failure is reported in result.text and leaves the stream empty.
    EXPECT_EQ(result.text, Named(c.message, file));
    EXPECT_TRUE(stream.Empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Records, IntelHexTest, ::testing::ValuesIn(kHexCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- bad files made from the good ones --------------------------------------------------

std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, std::size_t offset,
                             std::vector<uint8_t> with) {
  // Overwrites bytes from offset with the given ones; offset plus their count must lie within the
  // vector.
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return bytes;
}

// Keeps only the first size bytes.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

struct BadElfCase {
  const char* name;
  // Builds the damaged file from the good fixture's bytes.
  std::vector<uint8_t> (*make)(const std::vector<uint8_t>& elf);
  // The text in parentheses of the expected message.
  std::string why;
};

void PrintTo(const BadElfCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture's layout: program headers at 52, 32 bytes each; segment 0 at file offset 0x100.
const BadElfCase kBadElfCases[] = {
    {"Empty", [](const std::vector<uint8_t>&) { return std::vector<uint8_t>{}; }, "no ELF file"},
    {"CutInTheHeader", [](const std::vector<uint8_t>& e) { return Cut(e, 40); },
     "header cut short"},
    {"CutInTheProgramHeaders", [](const std::vector<uint8_t>& e) { return Cut(e, 60); },
     "program headers past the end of the file"},
    {"CutInTheFirstSegment", [](const std::vector<uint8_t>& e) { return Cut(e, 0x200); },
     "segment 0 past the end of the file"},
    {"SixtyFourBit", [](const std::vector<uint8_t>& e) { return Patched(e, 4, {2}); },
     "not 32-bit"},
    {"LittleEndian", [](const std::vector<uint8_t>& e) { return Patched(e, 5, {1}); },
     "not big-endian"},
    {"OtherMachine",
     [](const std::vector<uint8_t>& e) {
       // Bytes 18-19 are the big-endian e_machine; 0, 40 sets machine 40.
       return Patched(e, 18, {0, 40});
     },
     "machine 40, ARM, not SuperH"},
    {"SegmentOffsetPastTheEnd",
     [](const std::vector<uint8_t>& e) {
       // 52 + 4 is segment 0's p_offset, set to FFFFFF00, far past the file's end.
       return Patched(e, 52 + 4, {0xFF, 0xFF, 0xFF, 0x00});
     },
     "segment 0 past the end of the file"},
    {"SegmentSizeWrapsAround",  // offset + size beyond 32 bits
     [](const std::vector<uint8_t>& e) {
       // 52 + 16 is segment 0's p_filesz, set to FFFFFFFF, so offset plus size exceeds 32 bits.
       return Patched(e, 52 + 16, {0xFF, 0xFF, 0xFF, 0xFF});
     },
     "segment 0 past the end of the file"},
    {"ProgramHeaderTableWrapsAround",
     [](const std::vector<uint8_t>& e) {
       // 28 is e_phoff; FFFFFFF0 plus the table's size wraps past 32 bits.
       return Patched(e, 28, {0xFF, 0xFF, 0xFF, 0xF0});
     },
     "program headers past the end of the file"},
    {"ProgramHeadersTooSmall",
     [](const std::vector<uint8_t>& e) {
       // 42 is e_phentsize; 8 is smaller than the 32 bytes of a 32-bit program header.
       return Patched(e, 42, {0, 8});
     },
     "program header size 8"},
    {"NoProgramOrSectionHeaders",
     [](const std::vector<uint8_t>& e) {
       // e_phnum at 44 and e_shnum at 48 are both set to 0.
       return Patched(Patched(e, 44, {0, 0}), 48, {0, 0});
     },
     "no loadable segment"},
    {"NoLoadSegmentNorSectionHeaders",  // every PT_LOAD made a PT_NOTE
     [](const std::vector<uint8_t>& e) {
       // The low byte of p_type in each of the three program headers (at 52, 84 and 116) becomes
       // 4, PT_NOTE, and e_shnum at 48 becomes 0.
       return Patched(Patched(Patched(Patched(e, 52 + 3, {4}), 84 + 3, {4}), 116 + 3, {4}), 48,
                      {0, 0});
     },
     "no loadable segment"},
    {"SectionHeadersPastTheEnd",
     [](const std::vector<uint8_t>& e) {
       // 32 is e_shoff, set to 00FFFFF0, beyond the file's end.
       return Patched(e, 32, {0, 0xFF, 0xFF, 0xF0});
     },
     "section headers past the end of the file"},
};

class BadElfTest : public ::testing::TestWithParam<BadElfCase> {};

TEST_P(BadElfTest, SaysWhatIsWrongAndLoadsNothing) {
  const BadElfCase& c = GetParam();
  test::TempDir dir;
  // Each run damages a fresh copy of the fixture and writes it as fw.elf.
  const std::string file = dir.WriteBytes("fw.elf", c.make(ReadBytes(kElfDir + "firmware.elf")));
  ByteStream stream;
  CollectingSink sink;
  // The format is named Elf, so detection plays no part.
  LoadFirmwareFile(file, stream, kFlashSize, sink, {.format = FirmwareFormat::Elf});
  EXPECT_EQ(sink.messages, std::vector{"Illegal ELF Format (" + c.why + ") [" + file + "]"});
  EXPECT_TRUE(stream.Empty());

  // As a boot program the same file fails alike.
  ByteStream boot;
  CollectingSink bootSink;
  // The same file as a boot program for CPU index 1 with the elf option gives no image either way.
  // Its message must match only for files of at least four bytes, which here leaves out just
  // Empty.
  LoadBootFile(file, boot, 1, bootSink, {.elf = true});
  if (c.make(ReadBytes(kElfDir + "firmware.elf")).size() >= 4) {
    EXPECT_EQ(bootSink.messages, sink.messages);
  }
  EXPECT_TRUE(boot.Empty());
}

INSTANTIATE_TEST_SUITE_P(Files, BadElfTest, ::testing::ValuesIn(kBadElfCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The data segment linked without a flash address (no AT>) lies in RAM.
std::vector<uint8_t> DataInRam() {
  // 84 + 12 is the second program header's p_paddr; set to FFFFE800, that segment's load address
  // falls in RAM instead of flash.
  return Patched(ReadBytes(kElfDir + "firmware.elf"), 84 + 12, {0xFF, 0xFF, 0xE8, 0x00});
}

TEST(ElfFirmwareTest, DataOutsideTheFlashIsRefusedAndNamed) {
  test::TempDir dir;
  const std::string file = dir.WriteBytes("fw.elf", DataInRam());
  ByteStream stream;
  CollectingSink sink;
  LoadFirmwareFile(file, stream, kFlashSize, sink);
  // Refused by default, with the address in the message; the sink's last record shows the refused
  // 0x18 bytes.
  EXPECT_EQ(sink.messages, std::vector{"Illegal ELF Format (adrs FFFFE800) [" + file + "]"});
  EXPECT_TRUE(stream.Empty());
  ASSERT_FALSE(sink.records.empty());
  EXPECT_EQ(sink.records.back(), (RecordPlace{0xFFFFE800u, 0x18, RecordFate::Refused}));
}

TEST(ElfFirmwareTest, DataOutsideTheFlashIsLeftOutWhenAsked) {
  test::TempDir dir;
  const std::string file = dir.WriteBytes("fw.elf", DataInRam());
  ByteStream stream;
  CollectingSink sink;
  // With skipOutside the RAM segment is reported as Skipped and the load succeeds without a
  // message.
  LoadFirmwareFile(file, stream, kFlashSize, sink, {.skipOutside = true});
  EXPECT_EQ(sink.messages, std::vector<std::string>{});
  std::vector<uint8_t> want(kFlashSize, 0xFF);
  const std::vector<uint8_t> bin = ReadBytes(kElfDir + "firmware.bin");
  std::copy(bin.begin(), bin.end() - 0x18, want.begin());  // the data's flash copy
  EXPECT_EQ(test::FirstDifference(stream.Bytes(), want), "");
  // One record a section: .vectors, .text, .rodata, then .data.
  EXPECT_EQ(sink.records, (std::vector<RecordPlace>{{0, 0x100, RecordFate::Loaded},
                                                    {0x100, 0x100, RecordFate::Loaded},
                                                    {0x200, 0x18, RecordFate::Loaded},
                                                    {0xFFFFE800u, 0x18, RecordFate::Skipped}}));
}

// ---- binary ------------------------------------------------------------------------------

struct BinCase {
  const char* name;
  std::size_t length;
  uint32_t base;
  bool skipOutside;
  std::size_t loaded;  // bytes in the image
  std::string message;
};

void PrintTo(const BinCase& c, std::ostream* os) {
  *os << c.name;
}

// Worked: PastTheFlashEndClipped puts 300 bytes at 0x3FF00, where 0x40000 − 0x3FF00 = 0x100 fit,
// so 256 are kept. AboveTheFlashSkipped starts at 0x40000, so nothing fits and the file counts as
// having no data. LargerThanTheFlash is kFlashSize + 1 = 262145 bytes.
const BinCase kBinCases[] = {
    {"AtZero", 300, 0, false, 300, ""},
    {"AtABase", 300, 0x20000, false, 300, ""},
    {"FillsTheFlash", kFlashSize, 0, false, kFlashSize, ""},
    {"Empty", 0, 0, false, 0, "No binary data in the Firmware File [%s]"},
    {"PastTheFlashEnd", 300, 0x3FF00, false, 0,
     "The Firmware File does not fit the flash (300 bytes at 0003FF00) [%s]"},
    {"LargerThanTheFlash", kFlashSize + 1, 0, false, 0,
     "The Firmware File does not fit the flash (262145 bytes at 00000000) [%s]"},
    {"PastTheFlashEndClipped", 300, 0x3FF00, true, 0x100, ""},
    {"AboveTheFlashSkipped", 300, 0x40000, true, 0, "No binary data in the Firmware File [%s]"},
};

class BinaryTest : public ::testing::TestWithParam<BinCase> {};

TEST_P(BinaryTest, PlacesTheBytesAtTheBase) {
  const BinCase& c = GetParam();
  std::vector<uint8_t> bytes(c.length);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  test::TempDir dir;
  const std::string file = dir.WriteBytes("fw.bin", bytes);
  ByteStream stream;
  CollectingSink sink;
  LoadFirmwareFile(
      file, stream, kFlashSize, sink,
      {.format = FirmwareFormat::Binary, .base = c.base, .skipOutside = c.skipOutside});
  if (!c.message.empty()) {
    EXPECT_EQ(sink.messages, std::vector{Named(c.message, file)});
    EXPECT_TRUE(stream.Empty());
    return;
  }
  EXPECT_EQ(sink.messages, std::vector<std::string>{});
  std::vector<uint8_t> want(kFlashSize, 0xFF);
  // The first loaded bytes land at base and the rest of the flash stays 0xFF.
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.loaded),
            want.begin() + c.base);
  EXPECT_EQ(test::FirstDifference(stream.Bytes(), want), "");
}

INSTANTIATE_TEST_SUITE_P(Files, BinaryTest, ::testing::ValuesIn(kBinCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FirmwareFileTest, MissingFileIsNotFoundInEveryFormat) {
  test::TempDir dir;
  const std::string file = dir.Path("none");
  // Auto, Intel HEX, ELF and Binary must all report a missing file alike and leave the stream
  // empty.
  for (const FirmwareFormat f : {FirmwareFormat::Auto, FirmwareFormat::IntelHex,
                                 FirmwareFormat::Elf, FirmwareFormat::Binary}) {
    ByteStream stream;
    CollectingSink sink;
    LoadFirmwareFile(file, stream, kFlashSize, sink, {.format = f});
    EXPECT_EQ(sink.messages, std::vector{"Not Found Firmware File [" + file + "]"})
        << FirmwareFormatName(f);
    EXPECT_TRUE(stream.Empty());
  }
}

#ifndef _WIN32
// A pipe is never opened: nobody may write to it, and it could be read only once.
TEST(FirmwareFileTest, APipeIsNotFoundAndNotRead) {
  test::TempDir dir;
  const std::string fifo = dir.Path("fw.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Detection leaves the pipe unread and falls back to Srec.
  EXPECT_EQ(DetectFirmwareFormat(fifo), FirmwareFormat::Srec);
  for (const FirmwareFormat f : {FirmwareFormat::Auto, FirmwareFormat::IntelHex,
                                 FirmwareFormat::Elf, FirmwareFormat::Binary}) {
    ByteStream stream;
    CollectingSink sink;
    LoadFirmwareFile(fifo, stream, kFlashSize, sink, {.format = f});
    EXPECT_EQ(sink.messages, std::vector{"Not Found Firmware File [" + fifo + "]"});
  }
  ByteStream boot;
  CollectingSink bootSink;
  // The boot loader, asked for ELF, also reports the pipe as not found.
  LoadBootFile(fifo, boot, 1, bootSink, {.elf = true});
  EXPECT_EQ(bootSink.messages, std::vector{"Not Found Boot File [" + fifo + "]"});
}
#endif

// ---- the boot program as ELF ---------------------------------------------------------------

TEST(BootElfTest, InTheRamWindowLoadsAsItsSRecords) {
  ByteStream elf;
  CollectingSink elfSink;
  // CPU index 1: the ELF boot program must give the same image as its S-record twin and report the
  // entry point FFFFE800.
  LoadBootFile(kElfDir + "boot_ram.elf", elf, 1, elfSink, {.elf = true});
  ByteStream mot;
  CollectingSink motSink;
  LoadBootFile(kElfDir + "boot_ram.mot", mot, 1, motSink);
  EXPECT_EQ(elfSink.messages, std::vector<std::string>{});
  ASSERT_FALSE(elf.Empty());
  EXPECT_EQ(test::FirstDifference(elf.Bytes(), mot.Bytes()), "");
  EXPECT_EQ(elfSink.entries, std::vector<uint32_t>{0xFFFFE800u});
  ASSERT_EQ(elfSink.records.size(), 1u);  // the .bss has no bytes to send
  EXPECT_EQ(elfSink.records[0].fate, RecordFate::Loaded);
}

TEST(BootElfTest, OutsideTheWindowLoadsNothing) {
  ByteStream stream;
  CollectingSink sink;
  // boot_rom.elf's one record at 0x1000 lies outside the window; only the empty stream and the
  // Skipped record are checked.
  LoadBootFile(kElfDir + "boot_rom.elf", stream, 1, sink, {.elf = true});
  EXPECT_TRUE(stream.Empty());
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0].address, 0x1000u);
  EXPECT_EQ(sink.records[0].fate, RecordFate::Skipped);
}

TEST(BootElfTest, PartlyOutsideTheWindowIsRefused) {
  // A table linked into the flash: the program would go without it.
  ByteStream stream;
  CollectingSink sink;
  LoadBootFile(kElfDir + "boot_split.elf", stream, 1, sink, {.elf = true});
  // OutsideWindowMessage builds the text for 4 bytes outside kCpus[1]'s window, and the image is
  // refused as a whole.
  EXPECT_EQ(sink.messages, std::vector{OutsideWindowMessage(4, kCpus[1])});
  EXPECT_TRUE(stream.Empty());
}

TEST(BootElfTest, ReadAsSRecordsUnlessAsked) {
  ByteStream stream;
  CollectingSink sink;
  // Without the elf option the ELF file is parsed as S-records, which finds none: no image and no
  // records.
  LoadBootFile(kElfDir + "boot_ram.elf", stream, 1, sink);
  EXPECT_TRUE(stream.Empty());
  EXPECT_TRUE(sink.records.empty());
}

}  // namespace
}  // namespace tolvane
