/*
 * Implements Event on a non-blocking eventfd kept in fd_; a nonzero counter means set.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/event.h"

namespace tolvane::platform {

Event::Event() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Event::~Event() {
  close(fd_);
}

void Event::Set() {
  const uint64_t one = 1;
  // A full counter is still set, so a failed write loses nothing.
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void Event::Wait() {
  // After poll wakes it, the read is retried, since another waiter may have reset the counter.
  while (!TryReset()) {
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, -1);
  }
}

bool Event::TryReset() {
  uint64_t value = 0;
  // A full eight-byte read resets the counter to zero; a zero counter fails the read, giving
  // false.
  return read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

}  // namespace tolvane::platform
