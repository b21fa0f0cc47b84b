/*
 * Implements Event on a non-blocking eventfd; a nonzero counter means set.
 */
#include "platform/event_linux.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace tolvane::platform {

Event::Event() : native_(std::make_unique<Native>()) {
  // Non-blocking, so TryReset's read returns at once on a zero counter.
  native_->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (native_->fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Event::~Event() {
  close(native_->fd);
}

void Event::Set() {
  const uint64_t one = 1;
  // A full counter is still set, so a failed write loses nothing.
  [[maybe_unused]] ssize_t n = write(native_->fd, &one, sizeof one);
}

void Event::Wait() {
  // poll only waits for readability; another waiter may take the event first, so the read is
  // retried.
  while (!TryReset()) {
    pollfd p{native_->fd, POLLIN, 0};
    poll(&p, 1, -1);
  }
}

bool Event::TryReset() {
  uint64_t value = 0;
  return read(native_->fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

}  // namespace tolvane::platform
