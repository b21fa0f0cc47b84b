/*
 * An in-process SerialPort. What the host writes queues in outgoing_, and a per-port wire thread
 * hands it in batches to the attached LoopbackPeer. Bytes the peer sends land in input_ for reads,
 * at once or, when paced, at their computed wire times. All state lives under mutex_, and changed_
 * wakes writers, drainers and the wire thread. Calls into the peer run without mutex_ and are
 * counted in peerCalls_, so Attach and Close can wait for them. A process-wide registry maps names
 * to port makers, so test opens reach these ports before any system device.
 */
#include "loopback_serial.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace tolvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Output queue size used when SetupBuffers is given 0.
constexpr uint32_t kDefaultOutSize = 4096;

// One write's progress across WriteStart and WriteWait. data points into the caller's buffer,
// which must outlive the wait. generation is txGeneration_ at the start, so a tx-abort purge fails
// the wait.
struct LoopWrite final : IoRecord {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t done = 0;
  uint64_t generation = 0;
  std::optional<Clock::time_point> deadline;
};

// total and interval are fixed from the timeouts at ReadStart; ReadPoll measures total from start
// and interval from lastByte.
struct LoopRead final : IoRecord {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t done = 0;
  Clock::time_point start;
  Clock::time_point lastByte;
  uint32_t total = 0;     // ms, 0: none
  uint32_t interval = 0;  // ms, 0: none
  uint64_t generation = 0;
};

uint32_t SaturatingTotal(uint32_t multiplier, uint32_t count, uint32_t constant) {
  // Worked in 64 bits and clamped: multiplier 0x10000 times count 0x10000 is 2^32, which becomes
  // 0xFFFFFFFF instead of wrapping to 0 (no limit).
  const uint64_t total = uint64_t{multiplier} * count + constant;
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

// What the far end needs to hear a byte right.
bool SameFraming(const LineSettings& a, const LineSettings& b) {
  // Flags are not compared, so a change of control lines alone does not split a batch.
  return a.BaudRate == b.BaudRate && a.ByteSize == b.ByteSize && a.Parity == b.Parity &&
         a.StopBits == b.StopBits;
}

uint32_t NextHandle() {
  // Apart from the numbers a system hands out for its devices.
  static std::atomic<uint32_t> next{0x4C000000u};
  return next++;
}

// last is weak: the registry never keeps a port alive and uses it only to answer "busy".
struct Registered {
  NamedPortMaker maker;
  std::weak_ptr<SerialPort> last;
};

// Function-local statics are built on first use, whatever order static objects in other files are
// built in.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, Registered>& Registry() {
  static std::map<std::string, Registered> registry;
  return registry;
}

}  // namespace

LoopbackPort::LoopbackPort(std::string name, LoopbackOptions options)
    : name_(std::move(name)), options_(options), handle_(NextHandle()) {
  // DTR and RTS enabled here match the initial hostLines_, as a system's driver raises them on
  // opening.
  settings_.Flags = kLineBinary | kLineDtrEnable | kLineRtsEnable;
  // Started last, once every member is initialised, because Wire reads them at once.
  wire_ = std::thread([this] { Wire(); });
}

LoopbackPort::~LoopbackPort() {
  // Close joins the wire thread, so it never outlives the object.
  Close();
}

std::chrono::nanoseconds LoopbackPort::CharTime(const LineSettings& line) {
  // Half bits, so that one and a half stop bits count exactly.
  const uint32_t halfBits =
      2 * (1 + line.ByteSize + (line.Parity != 0 ? 1 : 0)) + (line.StopBits == 2   ? 4
                                                              : line.StopBits == 1 ? 3
                                                                                   : 2);
  const uint64_t rate = std::max<uint32_t>(line.BaudRate, 1);
  return std::chrono::nanoseconds(uint64_t{halfBits} * 500'000'000 / rate);
}

void LoopbackPort::Attach(LoopbackPeer* peer) {
  std::unique_lock lock(mutex_);
  // Waits until no call into the current peer is running, so the old peer is never swapped out
  // mid-call. Calling it from inside a peer callback would wait forever.
  changed_.wait(lock, [&] { return peerCalls_ == 0; });
  peer_ = peer;
}

