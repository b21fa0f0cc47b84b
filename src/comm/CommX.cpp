/*
 * Implements the serial component. Open builds the port name, opens it through the port maker,
 * pushes each stored setting into the device control record and starts a transmit worker and a
 * receive worker. Close lowers the lines, purges both directions, wakes the workers so they end,
 * and drops the port. Setters store a value and apply it at once only while the port is open, so
 * settings made before Open take effect at Open. Write splits data into heap chunks posted to the
 * transmit worker, sharing PendingBytes, QueuedChunks and WritingBytes with it under CountLock.
 * Worker notifications reach WndProc on the GUI thread, and Read and PurgeTrans serve that thread
 * while they wait.
 */
#include "comm/CommX.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "comm/comm_internal.h"
#include "platform/tick.h"

namespace tolvane {
namespace {

// Write waits, serving GUI messages, while this many chunks are queued.
constexpr int kMaxQueuedChunks = 32;
// This is the limit on how long the destructor waits for workers to end.
constexpr uint32_t kWorkerGraceMs = 5000;

// 1000 div (BitRate div 10) + 1: 2 ms at 9600, 1 ms at 19200 and 115200.
int CharTimeFor(int bitRate) {
  // 9600 gives 1000/960 = 1, plus 1 = 2; 19200 gives 1000/1920 = 0, plus 1 = 1. The rate must be
  // at least 10, which SetBitRate enforces.
  return 1000 / (bitRate / 10) + 1;
}

// Flag-word row of each FlowCtrl value; binary mode and parity checking are always on.
constexpr uint32_t kFlowRows[] = {0x2014, 0x1028, 0x1310, 0x0010, 0x1010, 0x1010};
constexpr uint32_t kFlowBase = 0x0003;

// Errors of a received byte itself; an overrun lost bytes, it spoilt none that came.
constexpr int kByteErrors = CE_FRAME | CE_RXPARITY | CE_BREAK;

}  // namespace

TCustomCommX::Impl::Impl(TCustomCommX& owner, platform::MessageQueue& queue,
                         platform::PortMaker maker)
    : self(owner), gui(queue), openPort(maker ? std::move(maker) : platform::SerialPort::Open) {
  // Worker notifications reach WndProc on the GUI thread through this window.
  window = std::make_shared<commx::NotifyWindow>(
      gui, [this](uint32_t message, int32_t lParam) { WndProc(message, lParam); });
}

TCustomCommX::TCustomCommX(platform::MessageQueue& gui, platform::PortMaker openPort)
    : impl_(std::make_unique<Impl>(*this, gui, std::move(openPort))) {}

TCustomCommX::~TCustomCommX() {
  try {
    // Close can throw through Purge or the port calls, and the destructor must go on to stop the
    // workers.
    Close();
  } catch (...) {
    // A destructor must not throw; the port is released below in any case.
  }
  impl_->window->Destroy();
  impl_->WaitForWorkers();
}

// Workers end shortly after Close woke them; one may still be handing the GUI
// a notification, which is served here so that it can finish.
void TCustomCommX::Impl::WaitForWorkers() {
  const uint32_t start = platform::TickCount();
  while (tracker->Alive() > 0 && platform::TickCount() - start < kWorkerGraceMs) {
    // A worker blocked in Send can finish only when the GUI thread serves its call, so the GUI is
    // served only when this runs on that thread.
    if (window->SendsInFlight() > 0 && gui.IsGuiThread()) gui.ProcessMessages();
    tracker->WaitIdle(1);
  }
  for (auto& worker : threads) {
    // Ended workers are joined; those still running after the grace time are detached so the
    // destructor does not hang, and they keep their own shared pointers.
    if (worker.ended->load()) {
      worker.thread.join();
    } else {
      worker.thread.detach();
    }
  }
  threads.clear();
}

// ---- notification window

void TCustomCommX::Impl::WndProc(uint32_t message, int32_t lParam) {
  if (core->hooks.onNotify) core->hooks.onNotify(message);
  switch (message) {
    case WM_COMMRECEIVE:
      if (port && self.OnReceive) {
        uint32_t errors = 0;
        // Besides the byte count, this takes the driver's error bits and clears them.
        const int n = ReceiveCount(errors);
        // The driver counts an error no later than it hands over its byte: errors
        // reported since the last receive, and those taken with this count, came
        // with the bytes announced now.
        heldErrors |= static_cast<int>(errors) & kByteErrors;
        // With no bytes announced, the held errors wait for the next receive that has bytes.
        if (n != 0) {
          struct Restore {
            int& value;
            int saved;
            ~Restore() { value = saved; }
          } restore{receiveErrors, receiveErrors};  // a Read inside may announce more
          receiveErrors = std::exchange(heldErrors, 0);
          self.OnReceive(self, n);
        }
      }
      break;
    case WM_COMMBREAK:
      if (port) heldErrors |= CE_BREAK;
      if (port && self.OnBreak) self.OnBreak(self);
      break;
    case WM_COMMERROR:
      if (lParam < 0) throw ERangeError();
      if (port) heldErrors |= lParam & kByteErrors;
      if (port && self.OnError) self.OnError(self, lParam);
      break;
    case WM_COMMHANGUP:
      // A hang-up reported for an earlier opening does not match opening and is dropped.
      if (port && lParam == opening && self.OnHangUp) self.OnHangUp(self);
      break;
    default:
      break;
  }
}

// ---- open and close

void TCustomCommX::Open() {
  Impl& d = *impl_;
  if (d.port) throw ECommError("Already opened the COM port");
  const std::string name =
      d.devicePath.empty() ? "\\\\.\\COM" + std::to_string(d.portNo) : d.devicePath;
  d.openFailure = {};
  d.port = d.openPort(name, &d.openFailure);
  if (!d.port) throw ECommError("Can not open the COM port");
  // The counter wraps from INT32_MAX to 1, which avoids signed overflow and never reaches 0.
  d.opening = d.opening == INT32_MAX ? 1 : d.opening + 1;
  // Held errors and the counters from an earlier opening must not carry over.
  d.heldErrors = 0;
  {
    std::lock_guard lock(d.core->CountLock);
    d.core->PendingBytes = 0;
    d.core->QueuedChunks = 0;
    d.core->WritingBytes = 0;
  }
  try {
    // Buffers are set and both directions purged before GetState reads the record; each Apply step
    // then changes one field and writes the whole record back.
    d.ApplyBuffers();
    d.port->Purge(platform::kPurgeTxAbort | platform::kPurgeTxClear);
    d.port->Purge(platform::kPurgeRxAbort | platform::kPurgeRxClear);
    d.port->GetState(d.dcb);
    d.ApplyBitRate();
    d.ApplyCharSize();
    d.ApplyParityBit();
    d.ApplyStopBit();
    d.ApplyFlowCtrl();
    d.ApplyTimeOuts();
    d.ApplyXonChar();
    d.ApplyXoffChar();
    d.port->SetMask(platform::kEventRxChar | platform::kEventBreak | platform::kEventError);
    d.StartThreads();
  } catch (...) {
    // Close releases the port and stops any worker already started before the error is passed on.
    Close();
    throw;
  }
}

void TCustomCommX::Impl::StartThreads() {
  // Pointers to the last opening's workers are dropped before joining the ones that have ended.
  trans.reset();
  receive.reset();
  // Workers of earlier openings that have ended are joined here.
  std::erase_if(threads, [](commx::WorkerThread& worker) {
    if (!worker.ended->load()) return false;
    worker.thread.join();
    return true;
  });

  auto transWorker = std::make_shared<commx::TCommTransThread>(core, window, port);
  // CharTime is set before the worker starts so that the first lead-in uses the current rate.
  transWorker->CharTime = CharTimeFor(bitRate);
  trans = transWorker;
  try {
    // Launch throws std::system_error when no thread can be created; the already started transmit
    // worker is stopped by Open's Close.
    threads.push_back(commx::Launch(transWorker, tracker));
  } catch (const std::system_error&) {
    trans.reset();
    throw ECommError("Can not create TX thread");
  }

  auto receiveWorker = std::make_shared<commx::TCommReceiveThread>(port, window, opening);
  receive = receiveWorker;
  try {
    threads.push_back(commx::Launch(receiveWorker, tracker));
  } catch (const std::system_error&) {
    receive.reset();
    throw ECommError("Can not create RX thread");
  }
  platform::SleepMs(100);
}

void TCustomCommX::Close() {
  Impl& d = *impl_;
  // Closing a port that is not open does nothing.
  if (!d.port) return;
  SetDTR(false);
  SetRTS(false);
  // Purging first makes the transmit worker free its queued chunks without writing them.
  PurgeTrans();
  PurgeReceive();
  platform::SleepMs(100);
  if (d.trans) {
    d.trans->Terminate();
    // The wake message gets the worker out of WaitMessage so it can see Terminated.
    d.trans->PostThreadMessage(TM_COMMWAKE, 0, nullptr);
  }
  if (d.receive) {
    d.receive->Terminate();
    d.receive->Wake();
  }
  d.port->Close();
  d.port.reset();
  d.trans.reset();
  d.receive.reset();
  platform::SleepMs(200);
}

// ---- settings

void TCustomCommX::Impl::SetState(const char* failure) {
  // The whole record is written, so every earlier setting is sent again with this one.
  if (!port->SetState(dcb)) throw ECommError(failure);
}

void TCustomCommX::Impl::ApplyBitRate() {
  dcb.BaudRate = static_cast<uint32_t>(bitRate);
  SetState("Error at BitRate setting");
  // A running transmit worker takes the new character time for its next lead-in and lead-out.
  if (trans) trans->CharTime = CharTimeFor(bitRate);
}

void TCustomCommX::Impl::ApplyCharSize() {
  // Only 0 to 255 fit the record's byte field; anything else is refused after the value is stored.
  if (charSize < 0 || charSize > 255) throw ERangeError();
  dcb.ByteSize = static_cast<uint8_t>(charSize);
  SetState("Error at CharSize setting");
}

void TCustomCommX::Impl::ApplyParityBit() {
  dcb.Parity = static_cast<uint8_t>(parityBit);
  SetState("Error at ParityBit setting");
}

void TCustomCommX::Impl::ApplyStopBit() {
  dcb.StopBits = static_cast<uint8_t>(stopBit);
  SetState("Error at StopBit setting");
}

void TCustomCommX::Impl::ApplyFlowCtrl() {
  // For example, a BufLenReceive of 4096 gives 1024 for both XonLim and XoffLim.
  const int limit = bufLenReceive / 4;
  if (limit < 0 || limit > 0xFFFF) throw ERangeError();
  const auto row = static_cast<std::size_t>(flowCtrl);
  // A value outside the six rows is refused before the record is touched.
  if (row >= std::size(kFlowRows)) throw ECommError("Error at FlowCtrl setting");
  dcb.Flags = kFlowBase | kFlowRows[row];
  dcb.XonLim = static_cast<uint16_t>(limit);
  dcb.XoffLim = static_cast<uint16_t>(limit);
  SetState("Error at FlowCtrl setting");
}

void TCustomCommX::Impl::ApplyTimeOuts() {
  platform::Timeouts timeouts;
  port->GetTimeouts(timeouts);
  timeouts.ReadInterval = 0;
  timeouts.ReadTotalMultiplier = 0;
  // Only the constant totals are used, in milliseconds, with no interval or per-byte part.
  timeouts.ReadTotalConstant = static_cast<uint32_t>(timeOutReceive);
  timeouts.WriteTotalMultiplier = 0;
  timeouts.WriteTotalConstant = static_cast<uint32_t>(timeOutTrans);
  if (!port->SetTimeouts(timeouts)) throw ECommError("Error at TimeOut setting");
}

void TCustomCommX::Impl::ApplyXonChar() {
  dcb.XonChar = xonChar;
  SetState("Error at XonChar setting");
}

void TCustomCommX::Impl::ApplyXoffChar() {
  dcb.XoffChar = xoffChar;
  SetState("Error at XoffChar setting");
}

void TCustomCommX::Impl::ApplyBuffers() {
  // Negative lengths would wrap in the unsigned conversion, so they are refused.
  if (bufLenReceive < 0 || bufLenTrans < 0) throw ERangeError();
  if (!port->SetupBuffers(static_cast<uint32_t>(bufLenReceive),
                          static_cast<uint32_t>(bufLenTrans))) {
    throw ECommError("Can not create COM buffer");
  }
}

int TCustomCommX::PortNo() const {
  return impl_->portNo;
}
void TCustomCommX::SetPortNo(int value) {
  impl_->portNo = value;
  // An open port is reopened under the new number; if that Open fails, the port stays closed and
  // the error is passed on.
  if (!impl_->port) return;
  Close();
  Open();
}

const std::string& TCustomCommX::DevicePath() const {
  return impl_->devicePath;
}
void TCustomCommX::SetDevicePath(std::string path) {
  impl_->devicePath = std::move(path);
  if (!impl_->port) return;
  Close();
  Open();
}

void TCustomCommX::SetPortMaker(platform::PortMaker openPort) {
  impl_->openPort = openPort ? std::move(openPort) : platform::SerialPort::Open;
}

int TCustomCommX::BitRate() const {
  return impl_->bitRate;
}
void TCustomCommX::SetBitRate(int value) {
  // Below 10 the character time would divide by zero: such a rate is refused
  // and the stored one kept.
  if (value < 10) throw ERangeError();
  impl_->bitRate = value;
  if (impl_->port) impl_->ApplyBitRate();
}

int TCustomCommX::CharSize() const {
  return impl_->charSize;
}
void TCustomCommX::SetCharSize(int value) {
  impl_->charSize = value;
  if (impl_->port) impl_->ApplyCharSize();
}

TCommParityBits TCustomCommX::ParityBit() const {
  return impl_->parityBit;
}
void TCustomCommX::SetParityBit(TCommParityBits value) {
  impl_->parityBit = value;
  if (impl_->port) impl_->ApplyParityBit();
}

TCommStopBits TCustomCommX::StopBit() const {
  return impl_->stopBit;
}
void TCustomCommX::SetStopBit(TCommStopBits value) {
  impl_->stopBit = value;
  if (impl_->port) impl_->ApplyStopBit();
}

TCommFlowCtrls TCustomCommX::FlowCtrl() const {
  return impl_->flowCtrl;
}
void TCustomCommX::SetFlowCtrl(TCommFlowCtrls value) {
  impl_->flowCtrl = value;
  // The transmit worker reads this copy to choose its lead-in and lead-out.
  impl_->core->FlowCtrl = value;
  if (impl_->port) impl_->ApplyFlowCtrl();
}

int TCustomCommX::TimeOutTrans() const {
  return impl_->timeOutTrans;
}
void TCustomCommX::SetTimeOutTrans(int value) {
  impl_->timeOutTrans = value;
  if (impl_->port) impl_->ApplyTimeOuts();
}

int TCustomCommX::TimeOutReceive() const {
  return impl_->timeOutReceive;
}
void TCustomCommX::SetTimeOutReceive(int value) {
  impl_->timeOutReceive = value;
  if (impl_->port) impl_->ApplyTimeOuts();
}

char TCustomCommX::XonChar() const {
  return impl_->xonChar;
}
void TCustomCommX::SetXonChar(char value) {
  impl_->xonChar = value;
  if (impl_->port) impl_->ApplyXonChar();
}

char TCustomCommX::XoffChar() const {
  return impl_->xoffChar;
}
void TCustomCommX::SetXoffChar(char value) {
  impl_->xoffChar = value;
  if (impl_->port) impl_->ApplyXoffChar();
}

int TCustomCommX::BufLenTrans() const {
  return impl_->bufLenTrans;
}
void TCustomCommX::SetBufLenTrans(int value) {
  impl_->bufLenTrans = value;
  if (impl_->port) impl_->ApplyBuffers();
}

int TCustomCommX::BufLenReceive() const {
  return impl_->bufLenReceive;
}
void TCustomCommX::SetBufLenReceive(int value) {
  impl_->bufLenReceive = value;
  if (!impl_->port) return;
  impl_->ApplyBuffers();
  // The flow-control limits come from BufLenReceive, so they are applied again here.
  impl_->ApplyFlowCtrl();
}

uint32_t TCustomCommX::Handle() const {
  return impl_->port ? impl_->port->Handle() : INVALID_HANDLE;
}

platform::OpenFailure TCustomCommX::LastOpenFailure() const {
  return impl_->openFailure;
}

bool TCustomCommX::HungUp() const {
  return impl_->port && impl_->port->HungUp();
}

std::string TCustomCommX::PortName() const {
  const Impl& d = *impl_;
  if (!d.devicePath.empty()) return d.devicePath;
  std::string name = "COM" + std::to_string(d.portNo);
  if (d.port) name += " (" + d.port->Path() + ")";
  return name;
}

int TCustomCommX::LostChunks() const {
  return impl_->core->LostChunks.load();
}

// The record follows a line set by hand, unless a handshake drives it: each later
// setting rewrites the whole record, and a driver sets the lines from it again,
// which would reset a board held by its fixture's RTS in the middle of a run.
bool TCustomCommX::SetRTS(bool on) {
  Impl& d = *impl_;
  // The record is changed only when the line was really switched.
  if (!d.port || !d.port->EscapeFunction(on ? platform::kSetRts : platform::kClearRts)) {
    return false;
  }
  const uint32_t rts = d.dcb.Flags & platform::kLineRtsControlMask;
  // Under a handshake mode the control bits are neither 0 nor enable, so the record keeps the
  // handshake.
  if (rts == 0 || rts == platform::kLineRtsEnable) {
    d.dcb.Flags =
        (d.dcb.Flags & ~platform::kLineRtsControlMask) | (on ? platform::kLineRtsEnable : 0);
  }
  return true;
}

bool TCustomCommX::SetDTR(bool on) {
  Impl& d = *impl_;
  if (!d.port || !d.port->EscapeFunction(on ? platform::kSetDtr : platform::kClearDtr)) {
    return false;
  }
  const uint32_t dtr = d.dcb.Flags & platform::kLineDtrControlMask;
  if (dtr == 0 || dtr == platform::kLineDtrEnable) {
    d.dcb.Flags =
        (d.dcb.Flags & ~platform::kLineDtrControlMask) | (on ? platform::kLineDtrEnable : 0);
  }
  return true;
}

bool TCustomCommX::SetBreak(bool on) {
  return impl_->port &&
         impl_->port->EscapeFunction(on ? platform::kSetBreak : platform::kClearBreak);
}

bool TCustomCommX::ModemStatus(uint32_t& lines) {
  lines = 0;
  return impl_->port && impl_->port->ModemStatus(lines);
}

// ---- transmit

bool TCustomCommX::Write(const void* buffer, int count) {
  Impl& d = *impl_;
  // An empty write succeeds even on a closed port.
  if (count == 0) return true;
  if (buffer == nullptr) return false;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    // An event served while waiting may close the port; chunks already posted stay queued, and the
    // result is false.
    if (!d.port || !d.trans) return false;
    int queued = 0;
    {
      std::lock_guard lock(d.core->CountLock);
      queued = d.core->QueuedChunks;
    }
    if (queued >= kMaxQueuedChunks) {
      d.gui.ProcessMessages();
      platform::SleepMs(1);
      continue;
    }
    // A chunk is never empty, so a BufLenTrans of 0 cannot stall the loop.
    const int n = std::min(std::max(d.bufLenTrans, 1), count);
    uint8_t* block = d.core->AllocChunk(n);
    // A lost chunk is skipped but its bytes are still stepped over, and Write still returns true.
    if (block == nullptr) {
      ++d.core->LostChunks;
    } else {
      std::memcpy(block, bytes, static_cast<std::size_t>(n));
      {
        std::lock_guard lock(d.core->CountLock);
        d.core->PendingBytes += n;
        ++d.core->QueuedChunks;
      }
      // From here the worker owns the block and frees it.
      d.trans->PostThreadMessage(TM_COMMTRANS, n, block);
    }
    count -= n;
    bytes += n;
  }
  return true;
}

