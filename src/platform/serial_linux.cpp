// Linux serial device on termios2, so that any bit rate can be set. This file
// uses the kernel's termios definitions and must not include <termios.h>.
#include "platform/serial_linux.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "platform/event_linux.h"
#include "platform/low_latency_linux.h"
#include "platform/port_names.h"
#include "platform/serial.h"
#include "platform/tick.h"

namespace tolvane::platform {
namespace {

// While bytes wait unread, arrivals are noticed by looking this often rather
// than by a readiness wait that would fire at once, again and again.
constexpr int kUnreadPollMs = 10;

int MakeEventFd() {
  return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void Kick(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

void TakeKick(int fd) {
  uint64_t value = 0;
  [[maybe_unused]] ssize_t n = read(fd, &value, sizeof value);
}

// No modem lines (a pseudo-terminal) is not a failure.
bool ModemLines(int fd, unsigned long request, int bits) {
  if (ioctl(fd, request, &bits) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

using linux_serial::LineCounters;
using linux_serial::LineErrorBits;

bool ReadCounters(int fd, LineCounters& counters) {
  serial_icounter_struct icount{};
  if (ioctl(fd, TIOCGICOUNT, &icount) != 0) return false;
  counters.frame = static_cast<uint32_t>(icount.frame);
  counters.overrun = static_cast<uint32_t>(icount.overrun);
  counters.parity = static_cast<uint32_t>(icount.parity);
  counters.brk = static_cast<uint32_t>(icount.brk);
  counters.bufOverrun = static_cast<uint32_t>(icount.buf_overrun);
  return true;
}

// The Bxxx code of a standard rate, or 0. Standard rates keep their code, so
// that tools reading the classic termios record see the real speed; only other
// rates need BOTHER, which those tools take for a speed of 0 (a hang-up).
tcflag_t StandardRate(uint32_t rate) {
  struct Code {
    uint32_t rate;
    tcflag_t code;
  };
  static constexpr Code kCodes[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000}};
  for (const Code& c : kCodes) {
    if (c.rate == rate) return c.code;
  }
  return 0;
}

uint32_t SaturatingTotal(uint32_t multiplier, uint32_t count, uint32_t constant) {
  const uint64_t total = uint64_t{multiplier} * count + constant;
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

// Milliseconds left of `timeout` since `start`, for poll; -1 without a limit.
int PollTimeout(uint32_t start, uint32_t timeout) {
  if (timeout == 0) return -1;
  const uint32_t elapsed = TickCount() - start;
  if (elapsed >= timeout) return 0;
  return static_cast<int>(std::min<uint32_t>(timeout - elapsed, 1000));
}

void MakeRaw(termios2& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | IUCLC | IMAXBEL | INPCK | IGNPAR);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

constexpr uint32_t kKnownFlags = 0x7FFF;
constexpr uint32_t kRefusedFlags =
    kLineOutxDsrFlow | kLineDsrSensitivity | kLineErrorChar | kLineNull | kLineAbortOnError;

bool Expressible(const LineSettings& s) {
  const uint32_t f = s.Flags;
  if ((f & ~kKnownFlags) != 0 || (f & kLineBinary) == 0 || (f & kRefusedFlags) != 0) return false;
  if ((f & kLineDtrControlMask) == kLineDtrHandshake || (f & kLineDtrControlMask) == 0x0030) {
    return false;
  }
  const uint32_t rts = f & kLineRtsControlMask;
  if (rts == kLineRtsToggle) return false;
  // The kernel knows RTS/CTS only as a pair.
  if (((f & kLineOutxCtsFlow) != 0) != (rts == kLineRtsHandshake)) return false;
  if (s.BaudRate == 0 || s.ByteSize < 5 || s.ByteSize > 8 || s.Parity > 2) return false;
  if (s.StopBits != 0 && s.StopBits != 2) return false;
  if (s.XonChar == s.XoffChar) return false;
  return true;
}

void ToTermios(const LineSettings& s, termios2& t) {
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT) | CSIZE | CSTOPB | PARENB |
                                      PARODD | CMSPAR | CRTSCTS);
  const tcflag_t standard = StandardRate(s.BaudRate);
  const tcflag_t speed = standard != 0 ? standard : BOTHER;
  t.c_cflag |= speed | (speed << IBSHIFT) | CREAD | CLOCAL;
  t.c_ispeed = s.BaudRate;
  t.c_ospeed = s.BaudRate;
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[s.ByteSize - 5];
  if (s.StopBits == 2) t.c_cflag |= CSTOPB;
  if (s.Parity != 0) t.c_cflag |= PARENB;
  if (s.Parity == 1) t.c_cflag |= PARODD;
  if ((s.Flags & kLineRtsControlMask) == kLineRtsHandshake) t.c_cflag |= CRTSCTS;

  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP);
  if (s.Parity != 0 && (s.Flags & kLineParityCheck) != 0) t.c_iflag |= INPCK;
  if ((s.Flags & kLineOutX) != 0) t.c_iflag |= IXON;
  if ((s.Flags & kLineInX) != 0) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = static_cast<cc_t>(s.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(s.XoffChar);
}

bool SameLine(const termios2& wanted, const termios2& got) {
  constexpr tcflag_t kCflags = CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS;
  constexpr tcflag_t kIflags = IXON | IXOFF | INPCK;
  return (wanted.c_cflag & kCflags) == (got.c_cflag & kCflags) &&
         (wanted.c_iflag & kIflags) == (got.c_iflag & kIflags) && wanted.c_ospeed == got.c_ospeed &&
         wanted.c_ispeed == got.c_ispeed && wanted.c_cc[VSTART] == got.c_cc[VSTART] &&
         wanted.c_cc[VSTOP] == got.c_cc[VSTOP];
}

void FromTermios(const termios2& t, LineSettings& s) {
  s.BaudRate = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5:
      s.ByteSize = 5;
      break;
    case CS6:
      s.ByteSize = 6;
      break;
    case CS7:
      s.ByteSize = 7;
      break;
    default:
      s.ByteSize = 8;
      break;
  }
  s.Parity = (t.c_cflag & PARENB) == 0 ? 0 : ((t.c_cflag & PARODD) != 0 ? 1 : 2);
  s.StopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 0;
  uint32_t f = s.Flags & (kLineDtrControlMask | kLineTxContinueOnXoff | kLineParityCheck);
  f |= kLineBinary;
  if ((t.c_iflag & INPCK) != 0) f |= kLineParityCheck;
  if ((t.c_cflag & CRTSCTS) != 0) {
    f |= kLineOutxCtsFlow | kLineRtsHandshake;
  } else {
    f |= (s.Flags & kLineRtsControlMask) == kLineRtsHandshake ? kLineRtsEnable
                                                              : (s.Flags & kLineRtsControlMask);
  }
  if ((t.c_iflag & IXON) != 0) f |= kLineOutX;
  if ((t.c_iflag & IXOFF) != 0) f |= kLineInX;
  s.Flags = f;
  s.XonChar = static_cast<char>(t.c_cc[VSTART]);
  s.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
}

}  // namespace

namespace linux_serial {

uint32_t LineErrorBits(const LineCounters& before, const LineCounters& now) {
  uint32_t bits = 0;
  if (now.bufOverrun != before.bufOverrun) bits |= kErrorRxOver;
  if (now.overrun != before.overrun) bits |= kErrorOverrun;
  if (now.parity != before.parity) bits |= kErrorParity;
  if (now.frame != before.frame) bits |= kErrorFrame;
  if (now.brk != before.brk) bits |= kErrorBreak;
  return bits;
}

}  // namespace linux_serial

namespace {

struct LinuxWrite final : IoRecord {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t done = 0;
  uint32_t start = 0;
  uint32_t timeout = 0;  // 0: none
  uint64_t generation = 0;
};

struct LinuxRead final : IoRecord {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t done = 0;
  uint32_t start = 0;
  uint32_t lastByte = 0;
  uint32_t total = 0;     // 0: none
  uint32_t interval = 0;  // 0: none
  uint64_t generation = 0;
};

OpenError ReasonOf(int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return OpenError::NoSuchDevice;
    case EACCES:
    case EPERM:
      return OpenError::NoPermission;
    case EBUSY:
    case EWOULDBLOCK:
      return OpenError::Busy;
    case ENOTTY:
      return OpenError::NotSerial;
    default:
      return OpenError::Other;
  }
}

OpenFailure FailureOf(int error) {
  // A lock held by another opener reads as the busy device that it is.
  if (error == EWOULDBLOCK) error = EBUSY;
  return OpenFailure{ReasonOf(error), std::generic_category().message(error)};
}

class LinuxSerialPort final : public SerialPort {
 public:
  LinuxSerialPort(int fd, std::string path);
  ~LinuxSerialPort() override;

