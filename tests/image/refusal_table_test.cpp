// One table over every format: a small file, the target it is loaded for, and what must
// come of it: the kind of refusal and where it points, or the image objcopy -O binary
// gives for it.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/boot_image.h"
#include "image/firmware_image.h"
#include "image/image_pipeline.h"
#include "image/load_result.h"
#include "image_test_util.h"

namespace tolvane {
namespace {

using test::CollectingSink;
using test::Ihex;
using test::ReadBytes;
using test::Srec;

// The test-data macro names the fixtures directory; the trailing slash lets Fixture append a bare
// file name.
const std::string kElfDir = std::string(TOLVANE_IMAGE_TEST_DATA) + "/elf/";

// Flash rows go to LoadFirmwareFile; SH7047 and SH7144 rows go to LoadBootFile with CPU index 0
// and 1 respectively.
enum class Target { Flash, SH7047, SH7144 };

// Only name, target, make and kind are required, so an Ok row needs just four fields. A refusal
// row fills line or offset and textHas as far as it needs.
struct Row {
  const char* name;
  Target target;
  // A plain function pointer, so each captureless lambda in kRows converts to it and the row stays
  // a constant aggregate.
  std::vector<uint8_t> (*make)();
  LoadKind kind;
  uint64_t line = 0;                              // where the result points: a line, or
  std::optional<uint64_t> offset = std::nullopt;  // a byte offset; neither: the file
  const char* textHas = "";                       // a part of the message
  // Left null, an Ok row checks only kind, text and location, not the loaded bytes.
  const char* expectBin = nullptr;                // a well-formed row: the bytes objcopy gives
  // Used only for Flash rows; a boot row's stream must equal the whole fixture.
  uint32_t expectAt = 0;                          // and where they go
  // Handed to both loaders, so a row can accept a file that lacks its end record.
  bool allowNoEndRecord = false;
};

// Lets GoogleTest print a failing row by its name alone, instead of dumping the struct's bytes and
// its function pointer.
void PrintTo(const Row& r, std::ostream* os) {
  *os << r.name;
}

// Copies each char as one byte, so an escape such as "\x1A" stays a single Ctrl-Z byte.
std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}
std::vector<uint8_t> Fixture(const char* name) {
  return ReadBytes(kElfDir + name);
}
// Writes the FF FE byte-order mark, then each char followed by a zero byte. For example, "S1"
// becomes FF FE 53 00 31 00: little-endian UTF-16, as long as the text is ASCII.
std::vector<uint8_t> Utf16(const std::string& text) {
  std::vector<uint8_t> out = {0xFF, 0xFE};
  for (const char c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}
// Overwrites bytes in place starting at `at`. The caller must keep at plus with.size() within the
// vector, as the ELF patches below do.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, std::size_t at,
                             std::vector<uint8_t> with) {
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

const std::string kS9 = "S9030000FC\r\n";
const std::string kS7 = "S705FFFFE80014\r\n";
// A type 1 record with no data is the Intel HEX end-of-file record; the line end is included so
// rows can append it as is.
const std::string kIhexEnd = Ihex(1, 0, "") + "\r\n";
// Two adjacent 16-byte records, at 0x0000 and 0x0010, with the same data in both formats. They
// carry no line end, so a row can join them with or without one.
const std::string kA = Srec(1, 0x0000, "000102030405060708090A0B0C0D0E0F");
const std::string kB = Srec(1, 0x0010, "101112131415161718191A1B1C1D1E1F");
const std::string kHexA = Ihex(0, 0x0000, "000102030405060708090A0B0C0D0E0F");
const std::string kHexB = Ihex(0, 0x0010, "101112131415161718191A1B1C1D1E1F");

const Row kRows[] = {
    // Well-formed: the bytes objcopy -O binary writes.
    {"ElfSectionsNotHeaders",
     Target::Flash,
     [] { return Fixture("firmware_headers.elf"); },
     LoadKind::Ok,
     0,
     {},
     "",
     "firmware_headers.bin",
     0x54},
    {"ElfWithoutSectionHeadersLeavesTheHeadersOut",
     Target::Flash,
     [] {
       // In a 32-bit ELF header, offset 48 holds the section header count. Zeroing it leaves only
       // the program headers, yet the image must come out the same.
       return Patched(Fixture("firmware_headers.elf"), 48, {0, 0});
     },
     LoadKind::Ok,
     0,
     {},
     "",
     "firmware_headers.bin",
     0x54},
    {"ElfDataKeptInTheFlash",
     Target::Flash,
     [] { return Fixture("firmware.elf"); },
     LoadKind::Ok,
     0,
     {},
     "",
     "firmware.bin",
     0},
    {"ElfBootProgram",
     Target::SH7144,
     [] { return Fixture("boot_ram.elf"); },
     LoadKind::Ok,
     0,
     {},
     "",
     "boot_ram.bin",
     0},
    {"SrecIdenticalDuplicate", Target::Flash, [] { return Bytes(kA + "\r\n" + kA + "\r\n" + kS9); },
     LoadKind::Ok},
    {"SrecTwoWholeFilesJoined", Target::Flash,
     [] { return Bytes(kA + "\r\n" + kS9 + "S00600004844521B\r\n" + kB + "\r\n" + kS9); },
     LoadKind::Ok},
    {"SrecCtrlZPadding", Target::Flash, [] { return Bytes(kA + "\r\n" + kS9 + "\x1A\x1A\r\n"); },
     LoadKind::Ok},
    {"SrecNoEndRecordAllowed",
     Target::Flash,
     [] { return Bytes(kA + "\r\n"); },
     LoadKind::Ok,
     0,
     {},
     "",
     nullptr,
     0,
     true},

    // 1. Text after a record's checksum: a lost line end joined two records.
    {"SrecTextAfterChecksum",
     Target::Flash,
     [] { return Bytes(kA + kB + "\r\n" + kS9); },
     LoadKind::TextAfterRecord,
     1,
     {},
     "Illegal S Format (text after the checksum)"},
    {"IhexTextAfterChecksum",
     Target::Flash,
     [] { return Bytes(kHexA + kHexB + "\r\n" + kIhexEnd); },
     LoadKind::TextAfterRecord,
     1,
     {},
     "Illegal Intel HEX Format (text after the checksum)"},
    // 2. A line that is no record among the data records.
    {"SrecDamagedRecordStart",
     Target::Flash,
     [] { return Bytes(kA + "\r\nQ" + kB.substr(1) + "\r\n" + kS9); },
     LoadKind::NotARecord,
     2,
     {},
     "Illegal S Format (not a record) [Q1"},
    {"SrecHeaderAmongData",
     Target::Flash,
     [] { return Bytes(kA + "\r\nS0" + kB.substr(2) + "\r\n" + kS9); },
     LoadKind::NotARecord,
     2,
     {},
     "Illegal S Format (S0 header among the data records)"},
    {"IhexDamagedRecordStart",
     Target::Flash,
     [] { return Bytes(kHexA + "\r\n;" + kHexB.substr(1) + "\r\n" + kIhexEnd); },
     LoadKind::NotARecord,
     2,
     {},
     "Illegal Intel HEX Format (not a record) [;10"},
    // 3. Overlapping records with different data: an S2 record typed S1 keeps its checksum
    // and moves to 0x0000.
    {"SrecOverlapDiffers",
     Target::Flash,
     [] {
       // Srec(2, ...) gives a three-byte address, 000010. Retyped as S1, the reader takes 0000 as
       // the address and the leftover 10 as the first data byte, so 0x10 meets kA's 0x00 at
       // address 0. The checksum covers the same bytes, so it still matches.
       return Bytes(kA + "\r\nS1" + Srec(2, 0x10, "101112131415161718191A1B1C1D1E1F").substr(2) +
                    "\r\n" + kS9);
     },
     LoadKind::Overlap,
     2,
     {},
     "(data at 00000000 differs: line 1 and line 2)"},
    {"IhexOverlapDiffers",
     Target::Flash,
     [] { return Bytes(kHexA + "\r\n" + Ihex(0, 8, "FF") + "\r\n" + kIhexEnd); },
     LoadKind::Overlap,
     2,
     {},
     "(data at 00000008 differs: line 1 and line 2)"},
    // 4. Anything but blanks after a Ctrl-Z.
    {"SrecTextAfterCtrlZ",
     Target::Flash,
     [] { return Bytes(kA + "\r\n\x1A" + kB + "\r\n" + kS9); },
     LoadKind::AfterCtrlZ,
     2,
     {},
     "Text after the end-of-file mark (Ctrl-Z) in the Firmware File"},
    {"IhexTextAfterCtrlZ",
     Target::Flash,
     [] { return Bytes(kHexA + "\r\n" + kIhexEnd + "\x1A" + kHexB + "\r\n"); },
     LoadKind::AfterCtrlZ,
     3,
     {},
     "Text after the end-of-file mark (Ctrl-Z)"},
    // 5. No end record.
    {"SrecNoEndRecord",
     Target::Flash,
     [] { return Bytes(kA + "\r\n" + kB + "\r\n"); },
     LoadKind::NoEndRecord,
     0,
     {},
     "No end record (S7/S8/S9) in the Firmware File"},
    {"IhexNoEndRecord",
     Target::Flash,
     [] { return Bytes(kHexA + "\r\n"); },
     LoadKind::NoEndRecord,
     0,
     {},
     "No end record (01) in the Firmware File"},
    {"BootNoEndRecord",
     Target::SH7144,
     [] { return Bytes(Srec(3, 0xFFFFE800, "0102") + "\n"); },
     LoadKind::NoEndRecord,
     0,
     {},
     "No end record (S7) in the Boot File"},
    // 6. ELF: another machine, the other byte order.
    {"ElfOtherMachine",
     Target::Flash,
     [] {
       // Offset 18 is e_machine. Writing the big-endian value 40 keeps the file valid but marks it
       // for another machine.
       return Patched(Fixture("firmware.elf"), 18, {0, 40});
     },
     LoadKind::ElfFormat,
     0,
     {},
     "(machine 40, ARM, not SuperH)"},
    {"ElfLittleEndianSuperH",
     Target::SH7144,
     [] { return Fixture("boot_le.elf"); },
     LoadKind::ElfFormat,
     0,
     {},
     "little-endian SuperH: the chips run big-endian"},
    {"ElfBootPartlyInTheFlash",
     Target::SH7144,
     [] { return Fixture("boot_split.elf"); },
     LoadKind::OutsideWindow,
     0,
     {},
     "4 bytes of the Boot File lie outside FFFFE800-FFFFFFFF"},
    // 7. A boot program that does not begin at the window's start.
    {"BootForTheOtherCpu",
     Target::SH7047,
     [] { return Bytes(Srec(3, 0xFFFFE800, "0102") + "\r\n" + kS7); },
     LoadKind::NotAtWindowStart,
     1,
     {},
     "The Boot File starts at FFFFE800, not at the start of the RAM window "
     "FFFFD800-FFFFFFFF (SH7047): it fits the SH7144"},
    {"ElfBootForTheOtherCpu", Target::SH7047, [] { return Fixture("boot_ram.elf"); },
     LoadKind::NotAtWindowStart, 0, 0x80, "it fits the SH7144"},
    {"BootStartingInsideTheWindow",
     Target::SH7144,
     [] { return Bytes(Srec(3, 0xFFFFE900, "0102") + "\r\n" + kS7); },
     LoadKind::NotAtWindowStart,
     1,
     {},
     "a boot program must begin at FFFFE800"},
    // 8. UTF-16 text, in any text format.
    {"SrecUtf16",
     Target::Flash,
     [] { return Utf16(kA + "\r\n" + kS9); },
     LoadKind::Utf16,
     0,
     {},
     "The Firmware File is UTF-16 text: save it as ASCII or UTF-8"},
    {"IhexUtf16",
     Target::Flash,
     [] { return Utf16(kHexA + "\r\n" + kIhexEnd); },
     LoadKind::Utf16,
     0,
     {},
     "UTF-16 text"},
    {"BootUtf16",
     Target::SH7144,
     [] { return Utf16(Srec(3, 0xFFFFE800, "01") + "\r\n" + kS7); },
     LoadKind::Utf16,
     0,
     {},
     "The Boot File is UTF-16 text"},
    // 9. A record running past the flash's end names the end, not its own address.
    {"SrecPastTheFlashEnd",
     Target::Flash,
     [] { return Bytes(Srec(2, 0x3FFF8, "000102030405060708090A0B0C0D0E0F") + "\r\n" + kS9); },
     LoadKind::PastEnd,
     1,
     {},
     "Illegal S Format (runs past the flash's end 0003FFFF)"},
    {"IhexPastTheFlashEnd",
     Target::Flash,
     [] {
       return Bytes(Ihex(4, 0, "0003") + "\r\n" + Ihex(0, 0xFFF8, "000102030405060708090A0B") +
                    "\r\n" + kIhexEnd);
     },
     LoadKind::PastEnd,
     2,
     {},
     "Illegal Intel HEX Format (runs past the flash's end 0003FFFF)"},
    {"BinaryPastTheFlashEnd", Target::Flash,
     [] { return std::vector<uint8_t>(kFlashSize + 1, 0x5A); }, LoadKind::PastEnd, 0, 0,
     "The Firmware File does not fit the flash (262145 bytes at 00000000)"},
};

class RefusalTable : public ::testing::TestWithParam<Row> {};

// Each row writes its bytes to a real temporary file, loads it for its target, then checks the
// kind, the message, the location and, for Ok rows, the bytes.
TEST_P(RefusalTable, RefusesOrLoadsByteExact) {
  const Row& r = GetParam();
  test::TempDir dir;
  // The returned path is what result.where.file must equal.
  const std::string file = dir.WriteBytes("file", r.make());
  ByteStream stream;
  CollectingSink sink;
  LoadResult result;
  if (r.target == Target::Flash) {
    // A binary is never guessed; everything else is told by its content.
    const FirmwareFormat format =
        std::string(r.name).starts_with("Binary") ? FirmwareFormat::Binary : FirmwareFormat::Auto;
    result = LoadFirmwareFile(file, stream, kFlashSize, sink,
                              {.format = format, .allowNoEndRecord = r.allowNoEndRecord});
  } else {
    // The ELF option is set for every boot row, so ELF boot files are accepted.
    result = LoadBootFile(file, stream, r.target == Target::SH7047 ? 0 : 1, sink,
                          {.elf = true, .allowNoEndRecord = r.allowNoEndRecord});
  }
  // Comparing names rather than enum values makes a mismatch print readably, and the loader's
  // message is streamed after it.
  EXPECT_EQ(LoadKindName(result.kind), std::string(LoadKindName(r.kind))) << result.text;
  EXPECT_NE(result.text.find(r.textHas), std::string::npos) << result.text;
  EXPECT_EQ(result.where.file, file);
  EXPECT_EQ(result.where.line, r.line);
  EXPECT_EQ(result.where.offset, r.offset);
  if (r.kind != LoadKind::Ok) {
    // Nothing damaged is written, not even in part.
    EXPECT_TRUE(stream.Empty());
    return;
  }
  if (r.expectBin == nullptr) return;
  const std::vector<uint8_t> bin = Fixture(r.expectBin);
  std::vector<uint8_t> want;
  if (r.target == Target::Flash) {
    // A flash image is the whole flash: gaps are 0xFF and the fixture sits at expectAt, for
    // example firmware_headers.bin at 0x54.
    want.assign(kFlashSize, 0xFF);
    std::copy(bin.begin(), bin.end(), want.begin() + r.expectAt);
  } else {
    // A boot image has no padding: the stream must be exactly the fixture.
    want = bin;
  }
  // FirstDifference returns an empty string only when the two vectors match; otherwise its text
  // describes the first mismatch.
  EXPECT_EQ(test::FirstDifference(stream.Bytes(), want), "");
}

// Test names come from the rows' names, which use only letters as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(AllFormats, RefusalTable, ::testing::ValuesIn(kRows),
                         [](const auto& p) { return std::string(p.param.name); });

// The command line prints `file:line: text`, as compilers and srec_cat do.
TEST(LoadResultText, NamesFileAndLineOrOffset) {
  // A line number prints as file:line.
  EXPECT_EQ((LoadResult{LoadKind::Checksum, {"fw.mot", 12, {}}, "Bad"}).FileLineText(),
            "fw.mot:12: Bad");
  EXPECT_EQ((LoadResult{LoadKind::Address, {"fw.elf", 0, 0x54}, "Bad"}).FileLineText(),
            "fw.elf:0x54: Bad");
  // With neither a line nor an offset, only the file name precedes the text.
  EXPECT_EQ((LoadResult{LoadKind::NoData, {"fw.bin", 0, {}}, "Bad"}).FileLineText(), "fw.bin: Bad");
}

}  // namespace
}  // namespace tolvane
