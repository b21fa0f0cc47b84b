#pragma once

// The main window's logic, free of any toolkit: its handlers, streams and modes.
// Each front end draws the controls and implements Form1View.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "comm/CommX.h"
#include "image/boot_image.h"
#include "image/byte_stream.h"
#include "image/firmware_image.h"
#include "image/mot_image.h"
#include "image/report.h"
#include "platform/message_queue.h"
#include "sequence/write_sequence.h"
#include "window/form1_layout.h"

namespace tolvane {

inline constexpr int crDefault = 0;
inline constexpr int crHourGlass = -11;

namespace texts {
inline constexpr const char* kStopAndQuit = "A write is under way. Stop it and quit?";
}  // namespace texts

// The window's controls, named as the window names them.
class Form1View {
 public:
  virtual ~Form1View() = default;

  virtual int ComboBox1ItemIndex() = 0;
  virtual void SetComboBox1ItemIndex(int index) = 0;
  virtual void SetComboBox1Enabled(bool enabled) = 0;
  virtual int RadioGroup1ItemIndex() = 0;

  virtual std::string EditBootText() = 0;
  virtual void SetEditBootText(const std::string& text) = 0;
  virtual std::string EditMotText() = 0;
  virtual void SetEditMotText(const std::string& text) = 0;

  virtual void SetButtonStartEnabled(bool enabled) = 0;
  virtual void SetButtonAbortEnabled(bool enabled) = 0;
  virtual void SetButtonBootEnabled(bool enabled) = 0;
  virtual void SetButtonMotEnabled(bool enabled) = 0;

  virtual bool CheckBoxSpeedUpChecked() = 0;
  // Sets the box without running its click handler.
  virtual void SetCheckBoxSpeedUpChecked(bool checked) = 0;

  virtual void SetMemo1Visible(bool visible) = 0;
  virtual void Memo1Clear() = 0;
  // Appends at the end of the text; "\n" starts a new line.
  virtual void Memo1Append(const std::string& text) = 0;
  // Repainting held back between these two; text appended meanwhile may be buffered.
  virtual void Memo1BeginUpdate() = 0;
  virtual void Memo1EndUpdate() = 0;
  virtual void Memo1ScrollDown() = 0;

  virtual void SetProgressBar1Position(int position) = 0;
  virtual void SetProgressBar1Max(int max) = 0;
  virtual void SetProgressBar1Top(int top) = 0;
  virtual void SetLabelErrCaption(const std::string& caption) = 0;
  virtual void SetLabelErrTop(int top) = 0;
  virtual void SetStatusBar1Text(const std::string& text) = 0;
  // Outer height of the window.
  virtual void SetFormHeight(int height) = 0;

  // The file-open dialogs: the chosen name, or nothing when cancelled.
  virtual std::optional<std::string> OpenDialogBootExecute() = 0;
  virtual std::optional<std::string> OpenDialogMotExecute() = 0;

  virtual void ShowMessage(const std::string& text) = 0;
  // A modal box with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // Closes an open AskYesNo box from under it (it returns false); nothing when none is open.
  virtual void CancelQuestion() = 0;
  virtual void Beep() = 0;
  virtual int Cursor() = 0;
  virtual void SetCursor(int cursor) = 0;
  // Closes the window as its close button does (FormCloseQuery has its say).
  virtual void Close() = 0;
};

class TForm1 : private WriteView, private MessageSink {
 public:
  // Builds CommX1 with its stored settings; FormCreate then opens it, through
  // `openPort` when given.
  TForm1(Form1View& view, platform::MessageQueue& queue, WriteClock& clock,
         platform::PortMaker openPort = {});
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  void FormCreate();
  void FormDestroy();
  // Whether the window may close now. During a run the user is asked first; on
  // yes the run is stopped and the window closes itself once the run has ended
  // (the line back in boot-mode settings), so the answer now is still no.
  bool FormCloseQuery();
  void ComboBox1Change();
  void RadioGroup1Click();
  void CheckBoxSpeedUpClick();
  void ButtonBootClick();
  void ButtonMotClick();
  void ButtonStartClick();
  void ButtonAbortClick();
  void CommX1Receive(TCustomCommX& Sender, int ReceiveSize);
  void CommX1Error(TCustomCommX& Sender, int ErrorState);
  // The port's device went away: a run ends; choosing the port again reopens it.
  void CommX1HangUp(TCustomCommX& Sender);

  TCommX& CommX1() { return CommX1_; }
  WriteSequence& Sequence() { return sequence_; }
  ByteStream& BootStream() { return BootStream_; }
  ByteStream& EchoStream() { return EchoStream_; }
  ByteStream& MotStream() { return MotStream_; }
  bool FastMode() const { return FastMode_; }
  int CpuIndex() const { return CpuIndex_; }
  int DumpCount() const { return DumpCount_; }

  static constexpr int kShortHeight = layout::kShortAnchor.Bottom();
  static constexpr int kTallHeight = layout::kTallAnchor.Bottom();
  static constexpr int kShortTop = layout::kShortAnchor.top;
  static constexpr int kTallTop = layout::kTallAnchor.top;

 private:
  // WriteView
  void SetStatusText(const std::string& text) override;
  void SetProgressPosition(int position) override;
  void SetProgressMax(int max) override;
  void SetStartEnabled(bool enabled) override;
  void SetAbortEnabled(bool enabled) override;
  void ClearMonitor() override;
  void AddBitRateMarker(int rate) override;
  void ShowMessage(const std::string& text) override;
  void Beep() override;
  // A loaded file without end record: the user says whether it is whole. True when the
  // file is to be loaded again, taking it as it is.
  bool AcceptWithoutEndRecord(const LoadResult& result, const std::string& name);

  void Pump();
  // What must not change under a run: the files it reads and the port it writes.
  void SetRunChoicesEnabled(bool enabled);

  Form1View& view_;
  platform::MessageQueue& queue_;
  WriteClock& clock_;
  TCommX CommX1_;
  ByteStream BootStream_;
  ByteStream EchoStream_;
  ByteStream MotStream_;
  CommXWritePort port_;
  WriteSequence sequence_;
  bool FastMode_ = false;
  int CpuIndex_ = 1;
  int DumpCount_ = 0;
  bool memoAtLineStart_ = true;
  // Yes was answered to the quit question: close when the run ends.
  bool closeAfterRun_ = false;
  // The quit question is open; the run ending under it closes it.
  bool asking_ = false;
  bool questionEndedByRun_ = false;
  // A close posted for after the run must find nothing once the window is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tolvane
