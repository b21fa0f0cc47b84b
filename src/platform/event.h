#pragma once

namespace tolvane::platform {

class SerialPort;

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

 private:
  friend class SerialPort;
  int fd_;
};

}  // namespace tolvane::platform