  static std::shared_ptr<SerialPort> Open(const std::string& name, OpenFailure& failure);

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
  bool HungUp() const override;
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
  struct State;
  class Use;

  std::unique_ptr<State> state_;
  const uint32_t handle_;
  const std::string path_;
};

struct LinuxSerialPort::State {
  int fd = -1;
  int closeFd = -1;    // set once by Close and never cleared: every wait sees it
  int stateFd = -1;    // the event waiter re-reads its state (mask change, hang-up)
  int txAbortFd = -1;  // a transmit purge ends the write wait

  std::mutex useMutex;
  std::condition_variable useDone;
  int inUse = 0;
  bool closed = false;

  std::mutex mutex;  // guards the fields below
  LineSettings settings;
  Timeouts timeouts;
  uint32_t eventMask = 0;
  uint64_t maskGeneration = 0;
  uint32_t inSize = 0;
  uint32_t outSize = 0;
  bool counters = false;
  bool lowLatency = false;  // switched on by this opening, so switched off at Close
  LineCounters errorBase;
  LineCounters eventBase;

  std::atomic<uint64_t> txGeneration{0};
  std::atomic<uint64_t> rxGeneration{0};
  std::atomic<bool> hungUp{false};
  std::atomic<bool> hangUpReported{false};
  // Set once the driver refused the line-status request: it has no UART to ask.
  std::atomic<bool> noLineStatus{false};

