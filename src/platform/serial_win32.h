#pragma once

// The pure parts of the Win32 serial port, for its own file and its tests: the
// line-settings record to and from the driver control block, what an open
// failure's system error means, and the table of the driver calls the port makes.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial.h"

namespace tolvane::platform {

// Writes every field the record has into `dcb`, leaving DCBlength and the rest
// as the driver gave them.
void ToDcb(const LineSettings& settings, DCB& dcb);
void FromDcb(const DCB& dcb, LineSettings& settings);

// The portable reason for a system error of CreateFile or GetCommState.
OpenError OpenErrorOf(DWORD error);

// ---- The driver calls of a port
// Every kernel32 call the port makes on its device, so that a test can play a
// driver as Windows documents it; a port uses the system's own unless opened
// with another table.
struct CommDriver {
  HANDLE(WINAPI* CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  BOOL(WINAPI* CloseHandle)(HANDLE);
  BOOL(WINAPI* GetCommState)(HANDLE, LPDCB);
  BOOL(WINAPI* SetCommState)(HANDLE, LPDCB);
  BOOL(WINAPI* GetCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
  BOOL(WINAPI* SetCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
  BOOL(WINAPI* SetupComm)(HANDLE, DWORD, DWORD);
  BOOL(WINAPI* PurgeComm)(HANDLE, DWORD);
  BOOL(WINAPI* GetCommMask)(HANDLE, LPDWORD);
  BOOL(WINAPI* SetCommMask)(HANDLE, DWORD);
  BOOL(WINAPI* WaitCommEvent)(HANDLE, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* ClearCommError)(HANDLE, LPDWORD, LPCOMSTAT);
  BOOL(WINAPI* EscapeCommFunction)(HANDLE, DWORD);
  BOOL(WINAPI* GetCommModemStatus)(HANDLE, LPDWORD);
  BOOL(WINAPI* ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* GetOverlappedResult)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
  BOOL(WINAPI* CancelIoEx)(HANDLE, LPOVERLAPPED);
  // Milliseconds, as TickCount: tells a completion that came at once.
  uint32_t (*TickCount)();
};

const CommDriver& SystemCommDriver();

// Opens the device `path` ("\\.\COMn") through `driver`, which must outlive
// the port. Null with the reason in `failure` when it does not open.
std::shared_ptr<SerialPort> OpenCommDevice(const std::string& path, const CommDriver& driver,
                                           OpenFailure& failure);
// ---- end of the driver calls

}  // namespace tolvane::platform
