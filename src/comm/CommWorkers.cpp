/*
 * Runs the two worker loops behind the serial component. The transmit worker drains a locked queue
 * of heap chunks, writes each one to the port and counts it off in the shared Core counters under
 * CountLock. The receive worker waits on port events and forwards them to the notification window.
 * Both reach the GUI thread through NotifyWindow::Send, which counts sends in flight so that a
 * closing owner can serve them. WorkerTracker counts live workers so the owner can wait for them
 * to end. Chunk memory comes from Core's hooks when they are set, and from nothrow new otherwise.
 */
#include <new>

#include "comm/comm_internal.h"
#include "platform/tick.h"

namespace tolvane::commx {

uint8_t* Core::AllocChunk(int n) {
  if (hooks.allocChunk) return hooks.allocChunk(n);
  // On failure this yields null instead of throwing; Write counts such a chunk as lost.
  return new (std::nothrow) uint8_t[static_cast<std::size_t>(n)];
}

void Core::FreeChunk(uint8_t* block, int n) {
  if (hooks.freeChunk) {
    hooks.freeChunk(block, n);
    return;
  }
  delete[] block;
}

bool NotifyWindow::Send(uint32_t message, int32_t lParam) {
  ++inFlight_;
  // The queued call holds its own shared pointer, so this object stays alive until that call has
  // run.
  auto self = shared_from_this();
  const bool delivered = gui_.Send([self, message, lParam] {
    if (self->proc_) self->proc_(message, lParam);
  });
  --inFlight_;
  return delivered;
}

void ReportLineErrors(platform::SerialPort& port, NotifyWindow& window) {
  uint32_t errors = 0;
  if (!port.TakeErrors(errors)) return;
  // 0x0E keeps CE_OVERRUN, CE_RXPARITY and CE_FRAME (0x02, 0x04, 0x08) and drops CE_BREAK (0x10),
  // which reaches the GUI as WM_COMMBREAK instead.
  const uint32_t bits = errors & 0x0E;
  if (bits != 0) window.Send(WM_COMMERROR, static_cast<int32_t>(bits));
}

void WorkerTracker::Started() {
  std::lock_guard lock(mutex_);
  ++alive_;
}

void WorkerTracker::Ended() {
  std::lock_guard lock(mutex_);
  --alive_;
  changed_.notify_all();
}

int WorkerTracker::Alive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

bool WorkerTracker::WaitIdle(uint32_t ms) {
  std::unique_lock lock(mutex_);
  // The result is true only if the count reached zero within ms; a time-out just returns false.
  changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return alive_ == 0; });
  return alive_ == 0;
}

// ---- transmit worker

TCommTransThread::TCommTransThread(std::shared_ptr<Core> core, std::shared_ptr<NotifyWindow> window,
                                   std::shared_ptr<platform::SerialPort> port)
    : core_(std::move(core)), window_(std::move(window)), port_(std::move(port)) {}

TCommTransThread::~TCommTransThread() {
  // Nothing is posted after Close, but a block must never be lost.
  for (const ThreadMessage& m : queue_) {
    // Each queued block is freed here because the worker owns every block it has been posted.
    if (m.message == TM_COMMTRANS) core_->FreeChunk(m.lParam, m.wParam);
  }
}

void TCommTransThread::PostThreadMessage(uint32_t message, int wParam, uint8_t* lParam) {
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(ThreadMessage{message, wParam, lParam});
  }
  // The notify comes after the lock is released, so the woken worker does not block on the mutex
  // at once.
  queueChanged_.notify_one();
}

void TCommTransThread::WaitMessage() {
  std::unique_lock lock(queueMutex_);
  queueChanged_.wait(lock, [&] { return !queue_.empty(); });
}

bool TCommTransThread::GetMessage(ThreadMessage& message) {
  std::lock_guard lock(queueMutex_);
  if (queue_.empty()) return false;
  message = queue_.front();
  queue_.pop_front();
  return true;
}

void TCommTransThread::Execute() {
  while (!Terminated()) {
    bool burst = false;
    WaitMessage();
    ThreadMessage m;
    while (GetMessage(m)) {
      // A TM_COMMWAKE only ends the wait, after which the outer loop checks Terminated.
      if (m.message != TM_COMMTRANS) continue;
      // During a purge or termination the chunk is freed unwritten but still counted off, so
      // PurgeTrans's wait for PendingBytes to reach 0 can end.
      if (!PurgeFlag && !Terminated()) {
        if (!burst) {
          // LeadIn runs once for all chunks taken in one wake-up, and LeadOut runs once after
          // them.
          burst = true;
          LeadIn();
        }
        WriteChunk(m.lParam, m.wParam);
      }
      core_->FreeChunk(m.lParam, m.wParam);
      std::lock_guard lock(core_->CountLock);
      core_->WritingBytes = 0;
      core_->PendingBytes -= m.wParam;
      if (core_->PendingBytes <= 0) core_->PendingBytes = 0;
      if (core_->QueuedChunks > 0) --core_->QueuedChunks;
    }
    if (burst) LeadOut();
  }
  platform::SleepMs(100);
}

