/*
 * The test's own far end of a loopback port. The constructor registers a name of its own, and its
 * maker builds a LoopbackPort, remembers it as the current opening and attaches this object as its
 * peer. The port's wire thread delivers the host's bytes through FromHost. That call blocks until
 * StartReading or destruction, so unread bytes stay queued in the port and the host's output
 * fills. Bytes that arrive are appended under mutex_ and announced on changed_, which WaitFor and
 * WaitForEnd sleep on. Send goes the other way through the current port's ToHost, and HostClosed
 * forgets that port.
 */
#include "loopback_far.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace tolvane::test {

LoopbackFar::LoopbackFar() {
  // One counter for every instance, so each name differs: the third far end made is
  // "loopback:far-3".
  static std::atomic<int> ends{0};
  name_ = "loopback:far-" + std::to_string(++ends);
  platform::RegisterPortName(name_, [this] { return MakePort(); });
}

LoopbackFar::~LoopbackFar() {
  // Unregistering first means no new opening can be made while the object is torn down.
  platform::UnregisterPortName(name_);
  std::shared_ptr<platform::LoopbackPort> port;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;  // a held wire lets go
    changed_.notify_all();
    port = port_;
  }
  // Called after mutex_ is released: Attach waits until calls into this peer have returned, and a
  // FromHost still finishing needs mutex_. Once it returns, the port never calls into this object
  // again.
  if (port) port->Attach(nullptr);
}

std::shared_ptr<platform::SerialPort> LoopbackFar::MakePort() {
  auto port = std::make_shared<platform::LoopbackPort>(name_);
  {
    std::lock_guard lock(mutex_);
    port_ = port;
  }
  port->Attach(this);
  return port;
}

void LoopbackFar::StartReading() {
  std::lock_guard lock(mutex_);
  reading_ = true;
  changed_.notify_all();
}

// On the port's wire thread: holding it here keeps the host's bytes on its side.
void LoopbackFar::FromHost(const uint8_t* data, size_t size, const platform::LineSettings&) {
  std::unique_lock lock(mutex_);
  // closing_ also wakes this wait; without reading_, the batch is dropped instead of kept.
  changed_.wait(lock, [&] { return reading_ || closing_; });
  if (!reading_) return;
  bytes_.insert(bytes_.end(), data, data + size);
  changed_.notify_all();
}

void LoopbackFar::HostClosed() {
  std::lock_guard lock(mutex_);
  // From here on Send returns 0 until the name is opened again.
  port_.reset();
}

std::size_t LoopbackFar::Count() const {
  std::lock_guard lock(mutex_);
  return bytes_.size();
}

std::vector<uint8_t> LoopbackFar::Bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

bool LoopbackFar::WaitFor(std::size_t size, int timeoutMs) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return bytes_.size() >= size; });
}

bool LoopbackFar::WaitForEnd(const std::vector<uint8_t>& tail, int timeoutMs) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    // An empty tail matches at once; otherwise the last tail.size() bytes received must equal it.
    return bytes_.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(),
                      bytes_.end() - static_cast<std::ptrdiff_t>(tail.size()));
  });
}

std::size_t LoopbackFar::Send(const void* data, std::size_t size) {
  // The pointer is copied under mutex_ and ToHost runs without it; ToHost takes only the port's
  // own lock.
  const auto port = Port();
  if (!port) return 0;
  port->ToHost(static_cast<const uint8_t*>(data), size);
  return size;
}

std::shared_ptr<platform::LoopbackPort> LoopbackFar::Port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

}  // namespace tolvane::test
