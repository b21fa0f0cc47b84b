/*
 * Checks ByteStream as a growable buffer with one position shared by writing and reading. Writes
 * overwrite from the position and extend the end, writing past the end pads with zeros, and reads
 * return only what lies between the position and the end.
 */
#include "image/byte_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ByteStream, WritesAtThePositionAndGrows) {
  ByteStream s;
  EXPECT_TRUE(s.Empty());
  const uint8_t abc[] = {1, 2, 3};
  s.Write(abc, 3);
  EXPECT_EQ(s.Size(), 3u);
  EXPECT_EQ(s.Position(), 3u);
  s.SetPosition(1);
  const uint8_t x[] = {9, 9, 9, 9};
  s.Write(x, 4);  // overwrites two, appends two
  EXPECT_EQ(s.Bytes(), (Bytes{1, 9, 9, 9, 9}));
  EXPECT_EQ(s.Position(), 5u);
}

TEST(ByteStream, WritingBeyondTheEndFillsTheGapWithZeros) {
  ByteStream s;
  s.Fill(0xFF, 2);
  s.SetPosition(5);
  s.WriteByte(0x42);
  EXPECT_EQ(s.Bytes(), (Bytes{0xFF, 0xFF, 0, 0, 0, 0x42}));
  // An empty write beyond the end does not grow the stream.
  s.SetPosition(100);
  // Zero bytes at position 100 leave the size at 6.
  s.Write(nullptr, 0);
  EXPECT_EQ(s.Size(), 6u);
}

TEST(ByteStream, ReadsWhatIsThereAndAdvances) {
  ByteStream s;
  const uint8_t src[] = {1, 2, 3, 4};
  s.Write(src, 4);
  s.SetPosition(1);
  uint8_t dst[8] = {};
  EXPECT_EQ(s.Read(dst, 2), 2u);
  EXPECT_EQ(dst[0], 2);
  EXPECT_EQ(dst[1], 3);
  // Asking for eight with one byte left returns 1; at or past the end it returns 0.
  EXPECT_EQ(s.Read(dst, 8), 1u);
  EXPECT_EQ(dst[0], 4);
  EXPECT_EQ(s.Read(dst, 8), 0u);
  s.SetPosition(50);
  EXPECT_EQ(s.Read(dst, 8), 0u);
  s.Clear();
  EXPECT_TRUE(s.Empty());
  EXPECT_EQ(s.Position(), 0u);
}

}  // namespace
}  // namespace tolvane
