// Windows serial device through kernel32's communications functions, with
// overlapped I/O. Under Wine a COM port is a Linux tty and two calls behave
// otherwise than on Windows; both are handled here (see EscapeFunction and
// WaitEvent).
#include "platform/serial_win32.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/event_win32.h"
#include "platform/port_names.h"
#include "platform/serial.h"
#include "platform/tick.h"
#include "platform/wide_text_win32.h"

namespace tolvane::platform {
namespace {

// Wine completes WaitCommEvent at once with an empty mask when no byte waits,
// and each call costs it a thread: re-arming at once would spin a core. After an
// empty completion the port rests, looking at the input count this often, more
// often while bytes are coming so that an answer is seen soon. A driver that
// comes back empty at once several times in a row (Wine) is not asked again and
// its port is watched by the count alone. On Windows an empty completion comes
// from a mask change now and then: the driver's wait stays, since watching the
// count would make the first answer after an idle spell up to kRestIdleMs late.
constexpr DWORD kRestIdleMs = 20;
constexpr DWORD kRestActiveMs = 1;
constexpr uint32_t kActiveForMs = 500;
// Wine starts a thread for each wait that then finds nothing: its empty answer
// comes within a few milliseconds, later on a loaded machine.
constexpr uint32_t kAtOnceMs = 50;
constexpr int kEmptyInARow = 3;
// Wine hands over bytes that are already waiting only after a round through its
// server, so a read of them is pending at first; waiting this long for that round
// spares the caller its poll (a millisecond or more) for each answer.
constexpr DWORD kHandOverMs = 10;

// The system's own words for an error, in UTF-8 without the closing line break.
std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string utf8;
  if (length > 0 && text != nullptr) utf8 = Narrow(std::wstring_view(text, length));
  if (text != nullptr) LocalFree(text);
  while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ')) {
    utf8.pop_back();
  }
  if (utf8.empty()) utf8 = "error " + std::to_string(error);
  return utf8;
}

OpenFailure FailureOf(DWORD error) {
  return OpenFailure{OpenErrorOf(error), SystemText(error)};
}

// Errors after which the device is not coming back on this opening, when an I/O
// call gives them: a driver may refuse a setting with the same codes.
bool DeviceGone(DWORD error) {
  switch (error) {
    case ERROR_INVALID_HANDLE:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_BROKEN_PIPE:
      return true;
    default:
      return false;
  }
}

