#pragma once

// A plain far end on an in-process loopback port, played by the test: it
// records what the host sends and sends what the test asks. Like the master of
// a pseudo-terminal it reads nothing until told to, so the host's line fills.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_serial.h"

namespace tolvane::test {

class LoopbackFar final : public platform::LoopbackPeer {
 public:
  LoopbackFar();  // registers a name of its own
  ~LoopbackFar() override;
  LoopbackFar(const LoopbackFar&) = delete;
  LoopbackFar& operator=(const LoopbackFar&) = delete;

  // The name to open, e.g. "loopback:far-3".
  const std::string& DevicePath() const { return name_; }

  // From now on the far end takes what arrives; until then the host's bytes
  // stay on its side of the wire.
  void StartReading();
  std::size_t Count() const;
  std::vector<uint8_t> Bytes() const;
  // Waits (without serving anything) until `size` bytes came or `timeoutMs` passed.
  bool WaitFor(std::size_t size, int timeoutMs) const;
  // Waits until what came ends with `tail` (a packet wholly received) or `timeoutMs`
  // passed.
  bool WaitForEnd(const std::vector<uint8_t>& tail, int timeoutMs) const;

  // The far end sends to the host; returns the bytes sent, none when no port is open.
  std::size_t Send(const void* data, std::size_t size);
  std::size_t Send(const std::string& text) { return Send(text.data(), text.size()); }
  // The far end sends all of `bytes`; false when no port took them.
  bool SendAll(const std::vector<uint8_t>& bytes) {
    return Send(bytes.data(), bytes.size()) == bytes.size();
  }
  // The host's current opening.
  std::shared_ptr<platform::LoopbackPort> Port() const;

 private:
  void FromHost(const uint8_t* data, size_t size, const platform::LineSettings& line) override;
  void HostClosed() override;
  std::shared_ptr<platform::SerialPort> MakePort();

  std::string name_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool reading_ = false;
  bool closing_ = false;
  std::vector<uint8_t> bytes_;
  std::shared_ptr<platform::LoopbackPort> port_;
};

}  // namespace tolvane::test
