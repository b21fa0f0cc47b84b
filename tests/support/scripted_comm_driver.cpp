/*
 * Stands in for the Windows serial driver: kCalls is a table of kernel32-shaped comm functions
 * that all act on one State behind its mutex, reached through the file-level `current` pointer
 * that the newest ScriptedDriver sets and its destructor clears. Reads, writes and event waits
 * that cannot finish at once are kept in lists with their OVERLAPPED marked kPending. Test-side
 * methods such as Arrive, CompleteWrites, TimeOutReads and Unplug later finish them by filling
 * Internal and InternalHigh and signalling hEvent. Each change bumps a generation counter and
 * notifies a condition variable, which Until waits on.
 */
#include "scripted_comm_driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tolvane::test {

namespace {

// The mark of a call still running, in OVERLAPPED::Internal; a finished one
// holds its error there (0 for success) and its byte count in InternalHigh.
constexpr ULONG_PTR kPending = ~ULONG_PTR{0};
// A fixed non-null handle handed out by CreateFileW; none of the table's calls looks at the handle
// it is given.
const HANDLE kDevice = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x4240));

}  // namespace

struct ScriptedDriver::State {
  std::mutex mutex;
  std::condition_variable changed;
  // Raised by Touch on each change a waiter may care about; Until compares it to see whether
  // anything moved.
  uint64_t generation = 0;

  // While true, a second CreateFileW fails with ERROR_ACCESS_DENIED; CloseHandle clears it.
  bool open = false;
  DCB dcb{};
  COMMTIMEOUTS timeouts{};
  DWORD mask = 0;
  DWORD history = 0;  // events that came while no wait was pending
  DWORD errors = 0;
  std::deque<uint8_t> input;
  std::string sent;
  bool holdWrites = false;
  bool emptyWaits = false;
  // Nonzero error that most calls fail with once Unplug sets it; zero means the port is plugged
  // in.
  DWORD unplugged = 0;
  DWORD refuseSettings = 0;
  // Zero means no limit; otherwise an immediate write completes with at most this many bytes, and
  // the rest are never sent.
  DWORD writeAtOnceLimit = 0;
  DWORD refusedEvents = 0;
  DWORD clearError = 0;
  DWORD setupError = 0;
  // Scripted milliseconds for TickCount, moved only by Advance and CompleteWaitEmpty, never by
  // real time.
  uint32_t now = 1000;
  int waitCalls = 0;
  int clearCalls = 0;
  std::vector<DWORD> escapes;  // EscapeCommFunction's functions, in order
  DWORD modemStatus = 0;

  // Each pending call keeps the caller's OVERLAPPED and output pointers, which have to stay valid
  // until the call is finished or aborted.
  struct Wait {
    OVERLAPPED* ov;
    DWORD* events;
  };
  struct Read {
    OVERLAPPED* ov;
    uint8_t* data;
    DWORD size;
  };
  struct Write {
    OVERLAPPED* ov;
    std::string bytes;
  };
  std::vector<Wait> waits;
  std::vector<Read> reads;
  std::vector<Write> writes;