HANDLE ManualResetEvent() {
  return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// One overlapped call: its record and its own event. An I/O still running when
// the record goes is cancelled and waited for, so the system never writes into
// freed memory.
struct Overlapped final : IoRecord {
  const CommDriver* driver = &SystemCommDriver();
  HANDLE device = INVALID_HANDLE_VALUE;
  OVERLAPPED ov{};
  bool pending = false;
  uint32_t size = 0;
  DWORD eventMask = 0;    // WaitCommEvent writes here, also after it returned
  bool commWait = false;  // the record of a WaitCommEvent

  Overlapped() { ov.hEvent = ManualResetEvent(); }
  ~Overlapped() override {
    if (pending) {
      Abort();
      WaitForSingleObject(ov.hEvent, INFINITE);
    }
    if (ov.hEvent != nullptr) CloseHandle(ov.hEvent);
  }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;

  // The result of a finished call: true with `n` on success.
  bool Result(DWORD& n, bool wait) {
    n = 0;
    const bool ok = driver->GetOverlappedResult(device, &ov, &n, wait ? TRUE : FALSE) != 0;
    if (ok || GetLastError() != ERROR_IO_INCOMPLETE) pending = false;
    return ok;
  }
  // Wine leaves a WaitCommEvent on a serial device (not on a pseudo-terminal)
  // running after CancelIoEx, and both waits above would never return; a change
  // of the event mask ends it there, as it does on Windows.
  void Abort() {
    driver->CancelIoEx(device, &ov);
    if (!commWait || WaitForSingleObject(ov.hEvent, 50) != WAIT_TIMEOUT) return;
    DWORD mask = 0;
    if (driver->GetCommMask(device, &mask)) {
      driver->SetCommMask(device, 0);
      driver->SetCommMask(device, mask);
    }
  }
  void Cancel() {
    if (!pending) return;
    Abort();
    DWORD n = 0;
    driver->GetOverlappedResult(device, &ov, &n, TRUE);
    pending = false;
  }
};

class Win32SerialPort final : public SerialPort {
 public:
  Win32SerialPort(HANDLE device, std::string path, const CommDriver& driver);
  ~Win32SerialPort() override;

  static std::shared_ptr<SerialPort> Open(const std::string& path, const CommDriver& driver,
                                          OpenFailure& failure);

  void Close() override;
  bool IsOpen() const override;
  uint32_t Handle() const override { return handle_; }
  const std::string& Path() const override { return path_; }
  bool SetupBuffers(uint32_t inSize, uint32_t outSize) override;
  bool Purge(uint32_t flags) override;
  bool GetState(LineSettings& settings) override;
  bool SetState(const LineSettings& settings) override;
  bool GetTimeouts(Timeouts& timeouts) override;
  bool SetTimeouts(const Timeouts& timeouts) override;
  bool SetMask(uint32_t mask) override;
  bool WaitEvent(uint32_t& mask, Event& wake) override;
  bool HungUp() const override { return hungUp_.load(); }
  bool ClearError(uint32_t& errors, uint32_t& inQueue) override;
  bool TakeErrors(uint32_t& errors) override;
  bool OutputCount(uint32_t& outQueue) override;
  bool EscapeFunction(uint32_t function) override;
  bool ModemStatus(uint32_t& lines) override;
  IoStatus WriteStart(const void* data, uint32_t size, WriteRequest& request,
                      uint32_t& written) override;
  bool WriteWait(WriteRequest& request, uint32_t& written) override;
  bool DrainOutput() override;
  IoStatus ReadStart(void* data, uint32_t size, ReadRequest& request, uint32_t& got) override;
  IoStatus ReadPoll(ReadRequest& request, uint32_t& got) override;

 private:
  // Marks a call in progress so that Close keeps the handle until it returns.
  class Use {
   public:
    explicit Use(Win32SerialPort& port) : port_(port) {
      std::lock_guard lock(port_.useMutex_);
      ok_ = !port_.closed_;
      if (ok_) ++port_.inUse_;
    }
    ~Use() {
      if (!ok_) return;
      std::lock_guard lock(port_.useMutex_);
      if (--port_.inUse_ == 0) port_.useDone_.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const { return ok_; }

   private:
    Win32SerialPort& port_;
    bool ok_ = false;
  };

  // ClearCommError, with the error bits kept for ClearError. False when the
  // device is gone or the driver gives no status.
  bool Status(uint32_t& inQueue, uint32_t& outQueue);
  // For a driver whose ClearCommError fails while reads work (some USB virtual
  // COM drivers): what the driver holds, read into readAhead_ with the read
  // time-outs set to return at once; the count is readAhead_'s. Under rxMutex_.
  void ReadAhead();
  void MarkHungUp() {
    if (!hungUp_.exchange(true)) SetEvent(stateEvent_);
  }
  // Only reads, writes, the event wait and the queue status tell that the
  // device went away; a refused setting leaves the port as it was.
  bool IoFailed() {
    if (DeviceGone(GetLastError())) MarkHungUp();
    return false;
  }
  // A completion of the driver's event wait: several empty ones at once in a row
  // leave the port to the input count.
  void WaitCompleted(DWORD events, bool atOnce) {
    if (events != 0 || !atOnce) {
      emptyAtOnce_ = 0;
    } else if (++emptyAtOnce_ >= kEmptyInARow) {
      countsOnly_ = true;
    }
  }

  const CommDriver& driver_;
  HANDLE device_;
  HANDLE closeEvent_;  // set once by Close: every wait sees it
  HANDLE stateEvent_;  // the event waiter looks at its state again
  HANDLE txAbortEvent_;
  const uint32_t handle_;
  const std::string path_;

  mutable std::mutex useMutex_;
  std::condition_variable useDone_;
  int inUse_ = 0;
  bool closed_ = false;

  std::mutex mutex_;  // guards the fields below
  uint32_t eventMask_ = 0;
  uint64_t maskGeneration_ = 0;
  uint32_t errors_ = 0;  // taken from the driver, not yet by ClearError
  uint32_t writeTimeout_ = 0;

  // Bytes read plus bytes waiting is the number that ever arrived; reads and
  // input counts go together under this lock.
  std::mutex rxMutex_;
  uint64_t consumed_ = 0;
  uint64_t seen_ = 0;  // arrivals already announced
  bool rebase_ = false;
  uint32_t lastArrival_ = 0;
  std::string readAhead_;  // taken from the driver, not yet read (ReadAhead)

  std::atomic<uint64_t> txGeneration_{0};
  std::atomic<bool> hungUp_{false};
  std::atomic<bool> hangUpReported_{false};
  // The driver's event wait is no use (Wine): only the input count is watched.
  std::atomic<bool> countsOnly_{false};
  std::atomic<int> emptyAtOnce_{0};
};

std::shared_ptr<SerialPort> Win32SerialPort::Open(const std::string& path, const CommDriver& driver,
                                                  OpenFailure& failure) {
  const HANDLE device = driver.CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    failure = FailureOf(GetLastError());
    return nullptr;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!driver.GetCommState(device, &dcb)) {
    failure = FailureOf(ERROR_NOT_SUPPORTED);
    driver.CloseHandle(device);
    return nullptr;
  }
  auto port = std::make_shared<Win32SerialPort>(device, path, driver);
  if (port->closeEvent_ == nullptr || port->stateEvent_ == nullptr ||
      port->txAbortEvent_ == nullptr) {
    failure = FailureOf(GetLastError());
    return nullptr;
  }
  return port;
}

Win32SerialPort::Win32SerialPort(HANDLE device, std::string path, const CommDriver& driver)
    : driver_(driver),
      device_(device),
      closeEvent_(ManualResetEvent()),
      stateEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      txAbortEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      // Handles are 32-bit values on 64-bit Windows too.
      handle_(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(device))),
      path_(std::move(path)) {}

