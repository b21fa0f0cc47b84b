#include "window/Unit1.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "image/boot_image.h"
#include "image/mot_image.h"
#include "image/text_file.h"

namespace tolvane {

namespace {

// A folder or a device is no file to load.
bool FileExists(const std::string& name) {
  std::error_code error;
  return !name.empty() && std::filesystem::is_regular_file(PathFromUtf8(name), error);
}

// Restores the cursor it found, however the handler leaves.
class CursorGuard {
 public:
  explicit CursorGuard(Form1View& view) : view_(view), saved_(view.Cursor()) {}
  ~CursorGuard() { view_.SetCursor(saved_); }
  CursorGuard(const CursorGuard&) = delete;
  CursorGuard& operator=(const CursorGuard&) = delete;

 private:
  Form1View& view_;
  int saved_;
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

TForm1::TForm1(Form1View& view, platform::MessageQueue& queue, WriteClock& clock,
               platform::PortMaker openPort)
    : view_(view),
      queue_(queue),
      clock_(clock),
      CommX1_(queue, std::move(openPort)),
      port_(CommX1_),
      sequence_(*this, port_, clock, queue, BootStream_, EchoStream_, MotStream_) {
  CommX1_.SetBitRate(19200);
  CommX1_.SetStopBit(csb2);
  CommX1_.SetFlowCtrl(cfcNone);
  CommX1_.SetBufLenTrans(6144);
  CommX1_.SetBufLenReceive(6144);
  CommX1_.OnReceive = [this](TCustomCommX& sender, int size) { CommX1Receive(sender, size); };
  CommX1_.OnError = [this](TCustomCommX& sender, int state) { CommX1Error(sender, state); };
  CommX1_.OnHangUp = [this](TCustomCommX& sender) { CommX1HangUp(sender); };
}

TForm1::~TForm1() {
  CommX1_.OnReceive = nullptr;
  CommX1_.OnError = nullptr;
  CommX1_.OnHangUp = nullptr;
}

void TForm1::FormCreate() {
  BootStream_.Clear();
  EchoStream_.Clear();
  MotStream_.Clear();
  view_.SetCheckBoxSpeedUpChecked(true);
  CheckBoxSpeedUpClick();
  CpuIndex_ = view_.RadioGroup1ItemIndex();
  view_.SetComboBox1ItemIndex(CommX1_.PortNo() - 1);
  CommX1_.Open();
}

void TForm1::FormDestroy() {
  CommX1_.Close();
  BootStream_.Clear();
  EchoStream_.Clear();
  MotStream_.Clear();
}

bool TForm1::FormCloseQuery() {
  if (!sequence_.Running()) return true;
  // Already stopping on the user's word: the window closes when the run ends.
  if (closeAfterRun_) return false;
  asking_ = true;
  questionEndedByRun_ = false;
  const bool yes = view_.AskYesNo(texts::kStopAndQuit);
  asking_ = false;
  // The run ended while the question was open: there is nothing left to stop, and
  // the close stands.
  if (questionEndedByRun_ || !sequence_.Running()) return yes || questionEndedByRun_;
  if (!yes) return false;
  closeAfterRun_ = true;
  sequence_.ButtonAbortClick();
  return false;
}

void TForm1::ComboBox1Change() {
  if (sequence_.Running()) {
    // Disabled under a run; a change that comes anyway would close the run's port.
    view_.SetComboBox1ItemIndex(CommX1_.PortNo() - 1);
    return;
  }
  CommX1_.Close();
  clock_.Pause(300);
  CommX1_.SetPortNo(view_.ComboBox1ItemIndex() + 1);
  CommX1_.Open();
}

void TForm1::RadioGroup1Click() {
  CpuIndex_ = view_.RadioGroup1ItemIndex();
  view_.SetEditBootText("");
  view_.SetEditMotText("");
  BootStream_.Clear();
  MotStream_.Clear();
}

void TForm1::CheckBoxSpeedUpClick() {
  FastMode_ = view_.CheckBoxSpeedUpChecked();
  view_.SetMemo1Visible(!FastMode_);
  if (FastMode_) {
    view_.SetProgressBar1Top(kShortTop);
    view_.SetLabelErrTop(kShortTop);
    view_.SetFormHeight(kShortHeight);
  } else {
    view_.SetFormHeight(kTallHeight);
    view_.SetProgressBar1Top(kTallTop);
    view_.SetLabelErrTop(kTallTop);
  }
}

void TForm1::ButtonBootClick() {
  // The images stay as they are until a run ends (the button is disabled then).
  if (sequence_.Running()) return;
  CursorGuard cursor(view_);
  view_.SetCursor(crHourGlass);
  clock_.Pause(10);
  const std::optional<std::string> name = view_.OpenDialogBootExecute();
  if (!name) return;
  if (!FileExists(*name)) {
    view_.ShowMessage(texts::kNotFoundBoot);
    return;
  }
  view_.SetEditBootText(*name);
  const LoadResult result = LoadBootFile(view_.EditBootText(), BootStream_, CpuIndex_, *this);
  if (AcceptWithoutEndRecord(result, view_.EditBootText())) {
    LoadBootFile(view_.EditBootText(), BootStream_, CpuIndex_, *this, {.allowNoEndRecord = true});
  }
  FrameBootImage(BootStream_, EchoStream_);
}

void TForm1::ButtonMotClick() {
  if (sequence_.Running()) return;
  view_.SetButtonMotEnabled(false);
  {
    CursorGuard cursor(view_);
    // The buttons come back as the run state has them: a run started meanwhile
    // keeps Start and the file buttons disabled (a second Start would restart it).
    struct Reenable {
      TForm1& form;
      ~Reenable() { form.view_.SetButtonMotEnabled(!form.sequence_.Running()); }
    } reenable{*this};
    view_.SetCursor(crHourGlass);
    view_.SetButtonStartEnabled(false);
    if (const std::optional<std::string> name = view_.OpenDialogMotExecute()) {
      if (!FileExists(*name)) {
        view_.ShowMessage(texts::kNotFoundFirmware);
        return;
      }
      view_.SetEditMotText(*name);
      view_.SetCursor(crHourGlass);
      clock_.Pause(300);
      Pump();
      // The window reads S-records only.
      FirmwareLoadOptions options{.format = FirmwareFormat::Srec};
      const LoadResult result =
          LoadFirmwareFile(view_.EditMotText(), MotStream_, kFlashSize, *this, options);
      if (AcceptWithoutEndRecord(result, view_.EditMotText())) {
        options.allowNoEndRecord = true;
        LoadFirmwareFile(view_.EditMotText(), MotStream_, kFlashSize, *this, options);
      }
    }
  }
  if (!sequence_.Running()) view_.SetButtonStartEnabled(true);
}

void TForm1::ButtonStartClick() {
  sequence_.ButtonStartClick();
}

void TForm1::ButtonAbortClick() {
  sequence_.ButtonAbortClick();
}

void TForm1::CommX1Receive(TCustomCommX& /*Sender*/, int ReceiveSize) {
  if (ReceiveSize <= 0) return;
  std::vector<uint8_t> buffer(static_cast<std::size_t>(ReceiveSize), 0);
  view_.Memo1BeginUpdate();
  struct EndUpdate {
    Form1View& view;
    ~EndUpdate() { view.Memo1EndUpdate(); }
  } endUpdate{view_};
  // A break, a framing or a parity error came with these bytes: none of them is clean.
  const bool lineError = CommX1_.ReceiveErrors() != 0;
  int n = CommX1_.Read(buffer.data(), ReceiveSize);
  if (n < 0) n = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t b = buffer[static_cast<std::size_t>(i)];
    // The boot program's echo is thousands of bytes the monitor need not show.
    if (sequence_.Phase() != WritePhase::BootDownload && !FastMode_) {
      const char entry[] = {kHexDigits[b >> 4], kHexDigits[b & 0x0F], ' ', '\0'};
      view_.Memo1Append(entry);
      memoAtLineStart_ = false;
      if (++DumpCount_ == 16) {
        view_.Memo1Append("\n");
        memoAtLineStart_ = true;
        DumpCount_ = 0;
      }
      view_.Memo1ScrollDown();
    }
    sequence_.HandleByte(b, lineError);
  }
}

void TForm1::CommX1Error(TCustomCommX& /*Sender*/, int ErrorState) {
  // Appended piece by piece: GCC 12 at -O3 reports a false overlap for "[" + text.
  std::string caption = "[";
  caption += clock_.LocalTimeText();
  caption += "] Error!! ";
  if (ErrorState & CE_FRAME) caption += "Frame ";
  if (ErrorState & CE_OVERRUN) caption += "OverRun ";
  if (ErrorState & CE_RXPARITY) caption += "RxParity ";
  view_.SetLabelErrCaption(caption);
}

void TForm1::CommX1HangUp(TCustomCommX& /*Sender*/) {
  sequence_.PortLost();
}

void TForm1::Pump() {
  queue_.ProcessMessages();
}

void TForm1::SetStatusText(const std::string& text) {
  view_.SetStatusBar1Text(text);
}
void TForm1::SetProgressPosition(int position) {
  view_.SetProgressBar1Position(position);
}
void TForm1::SetProgressMax(int max) {
  view_.SetProgressBar1Max(max);
}
// The engine disables Start for exactly as long as a run lasts and enables it
// again at every ending.
void TForm1::SetStartEnabled(bool enabled) {
  view_.SetButtonStartEnabled(enabled);
  // A file chosen under a run would move the read position of the image it
  // walks, and the run would skip blocks and still say it is complete; another
  // port would close the run's port under it.
  SetRunChoicesEnabled(enabled);
  if (enabled && asking_) {
    // "A write is under way" is no longer true.
    questionEndedByRun_ = true;
    view_.CancelQuestion();
  }
  if (enabled && closeAfterRun_) {
    closeAfterRun_ = false;
    // After the ending's step has put the line back, not in the middle of it.
    queue_.Post([this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.lock()) view_.Close();
    });
  }
}

void TForm1::SetRunChoicesEnabled(bool enabled) {
  view_.SetButtonBootEnabled(enabled);
  view_.SetButtonMotEnabled(enabled);
  view_.SetComboBox1Enabled(enabled);
}
void TForm1::SetAbortEnabled(bool enabled) {
  view_.SetButtonAbortEnabled(enabled);
}

void TForm1::ClearMonitor() {
  view_.Memo1Clear();
  memoAtLineStart_ = true;
}

void TForm1::AddBitRateMarker(int rate) {
  const std::string marker = "---" + std::to_string(rate) + "---\n";
  view_.Memo1Append(memoAtLineStart_ ? marker : "\n" + marker);
  memoAtLineStart_ = true;
  DumpCount_ = 0;
}

void TForm1::ShowMessage(const std::string& text) {
  view_.ShowMessage(text);
}
void TForm1::Beep() {
  view_.Beep();
}

bool TForm1::AcceptWithoutEndRecord(const LoadResult& result, const std::string& name) {
  // Legal (srec_cat -data-only writes none), but also what a copy cut short looks like;
  // the image stays empty unless the user takes it.
  return result.kind == LoadKind::NoEndRecord && view_.AskYesNo(NoEndRecordQuestion(name));
}

}  // namespace tolvane
