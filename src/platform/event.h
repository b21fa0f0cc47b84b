#pragma once

#include <memory>

namespace tolvane::platform {

// An auto-reset event: Set wakes one wait and stays set until a wait takes it.
class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  // Blocks until set, then clears it.
  void Wait();
  // Clears it; true when it was set.
  bool TryReset();

  // What the OS knows it by; each OS's files see inside.
  struct Native;
  Native& GetNative() { return *native_; }

 private:
  std::unique_ptr<Native> native_;
};

}  // namespace tolvane::platform
