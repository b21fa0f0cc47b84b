// Uses the kernel's termios2 to see any bit rate, so <termios.h> stays out.
#include "pty_pair.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tolvane::test {
namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Milliseconds left until `deadline`, never below zero, because poll treats a negative timeout as
// waiting forever.
int Remaining(int64_t deadline) {
  const int64_t left = deadline - NowMs();
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

PtyPair::PtyPair() {
  // The master is non-blocking, so read and write return EAGAIN instead of stalling, and Send,
  // Receive and TakeAvailable do their waiting through poll.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // grantpt and unlockpt must both succeed before the slave path can be opened by the code under
  // test.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  char name[128] = {};
  if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no slave name");
  slavePath_ = name;
}

PtyPair::~PtyPair() {
  CloseMaster();
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

std::size_t PtyPair::Send(const void* data, std::size_t size, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::size_t sent = 0;
  // Loops until every byte is written. A zero-byte write, EAGAIN or EINTR waits for room until the
  // deadline; any other error, or poll timing out, ends the loop with the count so far.
  while (sent < size) {
    const ssize_t n = write(master_, bytes + sent, size - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    pollfd p{master_, POLLOUT, 0};
    if (poll(&p, 1, Remaining(deadline)) <= 0) break;
  }
  return sent;
}

bool PtyPair::SendAll(const std::vector<uint8_t>& bytes) {
  return Send(bytes.data(), bytes.size()) == bytes.size();
}

std::size_t PtyPair::Pending() const {
  int n = 0;
  // FIONREAD on the master counts the bytes the slave side wrote that are still unread here; a
  // failing ioctl counts as zero.
  return ioctl(master_, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::vector<uint8_t> PtyPair::TakeAvailable() {
  std::vector<uint8_t> bytes;
  uint8_t buffer[4096];
  // Reads 4096-byte chunks until read returns zero or fails, which includes EAGAIN once the
  // non-blocking master is drained.
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

std::vector<uint8_t> PtyPair::Receive(std::size_t size, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) {
    uint8_t buffer[4096];
    // Asks only for what is still missing, so no bytes past `size` are taken from the line.
    const ssize_t n = read(master_, buffer, std::min(sizeof buffer, size - bytes.size()));
    if (n > 0) {
      bytes.insert(bytes.end(), buffer, buffer + n);
      continue;
    }
    // EIO is waited out like EAGAIN, because a master reads EIO while its slave is closed; only
    // other errors end the loop early.
    if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) break;
    const int left = Remaining(deadline);
    if (left == 0) break;
    pollfd p{master_, POLLIN, 0};
    // A master whose slave is closed reports a hang-up; look again shortly.
    if (poll(&p, 1, std::min(left, 10)) < 0) break;
  }
  return bytes;
}

PtyPair::Line PtyPair::SlaveLine() const {
  termios2 t{};
  // Errors throw std::system_error carrying errno instead of returning a zeroed Line.
  if (ioctl(master_, TCGETS2, &t) != 0) throw std::system_error(errno, std::generic_category());
  Line line;
  line.outSpeed = t.c_ospeed;
  line.inSpeed = t.c_ispeed;
  // CS8 is the only CSIZE value left, so the default case yields 8 bits.
  switch (t.c_cflag & CSIZE) {
    case CS5:
      line.dataBits = 5;
      break;
    case CS6:
      line.dataBits = 6;
      break;
    case CS7:
      line.dataBits = 7;
      break;
    default:
      line.dataBits = 8;
      break;
  }
  line.twoStopBits = (t.c_cflag & CSTOPB) != 0;
  line.parity = (t.c_cflag & PARENB) != 0;
  line.oddParity = (t.c_cflag & PARODD) != 0;
  line.parityCheck = (t.c_iflag & INPCK) != 0;
  line.rtsCts = (t.c_cflag & CRTSCTS) != 0;
  line.xonOutput = (t.c_iflag & IXON) != 0;
  line.xoffInput = (t.c_iflag & IXOFF) != 0;
  // raw is true only when local echo, line editing and signals, the input CR/NL mappings and
  // stripping, and output processing are all off together.
  line.raw = (t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 &&
             (t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)) == 0 && (t.c_oflag & OPOST) == 0;
  line.startChar = t.c_cc[VSTART];
  line.stopChar = t.c_cc[VSTOP];
  return line;
}

// dir_ is declared before home_, so it is built first and home_ can take its path.
ComPortLinks::ComPortLinks() : dir_("ports"), home_(dir_.Path().string()) {
  // The ports directory is created under the new config home so that Link has somewhere to put its
  // symlinks.
  std::filesystem::create_directories(home_ + "/tolvane/ports");
  if (const char* saved = getenv("XDG_CONFIG_HOME"); saved != nullptr) {
    saved_ = saved;
    hadSaved_ = true;
  }
  setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
}

ComPortLinks::~ComPortLinks() {
  if (hadSaved_) {
    setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

void ComPortLinks::Link(int n, const std::string& target) {
  // create_symlink fails when the name already exists, so any old link goes first.
  Unlink(n);
  std::filesystem::create_symlink(target, home_ + "/tolvane/ports/com" + std::to_string(n));
}

void ComPortLinks::Unlink(int n) {
  std::error_code ignored;
  // The error_code overload keeps a missing link from being treated as an error.
  std::filesystem::remove(home_ + "/tolvane/ports/com" + std::to_string(n), ignored);
}

// thread_ is declared last, so master_ and stop_ are set before Run starts on the new thread.
FarReader::FarReader(int master)
    : master_(master), stop_(eventfd(0, EFD_CLOEXEC)), thread_([this] { Run(); }) {}

FarReader::~FarReader() {
  // Adding one to the eventfd makes stop_ readable, which makes Run return; only after the join is
  // the descriptor closed.
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(stop_, &one, sizeof one);
  thread_.join();
  close(stop_);
}

void FarReader::Run() {
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_, POLLIN, 0}};
    // EINTR is ignored and the loop goes on; any other poll error ends the thread and keeps the
    // bytes gathered so far.
    if (poll(fds, 2, 10) < 0 && errno != EINTR) return;
    // The stop signal is checked before reading, so once it arrives the thread takes no more
    // bytes.
    if ((fds[1].revents & POLLIN) != 0) return;
    uint8_t buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      std::lock_guard lock(mutex_);
      bytes_.insert(bytes_.end(), buffer, buffer + n);
    }
  }
}

std::size_t FarReader::Count() const {
  std::lock_guard lock(mutex_);
  return bytes_.size();
}

std::vector<uint8_t> FarReader::Bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

// Checks Count every millisecond under the lock; returns false once the deadline passes without
// `size` bytes.
bool FarReader::WaitFor(std::size_t size, int timeoutMs) const {
  const int64_t deadline = NowMs() + timeoutMs;
  while (Count() < size) {
    if (Remaining(deadline) == 0) return false;
    usleep(1000);
  }
  return true;
}

HostLine ReadHostLine(const std::string& device) {
  HostLine line;
  // O_NONBLOCK keeps the open from waiting on the modem lines; a failed open returns the all-zero
  // line.
  const int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return line;
  termios2 t{};
  // Only the settings are read; a failing TCGETS2 also leaves the line at zero.
  if (ioctl(fd, TCGETS2, &t) == 0) {
    line.speed = t.c_ospeed;
    line.twoStopBits = (t.c_cflag & CSTOPB) != 0;
  }
  close(fd);
  return line;
}

}  // namespace tolvane::test