  // Reads and input counts go together under this lock, so that bytes taken
  // plus bytes waiting is the number that ever arrived.
  std::mutex rxMutex;
  uint64_t consumed = 0;
  uint64_t seen = 0;  // arrivals already announced
  bool rebase = false;

  ~State() {
    for (int f : {closeFd, stateFd, txAbortFd}) {
      if (f >= 0) close(f);
    }
  }

  // The first sign of a vanished device wakes the event waiter to report it.
  void MarkHungUp() {
    if (!hungUp.exchange(true)) Kick(stateFd);
  }

  // For a failed call: false, and the device marked gone when errno says so.
  bool Failed() {
    if (errno == EIO || errno == ENXIO || errno == ENODEV) MarkHungUp();
    return false;
  }

  // The line errors the driver counted since the last call.
  uint32_t TakeErrorBits() {
    std::lock_guard lock(mutex);
    uint32_t errors = 0;
    LineCounters now;
    if (counters && ReadCounters(fd, now)) {
      errors |= LineErrorBits(errorBase, now);
      errorBase = now;
    }
    return errors;
  }

  // Bytes waiting, or -1 when the device is gone.
  int InputCount() {
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) == 0) return count;
    MarkHungUp();
    return -1;
  }

  // Reads more into `request`. False when the device failed or went away.
  bool ReadMore(LinuxRead& request) {
    std::lock_guard lock(rxMutex);
    while (request.done < request.size) {
      const ssize_t n = read(fd, request.data + request.done, request.size - request.done);
      if (n > 0) {
        request.done += static_cast<uint32_t>(n);
        consumed += static_cast<uint64_t>(n);
        request.lastByte = TickCount();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      // End of file on a terminal means it was hung up.
      MarkHungUp();
      return false;
    }
    return true;
  }

  // Writes more of `request`. False when the device refused.
  bool WriteMore(LinuxWrite& request) {
    while (request.done < request.size) {
      const ssize_t n = write(fd, request.data + request.done, request.size - request.done);
      if (n > 0) {
        request.done += static_cast<uint32_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      return n < 0 ? Failed() : false;
    }
    return true;
  }
};

// Marks a call in progress so that Close keeps the descriptor until it returns.
class LinuxSerialPort::Use {
 public:
  explicit Use(State& state) : state_(state) {
    std::lock_guard lock(state_.useMutex);
    ok_ = !state_.closed;
    if (ok_) ++state_.inUse;
  }
  ~Use() {
    if (!ok_) return;
    std::lock_guard lock(state_.useMutex);
    if (--state_.inUse == 0) state_.useDone.notify_all();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  explicit operator bool() const { return ok_; }

 private:
  State& state_;
  bool ok_ = false;
};

std::shared_ptr<SerialPort> LinuxSerialPort::Open(const std::string& name, OpenFailure& failure) {
  const std::string path = DevicePathForName(name);
  if (path.empty()) {
    failure = FailureOf(ENOENT);
    return nullptr;
  }
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failure = FailureOf(errno);
    return nullptr;
  }
  termios2 t{};
  // TIOCEXCL keeps out other opens (not a privileged one); the lock keeps out
  // every opener that asks for it, this process included.
  if (ioctl(fd, TCGETS2, &t) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ioctl(fd, TIOCEXCL) != 0) {
    failure = FailureOf(errno);
    close(fd);
    return nullptr;
  }
  MakeRaw(t);
  if (ioctl(fd, TCSETS2, &t) != 0) {
    failure = FailureOf(errno);
    ioctl(fd, TIOCNXCL);
    close(fd);
    return nullptr;
  }
  auto port = std::make_shared<LinuxSerialPort>(fd, path);
  State& s = *port->state_;
  if (s.closeFd < 0 || s.stateFd < 0 || s.txAbortFd < 0) {
    failure = FailureOf(EMFILE);
    return nullptr;
  }
  s.lowLatency = linux_serial::EnableLowLatency(fd);
  s.counters = ReadCounters(fd, s.errorBase);
  s.eventBase = s.errorBase;
  FromTermios(t, s.settings);
  return port;
}

LinuxSerialPort::LinuxSerialPort(int fd, std::string path)
    : state_(std::make_unique<State>()),
      handle_(static_cast<uint32_t>(fd)),
      path_(std::move(path)) {
  state_->fd = fd;
  state_->closeFd = MakeEventFd();
  state_->stateFd = MakeEventFd();
  state_->txAbortFd = MakeEventFd();
  state_->settings.Flags = kLineBinary | kLineDtrEnable | kLineRtsEnable;
}

LinuxSerialPort::~LinuxSerialPort() {
  Close();
}

void LinuxSerialPort::Close() {
  State& s = *state_;
  std::unique_lock lock(s.useMutex);
  if (s.closed) return;
  s.closed = true;
  if (s.closeFd >= 0) Kick(s.closeFd);
  s.useDone.wait(lock, [&] { return s.inUse == 0; });
  if (s.lowLatency) linux_serial::DisableLowLatency(s.fd);
  ioctl(s.fd, TIOCNXCL);
  close(s.fd);
  s.fd = -1;
}

bool LinuxSerialPort::IsOpen() const {
  std::lock_guard lock(state_->useMutex);
  return !state_->closed;
}

bool LinuxSerialPort::HungUp() const {
  return state_->hungUp.load();
}

bool LinuxSerialPort::SetupBuffers(uint32_t inSize, uint32_t outSize) {
  Use use(*state_);
  if (!use) return false;
  std::lock_guard lock(state_->mutex);
  state_->inSize = inSize;
  state_->outSize = outSize;
  return true;
}

bool LinuxSerialPort::Purge(uint32_t flags) {
  Use use(*state_);
  if (!use) return false;
  State& s = *state_;
  bool ok = true;
  if ((flags & kPurgeTxAbort) != 0) {
    ++s.txGeneration;
    Kick(s.txAbortFd);
  }
  if ((flags & kPurgeRxAbort) != 0) ++s.rxGeneration;
  if ((flags & kPurgeTxClear) != 0 && ioctl(s.fd, TCFLSH, TCOFLUSH) != 0) ok = false;
  if ((flags & kPurgeRxClear) != 0) {
    std::lock_guard lock(s.rxMutex);
    if (ioctl(s.fd, TCFLSH, TCIFLUSH) != 0) ok = false;
    // Whatever waits after the flush arrived after it.
    s.rebase = true;
  }
  return ok;
}

bool LinuxSerialPort::GetState(LineSettings& settings) {
  Use use(*state_);
  if (!use) return false;
  termios2 t{};
  if (ioctl(state_->fd, TCGETS2, &t) != 0) return state_->Failed();
  std::lock_guard lock(state_->mutex);
  FromTermios(t, state_->settings);
  settings = state_->settings;
  return true;
}

bool LinuxSerialPort::SetState(const LineSettings& settings) {
  if (!Expressible(settings)) return false;
  Use use(*state_);
  if (!use) return false;
  State& s = *state_;
  termios2 before{};
  if (ioctl(s.fd, TCGETS2, &before) != 0) return s.Failed();
  termios2 t = before;
  ToTermios(settings, t);
  if (ioctl(s.fd, TCSETS2, &t) != 0) return s.Failed();
  // Some drivers quietly keep what they cannot do (a pseudo-terminal stays at
  // eight data bits without parity): what did not take is refused.
  termios2 now{};
  if (ioctl(s.fd, TCGETS2, &now) != 0 || !SameLine(t, now)) {
    ioctl(s.fd, TCSETS2, &before);
    return false;
  }
  const uint32_t dtr = settings.Flags & kLineDtrControlMask;
  if (!ModemLines(s.fd, dtr == kLineDtrEnable ? TIOCMBIS : TIOCMBIC, TIOCM_DTR)) return false;
  const uint32_t rts = settings.Flags & kLineRtsControlMask;
  if (rts != kLineRtsHandshake &&
      !ModemLines(s.fd, rts == kLineRtsEnable ? TIOCMBIS : TIOCMBIC, TIOCM_RTS)) {
    return false;
  }
  std::lock_guard lock(s.mutex);
  s.settings = settings;
  return true;
}

bool LinuxSerialPort::GetTimeouts(Timeouts& timeouts) {
  Use use(*state_);
  if (!use) return false;
  std::lock_guard lock(state_->mutex);
  timeouts = state_->timeouts;
  return true;
}

bool LinuxSerialPort::SetTimeouts(const Timeouts& timeouts) {
  Use use(*state_);
  if (!use) return false;
  std::lock_guard lock(state_->mutex);
  state_->timeouts = timeouts;
  return true;
}

bool LinuxSerialPort::SetMask(uint32_t mask) {
  Use use(*state_);
  if (!use) return false;
  {
    std::lock_guard lock(state_->mutex);
    state_->eventMask = mask;
    ++state_->maskGeneration;
  }
  Kick(state_->stateFd);
  return true;
}

bool LinuxSerialPort::WaitEvent(uint32_t& mask, Event& wake) {
  mask = 0;
  Use use(*state_);
  if (!use) return false;
  State& s = *state_;
  uint64_t maskGeneration = 0;
  {
    std::lock_guard lock(s.mutex);
    maskGeneration = s.maskGeneration;
  }
  bool backOff = false;
  // The input count is first asked for once the device has shown readiness: a wait
  // that begins with nothing unread then costs one call for its arrival, not two.
  bool countNow = false;
  for (;;) {
    ++waitRounds_;
    uint32_t wanted = 0;
    uint32_t events = 0;
    bool counters = false;
    {
      std::lock_guard lock(s.mutex);
      wanted = s.eventMask;
      counters = s.counters;
    }
    const bool watch = !s.hungUp && wanted != 0;
    // Unwatched, the count is still taken, so that what arrives meanwhile is not
    // announced later.
    const bool counted = !s.hungUp && (countNow || !watch);
    int waiting = -1;
    if (counted) {
      std::lock_guard lock(s.rxMutex);
      waiting = s.InputCount();
      if (waiting >= 0) {
        if (s.rebase) {
          s.seen = s.consumed;
          s.rebase = false;
        }
        const uint64_t arrived = s.consumed + static_cast<uint64_t>(waiting);
        if (arrived > s.seen) {
          events |= kEventRxChar;
          s.seen = arrived;
        } else if (arrived < s.seen) {
          s.seen = arrived;
        }
      }
    }
    if (counters && !s.hungUp) {
      LineCounters now;
      if (ReadCounters(s.fd, now)) {
        std::lock_guard lock(s.mutex);
        const uint32_t bits = LineErrorBits(s.eventBase, now);
        s.eventBase = now;
        if ((bits & kErrorBreak) != 0) events |= kEventBreak;
        if ((bits & ~kErrorBreak) != 0) events |= kEventError;
      }
    }
    events &= wanted;
    if (s.hungUp && !s.hangUpReported.exchange(true)) events |= kEventHangUp;
    if (events != 0) {
      mask = events;
      return true;
    }

    // A device that went away, or an empty mask, is not watched: only a
    // wake-up, a mask change or Close ends the wait.
    const bool lookAgain = watch && ((wanted & kEventRxChar) != 0 || counters);
    const bool readiness = watch && (!counted || waiting == 0) && !backOff;
    countNow = true;
    pollfd fds[4] = {{EventDescriptor(wake), POLLIN, 0},
                     {s.closeFd, POLLIN, 0},
                     {s.stateFd, POLLIN, 0},
                     {s.fd, POLLIN, 0}};
    const nfds_t count = readiness ? 4 : 3;
    const int timeout = readiness ? -1 : (lookAgain ? kUnreadPollMs : -1);
    const int ready = poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) {
      backOff = true;
      SleepMs(kUnreadPollMs);
      continue;
    }
    if ((fds[1].revents & POLLIN) != 0) return false;
    if ((fds[0].revents & POLLIN) != 0 && wake.TryReset()) return true;
    if ((fds[2].revents & POLLIN) != 0) {
      TakeKick(s.stateFd);
      std::lock_guard lock(s.mutex);
      if (s.maskGeneration != maskGeneration) return true;
    }
    // Readiness that brings nothing new (a hang-up, unwatched bytes) must not
    // turn this wait into a spin: look again at intervals instead.
    if (count == 4 && fds[3].revents != 0) backOff = true;
  }
}

bool LinuxSerialPort::ClearError(uint32_t& errors, uint32_t& inQueue) {
  errors = 0;
  inQueue = 0;
  Use use(*state_);
  if (!use) return false;
  State& s = *state_;
  int waiting = 0;
  {
    std::lock_guard lock(s.rxMutex);
    waiting = s.InputCount();
  }
  if (waiting < 0) return false;
  inQueue = static_cast<uint32_t>(waiting);
  errors = s.TakeErrorBits();
  return true;
}

bool LinuxSerialPort::TakeErrors(uint32_t& errors) {
  errors = 0;
  Use use(*state_);
  if (!use) return false;
  State& s = *state_;
  // A vanished device fails as ClearError finds it.
  if (s.hungUp) {
    uint32_t inQueue = 0;
    return ClearError(errors, inQueue);
  }
  errors = s.TakeErrorBits();
  return true;
}

bool LinuxSerialPort::OutputCount(uint32_t& outQueue) {
  outQueue = 0;
  Use use(*state_);
  if (!use) return false;
  int queued = 0;
  if (ioctl(state_->fd, TIOCOUTQ, &queued) != 0) return false;
  outQueue = static_cast<uint32_t>(std::max(queued, 0));
  // The output queue leaves out what the UART already holds; its line status
  // says whether the last stop bit has left. Drivers without a UART refuse it.
  // Asked after every block, so a refusal is remembered rather than repeated.
  if (outQueue != 0 || state_->noLineStatus.load(std::memory_order_relaxed)) return true;
  unsigned int lsr = 0;
  if (ioctl(state_->fd, TIOCSERGETLSR, &lsr) != 0) {
    if (errno == ENOTTY || errno == EINVAL) {
      state_->noLineStatus.store(true, std::memory_order_relaxed);
    }
    return true;
  }
  if ((lsr & TIOCSER_TEMT) == 0) outQueue = 1;
  return true;
}

bool LinuxSerialPort::EscapeFunction(uint32_t function) {
  Use use(*state_);
  if (!use) return false;
  switch (function) {
    case kSetRts:
      return ModemLines(state_->fd, TIOCMBIS, TIOCM_RTS);
    case kClearRts:
      return ModemLines(state_->fd, TIOCMBIC, TIOCM_RTS);
    case kSetDtr:
      return ModemLines(state_->fd, TIOCMBIS, TIOCM_DTR);
    case kClearDtr:
      return ModemLines(state_->fd, TIOCMBIC, TIOCM_DTR);
    case kSetBreak:
      return ioctl(state_->fd, TIOCSBRK) == 0;
    case kClearBreak:
      return ioctl(state_->fd, TIOCCBRK) == 0;
    default:
      return false;
  }
}

bool LinuxSerialPort::ModemStatus(uint32_t& lines) {
  lines = 0;
  Use use(*state_);
  if (!use || state_->hungUp) return false;
  int bits = 0;
  if (ioctl(state_->fd, TIOCMGET, &bits) != 0) return false;
  if (bits & TIOCM_CTS) lines |= kModemCts;
  if (bits & TIOCM_DSR) lines |= kModemDsr;
  if (bits & TIOCM_CAR) lines |= kModemDcd;
  if (bits & TIOCM_RNG) lines |= kModemRi;
  return true;
}

IoStatus LinuxSerialPort::WriteStart(const void* data, uint32_t size, WriteRequest& requestHolder,
                                     uint32_t& written) {
  written = 0;
  Use use(*state_);
  if (!use) return IoStatus::Failed;
  State& s = *state_;
  auto owned = std::make_unique<LinuxWrite>();
  LinuxWrite& request = *owned;
  requestHolder.record = std::move(owned);
  request.data = static_cast<const uint8_t*>(data);
  request.size = size;
  request.start = TickCount();
  request.generation = s.txGeneration.load();
  {
    std::lock_guard lock(s.mutex);
    request.timeout =
        SaturatingTotal(s.timeouts.WriteTotalMultiplier, size, s.timeouts.WriteTotalConstant);
  }
  const bool ok = s.WriteMore(request);
  written = request.done;
  if (!ok) return IoStatus::Failed;
  return request.done == size ? IoStatus::Done : IoStatus::Pending;
}

bool LinuxSerialPort::WriteWait(WriteRequest& requestHolder, uint32_t& written) {
  written = 0;
  auto* record = dynamic_cast<LinuxWrite*>(requestHolder.record.get());
  if (record == nullptr) return false;
  LinuxWrite& request = *record;
  written = request.done;
  Use use(*state_);
  if (!use) return false;
  State& s = *state_;
  for (;;) {
    if (s.txGeneration.load() != request.generation) break;
    if (request.done == request.size) break;
    const int timeout = PollTimeout(request.start, request.timeout);
    if (timeout == 0) break;
    pollfd fds[3] = {{s.fd, POLLOUT, 0}, {s.txAbortFd, POLLIN, 0}, {s.closeFd, POLLIN, 0}};
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) break;
    if ((fds[2].revents & POLLIN) != 0) break;
    if ((fds[1].revents & POLLIN) != 0) TakeKick(s.txAbortFd);
    if (s.txGeneration.load() != request.generation) break;
    if (fds[0].revents != 0) {
      const uint32_t before = request.done;
      if (!s.WriteMore(request)) break;
      // An error condition that lets nothing through ends the write.
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && request.done == before) break;
    }
  }
  written = request.done;
  return request.done == request.size;
}

