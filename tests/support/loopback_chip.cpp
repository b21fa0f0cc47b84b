/*
 * Simulates a chip on the far end of a registered loopback port: host writes enter FromHost, get
 * arrival times and queue in rx_. The worker thread in Run hands them and target_'s deadlines to
 * target_ in time order, and bytes target_ passes to Send wait in tx_ until due before going to
 * the port. All queues and flags are guarded by mutex_, and changed_ wakes the thread whenever
 * something is queued or changes. With WireResetPins, RTS holds the chip in reset and DTR is
 * latched as the boot mode when reset is released. Start registers the port name and starts the
 * thread; Stop joins it, ends the session and unregisters the name.
 */
#include "loopback_chip.h"

#include <algorithm>
#include <atomic>

namespace tolvane::test {
namespace {

using sim::SimClock;

// Once the last answer has left, the cable goes after this long, or at the host's
// next byte, as on a pseudo-terminal.
constexpr std::chrono::milliseconds kUnplugGrace{100};

// Both directions get the same baud. Any nonzero Parity turns parity on, and any StopBits value
// other than 2 counts as one stop bit.
sim::LineSettings ChipLine(const platform::LineSettings& line) {
  sim::LineSettings chip;
  chip.hostTxBaud = line.BaudRate;
  chip.hostRxBaud = line.BaudRate;
  chip.dataBits = line.ByteSize;
  chip.parity = line.Parity != 0;
  chip.stopBits = line.StopBits == 2 ? 2 : 1;
  return chip;
}

}  // namespace

LoopbackChip::LoopbackChip(sim::SimOptions options, platform::LoopbackOptions port)
    : portOptions_(port), options_(std::move(options)), target_(options_, *this) {}

LoopbackChip::~LoopbackChip() {
  Stop();
}

// Does nothing while the thread runs. Unnamed chips get "loopback:chip-N" from a process-wide
// counter, so the first is "loopback:chip-1". The name is registered before the thread starts, so
// a port can be opened as soon as Start returns.
void LoopbackChip::Start(std::string name) {
  if (thread_.joinable()) return;
  static std::atomic<int> chips{0};
  name_ = name.empty() ? "loopback:chip-" + std::to_string(++chips) : std::move(name);
  platform::RegisterPortName(name_, [this] { return MakePort(); });
  thread_ = std::thread([this] { Run(); });
}

// Once stopping or unplugged, this returns nullptr. Otherwise the new port replaces port_,
// receives the current modem lines, and its host lines are applied to the pins before it is
// attached outside the lock.
std::shared_ptr<platform::SerialPort> LoopbackChip::MakePort() {
  auto port = std::make_shared<platform::LoopbackPort>(name_, portOptions_);
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || unplugged_) return nullptr;
    port_ = port;
    port->SetModemStatus(modemLines_);
    Pins(port->HostLines());
  }
  port->Attach(this);
  return port;
}

// An unpaced port hands the bytes over at once, as a USB adapter takes them from
// its driver; the wire still takes its time, and nothing is heard before it.
void LoopbackChip::FromHost(const uint8_t* data, size_t size, const platform::LineSettings& line) {
  // Bytes are counted even when reset or the firmware mode means they go unheard. Unpaced, each
  // byte arrives one char time after the later of now and the previous byte, so with char time c
  // three bytes land at now+c, now+2c and now+3c. Paced, each byte arrives at now.
  std::lock_guard lock(mutex_);
  if (unplugged_ || stopping_) return;
  const sim::LineSettings chipLine = ChipLine(line);
  bytesFromHost_ += size;
  // In reset, or running its own firmware: nothing of the boot protocol is heard.
  if (pinsWired_ && (inReset_ || !bootMode_)) return;
  const sim::SimTime now = SimClock::now();
  const auto charTime =
      portOptions_.paced ? SimClock::duration::zero() : sim::CharTime(chipLine, line.BaudRate);
  for (size_t i = 0; i < size; ++i) {
    rxFree_ = std::max(rxFree_, now) + charTime;
    rx_.push_back(RxByte{data[i], chipLine, portOptions_.paced ? now : rxFree_});
  }
  changed_.notify_all();
}

