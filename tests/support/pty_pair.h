#pragma once

// A pseudo-terminal pair for serial tests: the code under test opens the slave
// like a serial device, the test plays the far end on the master.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace tolvane::test {

class PtyPair {
 public:
  PtyPair();  // throws std::runtime_error when no pseudo-terminal can be had
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  int Master() const { return master_; }
  // Pulls the cable: the slave side is hung up.
  void CloseMaster();

  // The far end sends `data`, waiting for room up to `timeoutMs`; returns the bytes sent.
  std::size_t Send(const void* data, std::size_t size, int timeoutMs = 5000);
  std::size_t Send(const std::string& text) { return Send(text.data(), text.size()); }
  // The far end sends all of `bytes`; false when the line took less.
  bool SendAll(const std::vector<uint8_t>& bytes);
  // Bytes sent by the slave's side that wait to be read here.
  std::size_t Pending() const;
  // What the far end has received by now, without waiting.
  std::vector<uint8_t> TakeAvailable();
  // Receives until `size` bytes came or `timeoutMs` passed.
  std::vector<uint8_t> Receive(std::size_t size, int timeoutMs);

  // The slave's line settings, read through the master.
  struct Line {
    uint32_t outSpeed = 0;
    uint32_t inSpeed = 0;
    int dataBits = 0;
    bool twoStopBits = false;
    bool parity = false;
    bool oddParity = false;
    bool parityCheck = false;
    bool rtsCts = false;
    bool xonOutput = false;
    bool xoffInput = false;
    bool raw = false;  // no echo, no line editing, no signals, no CR/LF mapping
    uint8_t startChar = 0;
    uint8_t stopChar = 0;
  };
  Line SlaveLine() const;

 private:
  int master_ = -1;
  std::string slavePath_;
};

// Points XDG_CONFIG_HOME at a fresh directory for the life of the object, so
// that COM`n` can be linked to any device.
class ComPortLinks {
 public:
  ComPortLinks();
  ~ComPortLinks();
  ComPortLinks(const ComPortLinks&) = delete;
  ComPortLinks& operator=(const ComPortLinks&) = delete;

  void Link(int n, const std::string& target);
  void Unlink(int n);
  const std::string& ConfigHome() const { return home_; }

 private:
  TempDir dir_;
  std::string home_;
  std::string saved_;
  bool hadSaved_ = false;
};

// Reads everything the far end receives on a thread of its own.
class FarReader {
 public:
  explicit FarReader(int master);
  ~FarReader();
  FarReader(const FarReader&) = delete;
  FarReader& operator=(const FarReader&) = delete;

  std::size_t Count() const;
  std::vector<uint8_t> Bytes() const;
  // Waits (without serving anything) until `size` bytes came or `timeoutMs` passed.
  bool WaitFor(std::size_t size, int timeoutMs) const;

 private:
  void Run();
  int master_;
  int stop_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> bytes_;
  std::thread thread_;
};

// The line settings the host left on a device, read without changing them.
struct HostLine {
  uint32_t speed = 0;
  bool twoStopBits = false;
};
// All zero when the device cannot be read.
HostLine ReadHostLine(const std::string& device);

}  // namespace tolvane::test
