#include "app/cli/json.h"

#include <cmath>

#include "app/cli/utf8.h"

namespace tolvane::cli {

namespace {

// Keys are the program's own; only values can carry text from outside.
void MakeValid(Json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    text = Utf8OrLatin1(text);
  } else if (value.is_structured()) {
    for (Json& item : value) MakeValid(item);
  }
}

}  // namespace

std::string JsonLine(Json value) {
  MakeValid(value);
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

double Rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

}  // namespace tolvane::cli
