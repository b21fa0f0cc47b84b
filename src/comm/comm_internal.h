#pragma once

// What the component shares with its two workers. Workers hold these by
// shared_ptr, so a worker that ends after Close (or after the component is
// gone) still finds everything it touches alive.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/CommX.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/serial.h"

namespace tolvane {

// Seams for tests: chunk memory that can fail, and a tap on the notifications.
struct CommXHooks {
  std::function<uint8_t*(int n)> allocChunk;  // null: the memory could not be had
  std::function<void(uint8_t* block, int n)> freeChunk;
  std::function<void(uint32_t message)> onNotify;  // GUI thread, before the event
  // Transmit worker, after each call it makes on the device: "write", "drain",
  // "rts on", "rts off".
  std::function<void(const char* call)> onDevice;
};

namespace commx {

// Counters and locks of the transmit path, and the settings a worker reads.
struct Core {
  std::mutex CountLock;
  int PendingBytes = 0;
  int QueuedChunks = 0;
  // Bytes of the chunk whose write has begun: the driver may have sent them
  // already, although PendingBytes still counts them.
  int WritingBytes = 0;
  std::mutex WriteLock;
  std::atomic<int> FlowCtrl{cfcRtsCts};
  std::atomic<int> LostChunks{0};
  // Set while no worker runs (before Open).
  CommXHooks hooks;

  uint8_t* AllocChunk(int n);
  void FreeChunk(uint8_t* block, int n);
};

// The hidden notification window: workers send it messages, which run on the
// GUI thread; the sender waits until its message has been handled.
class NotifyWindow : public std::enable_shared_from_this<NotifyWindow> {
 public:
  using Proc = std::function<void(uint32_t message, int32_t lParam)>;
  NotifyWindow(platform::MessageQueue& gui, Proc proc) : gui_(gui), proc_(std::move(proc)) {}

  // False when the GUI queue has shut down and the message was dropped.
  bool Send(uint32_t message, int32_t lParam);
  // GUI thread: messages that arrive later are dropped.
  void Destroy() { proc_ = nullptr; }
  int SendsInFlight() const { return inFlight_.load(); }
  platform::MessageQueue& Gui() const { return gui_; }

 private:
  platform::MessageQueue& gui_;
  Proc proc_;  // GUI thread only
  std::atomic<int> inFlight_{0};
};

// Asks the driver for its error bits and sends the line errors among them.
void ReportLineErrors(platform::SerialPort& port, NotifyWindow& window);

// Counts running workers, so that the component can outlast them.
class WorkerTracker {
 public:
  void Started();
  void Ended();
  int Alive() const;
  // Waits up to `ms` for a worker to end; true when none is left.
  bool WaitIdle(uint32_t ms);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int alive_ = 0;
};

struct WorkerThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> ended;
};

// Runs `worker->Execute()` on a new thread; the worker is released (and so
// destroys itself unless the component still holds it) when its loop ends.
// Throws std::system_error when no thread can be had.
template <class Worker>
WorkerThread Launch(std::shared_ptr<Worker> worker, std::shared_ptr<WorkerTracker> tracker) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  tracker->Started();
  try {
    std::thread thread([worker = std::move(worker), tracker, ended]() mutable {
      worker->Execute();
      worker.reset();
      ended->store(true);
      tracker->Ended();
    });
    return WorkerThread{std::move(thread), ended};
  } catch (...) {
    tracker->Ended();
    throw;
  }
}

// Messages of the transmit worker's thread queue.
struct ThreadMessage {
  uint32_t message = 0;
  int wParam = 0;
  uint8_t* lParam = nullptr;
};

class TCommTransThread {
 public:
  TCommTransThread(std::shared_ptr<Core> core, std::shared_ptr<NotifyWindow> window,
                   std::shared_ptr<platform::SerialPort> port);
  ~TCommTransThread();
  TCommTransThread(const TCommTransThread&) = delete;
  TCommTransThread& operator=(const TCommTransThread&) = delete;

  void PostThreadMessage(uint32_t message, int wParam, uint8_t* lParam);
  void Terminate() { terminated_ = true; }
  void Execute();

  std::atomic<bool> PurgeFlag{false};
  std::atomic<int> CharTime{0};
  // True while a line-error report waits for the GUI thread.
  bool InSend() const { return inSend_.load(); }

 private:
  bool Terminated() const { return terminated_.load(); }
  bool GetMessage(ThreadMessage& message);
  void WaitMessage();
  void WriteChunk(const uint8_t* block, int n);
  void ReportErrors();
  void LeadIn();
  void LeadOut();
  void SetRts(bool on);
  void Tap(const char* call);

