#pragma once

// A small host for driving the simulated chip through its pseudo-terminal.

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::sim::testing {

struct HostLine {
  uint32_t baud = 19200;
  int stopBits = 2;
  // A pseudo-terminal always keeps 8 data bits and no parity, so those are not settable.
  bool viaTermios = false;  // set it with <termios.h> calls instead of termios2
};

inline constexpr HostLine kBootMode{19200, 2};
inline constexpr HostLine kBootProgram{115200, 1};

class ScriptedHost {
 public:
  ScriptedHost() = default;
  ~ScriptedHost() { Close(); }
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool SetLine(const HostLine& line);
  bool Write(const std::vector<uint8_t>& bytes);
  // Reads until `count` bytes have come or `timeoutMs` has passed.
  std::vector<uint8_t> Read(size_t count, int timeoutMs);
  // Everything that comes within `ms`.
  std::vector<uint8_t> Drain(int ms) { return Read(SIZE_MAX, ms); }
  // Reads until `byte` comes, keeping what came before it in `skipped`.
  bool WaitFor(uint8_t byte, int timeoutMs, std::vector<uint8_t>* skipped = nullptr);
  // The port has hung up (the far end is gone) within `timeoutMs`.
  bool HungUp(int timeoutMs);

 private:
  int fd_ = -1;
};

// Sets the line with the classic termios calls; in its own file since its header
// clashes with termios2's.
bool SetLineWithTermios(int fd, const HostLine& line);

// The two length bytes, high first, then the program.
std::vector<uint8_t> Framed(const std::vector<uint8_t>& program);
// A 133-byte block packet with a correct checksum.
std::vector<uint8_t> Packet(uint32_t address, const std::vector<uint8_t>& data);
std::vector<uint8_t> Pattern(size_t size, uint8_t seed);

}  // namespace tolvane::sim::testing