Win32SerialPort::~Win32SerialPort() {
  Close();
  for (HANDLE h : {closeEvent_, stateEvent_, txAbortEvent_}) {
    if (h != nullptr) CloseHandle(h);
  }
}

void Win32SerialPort::Close() {
  std::unique_lock lock(useMutex_);
  if (closed_) return;
  closed_ = true;
  if (closeEvent_ != nullptr) SetEvent(closeEvent_);
  // Every overlapped call of this process on the port ends now.
  driver_.CancelIoEx(device_, nullptr);
  useDone_.wait(lock, [&] { return inUse_ == 0; });
  driver_.CloseHandle(device_);
  device_ = INVALID_HANDLE_VALUE;
}

bool Win32SerialPort::IsOpen() const {
  std::lock_guard lock(useMutex_);
  return !closed_;
}

bool Win32SerialPort::SetupBuffers(uint32_t inSize, uint32_t outSize) {
  Use use(*this);
  if (!use) return false;
  // Only a request: a driver that refuses it sizes its own queues, and the port
  // works with those.
  driver_.SetupComm(device_, inSize, outSize);
  return true;
}

bool Win32SerialPort::Purge(uint32_t flags) {
  Use use(*this);
  if (!use) return false;
  if ((flags & kPurgeTxAbort) != 0) {
    ++txGeneration_;
    SetEvent(txAbortEvent_);
  }
  std::lock_guard lock(rxMutex_);
  // Whatever waits after the flush arrived after it.
  if ((flags & kPurgeRxClear) != 0) {
    rebase_ = true;
    readAhead_.clear();
  }
  return driver_.PurgeComm(device_, flags) != 0;
}

bool Win32SerialPort::GetState(LineSettings& settings) {
  Use use(*this);
  if (!use) return false;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!driver_.GetCommState(device_, &dcb)) return false;
  FromDcb(dcb, settings);
  return true;
}

// Windows does all the record can say: 1.5 stop bits, DSR flow, the XON/XOFF
// limits. What the driver refuses, SetCommState refuses.
bool Win32SerialPort::SetState(const LineSettings& settings) {
  Use use(*this);
  if (!use) return false;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!driver_.GetCommState(device_, &dcb)) return false;
  ToDcb(settings, dcb);
  return driver_.SetCommState(device_, &dcb) != 0;
}

