/*
 * Checks the hex text helpers the image loaders rely on: whole values of up to eight digits,
 * single bytes, runs of bytes, and cutting a field out of a record line. Each test pairs edge
 * input with the value or failure result expected.
 */
#include "image/hex_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvane {
namespace {

TEST(HexText, ValueOfUpToEightDigitsInEitherCase) {
  struct Case {
    std::string text;
    std::optional<uint32_t> value;
  };
  // Rows without a value expect nullopt: no digits, nine digits, a blank on either side, a sign, a
  // prefix, an embedded NUL and non-ASCII bytes.
  const Case cases[] = {
      {"0", 0u},
      {"ff", 0xFFu},
      {"aBcD", 0xABCDu},
      {"0003FFFF", 0x3FFFFu},
      {"80000000", 0x80000000u},
      {"FFFFFFFF", 0xFFFFFFFFu},
      {"", std::nullopt},
      {"123456789", std::nullopt},
      {"G", std::nullopt},
      {"1 ", std::nullopt},
      {" 1", std::nullopt},
      {"-1", std::nullopt},
      {"$1F", std::nullopt},
      {"0x1F", std::nullopt},
      {std::string("1\0", 2), std::nullopt},
      {"\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexValue(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(HexText, ByteNeedsExactlyTwoDigits) {
  EXPECT_EQ(HexByte("00"), 0);
  EXPECT_EQ(HexByte("7f"), 0x7F);
  EXPECT_EQ(HexByte("Ff"), 0xFF);
  EXPECT_EQ(HexByte(""), -1);
  EXPECT_EQ(HexByte("A"), -1);
  EXPECT_EQ(HexByte("ABC"), -1);
  EXPECT_EQ(HexByte("G0"), -1);
  EXPECT_EQ(HexByte("0g"), -1);
}

TEST(HexText, BytesStopAtTheFirstBadPairOrTheEnd) {
  uint8_t out[4] = {};
  EXPECT_EQ(HexBytes("0102A0ff", 4, out), 4u);
  EXPECT_EQ(out[3], 0xFF);
  EXPECT_EQ(HexBytes("0102A0ff", 2, out), 2u);
  // The pair "Z2" fails, so only the first byte 01 counts; in the next line the lone trailing
  // digit makes no byte, leaving 2.
  EXPECT_EQ(HexBytes("01Z2A0", 3, out), 1u);
  EXPECT_EQ(HexBytes("01020", 3, out), 2u);
  EXPECT_EQ(HexBytes("", 1, out), 0u);
}

TEST(HexText, CutTextStaysInsideTheText) {
  // Positions count from one: start 3 in "S1130000" is the second '1', so two characters give
  // "13".
  EXPECT_EQ(CutText("S1130000", 3, 2), "13");
  EXPECT_EQ(CutText("S1130000", 5), "0000");
  EXPECT_EQ(CutText("S1130000", 7, 8), "00");  // the line ends inside the field
  EXPECT_EQ(CutText("S1130000", 9, 2), "");
  EXPECT_EQ(CutText("S1", 300, 2), "");
  EXPECT_EQ(CutText("", 1), "");
}

}  // namespace
}  // namespace tolvane
