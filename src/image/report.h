#pragma once

#include <string>

namespace tolvane {

// Where the loaders' messages go; the window shows each in a modal message box.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void ShowMessage(const std::string& text) = 0;
};

}  // namespace tolvane