bool LinuxSerialPort::DrainOutput() {
  Use use(*state_);
  if (!use) return false;
  State& s = *state_;
  const uint64_t generation = s.txGeneration.load();
  const uint32_t start = TickCount();
  uint32_t timeout = 0;
  uint32_t rate = 0;
  {
    std::lock_guard lock(s.mutex);
    timeout = s.timeouts.WriteTotalConstant;
    rate = std::max<uint32_t>(s.settings.BaudRate, 1);
  }
  // Sleeps about as long as what is queued needs to leave, so that a purge or
  // Close still ends the wait; tcdrain alone could not be interrupted.
  for (;;) {
    if (s.hungUp || s.txGeneration.load() != generation) return false;
    int queued = 0;
    if (ioctl(s.fd, TIOCOUTQ, &queued) != 0) return s.Failed();
    if (queued <= 0) break;
    const uint64_t needed = uint64_t{static_cast<uint32_t>(queued)} * 10000 / rate + 1;
    int ms = static_cast<int>(std::min<uint64_t>(needed, 50));
    const int left = PollTimeout(start, timeout);
    if (left == 0) return false;
    if (left > 0) ms = std::min(ms, left);
    pollfd fds[2] = {{s.txAbortFd, POLLIN, 0}, {s.closeFd, POLLIN, 0}};
    if (poll(fds, 2, ms) < 0 && errno != EINTR) return false;
    if ((fds[1].revents & POLLIN) != 0) return false;
    if ((fds[0].revents & POLLIN) != 0) TakeKick(s.txAbortFd);
  }
  // The driver's queue is empty; tcdrain also waits for the UART's own FIFO,
  // which is short.
  while (ioctl(s.fd, TCSBRK, 1) != 0) {
    if (errno == EINTR) continue;
    return s.Failed();
  }
  return true;
}

