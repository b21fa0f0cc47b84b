#pragma once

// The command line as the program's own text: UTF-8 on every OS.

#include <string>
#include <vector>

namespace tolvane::platform {

// The program's arguments, its name first, in UTF-8. Linux hands them over as
// they are; Windows gives main() the ANSI code page's text, so they are read again
// from the Unicode command line there and a file name in any script survives.
std::vector<std::string> Utf8Arguments(int argc, const char* const* argv);

}  // namespace tolvane::platform
