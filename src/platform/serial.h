#pragma once

// A serial device as the port component needs it: exclusive open, the
// line-settings record, buffers, purges, time-outs, the event mask with an
// event wait that a wake-up ends, clear-error with the input count, modem
// lines, and reads and writes that a purge or a close can cut short.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/event.h"

namespace tolvane::platform {

// Bits of LineSettings::Flags.
inline constexpr uint32_t kLineBinary = 0x0001;
inline constexpr uint32_t kLineParityCheck = 0x0002;
inline constexpr uint32_t kLineOutxCtsFlow = 0x0004;
inline constexpr uint32_t kLineOutxDsrFlow = 0x0008;
inline constexpr uint32_t kLineDtrControlMask = 0x0030;
inline constexpr uint32_t kLineDtrEnable = 0x0010;
inline constexpr uint32_t kLineDtrHandshake = 0x0020;
inline constexpr uint32_t kLineDsrSensitivity = 0x0040;
inline constexpr uint32_t kLineTxContinueOnXoff = 0x0080;
inline constexpr uint32_t kLineOutX = 0x0100;
inline constexpr uint32_t kLineInX = 0x0200;
inline constexpr uint32_t kLineErrorChar = 0x0400;
inline constexpr uint32_t kLineNull = 0x0800;
inline constexpr uint32_t kLineRtsControlMask = 0x3000;
inline constexpr uint32_t kLineRtsEnable = 0x1000;
inline constexpr uint32_t kLineRtsHandshake = 0x2000;
inline constexpr uint32_t kLineRtsToggle = 0x3000;
inline constexpr uint32_t kLineAbortOnError = 0x4000;

// The line-settings record. `Flags` holds the kLine* bits above.
struct LineSettings {
  uint32_t BaudRate = 9600;
  uint32_t Flags = kLineBinary;
  uint16_t XonLim = 0;
  uint16_t XoffLim = 0;
  uint8_t ByteSize = 8;
  uint8_t Parity = 0;    // 0 none, 1 odd, 2 even
  uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
  char XonChar = 17;
  char XoffChar = 19;
};

// Millisecond time-outs; a total is multiplier * bytes + constant, 0 for none.
struct Timeouts {
  uint32_t ReadInterval = 0;
  uint32_t ReadTotalMultiplier = 0;
  uint32_t ReadTotalConstant = 0;
  uint32_t WriteTotalMultiplier = 0;
  uint32_t WriteTotalConstant = 0;
};
// A ReadInterval of all bits set with zero totals: a read returns at once.
inline constexpr uint32_t kReadReturnAtOnce = 0xFFFFFFFFu;

// Purge flags.
inline constexpr uint32_t kPurgeTxAbort = 0x0001;
inline constexpr uint32_t kPurgeRxAbort = 0x0002;
inline constexpr uint32_t kPurgeTxClear = 0x0004;
inline constexpr uint32_t kPurgeRxClear = 0x0008;

// Event-mask bits.
inline constexpr uint32_t kEventRxChar = 0x0001;
inline constexpr uint32_t kEventBreak = 0x0040;
inline constexpr uint32_t kEventError = 0x0080;
// Not a bit of the mask: the device went away (an adapter pulled out, a far end
// that hung up). An event wait reports it once, whatever the mask.
inline constexpr uint32_t kEventHangUp = 0x8000;

// Error bits returned by ClearError.
inline constexpr uint32_t kErrorRxOver = 0x0001;  // input buffer overflow
inline constexpr uint32_t kErrorOverrun = 0x0002;
inline constexpr uint32_t kErrorParity = 0x0004;
inline constexpr uint32_t kErrorFrame = 0x0008;
inline constexpr uint32_t kErrorBreak = 0x0010;

// Modem-line functions.
inline constexpr uint32_t kSetRts = 3;
inline constexpr uint32_t kClearRts = 4;
inline constexpr uint32_t kSetDtr = 5;
inline constexpr uint32_t kClearDtr = 6;
// A break held on the transmit line until cleared.
inline constexpr uint32_t kSetBreak = 8;
inline constexpr uint32_t kClearBreak = 9;

// Modem-status inputs, as ModemStatus reports them.
inline constexpr uint32_t kModemCts = 0x0010;
inline constexpr uint32_t kModemDsr = 0x0020;
inline constexpr uint32_t kModemRi = 0x0040;
inline constexpr uint32_t kModemDcd = 0x0080;

// Why a port did not open: a portable reason and the system's own words.
enum class OpenError { None, NoSuchDevice, Busy, NoPermission, NotSerial, Other };

struct OpenFailure {
  OpenError reason = OpenError::None;
  std::string text;  // empty when the port opened
};

enum class IoStatus { Done, Pending, Failed };

// What a port keeps about one write or read in progress. Each kind of port
// keeps its own record here; the caller only holds the request between the
// start and the end of the operation and must not move it meanwhile.
struct IoRecord {
  virtual ~IoRecord() = default;
};
struct WriteRequest {
  std::unique_ptr<IoRecord> record;
};
struct ReadRequest {
  std::unique_ptr<IoRecord> record;
};

// A serial device. Every call may come from any thread, and Close ends the waits
// of all of them.
class SerialPort {
 public:
  // Opens "\\.\COM"n (mapped by ResolveComPort) or a device path, for reading and
  // writing, exclusively: a second open from this or another process fails. The
  // line is put in raw mode. Returns null when the port cannot be had, with the
  // reason in `failure` when given.
  static std::shared_ptr<SerialPort> Open(const std::string& name, OpenFailure* failure = nullptr);
  // What Open would meet on the device `name`, found without claiming the device
  // or changing its settings: None when it is a serial device this user may open.
  // A device already claimed may show as Busy or as None.
  static OpenFailure Probe(const std::string& name);

