/*
 * Reads and sets a pseudo-terminal's line settings through the kernel's termios2 ioctls, whose
 * c_ispeed and c_ospeed hold bit rates as plain numbers. ReadLineSettings turns c_cflag's size,
 * parity and stop bits into LineSettings. MakeRaw reads the current settings, clears the
 * processing bits and writes them back.
 */
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "sim/line_io.h"

namespace tolvane::sim {

bool ReadLineSettings(int fd, LineSettings& out) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  out.hostTxBaud = t.c_ospeed;
  // A zero input rate is taken to mean the output rate, so both directions get a usable number.
  out.hostRxBaud = t.c_ispeed != 0 ? t.c_ispeed : t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5:
      out.dataBits = 5;
      break;
    case CS6:
      out.dataBits = 6;
      break;
    case CS7:
      out.dataBits = 7;
      break;
    default:
      out.dataBits = 8;
      break;
  }
  out.parity = (t.c_cflag & PARENB) != 0;
  out.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
  return true;
}

bool MakeRaw(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace tolvane::sim