  void Touch() {
    ++generation;
    changed.notify_all();
  }
  // Finishes a call as the kernel does: the byte count in InternalHigh, the error in Internal
  // (which replaces kPending), then the event is signalled so GetOverlappedResult wakes.
  static void Finish(OVERLAPPED* ov, DWORD error, DWORD bytes) {
    ov->InternalHigh = bytes;
    ov->Internal = error;
    if (ov->hEvent != nullptr) SetEvent(ov->hEvent);
  }
  void Event(DWORD event) {
    // Only the front wait is finished, and only with the masked bits. An event outside the mask,
    // or one with no wait pending, is ORed into history unmasked. For example, with mask EV_RXCHAR
    // and a wait pending, EV_ERR goes to history and the wait stays.
    if (!waits.empty() && (event & mask) != 0) {
      *waits.front().events = event & mask;
      Finish(waits.front().ov, 0, 0);
      waits.clear();
    } else {
      history |= event;
    }
  }
  DWORD Take(uint8_t* data, DWORD size) {
    // Copies min(size, buffered) bytes and removes them from input; asking for 10 with 4 buffered
    // copies and removes 4.
    const DWORD n = std::min<DWORD>(size, static_cast<DWORD>(input.size()));
    std::copy_n(input.begin(), n, data);
    input.erase(input.begin(), input.begin() + n);
    return n;
  }
  // What a read can have now: all it asked for, or what is there when the
  // time-outs say to return at once.
  bool ReadNow(DWORD size) const {
    const bool atOnce = timeouts.ReadIntervalTimeout == MAXDWORD &&
                        timeouts.ReadTotalTimeoutMultiplier == 0 &&
                        timeouts.ReadTotalTimeoutConstant == 0;
    return atOnce || input.size() >= size;
  }
  // A null `only` aborts every pending wait, read and write; otherwise only the calls using that
  // OVERLAPPED are finished with `error`.
  void AbortAll(DWORD error, OVERLAPPED* only) {
    auto abort = [&](auto& list) {
      std::erase_if(list, [&](auto& call) {
        if (only != nullptr && call.ov != only) return false;
        Finish(call.ov, error, 0);
        return true;
      });
    };
    abort(waits);
    abort(reads);
    abort(writes);
  }
};

namespace {

ScriptedDriver::State* current = nullptr;

// Fails the call with `error` as kernel32 does.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

// The table's entries: each takes the driver's lock and acts on its state.
struct DriverCalls {
  using State = ScriptedDriver::State;
  // Every entry locks through `current`, so the table acts on the state of the most recently
  // constructed driver.
  static std::unique_lock<std::mutex> Lock() { return std::unique_lock(current->mutex); }