void TCommTransThread::WriteChunk(const uint8_t* block, int n) {
  {
    std::lock_guard lock(core_->CountLock);
    // WritingBytes marks a chunk that may be partly on the line, so TransCount leaves it out.
    core_->WritingBytes = n;
  }
  const uint8_t* pointer = block;
  auto remaining = static_cast<uint32_t>(n);
  platform::WriteRequest request;
  while (!PurgeFlag && !Terminated()) {
    uint32_t written = 0;
    platform::IoStatus status;
    {
      // WriteLock keeps PurgeTrans's port purge from running while a write is being started.
      std::lock_guard lock(core_->WriteLock);
      status = port_->WriteStart(pointer, remaining, request, written);
    }
    if (status == platform::IoStatus::Done) {
      Tap("write");
      return;
    }
    if (status == platform::IoStatus::Failed) {
      ReportErrors();
      return;
    }
    if (port_->WriteWait(request, written)) {
      Tap("write");
      return;
    }
    ReportErrors();
    // Cut short (a time-out): the rest is written again, nothing is dropped.
    if (written >= remaining) return;
    pointer += written;
    remaining -= written;
  }
}

// A purge waits for this worker without serving the GUI; a report is left
// with the driver while one runs, and the next report picks it up.
void TCommTransThread::ReportErrors() {
  if (PurgeFlag) return;
  // While inSend_ is set, PurgeTrans serves GUI messages so that this report can be taken and the
  // chunk counted off.
  inSend_ = true;
  ReportLineErrors(*port_, *window_);
  inSend_ = false;
}

void TCommTransThread::Tap(const char* call) {
  if (core_->hooks.onDevice) core_->hooks.onDevice(call);
}

void TCommTransThread::SetRts(bool on) {
  port_->EscapeFunction(on ? platform::kSetRts : platform::kClearRts);
  Tap(on ? "rts on" : "rts off");
}

void TCommTransThread::LeadIn() {
  const int flow = core_->FlowCtrl.load();
  // Only the two half-duplex modes switch RTS around a burst.
  if (flow != cfcHalfHigh && flow != cfcHalfLow) return;
  platform::SleepMs(50);
  // cfcHalfHigh raises RTS to transmit and cfcHalfLow lowers it; LeadOut sets the opposite. At
  // 19200 bit/s CharTime is 1, so the lead-in is 50 ms plus 1 ms.
  SetRts(flow == cfcHalfHigh);
  platform::SleepMs(static_cast<uint32_t>(CharTime.load()));
}

void TCommTransThread::LeadOut() {
  const int flow = core_->FlowCtrl.load();
  if (flow != cfcHalfHigh && flow != cfcHalfLow) return;
  // A finished write only put the bytes in the driver's buffer: RTS must stay
  // in the transmit position until they are on the wire.
  port_->DrainOutput();
  Tap("drain");
  platform::SleepMs(static_cast<uint32_t>(CharTime.load()));
  SetRts(flow != cfcHalfHigh);
}

// ---- receive worker

void TCommReceiveThread::Execute() {
  while (!terminated_) {
    uint32_t mask = 0;
    // A closed port ends the wait at once; then only the wake-up of Close is left.
    if (!port_->WaitEvent(mask, wake_)) wake_.Wait();
    if (terminated_) break;
    ReportLineErrors(*port_, *window_);
    if ((mask & platform::kEventBreak) != 0) {
      window_->Send(WM_COMMBREAK, static_cast<int32_t>(mask));
    }
    if ((mask & platform::kEventRxChar) != 0) window_->Send(WM_COMMRECEIVE, 0);
    // opening_ is the opening this worker was started for; WndProc drops a hang-up that does not
    // match the current opening.
    if ((mask & platform::kEventHangUp) != 0) window_->Send(WM_COMMHANGUP, opening_);
  }
  // Clearing the event mask once the loop ends stops further events from this port.
  port_->SetMask(0);
  platform::SleepMs(100);
}

}  // namespace tolvane::commx