uint64_t LoopbackChip::ModemLooks() const {
  std::lock_guard lock(mutex_);
  // Returns 0 while no port is open.
  return port_ ? port_->ModemLooks() : 0;
}

uint64_t LoopbackChip::BytesFromHost() const {
  std::lock_guard lock(mutex_);
  return bytesFromHost_;
}

void LoopbackChip::SetModemStatus(uint32_t lines) {
  std::lock_guard lock(mutex_);
  modemLines_ = lines;
  if (port_) port_->SetModemStatus(lines);
}

// Whatever was still on the wire goes with the host; its driver drops DTR and RTS.
void LoopbackChip::HostClosed() {
  // Calling Pins(0) drops RTS and DTR. If the chip was held in reset, this releases it with the
  // mode latched as not-boot and counts one more reset.
  std::lock_guard lock(mutex_);
  rx_.clear();
  tx_.clear();
  port_.reset();
  target_.EndSession("host closed the port");
  Pins(0);
}

void LoopbackChip::WireResetPins() {
  std::lock_guard lock(mutex_);
  pinsWired_ = true;
}

int LoopbackChip::Resets() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

bool LoopbackChip::InBootMode() const {
  std::lock_guard lock(mutex_);
  // Without wired pins, the chip always counts as being in boot mode.
  return pinsWired_ ? !inReset_ && bootMode_ : true;
}

void LoopbackChip::HostLines(uint32_t lines) {
  std::lock_guard lock(mutex_);
  Pins(lines);
}

// Every caller holds mutex_. Setting RTS enters reset, which drops both queues and ends the
// session. Clearing RTS while in reset latches DTR as the mode and counts a reset. A repeated
// state changes nothing but still notifies.
void LoopbackChip::Pins(uint32_t lines) {
  if (!pinsWired_) return;
  const bool resLow = (lines & platform::kHostRts) != 0;
  const bool modeHigh = (lines & platform::kHostDtr) != 0;
  if (resLow && !inReset_) {
    inReset_ = true;
    rx_.clear();
    tx_.clear();
    target_.EndSession("reset");
  } else if (!resLow && inReset_) {
    // The mode pins are latched as reset is released.
    inReset_ = false;
    bootMode_ = modeHigh;
    ++resets_;
  }
  changed_.notify_all();
}

void LoopbackChip::Send(const std::vector<uint8_t>& bytes, sim::SimTime at) {
  sim::SimTime due = at;
  if (heldLine_.kind != HeldLine::Kind::None) {
    // The time since plugged_ is rounded up to whole microseconds. For a 16 ms timer, a byte 20.3
    // ms after plugging gives (20300 + 16000 - 1) / 16000 × 16000, so it goes on 32000 us after
    // plugging.
    const auto since = std::chrono::ceil<std::chrono::microseconds>(at - plugged_);
    due = plugged_ + heldLine_.Deliver(since);
  }
  for (uint8_t b : bytes) tx_.push_back(TxByte{b, due});
  changed_.notify_all();
}

// Only the latest report is kept; the counter lets WaitSessionEnd tell whether a new end happened.
void LoopbackChip::SessionEnded(sim::SessionReport report) {
  lastReport_ = std::move(report);
  ++sessionsEnded_;
  changed_.notify_all();
}

void LoopbackChip::PullCable(std::unique_lock<std::mutex>& lock) {
  unplugged_ = true;
  rx_.clear();
  tx_.clear();
  target_.MarkUnplugged();
  target_.EndSession("unplugged");
  // The copied shared_ptr keeps the port alive through HangUp even if port_ is reset while the
  // lock is released.
  const auto port = port_;
  lock.unlock();
  platform::UnregisterPortName(name_);
  if (port) port->HangUp();
  lock.lock();
}

