#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::cli {

// Length of the UTF-8 sequence starting at `s[i]`, or 0 when it is not a valid one.
std::size_t Utf8Length(std::string_view s, std::size_t i);

// `text` as valid UTF-8: a byte that does not belong to a valid sequence (a file
// name in a legacy encoding, a cut sequence) becomes the Latin-1 character of the
// same value, so nothing is dropped and different names stay different.
std::string Utf8OrLatin1(std::string_view text);

}  // namespace tolvane::cli
