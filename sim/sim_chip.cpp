#include "sim/sim_chip.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "sim/boot_target.h"
#include "sim/line_io.h"

namespace tolvane::sim {

namespace {

// How often a closed port is looked at for the host opening it again: with no host,
// the master reports a hang-up at once on every poll.
constexpr std::chrono::milliseconds kClosedPoll{10};
// Closing a master throws away what the host has not read yet, so the cable is pulled
// once the host shows it has the last answer (it sends again) or after this grace.
constexpr std::chrono::milliseconds kUnplugGrace{100};

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

timespec ToTimespec(SimClock::duration d) {
  if (d < SimClock::duration::zero()) d = SimClock::duration::zero();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return ts;
}

}  // namespace

class SimChip::Impl final : public TargetLink {
 public:
  explicit Impl(SimOptions options) : options_(std::move(options)), target_(options_, *this) {}
  ~Impl() override { Stop(); }

  void Start();
  void Stop();

  // TargetLink, called on the chip's thread with mu_ held.
  void Send(const std::vector<uint8_t>& bytes, SimTime at) override;
  void Unplug() override { unplugRequested_ = true; }
  void SessionEnded(SessionReport report) override {
    lastReport_ = std::move(report);
    ++sessionsEnded_;
    ended_.notify_all();
  }

  std::string path_;
  mutable std::mutex mu_;
  std::condition_variable ended_;
  SimOptions options_;
  BootTarget target_;  // guarded by mu_
  uint64_t sessionsEnded_ = 0;
  uint64_t sessionsTaken_ = 0;
  SessionReport lastReport_;
  bool unplugged_ = false;

 private:
  struct RxByte {
    uint8_t value;
    LineSettings line;
    SimTime arrival;
  };
  struct TxByte {
    uint8_t value;
    SimTime due;
  };

  void Run();
  void Deliver(SimTime now);
  void FlushTx(SimTime now);
  bool ReadMaster();  // false when the host has gone
  void HostClosed();
  void PullCable();
  void WaitWake(SimClock::duration timeout);
  std::optional<SimTime> NextEvent();

  int master_ = -1;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  // Only the chip's thread touches these.
  std::deque<RxByte> rx_;
  std::deque<TxByte> tx_;
  SimTime rxFree_{};
  SimTime txFree_{};
  bool txBlocked_ = false;
  bool hostOpen_ = false;
  bool unplugRequested_ = false;
  std::optional<SimTime> unplugAt_;
};

void SimChip::Impl::Start() {
  if (master_ >= 0) return;
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) ThrowErrno("posix_openpt");
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name, sizeof name) != 0) {
    const int err = errno;
    close(master_);
    master_ = -1;
    throw std::system_error(err, std::generic_category(), "pseudo-terminal");
  }
  path_ = name;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Opened once to put it in raw mode; closing it leaves the master reporting a
  // hang-up until the host opens the device.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) {
    MakeRaw(slave);
    close(slave);
  }
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) ThrowErrno("eventfd");
  thread_ = std::thread([this] { Run(); });
}

void SimChip::Impl::Stop() {
  stopping_ = true;
  if (thread_.joinable()) {
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
      // The counter cannot overflow here; the thread also checks stopping_ on its own.
    }
    thread_.join();
  }
  {
    std::lock_guard lock(mu_);
    target_.EndSession("stopped");
  }
  if (master_ >= 0) close(master_);
  if (wake_ >= 0) close(wake_);
  master_ = wake_ = -1;
}

void SimChip::Impl::Send(const std::vector<uint8_t>& bytes, SimTime at) {
  SimClock::duration charTime{};
  if (!options_.fast) {
    LineSettings line;
    if (ReadLineSettings(master_, line)) charTime = CharTime(line, line.hostRxBaud);
  }
  for (uint8_t b : bytes) {
    // A byte is handed over when its last stop bit would have left the wire.
    SimTime due = at;
    if (!options_.fast) {
      due = std::max(at, txFree_) + charTime;
      txFree_ = due;
    }
    tx_.push_back(TxByte{b, due});
  }
}

std::optional<SimTime> SimChip::Impl::NextEvent() {
  std::optional<SimTime> next;
  if (!rx_.empty()) next = rx_.front().arrival;
  if (!tx_.empty() && !txBlocked_ && (!next || tx_.front().due < *next)) next = tx_.front().due;
  std::lock_guard lock(mu_);
  const auto deadline = target_.Deadline();
  if (deadline && (!next || *deadline < *next)) next = deadline;
  return next;
}

// Hands the chip what has arrived and fires what has come due, in time order.
void SimChip::Impl::Deliver(SimTime now) {
  std::lock_guard lock(mu_);
  while (!unplugRequested_) {
    const auto deadline = target_.Deadline();
    const bool byteDue = !rx_.empty() && rx_.front().arrival <= now;
    const bool timerDue = deadline && *deadline <= now;
    if (timerDue && (!byteDue || *deadline <= rx_.front().arrival)) {
      SimTime until = now;
      if (!rx_.empty()) until = std::min(until, rx_.front().arrival);
      target_.OnDeadline(until);
    } else if (byteDue) {
      const RxByte b = rx_.front();
      rx_.pop_front();
      target_.Receive(b.value, b.line, b.arrival);
    } else {
      break;
    }
  }
}