  std::shared_ptr<Core> core_;
  std::shared_ptr<NotifyWindow> window_;
  std::shared_ptr<platform::SerialPort> port_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> inSend_{false};
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<ThreadMessage> queue_;
};

class TCommReceiveThread {
 public:
  // `opening` numbers the Open that made this worker; its hang-up report carries
  // it, so that a report still on its way after a reopening is not taken for the
  // new device's.
  TCommReceiveThread(std::shared_ptr<platform::SerialPort> port,
                     std::shared_ptr<NotifyWindow> window, int32_t opening)
      : port_(std::move(port)), window_(std::move(window)), opening_(opening) {}

  void Terminate() { terminated_ = true; }
  void Wake() { wake_.Set(); }
  void Execute();

 private:
  std::shared_ptr<platform::SerialPort> port_;
  std::shared_ptr<NotifyWindow> window_;
  const int32_t opening_;
  // Made with the worker, not when it starts running, so that a wake-up given
  // before then is not lost.
  platform::Event wake_;
  std::atomic<bool> terminated_{false};
};

}  // namespace commx

struct TCustomCommX::Impl {
  Impl(TCustomCommX& owner, platform::MessageQueue& queue, platform::PortMaker maker);

  void WndProc(uint32_t message, int32_t lParam);
  // ReceiveCount, with the error bits that the driver gave with the count.
  int ReceiveCount(uint32_t& errors);
  void StartThreads();
  void ApplyBitRate();
  void ApplyCharSize();
  void ApplyParityBit();
  void ApplyStopBit();
  void ApplyFlowCtrl();
  void ApplyTimeOuts();
  void ApplyXonChar();
  void ApplyXoffChar();
  void ApplyBuffers();
  void SetState(const char* failure);
  void WaitForWorkers();

  TCustomCommX& self;
  platform::MessageQueue& gui;
  std::shared_ptr<commx::Core> core = std::make_shared<commx::Core>();
  std::shared_ptr<commx::NotifyWindow> window;
  std::shared_ptr<commx::WorkerTracker> tracker = std::make_shared<commx::WorkerTracker>();
  std::vector<commx::WorkerThread> threads;

  platform::PortMaker openPort;
  std::shared_ptr<platform::SerialPort> port;
  std::shared_ptr<commx::TCommTransThread> trans;
  std::shared_ptr<commx::TCommReceiveThread> receive;
  platform::LineSettings dcb;
  int32_t opening = 0;  // counts the Opens
  // Byte errors (CE_FRAME, CE_RXPARITY, CE_BREAK) reported since the last OnReceive,
  // and those of the bytes the running OnReceive announces.
  int heldErrors = 0;
  int receiveErrors = 0;
  platform::OpenFailure openFailure;

  int portNo = 1;
  std::string devicePath;
  int bitRate = 9600;
  int charSize = 8;
  TCommParityBits parityBit = cpbNone;
  TCommStopBits stopBit = csb1;
  TCommFlowCtrls flowCtrl = cfcRtsCts;
  int timeOutTrans = 3000;
  int timeOutReceive = 3000;
  char xonChar = 17;
  char xoffChar = 19;
  int bufLenTrans = 2048;
  int bufLenReceive = 2048;
};

// Reaches the component's insides from tests.
struct CommXTestAccess {
  static CommXHooks& Hooks(TCustomCommX& c) { return c.impl_->core->hooks; }
  static std::shared_ptr<platform::SerialPort> Port(TCustomCommX& c) { return c.impl_->port; }
  static const platform::LineSettings& Dcb(TCustomCommX& c) { return c.impl_->dcb; }
  static int PendingBytes(TCustomCommX& c) {
    std::lock_guard lock(c.impl_->core->CountLock);
    return c.impl_->core->PendingBytes;
  }
  static int QueuedChunks(TCustomCommX& c) {
    std::lock_guard lock(c.impl_->core->CountLock);
    return c.impl_->core->QueuedChunks;
  }
  static bool TransInSend(TCustomCommX& c) { return c.impl_->trans && c.impl_->trans->InSend(); }
  static int CharTime(TCustomCommX& c) {
    return c.impl_->trans ? c.impl_->trans->CharTime.load() : -1;
  }
  static int AliveWorkers(TCustomCommX& c) { return c.impl_->tracker->Alive(); }
  static int SendsInFlight(TCustomCommX& c) { return c.impl_->window->SendsInFlight(); }
};

}  // namespace tolvane
