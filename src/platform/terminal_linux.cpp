#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/terminal.h"

namespace tolvane::platform {

namespace {

// The device behind /dev/tty, when the program has a controlling terminal.
std::optional<dev_t> ControllingTerminal() {
  const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  unsigned int encoded = 0;
  const bool known = ::ioctl(fd, TIOCGDEV, &encoded) == 0;
  ::close(fd);
  if (!known) return std::nullopt;
  // The kernel's 32-bit device encoding: minor bits split around the major.
  return makedev((encoded & 0xFFF00u) >> 8, (encoded & 0xFFu) | ((encoded >> 12) & 0xFFF00u));
}

}  // namespace

bool StderrCanRedraw() {
  const char* term = std::getenv("TERM");
  return ::isatty(STDERR_FILENO) == 1 && !(term != nullptr && std::string_view(term) == "dumb");
}

bool StandardStreamIs(int fd, const std::string& path) {
  struct stat port {};
  if (::stat(path.c_str(), &port) != 0 || !S_ISCHR(port.st_mode)) return false;
  struct stat standard {};
  return ::fstat(fd, &standard) == 0 && S_ISCHR(standard.st_mode) &&
         standard.st_rdev == port.st_rdev;
}

bool StdinIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

void DropStdinInput() {
  ::tcflush(STDIN_FILENO, TCIFLUSH);
}

StdinKey WaitStdinEnter(uint32_t ms) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (::poll(&in, 1, static_cast<int>(ms)) <= 0) return StdinKey::None;
  // A terminal in its line mode gives whole lines; a line that is longer than the
  // buffer ends in a later read.
  char text[256];
  const ssize_t got = ::read(STDIN_FILENO, text, sizeof text);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return StdinKey::None;
  // Ctrl-D, or the terminal gone (a hang-up reads as the end, or fails with EIO):
  // nothing more will come.
  if (got <= 0) return StdinKey::End;
  return std::string_view(text, static_cast<std::size_t>(got)).find('\n') != std::string_view::npos
             ? StdinKey::Enter
             : StdinKey::None;
}

int StderrColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool IsOwnTerminal(const std::string& path) {
  struct stat port {};
  if (::stat(path.c_str(), &port) != 0 || !S_ISCHR(port.st_mode)) return false;
  struct stat tty {};
  if (::stat("/dev/tty", &tty) == 0 && S_ISCHR(tty.st_mode) && port.st_rdev == tty.st_rdev) {
    return true;
  }
  if (const auto controlling = ControllingTerminal(); controlling && *controlling == port.st_rdev) {
    return true;
  }
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat standard {};
    if (::isatty(fd) == 1 && ::fstat(fd, &standard) == 0 && standard.st_rdev == port.st_rdev) {
      return true;
    }
  }
  return false;
}

// A Linux terminal takes the bytes as they are.
void UseUtf8Output() {}

}  // namespace tolvane::platform
