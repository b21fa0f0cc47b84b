#pragma once

// Just enough JSON writing for one object a line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::cli {

// Length of the UTF-8 sequence starting at `s[i]`, or 0 when it is not a valid one.
std::size_t Utf8Length(std::string_view s, std::size_t i);

// `text` as a quoted JSON string. Bytes that are not valid UTF-8 (a file name in a
// legacy encoding) are written as the code point of the same value, so the line
// always stays valid JSON.
std::string JsonString(std::string_view text);

// Builds `{"key": value, ...}` in the order the members are added.
class JsonObject {
 public:
  JsonObject& Text(std::string_view key, std::string_view value);
  JsonObject& Int(std::string_view key, int64_t value);
  // A number with `decimals` digits after the point.
  JsonObject& Number(std::string_view key, double value, int decimals);
  JsonObject& Bool(std::string_view key, bool value);
  // `json` is already valid JSON (an object or an array).
  JsonObject& Raw(std::string_view key, std::string_view json);
  std::string Str() const { return body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string body_ = "{";
};

}  // namespace tolvane::cli
