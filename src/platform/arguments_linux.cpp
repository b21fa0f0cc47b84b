/*
 * Copies each of the argc arguments as given, the program's name first.
 */
#include "platform/arguments.h"

namespace tolvane::platform {

std::vector<std::string> Utf8Arguments(int argc, const char* const* argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace tolvane::platform