  static HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                   HANDLE) {
    auto lock = Lock();
    // Only this one device name opens; any other name fails with ERROR_FILE_NOT_FOUND.
    if (std::wstring(path) != L"\\\\.\\COM42") {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    if (current->open) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    current->open = true;
    current->Touch();
    return kDevice;
  }
  static BOOL WINAPI CloseHandle(HANDLE) {
    auto lock = Lock();
    // Every pending call is finished with ERROR_OPERATION_ABORTED before the port is marked
    // closed, so threads blocked in GetOverlappedResult wake up.
    current->AbortAll(ERROR_OPERATION_ABORTED, nullptr);
    current->open = false;
    current->Touch();
    return TRUE;
  }
  static BOOL WINAPI GetCommState(HANDLE, LPDCB dcb) {
    auto lock = Lock();
    if (current->unplugged != 0) return Fail(current->unplugged);
    *dcb = current->dcb;
    return TRUE;
  }
  static BOOL WINAPI SetCommState(HANDLE, LPDCB dcb) {
    auto lock = Lock();
    if (current->unplugged != 0) return Fail(current->unplugged);
    if (current->refuseSettings != 0) return Fail(current->refuseSettings);
    current->dcb = *dcb;
    return TRUE;
  }
  static BOOL WINAPI GetCommTimeouts(HANDLE, LPCOMMTIMEOUTS timeouts) {
    auto lock = Lock();
    if (current->unplugged != 0) return Fail(current->unplugged);
    *timeouts = current->timeouts;
    return TRUE;
  }
  static BOOL WINAPI SetCommTimeouts(HANDLE, LPCOMMTIMEOUTS timeouts) {
    auto lock = Lock();
    if (current->unplugged != 0) return Fail(current->unplugged);
    current->timeouts = *timeouts;
    return TRUE;
  }
  static BOOL WINAPI SetupComm(HANDLE, DWORD, DWORD) {
    auto lock = Lock();
    if (current->unplugged != 0) return Fail(current->unplugged);
    return current->setupError != 0 ? Fail(current->setupError) : TRUE;
  }
  static BOOL WINAPI PurgeComm(HANDLE, DWORD flags) {
    auto lock = Lock();
    State& s = *current;
    if (s.unplugged != 0) return Fail(s.unplugged);
    // TXABORT and RXABORT finish the pending writes or reads as aborted, and RXCLEAR drops
    // buffered input; pending waits are left alone.
    if ((flags & PURGE_TXABORT) != 0) {
      for (auto& w : s.writes) State::Finish(w.ov, ERROR_OPERATION_ABORTED, 0);
      s.writes.clear();
    }
    if ((flags & PURGE_RXABORT) != 0) {
      for (auto& r : s.reads) State::Finish(r.ov, ERROR_OPERATION_ABORTED, 0);
      s.reads.clear();
    }
    if ((flags & PURGE_RXCLEAR) != 0) s.input.clear();
    s.Touch();
    return TRUE;
  }
  static BOOL WINAPI GetCommMask(HANDLE, LPDWORD mask) {
    auto lock = Lock();
    if (current->unplugged != 0) return Fail(current->unplugged);
    *mask = current->mask;
    return TRUE;
  }
  // A new mask ends a pending wait with an empty mask.
  static BOOL WINAPI SetCommMask(HANDLE, DWORD mask) {
    auto lock = Lock();
    State& s = *current;
    if (s.unplugged != 0) return Fail(s.unplugged);
    // A mask with any refused bit fails and leaves the old mask and history in place.
    if ((mask & s.refusedEvents) != 0) return Fail(ERROR_INVALID_PARAMETER);
    s.mask = mask;
    // History is cleared so that events seen under the old mask cannot finish the next wait.
    s.history = 0;
    for (auto& w : s.waits) {
      *w.events = 0;
      State::Finish(w.ov, 0, 0);
    }
    s.waits.clear();
    s.Touch();
    return TRUE;
  }
  static BOOL WINAPI WaitCommEvent(HANDLE, LPDWORD events, LPOVERLAPPED ov) {
    auto lock = Lock();
    State& s = *current;
    // Counted and touched before any failure, so tests see every attempt, even a refused one.
    ++s.waitCalls;
    s.Touch();
    if (s.unplugged != 0) return Fail(s.unplugged);
    // Only one wait may be pending; a second fails with ERROR_INVALID_PARAMETER.
    if (!s.waits.empty()) return Fail(ERROR_INVALID_PARAMETER);
    // With emptyWaits, every wait finishes at once with zero events. Otherwise, remembered events
    // that match the mask finish it at once; with history EV_RXCHAR|EV_ERR and mask EV_RXCHAR, the
    // result is EV_RXCHAR and all of history is cleared.
    if (s.emptyWaits || (s.history & s.mask) != 0) {
      *events = s.emptyWaits ? 0 : s.history & s.mask;
      s.history = 0;
      State::Finish(ov, 0, 0);
      return TRUE;
    }
    ov->Internal = kPending;
    s.waits.push_back({ov, events});
    return Fail(ERROR_IO_PENDING);
  }
  static BOOL WINAPI ClearCommError(HANDLE, LPDWORD errors, LPCOMSTAT stat) {
    auto lock = Lock();
    State& s = *current;
    ++s.clearCalls;
    if (s.unplugged != 0) return Fail(s.unplugged);
    if (s.clearError != 0) return Fail(s.clearError);
    // Line errors are handed over once and reset; the stat reports buffered input, plus the byte
    // total of writes still pending as the output queue.
    if (errors != nullptr) *errors = s.errors;
    s.errors = 0;
    if (stat != nullptr) {
      *stat = COMSTAT{};
      stat->cbInQue = static_cast<DWORD>(s.input.size());
      for (auto& w : s.writes) stat->cbOutQue += static_cast<DWORD>(w.bytes.size());
    }
    return TRUE;
  }
  static BOOL WINAPI EscapeCommFunction(HANDLE, DWORD function) {
    auto lock = Lock();
    if (current->unplugged != 0) return Fail(current->unplugged);
    current->escapes.push_back(function);
    return TRUE;
  }
  static BOOL WINAPI GetCommModemStatus(HANDLE, LPDWORD status) {
    auto lock = Lock();
    *status = current->modemStatus;
    // The status is written before the unplugged check, so it is filled in even when the call
    // fails.
    return current->unplugged != 0 ? Fail(current->unplugged) : TRUE;
  }
  static BOOL WINAPI ReadFile(HANDLE, LPVOID data, DWORD size, LPDWORD, LPOVERLAPPED ov) {
    auto lock = Lock();
    State& s = *current;
    if (s.unplugged != 0) return Fail(s.unplugged);
    // A read completes at once only when no earlier read is pending, which keeps reads in order;
    // otherwise it waits for Arrive, TimeOutReads, a purge or an abort.
    if (s.reads.empty() && s.ReadNow(size)) {
      State::Finish(ov, 0, s.Take(static_cast<uint8_t*>(data), size));
      s.Touch();
      return TRUE;
    }
    ov->Internal = kPending;
    s.reads.push_back({ov, static_cast<uint8_t*>(data), size});
    s.Touch();
    return Fail(ERROR_IO_PENDING);
  }
  static BOOL WINAPI WriteFile(HANDLE, LPCVOID data, DWORD size, LPDWORD, LPOVERLAPPED ov) {
    auto lock = Lock();
    State& s = *current;
    if (s.unplugged != 0) return Fail(s.unplugged);
    std::string bytes(static_cast<const char*>(data), size);
    s.Touch();
    // A write completes at once only when writes are not held and none is queued. With
    // writeAtOnceLimit 3, a 5-byte write sends 3 bytes and succeeds with 3.
    if (!s.holdWrites && s.writes.empty()) {
      const DWORD n = s.writeAtOnceLimit != 0 ? std::min(size, s.writeAtOnceLimit) : size;
      s.sent += bytes.substr(0, n);
      State::Finish(ov, 0, n);
      return TRUE;
    }
    ov->Internal = kPending;
    s.writes.push_back({ov, std::move(bytes)});
    return Fail(ERROR_IO_PENDING);
  }
  static BOOL WINAPI GetOverlappedResult(HANDLE, LPOVERLAPPED ov, LPDWORD n, BOOL wait) {
    auto lock = Lock();
    // Without `wait`, a pending call reports ERROR_IO_INCOMPLETE. With `wait`, the lock is
    // released while blocking on hEvent, so a test thread can take it to finish the call.
    if (ov->Internal == kPending) {
      if (!wait) return Fail(ERROR_IO_INCOMPLETE);
      lock.unlock();
      WaitForSingleObject(ov->hEvent, INFINITE);
      lock.lock();
    }
    *n = static_cast<DWORD>(ov->InternalHigh);
    // The byte count is reported even on failure; a nonzero Internal becomes the last error.
    return ov->Internal == 0 ? TRUE : Fail(static_cast<DWORD>(ov->Internal));
  }
  static BOOL WINAPI CancelIoEx(HANDLE, LPOVERLAPPED ov) {
    auto lock = Lock();
    // Aborts only the calls using `ov`; a null `ov` aborts every pending call, as AbortAll does.
    current->AbortAll(ERROR_OPERATION_ABORTED, ov);
    current->Touch();
    return TRUE;
  }
  static uint32_t TickCount() {
    auto lock = Lock();
    return current->now;
  }
};

namespace {

// One table is shared by every driver; its entries find their state through `current`.
const platform::CommDriver kCalls{
    .CreateFileW = DriverCalls::CreateFileW,
    .CloseHandle = DriverCalls::CloseHandle,
    .GetCommState = DriverCalls::GetCommState,
    .SetCommState = DriverCalls::SetCommState,
    .GetCommTimeouts = DriverCalls::GetCommTimeouts,
    .SetCommTimeouts = DriverCalls::SetCommTimeouts,
    .SetupComm = DriverCalls::SetupComm,
    .PurgeComm = DriverCalls::PurgeComm,
    .GetCommMask = DriverCalls::GetCommMask,
    .SetCommMask = DriverCalls::SetCommMask,
    .WaitCommEvent = DriverCalls::WaitCommEvent,
    .ClearCommError = DriverCalls::ClearCommError,
    .EscapeCommFunction = DriverCalls::EscapeCommFunction,
    .GetCommModemStatus = DriverCalls::GetCommModemStatus,
    .ReadFile = DriverCalls::ReadFile,
    .WriteFile = DriverCalls::WriteFile,
    .GetOverlappedResult = DriverCalls::GetOverlappedResult,
    .CancelIoEx = DriverCalls::CancelIoEx,
    .TickCount = DriverCalls::TickCount,
};

}  // namespace

ScriptedDriver::ScriptedDriver() : state_(std::make_unique<State>()) {
  // The port starts at 9600 baud, 8 data bits, binary mode; every other DCB field is zero.
  state_->dcb.DCBlength = sizeof(DCB);
  state_->dcb.BaudRate = 9600;
  state_->dcb.fBinary = TRUE;
  state_->dcb.ByteSize = 8;
  current = state_.get();
}

ScriptedDriver::~ScriptedDriver() {
  current = nullptr;
}

const platform::CommDriver& ScriptedDriver::Calls() const {
  return kCalls;
}

std::shared_ptr<platform::SerialPort> ScriptedDriver::Open() {
  platform::OpenFailure failure;
  // The failure details are discarded; the caller sees only a null or a live port.
  return platform::OpenCommDevice(kPath, kCalls, failure);
}

void ScriptedDriver::Arrive(const std::string& bytes) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  s.input.insert(s.input.end(), bytes.begin(), bytes.end());
  // Only the front read is tried, and only once enough bytes are buffered: with a read for 8
  // pending, 5 arriving leave it waiting, and 3 more complete it with 8.
  if (!s.reads.empty() && s.input.size() >= s.reads.front().size) {
    State::Read read = s.reads.front();
    s.reads.erase(s.reads.begin());
    State::Finish(read.ov, 0, s.Take(read.data, read.size));
  }
  // EV_RXCHAR is raised whether or not a read took the bytes.
  s.Event(EV_RXCHAR);
  s.Touch();
}

void ScriptedDriver::LineError(DWORD errors) {
  std::lock_guard lock(state_->mutex);
  // Errors accumulate until ClearCommError hands them over.
  state_->errors |= errors;
  state_->Event(EV_ERR);
  state_->Touch();
}

void ScriptedDriver::HoldWrites(bool hold) {
  std::lock_guard lock(state_->mutex);
  state_->holdWrites = hold;
}

void ScriptedDriver::CompleteWrites() {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  // Every held write is sent in full, in queue order, then EV_TXEMPTY is raised.
  for (auto& w : s.writes) {
    s.sent += w.bytes;
    State::Finish(w.ov, 0, static_cast<DWORD>(w.bytes.size()));
  }
  s.writes.clear();
  s.Event(EV_TXEMPTY);
  s.Touch();
}

void ScriptedDriver::Unplug(DWORD error, DWORD pendingError) {
  std::lock_guard lock(state_->mutex);
  state_->unplugged = error;
  // A zero `pendingError` means pending calls are aborted with the same error that later calls
  // fail with.
  state_->AbortAll(pendingError != 0 ? pendingError : error, nullptr);
  state_->Touch();
}

void ScriptedDriver::WritesAtOnceUpTo(DWORD n) {
  std::lock_guard lock(state_->mutex);
  state_->writeAtOnceLimit = n;
}

// A time-out ends the call successfully, with fewer bytes than asked for.
void ScriptedDriver::TimeOutWrite(DWORD n) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  if (s.writes.empty()) return;
  State::Write write = s.writes.front();
  s.writes.erase(s.writes.begin());
  // The count is capped at the write's length. For a 10-byte write with n 4, 4 bytes are sent and
  // the call succeeds with 4; the other 6 are dropped.
  n = std::min(n, static_cast<DWORD>(write.bytes.size()));
  s.sent += write.bytes.substr(0, n);
  State::Finish(write.ov, 0, n);
  s.Touch();
}

void ScriptedDriver::TimeOutReads() {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  // Each pending read takes what is buffered, possibly nothing, front read first, and succeeds
  // with that count.
  for (auto& r : s.reads) State::Finish(r.ov, 0, s.Take(r.data, r.size));
  s.reads.clear();
  s.Touch();
}

void ScriptedDriver::RefuseEvents(DWORD events) {
  std::lock_guard lock(state_->mutex);
  state_->refusedEvents = events;
}

void ScriptedDriver::FailClearCommError(DWORD error) {
  std::lock_guard lock(state_->mutex);
  state_->clearError = error;
}

void ScriptedDriver::FailSetupComm(DWORD error) {
  std::lock_guard lock(state_->mutex);
  state_->setupError = error;
}

