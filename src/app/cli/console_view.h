#pragma once

// The window's controls for a terminal: no window, but every text the window would
// show is handed on. The files come from the command line, never from a dialog.

#include <optional>
#include <string>

#include "window/Unit1.h"

namespace tolvane::cli {

// Who hears what the window shows.
class ViewListener {
 public:
  virtual ~ViewListener() = default;
  virtual void StatusText(const std::string& text) = 0;
  // A message box: the text exactly as the box would show it.
  virtual void Message(const std::string& text) = 0;
  virtual void ProgressPosition(int position) = 0;
  virtual void ProgressMax(int max) = 0;
  // Text added to the visible monitor; "\n" ends a line.
  virtual void MonitorText(const std::string& text) = 0;
  // The line-error label's new caption.
  virtual void LineError(const std::string& caption) = 0;
};

class ConsoleView final : public Form1View {
 public:
  ConsoleView(ViewListener& listener, int cpuIndex) : listener_(listener), cpuIndex_(cpuIndex) {}

  bool Memo1Visible() const { return memoVisible_; }
  const std::string& StatusBar1Text() const { return status_; }
  bool ButtonStartEnabled() const { return startEnabled_; }

  int ComboBox1ItemIndex() override { return comboIndex_; }
  void SetComboBox1ItemIndex(int index) override { comboIndex_ = index; }
  int RadioGroup1ItemIndex() override { return cpuIndex_; }

  std::string EditBootText() override { return editBoot_; }
  void SetEditBootText(const std::string& text) override { editBoot_ = text; }
  std::string EditMotText() override { return editMot_; }
  void SetEditMotText(const std::string& text) override { editMot_ = text; }

  void SetButtonStartEnabled(bool enabled) override { startEnabled_ = enabled; }
  void SetButtonAbortEnabled(bool /*enabled*/) override {}
  void SetButtonBootEnabled(bool /*enabled*/) override {}
  void SetButtonMotEnabled(bool /*enabled*/) override {}
  void SetComboBox1Enabled(bool /*enabled*/) override {}

  bool CheckBoxSpeedUpChecked() override { return speedUp_; }
  void SetCheckBoxSpeedUpChecked(bool checked) override { speedUp_ = checked; }

  void SetMemo1Visible(bool visible) override { memoVisible_ = visible; }
  void Memo1Clear() override {}
  void Memo1Append(const std::string& text) override {
    // The speed-change marker is added even while the monitor is hidden.
    if (memoVisible_) listener_.MonitorText(text);
  }
  void Memo1BeginUpdate() override {}
  void Memo1EndUpdate() override {}
  void Memo1ScrollDown() override {}

  void SetProgressBar1Position(int position) override { listener_.ProgressPosition(position); }
  void SetProgressBar1Max(int max) override { listener_.ProgressMax(max); }
  void SetProgressBar1Top(int /*top*/) override {}
  void SetLabelErrCaption(const std::string& caption) override { listener_.LineError(caption); }
  void SetLabelErrTop(int /*top*/) override {}
  void SetStatusBar1Text(const std::string& text) override {
    status_ = text;
    listener_.StatusText(text);
  }
  void SetFormHeight(int /*height*/) override {}

  // The files are loaded from the command line, never through the dialogs.
  std::optional<std::string> OpenDialogBootExecute() override { return std::nullopt; }
  std::optional<std::string> OpenDialogMotExecute() override { return std::nullopt; }

  void ShowMessage(const std::string& text) override { listener_.Message(text); }
  // No window to close: nothing asks, and a run is never stopped by a question.
  bool AskYesNo(const std::string& /*text*/) override { return false; }
  void CancelQuestion() override {}
  void Beep() override {}
  int Cursor() override { return cursor_; }
  void SetCursor(int cursor) override { cursor_ = cursor; }
  void Close() override {}

 private:
  ViewListener& listener_;
  int cpuIndex_;
  int comboIndex_ = 0;
  std::string editBoot_;
  std::string editMot_;
  std::string status_;
  bool startEnabled_ = true;
  bool speedUp_ = false;
  bool memoVisible_ = true;
  int cursor_ = crDefault;
};

}  // namespace tolvane::cli
