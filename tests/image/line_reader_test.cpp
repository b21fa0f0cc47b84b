/*
 * Checks that the two line readers split text into the same lines whatever the read block size,
 * and that TextFile opens only regular files, including names in any script. Each case text is
 * written to a temporary file and read to its end with both ReadMotLine and ReadBootLine.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/boot_image.h"
#include "image/mot_image.h"
#include "image/text_file.h"
#include "image_test_util.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;
using ReadLine = bool (*)(TextFile&, TextLine&);

struct LineCase {
  const char* name;
  std::string text;
  Lines lines;  // ReadMotLine and ReadBootLine alike
};

// A single Ctrl-Z byte; the rows expect it to end both the current line and the text.
const std::string kZ(1, '\x1A');

// A CR followed by an LF is one line end, but an LF followed by a CR is two: "a\n\rb" gives "a",
// "" and "b", and "a\r\r\nb" has an empty line between the lone CR and the CR LF pair.
const LineCase kLineCases[] = {
    {"Empty", "", {}},
    {"CrLf", "a\r\nbc\r\n", {"a", "bc"}},
    {"LfOnly", "a\nbc\n", {"a", "bc"}},
    {"CrOnly", "a\rbc\r", {"a", "bc"}},
    {"NoEndOnLastLine", "a\r\nbc", {"a", "bc"}},
    {"BlankLines", "\r\n\r\nx\r\n", {"", "", "x"}},
    {"CrInsideLineEnds", "ab\rcd\n", {"ab", "cd"}},
    {"LfCr", "a\n\rb", {"a", "", "b"}},
    {"MixedEnds", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
    {"CrCrLf", "a\r\r\nb", {"a", "", "b"}},
    {"CtrlZEndsTheText", "a\r\nb" + kZ + "c\r\nd\r\n", {"a", "b"}},
    {"CtrlZAtStartOfLine", "a\r\n" + kZ + "b", {"a", ""}},
    {"NulIsOrdinary", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class LineReaderTest : public ::testing::TestWithParam<LineCase> {};

// Reads until the reader returns false; that last call must leave the line empty and the file not
// failed, so the end of the text is told apart from a read error.
Lines ReadAll(const std::string& file, ReadLine read, std::size_t blockSize) {
  TextFile f(blockSize);
  EXPECT_TRUE(f.Open(file));
  TextLine line;
  Lines lines;
  while (read(f, line)) lines.emplace_back(line.Text());
  EXPECT_TRUE(line.Text().empty());
  EXPECT_FALSE(f.Failed());
  return lines;
}

// Block sizes of one and a few bytes put every CR/LF pair across a block boundary.
TEST_P(LineReaderTest, SplitsLinesAtAnyBlockSize) {
  const LineCase& c = GetParam();
  test::TempDir dir;
  const std::string file = dir.Write("lines.txt", c.text);
  for (std::size_t blockSize : {1u, 2u, 3u, 5u, 65536u}) {
    EXPECT_EQ(ReadAll(file, ReadMotLine, blockSize), c.lines) << "block " << blockSize;
    EXPECT_EQ(ReadAll(file, ReadBootLine, blockSize), c.lines) << "block " << blockSize;
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, LineReaderTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A 1 MiB line keeps only its first kMaxKept characters and is flagged Cut, yet the rest of it is
// consumed, so the next read starts at "next".
TEST(LineReader, KeepsOnlyTheStartOfAnOverlongLineButReadsToItsEnd) {
  test::TempDir dir;
  const std::string longLine(1 << 20, 'A');
  const std::string file = dir.Write("long.txt", longLine + "\r\nnext\r\n");
  for (ReadLine read : {ReadMotLine, ReadBootLine}) {
    TextFile f(4096);
    ASSERT_TRUE(f.Open(file));
    TextLine line;
    ASSERT_TRUE(read(f, line));
    EXPECT_EQ(line.Text(), longLine.substr(0, TextLine::kMaxKept));
    EXPECT_TRUE(line.Cut());
    ASSERT_TRUE(read(f, line));
    EXPECT_EQ(line.Text(), "next");
    EXPECT_FALSE(line.Cut());
    EXPECT_FALSE(read(f, line));
  }
}

TEST(TextFile, OpensOnlyRegularFiles) {
  test::TempDir dir;
  TextFile f;
  EXPECT_FALSE(f.Open(dir.Path("missing.mot")));
  EXPECT_FALSE(f.Open(dir.Path("")));  // the directory itself
  EXPECT_FALSE(f.Open(""));
  // Eof stays true after the failed opens and turns false once a non-empty file opens on the same
  // object.
  EXPECT_TRUE(f.Eof());
  EXPECT_TRUE(f.Open(dir.Write("x.mot", "S")));
  EXPECT_FALSE(f.Eof());
}

// Names are UTF-8 on every OS: on Windows a folder in any script opens too, not only
// names of the ANSI code page.
TEST(TextFile, OpensANameInAnyScript) {
  test::TempDir dir;
  const std::filesystem::path folder = dir.Path() / std::filesystem::path(u8"ファーム");
  std::filesystem::create_directory(folder);
  std::ofstream(folder / "fw.mot", std::ios::binary) << "S0\r\n";
  const std::u8string name = (folder / "fw.mot").u8string();
  TextFile f;
  // The path's UTF-8 bytes go in as a plain std::string, and Peek shows the file's first bytes.
  ASSERT_TRUE(f.Open(std::string(name.begin(), name.end())));
  EXPECT_EQ(f.Peek(), "S0\r\n");
}

}  // namespace
}  // namespace tolvane