void TCustomCommX::PurgeTrans() {
  Impl& d = *impl_;
  if (!d.port) return;
  constexpr uint32_t kTx = platform::kPurgeTxAbort | platform::kPurgeTxClear;
  if (!d.trans) {
    d.port->Purge(kTx);
    return;
  }
  auto worker = d.trans;
  // While the flag is set the worker drops chunks; the loop purges until every pending byte is
  // counted off.
  worker->PurgeFlag = true;
  for (;;) {
    {
      std::lock_guard lock(d.core->WriteLock);
      d.port->Purge(kTx);
    }
    platform::SleepMs(1);
    int pending = 0;
    {
      std::lock_guard lock(d.core->CountLock);
      pending = d.core->PendingBytes;
    }
    if (pending == 0) break;
    // The worker may have been sending a line-error report before the flag was
    // up; it cannot count its chunk off until the GUI has taken the report.
    if (worker->InSend()) d.gui.ProcessMessages();
  }
  worker->PurgeFlag = false;
}

// ---- receive

int TCustomCommX::Impl::ReceiveCount(uint32_t& errors) {
  errors = 0;
  if (!port) return 0;
  uint32_t inQueue = 0;
  // If the driver query fails, this reports 0 bytes and no errors.
  if (!port->ClearError(errors, inQueue)) return 0;
  return static_cast<int>(inQueue);
}