IoStatus LinuxSerialPort::ReadStart(void* data, uint32_t size, ReadRequest& requestHolder,
                                    uint32_t& got) {
  got = 0;
  Use use(*state_);
  if (!use) return IoStatus::Failed;
  State& s = *state_;
  auto owned = std::make_unique<LinuxRead>();
  LinuxRead& request = *owned;
  requestHolder.record = std::move(owned);
  request.data = static_cast<uint8_t*>(data);
  request.size = size;
  request.start = TickCount();
  request.lastByte = request.start;
  request.generation = s.rxGeneration.load();
  bool atOnce = false;
  {
    std::lock_guard lock(s.mutex);
    const Timeouts& t = s.timeouts;
    atOnce = t.ReadInterval == kReadReturnAtOnce && t.ReadTotalMultiplier == 0 &&
             t.ReadTotalConstant == 0;
    request.total = SaturatingTotal(t.ReadTotalMultiplier, size, t.ReadTotalConstant);
    request.interval = t.ReadInterval == kReadReturnAtOnce ? 0 : t.ReadInterval;
  }
  if (size == 0) return IoStatus::Done;
  if (!s.ReadMore(request)) return IoStatus::Failed;
  got = request.done;
  if (request.done == size || atOnce) return IoStatus::Done;
  return IoStatus::Pending;
}