void LoopbackPort::ToHost(const uint8_t* data, size_t size) {
  std::lock_guard lock(mutex_);
  // Sends after close or hang-up, and empty sends, are dropped.
  if (closed_ || hungUp_ || size == 0) return;
  if (!options_.paced) {
    input_.insert(input_.end(), data, data + size);
    arrived_ = true;
    KickWaiter();
    changed_.notify_all();
    return;
  }
  const auto charTime = CharTime(settings_);
  const auto now = Clock::now();
  for (size_t i = 0; i < size; ++i) {
    // Each byte ends one character time after the wire frees, or after now when it is idle: two
    // bytes at 9600 8N1 land about 1.04 ms and 2.08 ms from now.
    rxFree_ = std::max(rxFree_, now) + charTime;
    arriving_.push_back(Arriving{data[i], rxFree_});
  }
  // Only the wire thread moves these into input_; this wakes it to work out its next wake time.
  changed_.notify_all();
}

void LoopbackPort::HangUp() {
  std::lock_guard lock(mutex_);
  // Hang-up happens once; WaitEvent reports it once through hangUpReported_.
  if (hungUp_) return;
  hungUp_ = true;
  KickWaiter();
  changed_.notify_all();
}

void LoopbackPort::KickWaiter() {
  if (waiter_ == nullptr) return;
  // kicked_ tells WaitEvent that the wake-up came from this port, not from the caller.
  kicked_ = true;
  waiter_->Set();
}

void LoopbackPort::Wire() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = Clock::now();
    bool landed = false;
    while (!arriving_.empty() && arriving_.front().due <= now) {
      input_.push_back(arriving_.front().value);
      arriving_.pop_front();
      landed = true;
    }
    // After a hang-up, bytes still move into input_ but raise no RxChar, and reads fail anyway.
    if (landed && !hungUp_) {
      arrived_ = true;
      KickWaiter();
      changed_.notify_all();
    }

    // The earliest time anything becomes due, so the thread sleeps exactly that long.
    std::optional<Clock::time_point> next;
    if (!arriving_.empty()) next = arriving_.front().due;
    std::vector<uint8_t> batch;
    LineSettings line;
    while (!outgoing_.empty()) {
      const Sent& front = outgoing_.front();
      // A batch holds one framing only, since the peer gets a single LineSettings with it.
      if (!batch.empty() && !SameFraming(front.line, line)) break;
      if (options_.paced) {
        // Paced output: each byte leaves one character time after the one before. A byte not yet
        // finished stops the batch and sets the wake time.
        const auto due = txFree_ + CharTime(front.line);
        if (due > now) {
          if (!next || due < *next) next = due;
          break;
        }
        txFree_ = due;
      }
      line = front.line;
      batch.push_back(front.value);
      outgoing_.pop_front();
    }
    if (!batch.empty()) {
      LoopbackPeer* peer = peer_;
      // sending_ keeps DrainOutput and the pacing restart from treating the wire as idle while the
      // batch is in the peer. peerCalls_ lets Attach and Close wait for this call. The lock is
      // dropped so the peer may answer through ToHost.
      sending_ = true;
      ++peerCalls_;
      lock.unlock();
      if (peer != nullptr) peer->FromHost(batch.data(), batch.size(), line);
      lock.lock();
      --peerCalls_;
      sending_ = false;
      changed_.notify_all();
      // Looks again before sleeping, since more may have become due during the call.
      continue;
    }
    if (next) {
      changed_.wait_until(lock, *next);
    } else {
      changed_.wait(lock);
    }
  }
}

void LoopbackPort::Close() {
  LoopbackPeer* peer = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    stopping_ = true;
    outgoing_.clear();
    KickWaiter();
    changed_.notify_all();
  }
  // No join when Close runs on the wire thread itself, since a thread cannot join itself.
  if (wire_.joinable() && wire_.get_id() != std::this_thread::get_id()) wire_.join();
  {
    std::unique_lock lock(mutex_);
    // HostClosed is counted as a peer call, so an Attach waits for it and the peer is told only
    // once, as closed_ blocks a second Close.
    changed_.wait(lock, [&] { return peerCalls_ == 0; });
    peer = peer_;
    if (peer != nullptr) ++peerCalls_;
  }
  if (peer == nullptr) return;
  peer->HostClosed();
  std::lock_guard lock(mutex_);
  --peerCalls_;
  changed_.notify_all();
}

bool LoopbackPort::IsOpen() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

bool LoopbackPort::HungUp() const {
  std::lock_guard lock(mutex_);
  return hungUp_;
}

bool LoopbackPort::SetupBuffers(uint32_t /*inSize*/, uint32_t outSize) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // inSize is ignored. A size below what is already queued leaves writes no room until the wire
  // drains it.
  outSize_ = outSize != 0 ? outSize : kDefaultOutSize;
  return true;
}

bool LoopbackPort::Purge(uint32_t flags) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // Aborts only bump a generation: pending WriteWait and ReadPoll fail, while queued bytes stay
  // unless the matching Clear flag is also given.
  if ((flags & kPurgeTxAbort) != 0) ++txGeneration_;
  if ((flags & kPurgeRxAbort) != 0) ++rxGeneration_;
  if ((flags & kPurgeTxClear) != 0) outgoing_.clear();
  if ((flags & kPurgeRxClear) != 0) {
    input_.clear();
    arrived_ = false;
  }
  changed_.notify_all();
  return true;
}

bool LoopbackPort::GetState(LineSettings& settings) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  settings = settings_;
  return true;
}

bool LoopbackPort::SetState(const LineSettings& settings) {
  // Rejects what CharTime and framing cannot use: rate 0, data bits outside 5..8, Parity or
  // StopBits codes above 2.
  if (settings.BaudRate == 0 || settings.ByteSize < 5 || settings.ByteSize > 8 ||
      settings.Parity > 2 || settings.StopBits > 2) {
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    settings_ = settings;
  }
  // The record's DTR and RTS controls set the lines as a driver does.
  const uint32_t dtr = (settings.Flags & kLineDtrControlMask) == kLineDtrEnable ? kHostDtr : 0;
  const uint32_t rts = settings.Flags & kLineRtsControlMask;
  // With RTS handshaking, RTS is left as it stands and only DTR follows the record.
  if (rts == kLineRtsHandshake) return ChangeLines(kHostDtr & ~dtr, dtr);
  // E.g. DTR enabled with RTS disabled gives lines = kHostDtr, clearing RTS and setting DTR.
  const uint32_t lines = dtr | (rts == kLineRtsEnable ? kHostRts : 0);
  ChangeLines((kHostDtr | kHostRts) & ~lines, lines);
  return true;
}

bool LoopbackPort::GetTimeouts(Timeouts& timeouts) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  timeouts = timeouts_;
  return true;
}

bool LoopbackPort::SetTimeouts(const Timeouts& timeouts) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  timeouts_ = timeouts;
  return true;
}

bool LoopbackPort::SetMask(uint32_t mask) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  mask_ = mask;
  // The new generation plus the kick make a WaitEvent in progress return true with mask 0.
  ++maskGeneration_;
  KickWaiter();
  return true;
}

bool LoopbackPort::WaitEvent(uint32_t& mask, Event& wake) {
  mask = 0;
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  const uint64_t generation = maskGeneration_;
  waiter_ = &wake;
  bool tookWake = false;
  for (;;) {
    ++waitRounds_;
    // Injected events are consumed by the first round that sees them, whether or not the mask
    // passes them.
    uint32_t events = injectedEvents_;
    injectedEvents_ = 0;
    if (arrived_ && !hungUp_) events |= kEventRxChar;
    events &= mask_;
    // Reporting RxChar clears arrived_, so the next wait needs new arrivals.
    if ((events & kEventRxChar) != 0) arrived_ = false;
    if (hungUp_ && !hangUpReported_) {
      hangUpReported_ = true;
      events |= kEventHangUp;
    }
    // Returns true with events, or with 0 when the mask changed. It returns false only when the
    // port closed with nothing to report.
    if (events != 0 || closed_ || maskGeneration_ != generation) {
      waiter_ = nullptr;
      mask = events;
      if (events != 0 || !closed_) return true;
      // The caller waits on `wake` next: a wake-up taken together with this
      // port's own must still be there for it.
      if (tookWake) wake.Set();
      return false;
    }
    // Cleared before sleeping, so afterwards it tells whether this port set wake.
    kicked_ = false;
    lock.unlock();
    wake.Wait();
    lock.lock();
    tookWake = true;
    // Not set by this port: the caller's own wake-up.
    if (!kicked_) {
      waiter_ = nullptr;
      return true;
    }
  }
}

bool LoopbackPort::ClearError(uint32_t& errors, uint32_t& inQueue) {
  errors = 0;
  inQueue = 0;
  std::lock_guard lock(mutex_);
  // Fails after a hang-up; injected errors are reported once and then cleared.
  if (closed_ || hungUp_) return false;
  errors = injectedErrors_;
  injectedErrors_ = 0;
  inQueue = static_cast<uint32_t>(input_.size());
  return true;
}

bool LoopbackPort::OutputCount(uint32_t& outQueue) {
  outQueue = 0;
  std::lock_guard lock(mutex_);
  if (closed_ || hungUp_) return false;
  outQueue = static_cast<uint32_t>(outgoing_.size());
  return true;
}

bool LoopbackPort::EscapeFunction(uint32_t function) {
  switch (function) {
    case kSetRts:
      return ChangeLines(0, kHostRts);
    case kClearRts:
      return ChangeLines(kHostRts, 0);
    case kSetDtr:
      return ChangeLines(0, kHostDtr);
    case kClearDtr:
      return ChangeLines(kHostDtr, 0);
    case kSetBreak:
      return ChangeLines(0, kHostBreak);
    case kClearBreak:
      return ChangeLines(kHostBreak, 0);
    default:
      return false;
  }
}

uint32_t LoopbackPort::HostLines() const {
  std::lock_guard lock(mutex_);
  return hostLines_;
}

// linesMutex_ stays held across the peer call, so changes from different threads reach the peer in
// the order they were made. mutex_ is released for the call so the peer can call back into the
// port. Unchanged lines are not reported, and with no peer only the state changes.
bool LoopbackPort::ChangeLines(uint32_t clear, uint32_t set) {
  std::lock_guard order(linesMutex_);
  LoopbackPeer* peer = nullptr;
  uint32_t lines = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    lines = (hostLines_ & ~clear) | set;
    if (lines == hostLines_) return true;
    hostLines_ = lines;
    peer = peer_;
    if (peer == nullptr) return true;
    ++peerCalls_;
  }
  peer->HostLines(lines);
  std::lock_guard lock(mutex_);
  --peerCalls_;
  changed_.notify_all();
  return true;
}

void LoopbackPort::SetModemStatus(uint32_t lines) {
  std::lock_guard lock(mutex_);
  // Only the four modem-status bits are kept.
  modemLines_ = lines & (kModemCts | kModemDsr | kModemDcd | kModemRi);
}

bool LoopbackPort::ModemStatus(uint32_t& lines) {
  lines = 0;
  // Counted before the lock and even when the call fails; modemLooks_ is atomic.
  ++modemLooks_;
  std::lock_guard lock(mutex_);
  if (closed_ || hungUp_) return false;
  lines = modemLines_;
  return true;
}

IoStatus LoopbackPort::WriteStart(const void* data, uint32_t size, WriteRequest& request,
                                  uint32_t& written) {
  written = 0;
  auto owned = std::make_unique<LoopWrite>();
  LoopWrite& w = *owned;
  // The record goes into the request before any failure check, so WriteWait always finds a
  // LoopWrite.
  request.record = std::move(owned);
  std::lock_guard lock(mutex_);
  if (closed_ || hungUp_) return IoStatus::Failed;
  w.data = static_cast<const uint8_t*>(data);
  w.size = size;
  w.generation = txGeneration_;
  const uint32_t total =
      SaturatingTotal(timeouts_.WriteTotalMultiplier, size, timeouts_.WriteTotalConstant);
  if (total != 0) w.deadline = Clock::now() + std::chrono::milliseconds(total);
  // An idle wire restarts pacing from now; otherwise a txFree_ long past would let a burst leave
  // with no delay. A batch in the peer is already counted in txFree_.
  if (outgoing_.empty() && !sending_) txFree_ = std::max(txFree_, Clock::now());
  const size_t room = outSize_ > outgoing_.size() ? outSize_ - outgoing_.size() : 0;
  // Only what fits in outSize_ is queued now: with 4096 and 4000 queued, a 200-byte write queues
  // 96 and returns Pending, and WriteWait queues the rest.
  const auto n = static_cast<uint32_t>(std::min<size_t>(room, size));
  for (uint32_t i = 0; i < n; ++i) outgoing_.push_back(Sent{w.data[i], settings_});
  w.done = n;
  written = n;
  if (n > 0) changed_.notify_all();
  return n == size ? IoStatus::Done : IoStatus::Pending;
}

// Queues the remainder as the wire frees room. It fails on close, hang-up, tx abort or the total
// deadline, with written holding what was queued by then.
bool LoopbackPort::WriteWait(WriteRequest& request, uint32_t& written) {
  written = 0;
  auto* w = dynamic_cast<LoopWrite*>(request.record.get());
  if (w == nullptr) return false;
  std::unique_lock lock(mutex_);
  for (;;) {
    written = w->done;
    if (w->done == w->size) return true;
    if (closed_ || hungUp_ || txGeneration_ != w->generation) return false;
    if (w->deadline && Clock::now() >= *w->deadline) return false;
    const size_t room = outSize_ > outgoing_.size() ? outSize_ - outgoing_.size() : 0;
    if (room > 0) {
      if (outgoing_.empty() && !sending_) txFree_ = std::max(txFree_, Clock::now());
      const auto n = static_cast<uint32_t>(std::min<size_t>(room, w->size - w->done));
      for (uint32_t i = 0; i < n; ++i) outgoing_.push_back(Sent{w->data[w->done + i], settings_});
      w->done += n;
      changed_.notify_all();
      continue;
    }
    if (w->deadline) {
      changed_.wait_until(lock, *w->deadline);
    } else {
      changed_.wait(lock);
    }
  }
}

bool LoopbackPort::DrainOutput() {
  std::unique_lock lock(mutex_);
  const uint64_t generation = txGeneration_;
  std::optional<Clock::time_point> deadline;
  // Only WriteTotalConstant bounds the drain; 0 waits without limit until nothing is queued and no
  // batch is in the peer.
  if (timeouts_.WriteTotalConstant != 0) {
    deadline = Clock::now() + std::chrono::milliseconds(timeouts_.WriteTotalConstant);
  }
  for (;;) {
    if (closed_ || hungUp_ || txGeneration_ != generation) return false;
    if (outgoing_.empty() && !sending_) return true;
    if (deadline && Clock::now() >= *deadline) return false;
    if (deadline) {
      changed_.wait_until(lock, *deadline);
    } else {
      changed_.wait(lock);
    }
  }
}

bool LoopbackPort::TakeRead(IoRecord& record) {
  // Called with mutex_ held; the record is always the LoopRead that ReadStart made. lastByte moves
  // only when bytes are taken.
  auto& r = static_cast<LoopRead&>(record);
  const auto n = static_cast<uint32_t>(std::min<size_t>(input_.size(), r.size - r.done));
  if (n == 0) return false;
  std::copy_n(input_.begin(), n, r.data + r.done);
  input_.erase(input_.begin(), input_.begin() + n);
  r.done += n;
  r.lastByte = Clock::now();
  return true;
}

IoStatus LoopbackPort::ReadStart(void* data, uint32_t size, ReadRequest& request, uint32_t& got) {
  got = 0;
  auto owned = std::make_unique<LoopRead>();
  LoopRead& r = *owned;
  request.record = std::move(owned);
  std::lock_guard lock(mutex_);
  if (closed_ || hungUp_) return IoStatus::Failed;
  r.data = static_cast<uint8_t*>(data);
  r.size = size;
  r.start = Clock::now();
  r.lastByte = r.start;
  r.generation = rxGeneration_;
  const Timeouts& t = timeouts_;
  // "Return at once" with zero totals completes with whatever is there, even nothing.
  const bool atOnce =
      t.ReadInterval == kReadReturnAtOnce && t.ReadTotalMultiplier == 0 && t.ReadTotalConstant == 0;
  r.total = SaturatingTotal(t.ReadTotalMultiplier, size, t.ReadTotalConstant);
  // kReadReturnAtOnce combined with a nonzero total means no interval limit, only the total.
  r.interval = t.ReadInterval == kReadReturnAtOnce ? 0 : t.ReadInterval;
  if (size == 0) return IoStatus::Done;
  TakeRead(r);
  got = r.done;
  return r.done == size || atOnce ? IoStatus::Done : IoStatus::Pending;
}

IoStatus LoopbackPort::ReadPoll(ReadRequest& request, uint32_t& got) {
  got = 0;
  auto* r = dynamic_cast<LoopRead*>(request.record.get());
  if (r == nullptr) return IoStatus::Failed;
  got = r->done;
  std::lock_guard lock(mutex_);
  // An rx-abort purge fails the read, since its generation no longer matches.
  if (closed_ || hungUp_ || rxGeneration_ != r->generation) return IoStatus::Failed;
  TakeRead(*r);
  got = r->done;
  if (r->done == r->size) return IoStatus::Done;
  const auto now = Clock::now();
  using std::chrono::milliseconds;
  // total 0 means no limit; multiplier 10 and constant 50 for 100 bytes give 1050 ms.
  if (r->total != 0 && now - r->start >= milliseconds(r->total)) return IoStatus::Done;
  // The interval limit applies only after a first byte came, measured from the last one taken.
  if (r->interval != 0 && r->done > 0 && now - r->lastByte >= milliseconds(r->interval)) {
    return IoStatus::Done;
  }
  return IoStatus::Pending;
}

void LoopbackPort::InjectLineErrors(uint32_t errors, bool announce) {
  std::lock_guard lock(mutex_);
  // Errors accumulate until ClearError takes them; events are raised only with announce.
  injectedErrors_ |= errors;
  if (!announce) return;
  if ((errors & kErrorBreak) != 0) injectedEvents_ |= kEventBreak;
  if ((errors & ~kErrorBreak) != 0) injectedEvents_ |= kEventError;
  KickWaiter();
}

void RegisterPortName(const std::string& name, NamedPortMaker maker) {
  std::lock_guard lock(RegistryMutex());
  // Registering again replaces the maker and forgets the last port.
  Registry()[name] = Registered{std::move(maker), {}};
}

void UnregisterPortName(const std::string& name) {
  std::lock_guard lock(RegistryMutex());
  Registry().erase(name);
}

// Returns false only for an unregistered name; a busy name or a failed maker returns true with
// failure set.
bool OpenRegistered(const std::string& name, std::shared_ptr<SerialPort>& port,
                    OpenFailure& failure) {
  port.reset();
  NamedPortMaker maker;
  {
    std::lock_guard lock(RegistryMutex());
    const auto it = Registry().find(name);
    if (it == Registry().end()) return false;
    // Busy while the port last made for this name is still alive and open.
    if (const auto last = it->second.last.lock(); last && last->IsOpen()) {
      failure = OpenFailure{OpenError::Busy, "Device or resource busy"};
      return true;
    }
    // Copied out, so the maker runs without the registry lock held.
    maker = it->second.maker;
  }
  port = maker ? maker() : nullptr;
  if (!port) {
    failure = OpenFailure{OpenError::Other, "the port could not be made"};
    return true;
  }
  std::lock_guard lock(RegistryMutex());
  // The name may have been unregistered meanwhile; then the port is returned but not recorded.
  if (const auto it = Registry().find(name); it != Registry().end()) it->second.last = port;
  return true;
}

std::shared_ptr<SerialPort> OpenRegisteredOrDevice(const std::string& name, OpenFailure* failure) {
  OpenFailure why;
  std::shared_ptr<SerialPort> port;
  // Only an unregistered name falls back to a system device; a busy registered name does not.
  if (!OpenRegistered(name, port, why)) port = SerialPort::Open(name, &why);
  // failure is reset on success, so callers see no stale reason.
  if (failure != nullptr) *failure = port ? OpenFailure{} : why;
  return port;
}

}  // namespace tolvane::platform