void SimChip::Impl::FlushTx(SimTime now) {
  uint8_t buf[512];
  size_t n = 0;
  while (n < tx_.size() && n < sizeof buf && tx_[n].due <= now) {
    buf[n] = tx_[n].value;
    ++n;
  }
  txBlocked_ = false;
  if (n == 0) return;
  const ssize_t written = write(master_, buf, n);
  if (written > 0) {
    tx_.erase(tx_.begin(), tx_.begin() + written);
  } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    txBlocked_ = true;  // the host is not reading; wait until it does
  } else if (written < 0 && errno != EINTR) {
    tx_.erase(tx_.begin(), tx_.begin() + static_cast<ptrdiff_t>(n));
  }
}

bool SimChip::Impl::ReadMaster() {
  uint8_t buf[4096];
  for (;;) {
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    // Sampled right away: the host set the line before it wrote these.
    LineSettings line;
    ReadLineSettings(master_, line);
    const SimTime now = SimClock::now();
    // Also when fast: nothing can be heard, and so answered, before it has crossed the
    // wire, and a host may rely on that.
    const auto charTime = CharTime(line, line.hostTxBaud);
    for (ssize_t i = 0; i < n; ++i) {
      // A byte has arrived once its wire time has passed after the one before it.
      const SimTime arrival = std::max(now, rxFree_) + charTime;
      rxFree_ = arrival;
      rx_.push_back(RxByte{buf[i], line, arrival});
    }
  }
}

// Whatever was still on the wire goes with the host.
void SimChip::Impl::HostClosed() {
  hostOpen_ = false;
  rx_.clear();
  tx_.clear();
  txBlocked_ = false;
  std::lock_guard lock(mu_);
  target_.EndSession("host closed the port");
}

void SimChip::Impl::PullCable() {
  close(master_);
  master_ = -1;
  rx_.clear();
  tx_.clear();
  std::lock_guard lock(mu_);
  unplugged_ = true;
  target_.MarkUnplugged();
  target_.EndSession("unplugged");
}

void SimChip::Impl::WaitWake(SimClock::duration timeout) {
  pollfd fd{wake_, POLLIN, 0};
  const timespec ts = ToTimespec(timeout);
  ppoll(&fd, 1, &ts, nullptr);
}

void SimChip::Impl::Run() {
  while (!stopping_) {
    const SimTime now = SimClock::now();
    Deliver(now);
    FlushTx(now);
    if (unplugRequested_ && tx_.empty()) {
      if (!unplugAt_) unplugAt_ = now + kUnplugGrace;
      if (now >= *unplugAt_ || !rx_.empty()) {
        PullCable();
        return;
      }
    }
    auto next = NextEvent();
    if (unplugAt_ && (!next || *unplugAt_ < *next)) next = unplugAt_;

    if (!hostOpen_) {
      // Nobody has the device open: look again shortly, or earlier when something is due.
      SimClock::duration wait = kClosedPoll;
      if (next) wait = std::min(wait, *next - now);
      WaitWake(wait);
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 0) < 0) continue;
      if ((fd.revents & POLLIN) != 0) ReadMaster();
      if ((fd.revents & POLLHUP) == 0) {
        hostOpen_ = true;
      } else if ((fd.revents & POLLIN) == 0) {
        bool active;
        {
          std::lock_guard lock(mu_);
          active = target_.SessionActive();
        }
        if (active) HostClosed();
      }
      continue;
    }

    pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (txBlocked_ ? POLLOUT : 0)), 0},
                     {wake_, POLLIN, 0}};
    timespec ts{};
    if (next) ts = ToTimespec(*next - SimClock::now());
    if (ppoll(fds, 2, next ? &ts : nullptr, nullptr) < 0) continue;
    if ((fds[1].revents & POLLIN) != 0) {
      uint64_t count;
      if (read(wake_, &count, sizeof count) < 0) {
        // Nothing to do: the flag is what counts.
      }
    }
    if ((fds[0].revents & POLLIN) != 0) {
      if (!ReadMaster()) HostClosed();
    } else if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
      HostClosed();
    }
  }
}

SimChip::SimChip(SimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

SimChip::~SimChip() = default;

void SimChip::Start() {
  impl_->Start();
}

const std::string& SimChip::DevicePath() const {
  return impl_->path_;
}

std::vector<uint8_t> SimChip::Flash() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->target_.Flash();
}

std::vector<uint8_t> SimChip::BootProgram() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->target_.BootProgram();
}

SimStats SimChip::Stats() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->target_.Stats();
}

std::string SimChip::Summary() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->target_.Summary();
}

bool SimChip::WaitSessionEnd(uint32_t timeoutMs, SessionReport* report) {
  std::unique_lock lock(impl_->mu_);
  const bool ended = impl_->ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
    return impl_->sessionsEnded_ > impl_->sessionsTaken_;
  });
  if (!ended) return false;
  impl_->sessionsTaken_ = impl_->sessionsEnded_;
  if (report != nullptr) *report = impl_->lastReport_;
  return true;
}

bool SimChip::Unplugged() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->unplugged_;
}

void SimChip::Stop() {
  impl_->Stop();
}

}  // namespace tolvane::sim