IoStatus LinuxSerialPort::ReadPoll(ReadRequest& requestHolder, uint32_t& got) {
  got = 0;
  auto* record = dynamic_cast<LinuxRead*>(requestHolder.record.get());
  if (record == nullptr) return IoStatus::Failed;
  LinuxRead& request = *record;
  got = request.done;
  Use use(*state_);
  if (!use) return IoStatus::Failed;
  State& s = *state_;
  if (s.rxGeneration.load() != request.generation) return IoStatus::Failed;
  if (!s.ReadMore(request)) return IoStatus::Failed;
  got = request.done;
  if (request.done == request.size) return IoStatus::Done;
  const uint32_t now = TickCount();
  if (request.total != 0 && now - request.start >= request.total) return IoStatus::Done;
  if (request.interval != 0 && request.done > 0 && now - request.lastByte >= request.interval) {
    return IoStatus::Done;
  }
  return IoStatus::Pending;
}

}  // namespace

std::shared_ptr<SerialPort> SerialPort::Open(const std::string& name, OpenFailure* failure) {
  OpenFailure why;
  auto port = LinuxSerialPort::Open(name, why);
  if (failure != nullptr) *failure = why;
  return port;
}

OpenFailure SerialPort::Probe(const std::string& name) {
  const std::string path = DevicePathForName(name);
  if (path.empty()) return FailureOf(ENOENT);
  // Opened as a plain reader would, without claiming it or touching its settings.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FailureOf(errno);
  termios2 t{};
  const bool serial = ioctl(fd, TCGETS2, &t) == 0;
  const int error = errno;
  close(fd);
  return serial ? OpenFailure{} : FailureOf(error);
}

}  // namespace tolvane::platform