int TCustomCommX::ReceiveCount() {
  uint32_t errors = 0;
  return impl_->ReceiveCount(errors);
}

int TCustomCommX::ReceiveErrors() const {
  return impl_->receiveErrors;
}

int TCustomCommX::TransCount() {
  Impl& d = *impl_;
  if (!d.port) return 0;
  int unwritten = 0;
  {
    std::lock_guard lock(d.core->CountLock);
    // The chunk being written is left out because part of it may already be on the line.
    unwritten = std::max(d.core->PendingBytes - d.core->WritingBytes, 0);
  }
  uint32_t inDriver = 0;
  if (!d.port->OutputCount(inDriver)) inDriver = 0;
  // The sum is taken in 64 bits and clamped so a large driver count cannot overflow.
  return static_cast<int>(std::min<int64_t>(int64_t{unwritten} + inDriver, INT32_MAX));
}

int TCustomCommX::Read(void* buffer, int count) {
  Impl& d = *impl_;
  // The result is -1 when the port is closed, the receive worker is gone or there is no buffer.
  if (!d.port || !d.receive || buffer == nullptr) return -1;
  if (count < 0) throw ERangeError();
  // Each call has its own request, so a Read nested in a GUI event cannot
  // disturb the one that waits outside it.
  const auto port = d.port;
  platform::ReadRequest request;
  uint32_t got = 0;
  platform::IoStatus status = port->ReadStart(buffer, static_cast<uint32_t>(count), request, got);
  for (;;) {
    if (status == platform::IoStatus::Done) return static_cast<int>(got);
    if (status == platform::IoStatus::Failed) {
      commx::ReportLineErrors(*port, *d.window);
      return -1;
    }
    // GUI events, including OnReceive and another Read, can run here while this one waits.
    d.gui.ProcessMessages();
    platform::SleepMs(1);
    if (d.port != port || !d.receive) return -1;
    status = port->ReadPoll(request, got);
  }
}

void TCustomCommX::PurgeReceive() {
  if (impl_->port) impl_->port->Purge(platform::kPurgeRxAbort | platform::kPurgeRxClear);
}

}  // namespace tolvane