bool Win32SerialPort::GetTimeouts(Timeouts& timeouts) {
  Use use(*this);
  if (!use) return false;
  COMMTIMEOUTS t{};
  if (!driver_.GetCommTimeouts(device_, &t)) return false;
  timeouts = {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
              t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
  return true;
}

bool Win32SerialPort::SetTimeouts(const Timeouts& timeouts) {
  Use use(*this);
  if (!use) return false;
  COMMTIMEOUTS t{timeouts.ReadInterval, timeouts.ReadTotalMultiplier, timeouts.ReadTotalConstant,
                 timeouts.WriteTotalMultiplier, timeouts.WriteTotalConstant};
  {
    // ReadAhead puts back the time-outs it found.
    std::lock_guard rxLock(rxMutex_);
    if (!driver_.SetCommTimeouts(device_, &t)) return false;
  }
  std::lock_guard lock(mutex_);
  writeTimeout_ = timeouts.WriteTotalConstant;
  return true;
}

bool Win32SerialPort::SetMask(uint32_t mask) {
  Use use(*this);
  if (!use) return false;
  // Only the driver's own events: the rest is this layer's.
  const DWORD driverMask = mask & (kEventRxChar | kEventBreak | kEventError);
  bool counts = false;
  if (!driver_.SetCommMask(device_, driverMask)) {
    if (driverMask == 0) return false;
    // Some drivers refuse EV_ERR or EV_BREAK. Line errors and breaks are read
    // from ClearCommError's bits at every wake-up anyway, so EV_RXCHAR is enough;
    // a driver that takes no mask at all is watched by its input count.
    const DWORD fallback = driverMask & kEventRxChar;
    counts = fallback == 0 || fallback == driverMask || !driver_.SetCommMask(device_, fallback);
  }
  if (counts) countsOnly_ = true;
  {
    std::lock_guard lock(mutex_);
    eventMask_ = mask;
    ++maskGeneration_;
  }
  SetEvent(stateEvent_);
  return true;
}

bool Win32SerialPort::Status(uint32_t& inQueue, uint32_t& outQueue) {
  DWORD errors = 0;
  COMSTAT stat{};
  if (!driver_.ClearCommError(device_, &errors, &stat)) return IoFailed();
  inQueue = stat.cbInQue;
  outQueue = stat.cbOutQue;
  std::lock_guard lock(mutex_);
  errors_ |= errors & (kErrorRxOver | kErrorOverrun | kErrorParity | kErrorFrame | kErrorBreak);
  return true;
}

bool Win32SerialPort::WaitEvent(uint32_t& mask, Event& wake) {
  mask = 0;
  Use use(*this);
  if (!use) return false;
  uint64_t maskGeneration = 0;
  {
    std::lock_guard lock(mutex_);
    maskGeneration = maskGeneration_;
  }
  uint32_t seenErrors = 0;
  Overlapped armed;
  armed.driver = &driver_;
  armed.device = device_;
  armed.commWait = true;
  bool rest = false;
  uint32_t armedAt = 0;
  bool driverRx = false;  // the driver's wait ended with EV_RXCHAR
  // Close first, so that a wake-up that comes with it stays set.
  HANDLE waits[4] = {closeEvent_, EventHandle(wake), stateEvent_, armed.ov.hEvent};
  for (;;) {
    ++waitRounds_;
    uint32_t wanted = 0;
    uint32_t events = 0;
    {
      std::lock_guard lock(mutex_);
      wanted = eventMask_;
    }
    if (!hungUp_) {
      // New bytes are told from the counts, not from the driver's event, which
      // Wine also reports for bytes that were announced already.
      std::lock_guard lock(rxMutex_);
      uint32_t inQueue = 0;
      uint32_t outQueue = 0;
      if (Status(inQueue, outQueue)) {
        if (rebase_) {
          seen_ = consumed_;
          rebase_ = false;
        }
        const uint64_t arrived = consumed_ + inQueue + readAhead_.size();
        if (arrived > seen_) {
          events |= kEventRxChar;
          lastArrival_ = driver_.TickCount();
        }
        seen_ = arrived;
      } else if (driverRx && !hungUp_) {
        // No counts from this driver: its own event says that bytes came.
        events |= kEventRxChar;
      }
      driverRx = false;
      std::lock_guard errorLock(mutex_);
      const uint32_t fresh = errors_ & ~seenErrors;
      seenErrors = errors_;
      if ((fresh & kErrorBreak) != 0) events |= kEventBreak;
      if ((fresh & ~kErrorBreak) != 0) events |= kEventError;
    }
    events &= wanted;
    if (hungUp_ && !hangUpReported_.exchange(true)) events |= kEventHangUp;
    if (events != 0) {
      armed.Cancel();
      mask = events;
      return true;
    }

    // A device that went away, or an empty mask, is not watched: only a wake-up,
    // a mask change or Close ends the wait.
    const bool watch = !hungUp_ && wanted != 0;
    if (watch && !rest && !armed.pending && !countsOnly_) {
      armed.eventMask = 0;
      ResetEvent(armed.ov.hEvent);
      armedAt = driver_.TickCount();
      if (driver_.WaitCommEvent(device_, &armed.eventMask, &armed.ov)) {
        WaitCompleted(armed.eventMask, true);
        driverRx = (armed.eventMask & EV_RXCHAR) != 0;
        rest = true;  // at once: look at the counts, then rest if nothing came
        continue;
      }
      const DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) {
        armed.pending = true;
      } else {
        if (DeviceGone(error)) MarkHungUp();
        rest = true;
        continue;
      }
    }
    if (countsOnly_) rest = true;
    DWORD timeout = INFINITE;
    if (rest && watch) {
      timeout = driver_.TickCount() - lastArrival_ < kActiveForMs ? kRestActiveMs : kRestIdleMs;
    }
    const DWORD count = armed.pending ? 4 : 3;
    const DWORD ready = WaitForMultipleObjects(count, waits, FALSE, timeout);
    if (ready == WAIT_OBJECT_0) {
      armed.Cancel();
      return false;
    }
    if (ready == WAIT_OBJECT_0 + 1) {
      armed.Cancel();
      return true;
    }
    if (ready == WAIT_OBJECT_0 + 2) {
      std::lock_guard lock(mutex_);
      if (maskGeneration_ != maskGeneration) {
        armed.Cancel();
        return true;
      }
      continue;
    }
    if (ready == WAIT_OBJECT_0 + 3) {
      DWORD n = 0;
      const bool ok = armed.Result(n, false);
      if (!ok && DeviceGone(GetLastError())) MarkHungUp();
      driverRx = ok && (armed.eventMask & EV_RXCHAR) != 0;
      // An empty completion (Wine, or a mask change) rests before the next round.
      WaitCompleted(ok ? armed.eventMask : 0, driver_.TickCount() - armedAt <= kAtOnceMs);
      rest = true;
      continue;
    }
    rest = false;
  }
}

