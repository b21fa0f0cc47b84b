#pragma once

// The serial port component: one port with its settings, a transmit worker,
// a line-watching worker, and events delivered on the GUI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/message_queue.h"
#include "platform/serial.h"

namespace tolvane {

enum TCommParityBits { cpbNone = 0, cpbOdd = 1, cpbEven = 2 };
enum TCommStopBits { csb1 = 0, csb1p5 = 1, csb2 = 2 };
enum TCommFlowCtrls {
  cfcRtsCts = 0,
  cfcDtrDsr = 1,
  cfcXonXoff = 2,
  cfcHalfHigh = 3,
  cfcHalfLow = 4,
  cfcNone = 5
};

class TCustomCommX;
using TCommReceiveEvent = std::function<void(TCustomCommX& Sender, int ReceiveSize)>;
using TCommBreakEvent = std::function<void(TCustomCommX& Sender)>;
using TCommErrEvent = std::function<void(TCustomCommX& Sender, int ErrorState)>;
using TCommHangUpEvent = std::function<void(TCustomCommX& Sender)>;

// Message numbers of the notification window and the transmit worker.
inline constexpr uint32_t WM_COMMRECEIVE = 0x0500;
inline constexpr uint32_t WM_COMMBREAK = 0x0501;
inline constexpr uint32_t WM_COMMERROR = 0x0502;
inline constexpr uint32_t WM_COMMHANGUP = 0x0503;
inline constexpr uint32_t TM_COMMTRANS = 0x0500;
inline constexpr uint32_t TM_COMMWAKE = 0x0501;

// Line-error bits passed to OnError.
inline constexpr int CE_OVERRUN = 0x02;
inline constexpr int CE_RXPARITY = 0x04;
inline constexpr int CE_FRAME = 0x08;
// Not passed to OnError (a break raises OnBreak), but among ReceiveErrors.
inline constexpr int CE_BREAK = 0x10;

inline constexpr uint32_t INVALID_HANDLE = 0xFFFFFFFFu;

class ECommError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The runtime's integer range error ("Range check error").
class ERangeError : public std::range_error {
 public:
  ERangeError() : std::range_error("Range check error") {}
};

class TCustomCommX {
 public:
  // `gui` is the queue of the thread that owns the component and receives its events;
  // `openPort` opens the port by name (none: SerialPort::Open, the system's device).
  explicit TCustomCommX(platform::MessageQueue& gui, platform::PortMaker openPort = {});
  virtual ~TCustomCommX();
  TCustomCommX(const TCustomCommX&) = delete;
  TCustomCommX& operator=(const TCustomCommX&) = delete;

  void Open();
  void Close();
  virtual bool Write(const void* buffer, int count);
  virtual int Read(void* buffer, int count);
  void PurgeTrans();
  void PurgeReceive();
  int ReceiveCount();
  // While OnReceive runs: CE_FRAME, CE_RXPARITY and CE_BREAK when the driver saw
  // such an error among the bytes it announces (and since the bytes of the last
  // OnReceive). A driver tells an error no later than its byte, not which byte it
  // was. 0 outside OnReceive.
  int ReceiveErrors() const;
  // Bytes given to Write that have not left: those the transmit worker has not
  // yet written plus the driver's output count. Never counts a byte that may
  // already be on the line, so a byte that arrives while this is above 0 cannot
  // be the far end's answer to them. 0 when closed.
  int TransCount();
  // False when closed or the device refused.
  bool SetRTS(bool on);
  bool SetDTR(bool on);
  // Holds a break on the transmit line (true) until released (false).
  bool SetBreak(bool on);
  // The modem-status inputs (platform::kModem* bits); false when closed or the
  // device has none.
  bool ModemStatus(uint32_t& lines);

  int PortNo() const;
  void SetPortNo(int value);
  // A device path opened instead of COM`PortNo` when not empty (for the CLI).
  const std::string& DevicePath() const;
  void SetDevicePath(std::string path);
  // What opens the port from the next Open on (none: SerialPort::Open).
  void SetPortMaker(platform::PortMaker openPort);
  int BitRate() const;
  void SetBitRate(int value);
  int CharSize() const;
  void SetCharSize(int value);
  TCommParityBits ParityBit() const;
  void SetParityBit(TCommParityBits value);
  TCommStopBits StopBit() const;
  void SetStopBit(TCommStopBits value);
  TCommFlowCtrls FlowCtrl() const;
  void SetFlowCtrl(TCommFlowCtrls value);
  int TimeOutTrans() const;
  void SetTimeOutTrans(int value);
  int TimeOutReceive() const;
  void SetTimeOutReceive(int value);
  char XonChar() const;
  void SetXonChar(char value);
  char XoffChar() const;
  void SetXoffChar(char value);
  int BufLenTrans() const;
  void SetBufLenTrans(int value);
  int BufLenReceive() const;
  void SetBufLenReceive(int value);
  uint32_t Handle() const;
  // True while the port is open on a device that has gone away (pulled out, or
  // hung up at the far end). Only Close and a new Open make it usable again.
  bool HungUp() const;
  // The port as the user named it: the device path, or COMn with the device it
  // opens when that is known.
  std::string PortName() const;
  // Why the last Open found no device to open; reason None once one opened.
  platform::OpenFailure LastOpenFailure() const;
  // Chunks that Write left out because their memory could not be had.
  int LostChunks() const;

  TCommReceiveEvent OnReceive;
  TCommBreakEvent OnBreak;
  TCommErrEvent OnError;
  // The device went away; raised once per opening, on the GUI thread.
  TCommHangUpEvent OnHangUp;

  struct Impl;

 private:
  friend struct CommXTestAccess;
  std::unique_ptr<Impl> impl_;
};

class TCommX : public TCustomCommX {
 public:
  using TCustomCommX::TCustomCommX;
};

}  // namespace tolvane