void LoopbackChip::Run() {
  std::unique_lock lock(mutex_);
  std::optional<sim::SimTime> unplugAt;
  while (!stopping_ && !unplugged_) {
    const sim::SimTime now = SimClock::now();
    // What has arrived and what has come due, in time order.
    while (!unplugRequested_) {
      const auto deadline = target_.Deadline();
      const bool byteDue = !rx_.empty() && rx_.front().arrival <= now;
      const bool timerDue = deadline && *deadline <= now;
      // A deadline at or before the front byte's arrival goes first, so a timer and a byte both
      // due at t = 5 fire the timer first.
      if (timerDue && (!byteDue || *deadline <= rx_.front().arrival)) {
        target_.OnDeadline();
      } else if (byteDue) {
        const RxByte b = rx_.front();
        rx_.pop_front();
        target_.Receive(b.value, b.line, b.arrival);
      } else {
        break;
      }
    }
    std::vector<uint8_t> out;
    // Due bytes are gathered and passed in one ToHost call.
    while (!tx_.empty() && tx_.front().due <= now) {
      out.push_back(tx_.front().value);
      tx_.pop_front();
    }
    if (!out.empty() && port_) port_->ToHost(out.data(), out.size());

    // Unplugging waits until every queued answer has gone. Then a 100 ms grace starts, cut short
    // by the next host byte.
    if (unplugRequested_ && tx_.empty()) {
      if (!unplugAt) unplugAt = now + kUnplugGrace;
      if (now >= *unplugAt || !rx_.empty()) {
        PullCable(lock);
        return;
      }
    }
    // Sleeps until the earliest of the grace end, the next arrival, the next due byte and
    // target_'s deadline. With none of those, it waits for a notify.
    std::optional<sim::SimTime> next = unplugAt;
    const auto consider = [&](sim::SimTime t) {
      if (!next || t < *next) next = t;
    };
    if (!rx_.empty()) consider(rx_.front().arrival);
    if (!tx_.empty()) consider(tx_.front().due);
    if (const auto deadline = target_.Deadline()) consider(*deadline);
    if (next) {
      changed_.wait_until(lock, *next);
    } else {
      changed_.wait(lock);
    }
  }
}

std::vector<uint8_t> LoopbackChip::Flash() const {
  std::lock_guard lock(mutex_);
  return target_.Flash();
}

sim::SimStats LoopbackChip::Stats() const {
  std::lock_guard lock(mutex_);
  return target_.Stats();
}

std::string LoopbackChip::Summary() const {
  std::lock_guard lock(mutex_);
  return target_.Summary();
}

// Returns true only if a session ended since the last successful call. Several ends are consumed
// at once, with the report being the latest; two ends give one true, and the next call waits
// again.
bool LoopbackChip::WaitSessionEnd(uint32_t timeoutMs, sim::SessionReport* report) {
  std::unique_lock lock(mutex_);
  const bool ended = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [&] { return sessionsEnded_ > sessionsTaken_; });
  if (!ended) return false;
  sessionsTaken_ = sessionsEnded_;
  if (report != nullptr) *report = lastReport_;
  return true;
}

bool LoopbackChip::Unplugged() const {
  std::lock_guard lock(mutex_);
  return unplugged_;
}

// The thread is joined outside the lock because Run needs mutex_ to leave its wait. Only then is
// the session ended, so it cannot race with Run. Attach(nullptr) undoes the Attach(this) from
// MakePort.
void LoopbackChip::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::shared_ptr<platform::LoopbackPort> port;
  {
    std::lock_guard lock(mutex_);
    target_.EndSession("stopped");
    port = port_;
  }
  if (!name_.empty()) platform::UnregisterPortName(name_);
  if (port) {
    port->HangUp();
    port->Attach(nullptr);
  }
}

}  // namespace tolvane::test