bool Win32SerialPort::ClearError(uint32_t& errors, uint32_t& inQueue) {
  errors = 0;
  inQueue = 0;
  Use use(*this);
  if (!use) return false;
  uint32_t outQueue = 0;
  {
    std::lock_guard lock(rxMutex_);
    if (Status(inQueue, outQueue)) {
      inQueue += static_cast<uint32_t>(readAhead_.size());
    } else {
      if (hungUp_) return false;
      ReadAhead();
      inQueue = static_cast<uint32_t>(readAhead_.size());
    }
  }
  std::lock_guard lock(mutex_);
  errors = errors_;
  errors_ = 0;
  return true;
}

bool Win32SerialPort::TakeErrors(uint32_t& errors) {
  errors = 0;
  Use use(*this);
  if (!use) return false;
  uint32_t inQueue = 0;
  uint32_t outQueue = 0;
  {
    std::lock_guard lock(rxMutex_);
    if (!Status(inQueue, outQueue) && hungUp_) return false;
  }
  std::lock_guard lock(mutex_);
  errors = errors_;
  errors_ = 0;
  return true;
}

void Win32SerialPort::ReadAhead() {
  COMMTIMEOUTS saved{};
  if (!driver_.GetCommTimeouts(device_, &saved)) return;
  COMMTIMEOUTS atOnce{MAXDWORD, 0, 0, saved.WriteTotalTimeoutMultiplier,
                      saved.WriteTotalTimeoutConstant};
  if (!driver_.SetCommTimeouts(device_, &atOnce)) return;
  char buffer[4096];
  Overlapped read;
  read.driver = &driver_;
  read.device = device_;
  DWORD n = 0;
  if (driver_.ReadFile(device_, buffer, sizeof buffer, nullptr, &read.ov)) {
    read.Result(n, true);
  } else if (GetLastError() == ERROR_IO_PENDING) {
    read.pending = true;
    // Returns at once on Windows; another read of the caller's may be ahead of it.
    HANDLE waits[2] = {read.ov.hEvent, closeEvent_};
    if (WaitForMultipleObjects(2, waits, FALSE, kHandOverMs) != WAIT_OBJECT_0) read.Abort();
    read.Result(n, true);  // an aborted read keeps what it took
  } else {
    IoFailed();
  }
  readAhead_.append(buffer, n);
  driver_.SetCommTimeouts(device_, &saved);
}

