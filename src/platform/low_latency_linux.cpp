/*
 * Toggles the driver's low-latency flag by reading its serial record with TIOCGSERIAL and writing
 * it back with TIOCSSERIAL. Both requests go through SerialInfo, which prefers a call installed
 * for tests over ioctl.
 */
#include "platform/low_latency_linux.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <mutex>

namespace tolvane::platform::linux_serial {
namespace {

std::mutex callMutex;
SerialInfoCall testCall;

int SerialInfo(int fd, unsigned long request, serial_struct& info) {
  SerialInfoCall call;
  {
    std::lock_guard lock(callMutex);
    // Copied under the lock, so the call itself runs unlocked.
    call = testCall;
  }
  if (call) return call(fd, request, &info);
  return ioctl(fd, request, &info);
}

constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);

}  // namespace

bool EnableLowLatency(int fd) {
  serial_struct info{};
  // A flag already set counts as false, so the caller knows not to clear it later.
  if (SerialInfo(fd, TIOCGSERIAL, info) != 0 || (info.flags & kLowLatency) != 0) return false;
  // The rest of the record goes back as it came, as a user without privileges must.
  info.flags |= kLowLatency;
  return SerialInfo(fd, TIOCSSERIAL, info) == 0;
}

void DisableLowLatency(int fd) {
  serial_struct info{};
  if (SerialInfo(fd, TIOCGSERIAL, info) != 0 || (info.flags & kLowLatency) == 0) return;
  info.flags &= ~kLowLatency;
  SerialInfo(fd, TIOCSSERIAL, info);
}

void SetSerialInfoCallForTests(SerialInfoCall call) {
  std::lock_guard lock(callMutex);
  testCall = std::move(call);
}

}  // namespace tolvane::platform::linux_serial