  virtual ~SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Releases the device once every call in progress has returned; calls that
  // wait are woken. Later calls fail. Safe to repeat.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // A number naming the open device.
  virtual uint32_t Handle() const = 0;
  virtual const std::string& Path() const = 0;

  // The device sizes its own queues; the requested sizes are kept.
  virtual bool SetupBuffers(uint32_t inSize, uint32_t outSize) = 0;
  virtual bool Purge(uint32_t flags) = 0;
  virtual bool GetState(LineSettings& settings) = 0;
  // Applies the whole record. Refuses (false, line unchanged) what the device
  // cannot do.
  virtual bool SetState(const LineSettings& settings) = 0;
  virtual bool GetTimeouts(Timeouts& timeouts) = 0;
  virtual bool SetTimeouts(const Timeouts& timeouts) = 0;
  virtual bool SetMask(uint32_t mask) = 0;
  // Waits for an event of the mask: kEventRxChar when bytes arrived since the
  // last event was reported (bytes left unread do not count again), kEventBreak,
  // kEventError; and kEventHangUp once when the device goes away. Returns true
  // with `mask` 0 when `wake` was set or the mask was changed (or, rarely, for
  // nothing: callers look at their own state and wait again), false when the
  // port is closed, leaving `wake` set if it was. A wake-up that comes with an
  // event may be reported as the event alone, so callers keep the reason for a
  // wake-up in a flag of their own. A device that went away is waited on no longer: after its
  // hang-up only `wake`, a mask change or Close ends the wait.
  virtual bool WaitEvent(uint32_t& mask, Event& wake) = 0;
  // True once the device has gone away; it does not come back on this opening.
  virtual bool HungUp() const = 0;
  // Takes the error bits gathered since the last call and the input count.
  virtual bool ClearError(uint32_t& errors, uint32_t& inQueue) = 0;
  // The same for a caller that needs no input count, which costs a device call of
  // its own on some systems.
  virtual bool TakeErrors(uint32_t& errors) {
    uint32_t inQueue = 0;
    return ClearError(errors, inQueue);
  }
  // Bytes written and not yet sent: the driver's output queue, counting 1 for a
  // last byte still in the transmitter where the device tells. Never more than is
  // unsent; a device that cannot tell reports 0. Leaves the error bits to
  // ClearError. False when the port is closed or gone.
  virtual bool OutputCount(uint32_t& outQueue) = 0;
  // kSetRts, kClearRts, kSetDtr, kClearDtr, kSetBreak, kClearBreak. A device
  // without modem lines accepts the line functions.
  virtual bool EscapeFunction(uint32_t function) = 0;
  // The modem-status inputs that are active now (kModem* bits). False when the
  // port is closed or gone, or the device has no such lines (a pseudo-terminal).
  virtual bool ModemStatus(uint32_t& lines) {
    lines = 0;
    return false;
  }

  // Writes what it can at once. Done: all of it. Pending: finish with WriteWait.
  // Failed: the device refused (written holds what went out).
  virtual IoStatus WriteStart(const void* data, uint32_t size, WriteRequest& request,
                              uint32_t& written) = 0;
  // Waits for a pending write. True when every byte went out; false when a
  // transmit purge cut it short, the port closed, the write time-out passed or
  // the device failed. `written` counts the bytes of this request that went out.
  virtual bool WriteWait(WriteRequest& request, uint32_t& written) = 0;
  // A finished write has only handed its bytes to the driver: this waits until
  // the driver has sent them all, its own output buffer included. False when a
  // transmit purge, Close, the write time-out or a hang-up ended the wait.
  virtual bool DrainOutput() = 0;

  // Reads what has arrived, up to `size`. Done when `size` bytes came or the
  // read time-outs say to return; Pending: poll with ReadPoll; Failed: the device
  // went away or a receive purge aborted the read.
  virtual IoStatus ReadStart(void* data, uint32_t size, ReadRequest& request, uint32_t& got) = 0;
  virtual IoStatus ReadPoll(ReadRequest& request, uint32_t& got) = 0;

  // Rounds of the event wait so far (a wait that spins shows here).
  uint64_t WaitRounds() const { return waitRounds_.load(); }

 protected:
  SerialPort() = default;
  std::atomic<uint64_t> waitRounds_{0};
};

// What opens a port by name, as SerialPort::Open does: the component is given one,
// so that a port of another kind can stand in for the device.
using PortMaker =
    std::function<std::shared_ptr<SerialPort>(const std::string& name, OpenFailure* failure)>;

}  // namespace tolvane::platform
