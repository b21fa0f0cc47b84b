#pragma once

// One JSON object a line, for scripts.

#include <nlohmann/json.hpp>
#include <string>

namespace tolvane::cli {

// Members stay in the order they are added.
using Json = nlohmann::ordered_json;

// `value` on one line. A string that is not valid UTF-8 is written as
// Utf8OrLatin1 makes it, so the line is always valid JSON.
std::string JsonLine(Json value);

// `value` rounded to `decimals` digits after the point.
double Rounded(double value, int decimals);

}  // namespace tolvane::cli
