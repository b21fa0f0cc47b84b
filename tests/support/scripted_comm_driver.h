#pragma once

// A serial driver as Microsoft documents one for overlapped I/O, played by the
// test through the Win32 port's table of driver calls: WaitCommEvent pends until
// an event of the mask comes, ReadFile completes at once with bytes that are
// there, writes may complete later, a transmit purge aborts them, ClearCommError
// hands over the line errors once, and an unplugged USB adapter fails every call.
// Drivers that stray from the documentation are played too: one that refuses some
// events of the mask, one whose ClearCommError fails, one that refuses SetupComm.
// One at a time in a process.

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/serial_win32.h"

namespace tolvane::test {

class ScriptedDriver {
 public:
  static constexpr const char* kPath = "\\\\.\\COM42";

  ScriptedDriver();
  ~ScriptedDriver();
  ScriptedDriver(const ScriptedDriver&) = delete;
  ScriptedDriver& operator=(const ScriptedDriver&) = delete;

  const platform::CommDriver& Calls() const;
  // The port on this driver, as SerialPort::Open gives one.
  std::shared_ptr<platform::SerialPort> Open();

  // ---- what the test makes the driver do
  // Bytes come off the line: EV_RXCHAR, and a read waiting for them completes.
  void Arrive(const std::string& bytes);
  // CE_* bits for ClearCommError, announced with EV_ERR.
  void LineError(DWORD errors);
  // Writes pend until CompleteWrites instead of completing at once.
  void HoldWrites(bool hold);
  void CompleteWrites();
  // From now on every call fails with `error`; what pends completes with
  // `pendingError`, or with `error` when that is 0.
  void Unplug(DWORD error, DWORD pendingError = 0);
  // A write completes at once with at most `n` of its bytes sent, as at a write
  // time-out (0: all of them).
  void WritesAtOnceUpTo(DWORD n);
  // The write time-out passes: the pending write completes with `n` bytes sent.
  void TimeOutWrite(DWORD n);
  // The read time-out passes: pending reads complete with what is there, if anything.
  void TimeOutReads();
  // SetCommMask fails with ERROR_INVALID_PARAMETER for a mask with any of `events`.
  void RefuseEvents(DWORD events);
  // ClearCommError fails with `error` (0: works again).
  void FailClearCommError(DWORD error);
  // SetupComm fails with `error` (0: accepted again).
  void FailSetupComm(DWORD error);
  // SetCommState fails with `error` (0: accepted again).
  void RefuseSettings(DWORD error);
  // As Wine on a pseudo-terminal: WaitCommEvent completes at once, empty.
  void EmptyWaitsAtOnce(bool on);
  // A pending WaitCommEvent completes empty, after `ms` on the driver's clock.
  void CompleteWaitEmpty(uint32_t ms);
  void Advance(uint32_t ms);
  // The modem-status inputs GetCommModemStatus reports (MS_* bits); none at first.
  void SetModemStatus(DWORD status);

  // ---- what the port did
  std::string Sent();
  bool WaitPending();
  bool WritePending();
  bool ReadPending();
  // The mask the driver holds.
  DWORD Mask();
  int WaitCalls();
  int ClearCalls();
  // The functions given to EscapeCommFunction so far.
  std::vector<DWORD> Escapes();
  // Waits (at most 10 s, a failure) until `done` holds for the driver's state.
  bool Until(const std::function<bool()>& done);

  struct State;  // the driver's own, behind its calls

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tolvane::test
