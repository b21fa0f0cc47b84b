#pragma once
// UTF-8, the program's text everywhere, to and from Windows' UTF-16.

#include <string>
#include <string_view>

namespace tolvane::platform {

std::wstring Widen(std::string_view utf8);
// A lone surrogate comes out as U+FFFD: outside text cannot make ours invalid.
std::string Narrow(std::wstring_view wide);

}  // namespace tolvane::platform
