// The loaders against srec_cat, an independent S-record implementation: files it writes in
// many shapes must load to the same bytes it produces when converting them to binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "image/boot_image.h"
#include "image/mot_image.h"
#include "image_test_util.h"

namespace tolvane {
namespace {

using test::CollectingSink;

bool HaveSrecCat() {
  return std::system("srec_cat -version >/dev/null 2>&1") == 0;
}

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

void Run(const std::string& command) {
  ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

std::vector<uint8_t> RunForBytes(const std::string& command) {
  std::vector<uint8_t> out;
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.insert(out.end(), buf, buf + n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

struct Chunk {
  uint64_t address;
  std::vector<uint8_t> bytes;
};

// Non-overlapping random chunks inside [low, high); srec_cat refuses conflicting data.
std::vector<Chunk> RandomChunks(std::mt19937& rng, uint64_t low, uint64_t high, int count,
                                std::size_t maxSize) {
  std::vector<Chunk> chunks;
  std::uniform_int_distribution<uint64_t> where(low, high - 1);
  std::uniform_int_distribution<std::size_t> howBig(1, maxSize);
  std::uniform_int_distribution<int> byte(0, 255);
  while (static_cast<int>(chunks.size()) < count) {
    const uint64_t at = where(rng);
    const std::size_t size = std::min<uint64_t>(howBig(rng), high - at);
    bool clash = false;
    for (const Chunk& c : chunks) {
      clash = clash || (at < c.address + c.bytes.size() && c.address < at + size);
    }
    if (clash) continue;
    Chunk c{at, std::vector<uint8_t>(size)};
    for (uint8_t& b : c.bytes) b = static_cast<uint8_t>(byte(rng));
    chunks.push_back(std::move(c));
  }
  return chunks;
}

// Writes the chunks as an S-record file with srec_cat; `shape` holds its output options.
std::string WriteWithSrecCat(const test::TempDir& dir, const std::vector<Chunk>& chunks,
                             const std::string& shape) {
  std::string command = "srec_cat";
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::string part = dir.WriteBytes("chunk" + std::to_string(i) + ".bin", chunks[i].bytes);
    command += " " + part + " -binary -offset " + Hex(chunks[i].address);
  }
  const std::string file = dir.Path("out.mot");
  Run(command + " -o " + file + " " + shape);
  return file;
}

struct Shape {
  const char* options;
  uint64_t top;  // chunks stay below it (S1 reaches 64 KiB only)
};

// S1, S2 and S3 records; lines of 16 to 250 characters or 1 to 250 data bytes; CR LF and LF.
const Shape kFirmwareShapes[] = {
    {"-address-length=2 -line-length=16 -line-termination=crlf", 0x10000},
    {"-address-length=2 -output-block-size=252 -line-termination=nl", 0x10000},
    {"-address-length=2 -line-length=77 -line-termination=nl", 0x10000},
    {"-address-length=3 -line-length=40 -line-termination=crlf", 0x40000},
    {"-address-length=3 -line-length=250 -line-termination=nl", 0x40000},
    {"-address-length=3 -output-block-size=1 -line-termination=crlf", 0x40000},
    {"-address-length=4 -output-block-size=32 -line-termination=crlf", 0x40000},
    {"-address-length=4 -line-length=123 -line-termination=nl", 0x40000},
    {"-address-length=4 -output-block-size=250 -line-termination=crlf", 0x40000},
    {"-address-length=4 -line-length=250 -line-termination=crlf", 0x40000},
};

TEST(SrecCatOracle, FirmwareImageMatchesByteForByte) {
  if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat not installed";
  std::mt19937 rng(20240613);
  for (const Shape& shape : kFirmwareShapes) {
    SCOPED_TRACE(shape.options);
    test::TempDir dir;
    const std::vector<Chunk> chunks = RandomChunks(rng, 0, shape.top, 12, 6000);
    const std::string file = WriteWithSrecCat(dir, chunks, shape.options);
    const std::vector<uint8_t> oracle =
        RunForBytes("srec_cat " + file + " -fill 0xFF 0 0x40000 -o - -binary");

    ByteStream stream;
    CollectingSink sink;
    LoadMotFile(file, stream, kFlashSize, sink);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(test::FirstDifference(stream.Bytes(), oracle), "");

    // And the oracle holds what we asked it to write.
    std::vector<uint8_t> want(kFlashSize, 0xFF);
    for (const Chunk& c : chunks)
      std::copy(c.bytes.begin(), c.bytes.end(), want.begin() + c.address);
    EXPECT_EQ(test::FirstDifference(oracle, want), "");
  }
}

// Boot programs: S3 records in the SH7047 window, kept clear of the SH7144 window start so
// that no record straddles it, plus some far outside both windows.
TEST(SrecCatOracle, BootImageMatchesInBothWindows) {
  if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat not installed";
  std::mt19937 rng(7144);
  const char* const shapes[] = {
      "-address-length=4 -line-length=16 -line-termination=crlf",
      "-address-length=4 -output-block-size=250 -line-termination=crlf",
      "-address-length=4 -line-length=90 -line-termination=crlf",
      "-address-length=4 -line-length=250 -line-termination=crlf",
      "-address-length=4 -output-block-size=7 -line-termination=crlf",
  };
  for (const char* shape : shapes) {
    SCOPED_TRACE(shape);
    test::TempDir dir;
    // A boot program begins at its window's start, where the chip starts it.
    std::vector<Chunk> chunks = {{0xFFFFD800, std::vector<uint8_t>(16, 0xD8)},
                                 {0xFFFFE800, std::vector<uint8_t>(16, 0xE8)}};
    for (Chunk& c : RandomChunks(rng, 0xFFFFD810, 0xFFFFE800, 3, 700)) chunks.push_back(c);
    for (Chunk& c : RandomChunks(rng, 0xFFFFE810, 0xFFFFFFFF, 4, 900)) chunks.push_back(c);
    for (Chunk& c : RandomChunks(rng, 0x1000, 0x3000, 2, 300)) chunks.push_back(c);
    const std::string file = WriteWithSrecCat(dir, chunks, shape);

    for (int cpu : {0, 1}) {
      const uint64_t low = kCpus[static_cast<std::size_t>(cpu)].window.low;
      uint64_t end = 0;
      for (const Chunk& c : chunks) {
        if (c.address >= low) end = std::max<uint64_t>(end, c.address + c.bytes.size() - low);
      }
      const std::vector<uint8_t> oracle =
          RunForBytes("srec_cat " + file + " -crop " + Hex(low) + " 0xFFFFFFFF -offset -" +
                      Hex(low) + " -fill 0x00 0 " + Hex(end) + " -o - -binary");
      ByteStream stream;
      CollectingSink sink;
      // Records outside the window too: left out on purpose.
      LoadBootFile(file, stream, cpu, sink, {.skipOutside = true});
      EXPECT_TRUE(sink.messages.empty());
      EXPECT_EQ(stream.Size(), end);
      EXPECT_EQ(test::FirstDifference(stream.Bytes(), oracle), "") << "cpu " << cpu;
    }
  }
}

// A boot program as srec_cat writes it (S3 records, with or without an S0 header) in every
// line end a user meets: LF (srec_cat's own on Linux, or a git checkout), CR LF, CR, and a
// mix of all three. Each must load to the bytes srec_cat reads back. srec_cat reads no
// CR-only text, so it reads its LF twin of the file, which holds the same records.
struct LineEndCase {
  const char* name;
  const char* termination;  // srec_cat's -line-termination
  bool header;
  bool mixed;  // the LF twin's lines rejoined with CR LF, LF and CR in turn
};

void PrintTo(const LineEndCase& c, std::ostream* os) {
  *os << c.name;
}

const LineEndCase kLineEndCases[] = {
    {"LfWithHeader", "nl", true, false},     {"LfNoHeader", "nl", false, false},
    {"CrLfWithHeader", "crlf", true, false}, {"CrLfNoHeader", "crlf", false, false},
    {"CrWithHeader", "cr", true, false},     {"CrNoHeader", "cr", false, false},
    {"MixedWithHeader", "nl", true, true},   {"MixedNoHeader", "nl", false, true},
};

class BootLineEndOracle : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(BootLineEndOracle, LoadsWhatSrecCatReadsBack) {
  if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat not installed";
  const LineEndCase& c = GetParam();
  constexpr uint64_t kLow = 0xFFFFE800;
  std::mt19937 rng(2644);
  std::vector<uint8_t> program(2644);
  for (uint8_t& b : program) b = static_cast<uint8_t>(rng());

  test::TempDir dir;
  const std::string binary = dir.WriteBytes("boot.bin", program);
  const auto toMot = [&](const std::string& file, const char* termination) {
    tolvane::Run("srec_cat " + binary + " -binary -offset " + Hex(kLow) + " -o " + file +
                 " -line-termination=" + termination + (c.header ? "" : " -disable=header"));
  };
  const std::string twin = dir.Path("twin.mot");
  toMot(twin, "nl");
  const std::vector<uint8_t> oracle =
      RunForBytes("srec_cat " + twin + " -crop " + Hex(kLow) + " 0xFFFFFFFF -offset -" + Hex(kLow) +
                  " -o - -binary");
  ASSERT_EQ(oracle, program);

  const std::string file = dir.Path("boot.mot");
  if (c.mixed) {
    std::ifstream in(twin, std::ios::binary);
    const std::string lf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* const ends[] = {"\r\n", "\n", "\r"};
    std::string text;
    std::size_t line = 0;
    for (const char ch : lf) {
      if (ch == '\n') {
        text += ends[line++ % 3];
      } else {
        text += ch;
      }
    }
    dir.Write("boot.mot", text);
  } else {
    toMot(file, c.termination);
  }

  ByteStream stream;
  CollectingSink sink;
  LoadBootFile(file, stream, 1, sink);
  EXPECT_TRUE(sink.messages.empty());
  EXPECT_EQ(test::FirstDifference(stream.Bytes(), oracle), "");
}

INSTANTIATE_TEST_SUITE_P(LineEnds, BootLineEndOracle, ::testing::ValuesIn(kLineEndCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvane
