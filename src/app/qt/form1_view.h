/*
 * Declares the main window's Qt side, which implements the Form1View interface. Each control is a
 * child widget placed at the position the layout data gives it. The window logic sets and reads
 * the controls only through the overridden Form1View methods. The status line and progress bar
 * values are held as pending and shown on a timer, timed by a clock that can be replaced. Modal
 * dialogs, messages and questions can be replaced by hooks. Closing the window is first put to a
 * query that can refuse it.
 */
#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "window/Unit1.h"
#include "window/form1_layout.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTimer;

namespace tolvane::qt {

// The main window's controls as Qt widgets, placed where the window's layout data
// says (no Qt layouts, no scaling).
class QtForm1View final : public QWidget, public Form1View {
  Q_OBJECT

 public:
  // Client size comes from the shared layout data, so this view and the layout cannot disagree.
  static constexpr int kClientWidth = layout::kClientWidth;
  static constexpr int kClientHeight = layout::kClientHeight;
  // Caption and borders of the outer height when the platform gives no frame.
  static constexpr int kFrameAllowance = 22;
  // The status bar height is looked up in the layout table at compile time, so layout::Find must
  // be usable in a constant expression.
  static constexpr int kStatusBarHeight = layout::Find(layout::Control::StatusBar1).bounds.height;

  explicit QtForm1View(QWidget* parent = nullptr);
  ~QtForm1View() override;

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

  // The status line and the progress bar change with every block; they are put on
  // screen at most once per kBarsIntervalMs, the latest values always within that.
  static constexpr int kBarsIntervalMs = 200;
  using BarsClock = std::function<std::chrono::steady_clock::time_point()>;
  // Replaces the time source that decides whether the bars are due; by default it reads
  // steady_clock.
  void SetBarsClock(BarsClock clock) { barsClock_ = std::move(clock); }

  // The outer height last asked for.
  int FormHeight() const { return formHeight_; }
  std::string StatusBar1Text() const;
  std::string LabelErrCaption() const;
  std::string Memo1Text() const;

  // Stand-ins for the modal dialogs and boxes, for tests and demos.
  enum class Dialog { Boot, Mot };
  using DialogHook = std::function<std::optional<std::string>(Dialog)>;
  using MessageHook = std::function<void(const std::string&)>;
  using QuestionHook = std::function<bool(const std::string&)>;
  // When a hook is set, it stands in for the matching modal dialog, so tests can answer without a
  // user.
  void SetDialogHook(DialogHook hook) { dialogHook_ = std::move(hook); }
  void SetMessageHook(MessageHook hook) { messageHook_ = std::move(hook); }
  void SetQuestionHook(QuestionHook hook) { questionHook_ = std::move(hook); }

  // Asked when the window is about to close; false keeps it open.
  using CloseQuery = std::function<bool()>;
  // If no query is set, the view has nothing to ask before the window closes.
  void SetOnCloseQuery(CloseQuery query) { onCloseQuery_ = std::move(query); }

  QComboBox* ComboBox1() const { return ComboBox1_; }
  QGroupBox* RadioGroup1() const { return RadioGroup1_; }
  QButtonGroup* RadioGroup1Buttons() const { return RadioGroup1Buttons_; }
  QLabel* Label1() const { return Label1_; }
  QLineEdit* EditBoot() const { return EditBoot_; }
  QPushButton* ButtonBoot() const { return ButtonBoot_; }
  QLabel* Label2() const { return Label2_; }
  QLineEdit* EditMot() const { return EditMot_; }
  QPushButton* ButtonMot() const { return ButtonMot_; }
  QPushButton* ButtonStart() const { return ButtonStart_; }
  QPushButton* ButtonAbort() const { return ButtonAbort_; }
  QCheckBox* CheckBoxSpeedUp() const { return CheckBoxSpeedUp_; }
  QPlainTextEdit* Memo1() const { return Memo1_; }
  QProgressBar* ProgressBar1() const { return ProgressBar1_; }
  QLabel* LabelErr() const { return LabelErr_; }
  QStatusBar* StatusBar1() const { return StatusBar1_; }
  // Maps a layout entry to the widget that represents it.
  QWidget* Widget(layout::Control control) const;

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  // Shows the file dialog for the boot or mot field, or asks the dialog hook instead when one is
  // set.
  std::optional<std::string> RunOpenDialog(Dialog which);
  void FlushMemo();
  void ScheduleBars();
  void FlushBars();
  void ApplyFormHeight();
  // Outer height minus client height; kFrameAllowance is used when the platform reports no frame.
  int FrameHeight() const;
  void PlaceLabelErr();

  QComboBox* ComboBox1_;
  QGroupBox* RadioGroup1_;
  QButtonGroup* RadioGroup1Buttons_;
  QLabel* Label1_;
  QLineEdit* EditBoot_;
  QPushButton* ButtonBoot_;
  QLabel* Label2_;
  QLineEdit* EditMot_;
  QPushButton* ButtonMot_;
  QPushButton* ButtonStart_;
  QPushButton* ButtonAbort_;
  QCheckBox* CheckBoxSpeedUp_;
  QPlainTextEdit* Memo1_;
  QProgressBar* ProgressBar1_;
  QLabel* LabelErr_;
  QStatusBar* StatusBar1_;
  // A label inside StatusBar1_, kept as its own pointer apart from the bar.
  QLabel* StatusText_;

  DialogHook dialogHook_;
  MessageHook messageHook_;
  QuestionHook questionHook_;
  QDialog* question_ = nullptr;  // the quit question while it is open
  CloseQuery onCloseQuery_;
  // Before any SetFormHeight call, this is the client height plus the 22-pixel allowance for
  // caption and borders.
  int formHeight_ = kClientHeight + kFrameAllowance;
  // Holds the value that Cursor() reports back to the window logic.
  int cursor_ = crDefault;
  int updateDepth_ = 0;
  int pendingScroll_ = 0;
  QString pendingText_;
  BarsClock barsClock_ = [] { return std::chrono::steady_clock::now(); };
  // Fires the delayed display of the bars when an update comes inside kBarsIntervalMs.
  QTimer* barsTimer_;
  // When the bars were last put on screen, as read from barsClock_.
  std::chrono::steady_clock::time_point barsShown_{};
  // An empty optional means no new status text is waiting to be shown.
  std::optional<QString> pendingStatus_;
  // An empty optional means no new progress position is waiting to be shown.
  std::optional<int> pendingPosition_;
  // Remembered between open dialogs so that the next one starts where the last one ended.
  QString lastFolder_;
};

}  // namespace tolvane::qt