bool Win32SerialPort::OutputCount(uint32_t& outQueue) {
  outQueue = 0;
  Use use(*this);
  if (!use) return false;
  uint32_t inQueue = 0;
  std::lock_guard lock(rxMutex_);
  return Status(inQueue, outQueue);
}

bool Win32SerialPort::EscapeFunction(uint32_t function) {
  static_assert(kSetRts == SETRTS && kClearRts == CLRRTS && kSetDtr == SETDTR &&
                kClearDtr == CLRDTR && kSetBreak == SETBREAK && kClearBreak == CLRBREAK);
  Use use(*this);
  if (!use) return false;
  const bool line = function >= kSetRts && function <= kClearDtr;
  if (!line && function != kSetBreak && function != kClearBreak) return false;
  // Under Wine a pseudo-terminal has no modem lines and this fails; like a
  // device without them, the line simply has none to set.
  if (!driver_.EscapeCommFunction(device_, function)) return !DeviceGone(GetLastError());
  return true;
}

bool Win32SerialPort::ModemStatus(uint32_t& lines) {
  lines = 0;
  Use use(*this);
  if (!use) return false;
  DWORD status = 0;
  // A query, not I/O: a refusal says nothing of whether the device is still there.
  if (!driver_.GetCommModemStatus(device_, &status)) return false;
  static_assert(kModemCts == MS_CTS_ON && kModemDsr == MS_DSR_ON && kModemDcd == MS_RLSD_ON &&
                kModemRi == MS_RING_ON);
  lines = static_cast<uint32_t>(status) & (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON | MS_RING_ON);
  return true;
}

IoStatus Win32SerialPort::WriteStart(const void* data, uint32_t size, WriteRequest& request,
                                     uint32_t& written) {
  written = 0;
  Use use(*this);
  if (!use) return IoStatus::Failed;
  auto owned = std::make_unique<Overlapped>();
  Overlapped& write = *owned;
  request.record = std::move(owned);
  write.driver = &driver_;
  write.device = device_;
  write.size = size;
  if (driver_.WriteFile(device_, data, size, nullptr, &write.ov)) {
    DWORD n = 0;
    write.Result(n, true);
    written = n;
    if (n == size) return IoStatus::Done;
    // Cut short by the write time-out at once: WriteWait reports it as a write
    // that ended early, and the caller sends the rest.
    return n > 0 ? IoStatus::Pending : IoStatus::Failed;
  }
  if (GetLastError() == ERROR_IO_PENDING) {
    write.pending = true;
    return IoStatus::Pending;
  }
  IoFailed();
  return IoStatus::Failed;
}

bool Win32SerialPort::WriteWait(WriteRequest& request, uint32_t& written) {
  written = 0;
  auto* write = dynamic_cast<Overlapped*>(request.record.get());
  if (write == nullptr) return false;
  Use use(*this);
  if (!use) {
    write->Cancel();
    return false;
  }
  // The driver's write time-out, a transmit purge (which aborts the write) and
  // Close (which cancels it) all end it.
  HANDLE waits[2] = {write->ov.hEvent, closeEvent_};
  if (write->pending && WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
    write->Cancel();
  }
  DWORD n = 0;
  const bool ok = write->Result(n, true);
  written = n;
  if (!ok) IoFailed();
  return ok && n == write->size;
}