void ScriptedDriver::RefuseSettings(DWORD error) {
  std::lock_guard lock(state_->mutex);
  state_->refuseSettings = error;
}

void ScriptedDriver::EmptyWaitsAtOnce(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->emptyWaits = on;
}

void ScriptedDriver::CompleteWaitEmpty(uint32_t ms) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  // The clock moves first, so a caller woken by the empty wait already sees the later TickCount.
  s.now += ms;
  for (auto& w : s.waits) {
    *w.events = 0;
    State::Finish(w.ov, 0, 0);
  }
  s.waits.clear();
  s.Touch();
}

void ScriptedDriver::Advance(uint32_t ms) {
  std::lock_guard lock(state_->mutex);
  // No Touch here, so Until notices a clock move only on its next 5 ms look.
  state_->now += ms;
}

std::string ScriptedDriver::Sent() {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

bool ScriptedDriver::WaitPending() {
  std::lock_guard lock(state_->mutex);
  return !state_->waits.empty();
}

bool ScriptedDriver::WritePending() {
  std::lock_guard lock(state_->mutex);
  return !state_->writes.empty();
}

bool ScriptedDriver::ReadPending() {
  std::lock_guard lock(state_->mutex);
  return !state_->reads.empty();
}

DWORD ScriptedDriver::Mask() {
  std::lock_guard lock(state_->mutex);
  return state_->mask;
}

int ScriptedDriver::WaitCalls() {
  std::lock_guard lock(state_->mutex);
  return state_->waitCalls;
}

std::vector<DWORD> ScriptedDriver::Escapes() {
  std::lock_guard lock(state_->mutex);
  return state_->escapes;
}

void ScriptedDriver::SetModemStatus(DWORD status) {
  std::lock_guard lock(state_->mutex);
  state_->modemStatus = status;
}

int ScriptedDriver::ClearCalls() {
  std::lock_guard lock(state_->mutex);
  return state_->clearCalls;
}

bool ScriptedDriver::Until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // The generation is read before done() runs, so a change that lands between the check and the
    // wait still ends the wait at once.
    uint64_t seen = 0;
    {
      std::lock_guard lock(state_->mutex);
      seen = state_->generation;
    }
    if (done()) return true;
    std::unique_lock lock(state_->mutex);
    // The port also moves on by its own waits: look again now and then.
    state_->changed.wait_for(lock, std::chrono::milliseconds(5),
                             [&] { return state_->generation != seen; });
    // Gives up after 10 s of real time; done() has been checked at least once by then.
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
}

}  // namespace tolvane::test
