/*
 * Drives a pseudo-terminal from the host side through one non-blocking file descriptor, and builds
 * the byte sequences that the tests send. Open replaces any port already open, and SetLine sets a
 * raw 8-bit line at a given baud rate and stop-bit count. Write and Read loop over poll so that
 * every timeout holds. WaitFor and HungUp are built on Read and poll.
 */
#include "tests/sim/scripted_host.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tolvane::sim::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0 because a negative timeout makes poll wait forever, while a deadline that has passed
// should mean a poll that returns at once.
int RemainingMs(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

bool ScriptedHost::Open(const std::string& path) {
  Close();
  // O_NONBLOCK keeps read and write from blocking, and O_NOCTTY keeps the pseudo-terminal from
  // becoming the test's controlling terminal.
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return fd_ >= 0;
}

void ScriptedHost::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool ScriptedHost::SetLine(const HostLine& line) {
  if (line.viaTermios) return SetLineWithTermios(fd_, line);
  // termios2 with BOTHER takes any baud rate as a number in c_ispeed and c_ospeed.
  struct termios2 t {};
  if (ioctl(fd_, TCGETS2, &t) != 0) return false;
  // Clearing the input, output and local flags makes the line raw: no echo, no line editing and no
  // byte translation.
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CIBAUD | CSIZE | PARENB | CSTOPB);
  t.c_cflag |= BOTHER | CS8 | CREAD | CLOCAL;
  if (line.stopBits == 2) t.c_cflag |= CSTOPB;
  t.c_ospeed = t.c_ispeed = line.baud;
  // A read returns as soon as one byte is there, with no inter-byte timer.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return ioctl(fd_, TCSETS2, &t) == 0;
}

// Partial writes are resumed. When the port is full, it waits up to 2 s for room. Any other error,
// or a write of zero bytes, gives false.
bool ScriptedHost::Write(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 2000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The result can be shorter than `count`. Drain passes SIZE_MAX, so only the timeout ends it.
std::vector<uint8_t> ScriptedHost::Read(size_t count, int timeoutMs) {
  std::vector<uint8_t> out;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t buf[4096];
  while (out.size() < count) {
    pollfd p{fd_, POLLIN, 0};
    // Stops on timeout, on a poll error, or on a hang-up with no data left to read.
    if (poll(&p, 1, RemainingMs(end)) <= 0 || (p.revents & POLLIN) == 0) break;
    const size_t want = std::min(sizeof buf, count - out.size());
    const ssize_t n = read(fd_, buf, want);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// One byte is read at a time, so nothing after the wanted byte is consumed. All the reads share
// one deadline.
bool ScriptedHost::WaitFor(uint8_t byte, int timeoutMs, std::vector<uint8_t>* skipped) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::vector<uint8_t> got = Read(1, RemainingMs(end));
    if (got.empty()) return false;
    if (got[0] == byte) return true;
    if (skipped != nullptr) skipped->push_back(got[0]);
  }
}

// True on POLLHUP or POLLERR, on end of file, or on a read error other than EAGAIN. Bytes that
// still arrive are read and dropped. False when the deadline passes with the port still up.
bool ScriptedHost::HungUp(int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, RemainingMs(end));
    if (r <= 0) return false;
    if ((p.revents & (POLLHUP | POLLERR)) != 0) return true;
    uint8_t b;
    const ssize_t n = read(fd_, &b, 1);
    if (n < 0 && errno != EAGAIN) return true;
    if (n == 0) return true;
  }
}

std::vector<uint8_t> Framed(const std::vector<uint8_t>& program) {
  // Sized up front: GCC 12 at -O3 sees a false out-of-bounds copy in growing a
  // two-element vector.
  std::vector<uint8_t> out(2 + program.size());
  // Only the low 16 bits of the size are sent. For example, 100 bytes give 0x00 0x64.
  out[0] = static_cast<uint8_t>(program.size() >> 8);
  out[1] = static_cast<uint8_t>(program.size() & 0xFF);
  std::copy(program.begin(), program.end(), out.begin() + 2);
  return out;
}

// The address goes in 3 bytes, high first, and any bits above bit 23 are dropped. With 128 data
// bytes the packet is 133 bytes.
std::vector<uint8_t> Packet(uint32_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> p(3 + data.size());
  p[0] = static_cast<uint8_t>(address >> 16);
  p[1] = static_cast<uint8_t>(address >> 8);
  p[2] = static_cast<uint8_t>(address);
  std::copy(data.begin(), data.end(), p.begin() + 3);
  uint32_t sum = 0;
  for (uint8_t b : p) sum += b;
  // The check is chosen so that the 16-bit sum of the address and data bytes plus the check is 0
  // modulo 0x10000. For example, a sum of 0x1234 gives 0xEDCC. A sum whose low 16 bits are 0 gives
  // the check 0, because 0x10000 does not fit in 16 bits.
  const auto check = static_cast<uint16_t>(0x10000 - (sum & 0xFFFF));
  p.push_back(static_cast<uint8_t>(check >> 8));
  p.push_back(static_cast<uint8_t>(check & 0xFF));
  return p;
}

// A linear congruential sequence, with the seed spread by a multiplier and each byte taken from
// bits 16 to 23. The same size and seed always give the same bytes.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

}  // namespace tolvane::sim::testing