bool Win32SerialPort::DrainOutput() {
  Use use(*this);
  if (!use) return false;
  const uint64_t generation = txGeneration_.load();
  const uint32_t start = driver_.TickCount();
  uint32_t timeout = 0;
  {
    std::lock_guard lock(mutex_);
    timeout = writeTimeout_;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  const uint32_t rate =
      driver_.GetCommState(device_, &dcb) && dcb.BaudRate > 0 ? dcb.BaudRate : 9600;
  // Waits about as long as what is queued needs to leave, so that a purge or
  // Close still ends the wait; FlushFileBuffers could not be interrupted.
  HANDLE waits[2] = {closeEvent_, txAbortEvent_};
  for (;;) {
    if (hungUp_ || txGeneration_.load() != generation) return false;
    uint32_t inQueue = 0;
    uint32_t queued = 0;
    {
      std::lock_guard lock(rxMutex_);
      if (!Status(inQueue, queued)) return false;
    }
    if (queued == 0) return true;
    DWORD ms = static_cast<DWORD>(std::min<uint64_t>(uint64_t{queued} * 10000 / rate + 1, 50));
    if (timeout != 0) {
      const uint32_t elapsed = driver_.TickCount() - start;
      if (elapsed >= timeout) return false;
      ms = std::min<DWORD>(ms, timeout - elapsed);
    }
    if (WaitForMultipleObjects(2, waits, FALSE, ms) == WAIT_OBJECT_0) return false;
  }
}

IoStatus Win32SerialPort::ReadStart(void* data, uint32_t size, ReadRequest& request,
                                    uint32_t& got) {
  got = 0;
  Use use(*this);
  if (!use) return IoStatus::Failed;
  auto owned = std::make_unique<Overlapped>();
  Overlapped& read = *owned;
  request.record = std::move(owned);
  read.driver = &driver_;
  read.device = device_;
  read.size = size;
  if (size == 0) return IoStatus::Done;
  std::lock_guard lock(rxMutex_);
  if (!readAhead_.empty()) {
    got = std::min(size, static_cast<uint32_t>(readAhead_.size()));
    std::copy_n(readAhead_.data(), got, static_cast<char*>(data));
    readAhead_.erase(0, got);
    consumed_ += got;
    return IoStatus::Done;
  }
  if (driver_.ReadFile(device_, data, size, nullptr, &read.ov)) {
    DWORD n = 0;
    read.Result(n, true);
    got = n;
    consumed_ += n;
    return IoStatus::Done;
  }
  if (GetLastError() != ERROR_IO_PENDING) {
    IoFailed();
    return IoStatus::Failed;
  }
  read.pending = true;
  // Windows completes a read of bytes already in the driver at once; Wine does
  // not. Wait for them then, but only when they are there: a read that waits for
  // the line stays the caller's to poll. The count may be down already because
  // the read took them meanwhile: the event is looked at in any case.
  uint32_t inQueue = 0;
  uint32_t outQueue = 0;
  const bool there = Status(inQueue, outQueue) && inQueue >= size;
  HANDLE waits[2] = {read.ov.hEvent, closeEvent_};
  if (WaitForMultipleObjects(2, waits, FALSE, there ? kHandOverMs : 0) != WAIT_OBJECT_0) {
    return IoStatus::Pending;
  }
  DWORD n = 0;
  if (read.Result(n, false)) {
    got = n;
    consumed_ += n;
    return IoStatus::Done;
  }
  if (GetLastError() == ERROR_IO_INCOMPLETE) return IoStatus::Pending;
  IoFailed();
  return IoStatus::Failed;
}

IoStatus Win32SerialPort::ReadPoll(ReadRequest& request, uint32_t& got) {
  got = 0;
  auto* read = dynamic_cast<Overlapped*>(request.record.get());
  if (read == nullptr) return IoStatus::Failed;
  Use use(*this);
  if (!use) {
    read->Cancel();
    return IoStatus::Failed;
  }
  std::lock_guard lock(rxMutex_);
  DWORD n = 0;
  if (read->Result(n, false)) {
    got = n;
    consumed_ += n;
    return IoStatus::Done;
  }
  if (GetLastError() == ERROR_IO_INCOMPLETE) return IoStatus::Pending;
  IoFailed();
  return IoStatus::Failed;
}

}  // namespace

void ToDcb(const LineSettings& s, DCB& dcb) {
  const uint32_t f = s.Flags;
  dcb.BaudRate = s.BaudRate;
  dcb.fBinary = (f & kLineBinary) != 0;
  dcb.fParity = (f & kLineParityCheck) != 0;
  dcb.fOutxCtsFlow = (f & kLineOutxCtsFlow) != 0;
  dcb.fOutxDsrFlow = (f & kLineOutxDsrFlow) != 0;
  dcb.fDtrControl = (f & kLineDtrControlMask) >> 4;
  dcb.fDsrSensitivity = (f & kLineDsrSensitivity) != 0;
  dcb.fTXContinueOnXoff = (f & kLineTxContinueOnXoff) != 0;
  dcb.fOutX = (f & kLineOutX) != 0;
  dcb.fInX = (f & kLineInX) != 0;
  dcb.fErrorChar = (f & kLineErrorChar) != 0;
  dcb.fNull = (f & kLineNull) != 0;
  dcb.fRtsControl = (f & kLineRtsControlMask) >> 12;
  dcb.fAbortOnError = (f & kLineAbortOnError) != 0;
  dcb.XonLim = s.XonLim;
  dcb.XoffLim = s.XoffLim;
  dcb.ByteSize = s.ByteSize;
  dcb.Parity = s.Parity;
  dcb.StopBits = s.StopBits;
  dcb.XonChar = s.XonChar;
  dcb.XoffChar = s.XoffChar;
}

