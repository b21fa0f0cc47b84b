#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "app/win32/win32_api.h"
#include "platform/wide_text_win32.h"
#include "window/Unit1.h"
#include "window/form1_layout.h"

namespace tolvane::win32 {

using platform::Narrow;
using platform::Widen;

// The filter of both file-open dialogs, as GetOpenFileNameW takes it: pairs of
// label and pattern, each ended by a NUL, the list by another.
const std::wstring& OpenDialogFilter();

// The main window's controls as native child windows, placed where the window's
// layout data says (pixels as given, no scaling).
class Win32Form1View final : public Form1View {
 public:
  // The main window's class, by which another process can find it.
  static constexpr const wchar_t* kClassName = L"TolvaneForm1";

  Win32Form1View();
  ~Win32Form1View() override;
  Win32Form1View(const Win32Form1View&) = delete;
  Win32Form1View& operator=(const Win32Form1View&) = delete;

  // Form1View
  int ComboBox1ItemIndex() override;
  void SetComboBox1ItemIndex(int index) override;
  void SetComboBox1Enabled(bool enabled) override;
  int RadioGroup1ItemIndex() override;
  std::string EditBootText() override;
  void SetEditBootText(const std::string& text) override;
  std::string EditMotText() override;
  void SetEditMotText(const std::string& text) override;
  void SetButtonStartEnabled(bool enabled) override;
  void SetButtonAbortEnabled(bool enabled) override;
  void SetButtonBootEnabled(bool enabled) override;
  void SetButtonMotEnabled(bool enabled) override;
  bool CheckBoxSpeedUpChecked() override;
  void SetCheckBoxSpeedUpChecked(bool checked) override;
  void SetMemo1Visible(bool visible) override;
  void Memo1Clear() override;
  void Memo1Append(const std::string& text) override;
  void Memo1BeginUpdate() override;
  void Memo1EndUpdate() override;
  void Memo1ScrollDown() override;
  void SetProgressBar1Position(int position) override;
  void SetProgressBar1Max(int max) override;
  void SetProgressBar1Top(int top) override;
  void SetLabelErrCaption(const std::string& caption) override;
  void SetLabelErrTop(int top) override;
  void SetStatusBar1Text(const std::string& text) override;
  void SetFormHeight(int height) override;
  std::optional<std::string> OpenDialogBootExecute() override;
  std::optional<std::string> OpenDialogMotExecute() override;
  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void CancelQuestion() override;
  void Beep() override;
  int Cursor() override;
  void SetCursor(int cursor) override;
  void Close() override;

  // The default exception display: a modal error box with the message.
  void ShowException(const std::string& text);

  HWND Handle() const { return window_; }
  // Shows the window as the program was started to (normal, minimised).
  void Show();
  HWND Hwnd(layout::Control control) const;
  HWND CpuItem(int index) const { return cpuItems_.at(static_cast<std::size_t>(index)); }
  std::string StatusBar1Text() const;
  std::string LabelErrCaption() const;
  std::string Memo1Text() const;
  int ProgressBar1Position() const;

  // A control's notification (WM_COMMAND), already guarded by the caller.
  using CommandHandler = std::function<void(layout::Control control, int notification)>;
  void SetOnCommand(CommandHandler handler) { onCommand_ = std::move(handler); }
  // Asked when the window is about to close; false keeps it open.
  using CloseQuery = std::function<bool()>;
  void SetOnCloseQuery(CloseQuery query) { onCloseQuery_ = std::move(query); }

  // Stand-ins for the modal dialogs and boxes, for tests and the driven run.
  enum class Dialog { Boot, Mot };
  using DialogHook = std::function<std::optional<std::string>(Dialog)>;
  using MessageHook = std::function<void(const std::string&)>;
  using QuestionHook = std::function<bool(const std::string&)>;
  void SetDialogHook(DialogHook hook) { dialogHook_ = std::move(hook); }
  void SetMessageHook(MessageHook hook) { messageHook_ = std::move(hook); }
  void SetQuestionHook(QuestionHook hook) { questionHook_ = std::move(hook); }

  // The window procedure's work; public for the procedure only.
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  void CreateControls();
  HWND CreateControl(const layout::ControlLayout& row);
  void PlaceLabelErr(int top);
  void PlaceStatusBar();
  void FlushMemo();
  // As the dialog manager does: the focused control is kept while another window
  // is active and given back when this one is active again.
  void SaveFocus();
  void RestoreFocus();
  // Disables or enables a control; a focused control hands the focus on first.
  void EnableControl(layout::Control control, bool enabled);
  std::optional<std::string> RunOpenDialog(Dialog which);
  HFONT FontFor(const layout::Font& font);

  HWND window_ = nullptr;
  HWND savedFocus_ = nullptr;
  std::array<HWND, layout::kControls.size()> controls_{};
  std::array<HWND, layout::kCpuItems.size()> cpuItems_{};
  HFONT windowFont_ = nullptr;
  HFONT fileButtonFont_ = nullptr;
  HFONT monitorFont_ = nullptr;
  HBRUSH readOnlyBrush_ = nullptr;
  int cursor_ = crDefault;
  int updateDepth_ = 0;
  int pendingScroll_ = 0;
  std::wstring pendingText_;
  std::wstring lastFolder_;
  CommandHandler onCommand_;
  CloseQuery onCloseQuery_;
  DialogHook dialogHook_;
  MessageHook messageHook_;
  QuestionHook questionHook_;
  bool asking_ = false;  // the quit question's box is open
};

}  // namespace tolvane::win32
