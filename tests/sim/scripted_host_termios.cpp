/*
 * Sets the host line through the classic termios calls, for ports where termios2 is not used.
 */
#include <termios.h>

#include "tests/sim/scripted_host.h"

namespace tolvane::sim::testing {

// Only 9600, 19200 and 115200 are accepted. Any other rate returns false before the line is
// changed.
bool SetLineWithTermios(int fd, const HostLine& line) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  if (line.stopBits == 2) t.c_cflag |= CSTOPB;
  speed_t speed = B0;
  switch (line.baud) {
    case 9600:
      speed = B9600;
      break;
    case 19200:
      speed = B19200;
      break;
    case 115200:
      speed = B115200;
      break;
    default:
      return false;
  }
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace tolvane::sim::testing