void FromDcb(const DCB& dcb, LineSettings& s) {
  uint32_t f = 0;
  if (dcb.fBinary) f |= kLineBinary;
  if (dcb.fParity) f |= kLineParityCheck;
  if (dcb.fOutxCtsFlow) f |= kLineOutxCtsFlow;
  if (dcb.fOutxDsrFlow) f |= kLineOutxDsrFlow;
  f |= (static_cast<uint32_t>(dcb.fDtrControl) << 4) & kLineDtrControlMask;
  if (dcb.fDsrSensitivity) f |= kLineDsrSensitivity;
  if (dcb.fTXContinueOnXoff) f |= kLineTxContinueOnXoff;
  if (dcb.fOutX) f |= kLineOutX;
  if (dcb.fInX) f |= kLineInX;
  if (dcb.fErrorChar) f |= kLineErrorChar;
  if (dcb.fNull) f |= kLineNull;
  f |= (static_cast<uint32_t>(dcb.fRtsControl) << 12) & kLineRtsControlMask;
  if (dcb.fAbortOnError) f |= kLineAbortOnError;
  s.BaudRate = dcb.BaudRate;
  s.Flags = f;
  s.XonLim = dcb.XonLim;
  s.XoffLim = dcb.XoffLim;
  s.ByteSize = dcb.ByteSize;
  s.Parity = dcb.Parity;
  s.StopBits = dcb.StopBits;
  s.XonChar = dcb.XonChar;
  s.XoffChar = dcb.XoffChar;
}

OpenError OpenErrorOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
      return OpenError::NoSuchDevice;
    // A COM port that another program holds refuses access.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return OpenError::Busy;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return OpenError::NotSerial;
    default:
      return OpenError::Other;
  }
}

// ---- The driver calls of a port
const CommDriver& SystemCommDriver() {
  static const CommDriver driver{
      .CreateFileW = ::CreateFileW,
      .CloseHandle = ::CloseHandle,
      .GetCommState = ::GetCommState,
      .SetCommState = ::SetCommState,
      .GetCommTimeouts = ::GetCommTimeouts,
      .SetCommTimeouts = ::SetCommTimeouts,
      .SetupComm = ::SetupComm,
      .PurgeComm = ::PurgeComm,
      .GetCommMask = ::GetCommMask,
      .SetCommMask = ::SetCommMask,
      .WaitCommEvent = ::WaitCommEvent,
      .ClearCommError = ::ClearCommError,
      .EscapeCommFunction = ::EscapeCommFunction,
      .GetCommModemStatus = ::GetCommModemStatus,
      .ReadFile = ::ReadFile,
      .WriteFile = ::WriteFile,
      .GetOverlappedResult = ::GetOverlappedResult,
      .CancelIoEx = ::CancelIoEx,
      .TickCount = TickCount,
  };
  return driver;
}

std::shared_ptr<SerialPort> OpenCommDevice(const std::string& path, const CommDriver& driver,
                                           OpenFailure& failure) {
  return Win32SerialPort::Open(path, driver, failure);
}
// ---- end of the driver calls

std::shared_ptr<SerialPort> SerialPort::Open(const std::string& name, OpenFailure* failure) {
  OpenFailure why;
  std::shared_ptr<SerialPort> port;
  const std::string path = DevicePathForName(name);
  if (path.empty()) {
    why = FailureOf(ERROR_FILE_NOT_FOUND);
  } else {
    port = Win32SerialPort::Open(path, SystemCommDriver(), why);
  }
  if (failure != nullptr) *failure = why;
  return port;
}

OpenFailure SerialPort::Probe(const std::string& name) {
  const std::string path = DevicePathForName(name);
  if (path.empty()) return FailureOf(ERROR_FILE_NOT_FOUND);
  // A COM port opens for one program at a time: the only way to learn whether it
  // is free is to open it, which leaves its settings as they were.
  const HANDLE device = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) return FailureOf(GetLastError());
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  const bool serial = GetCommState(device, &dcb) != 0;
  CloseHandle(device);
  return serial ? OpenFailure{} : FailureOf(ERROR_NOT_SUPPORTED);
}

}  // namespace tolvane::platform
