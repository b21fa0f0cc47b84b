#include "app/qt/form1_view.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextCursor>
#include <QTimer>
#include <QWindow>
#include <algorithm>

namespace tolvane::qt {

namespace {

// Arial and Courier New resolve to their metric-compatible faces where only
// those are installed.
QFont Face(const layout::Font& face) {
  QStringList families = {QString::fromLatin1(face.face)};
  if (families.front() == QLatin1String("Arial")) families << QStringLiteral("Liberation Sans");
  if (families.front() == QLatin1String("Courier New")) {
    families << QStringLiteral("Liberation Mono");
  }
  QFont font;
  font.setFamilies(families);
  font.setPixelSize(face.pixels);
  return font;
}

QRect ToQRect(const layout::Rect& r) {
  return {r.left, r.top, r.width, r.height};
}

void SetCaption(QWidget* w, const QString& text) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
  if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
  if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
}

QString FileFilter() {
  return QStringLiteral("*.mot (*.mot);;") + QString::fromUtf8("すべてのファイル(*.*) (*)");
}

QString FromStd(const std::string& text) {
  return QString::fromStdString(text);
}

// The status line's text changes with every block. A plain label asks its layout
// to measure the new text each time; the line always takes the status bar's whole
// width, so its hints need no measuring.
class StatusLine final : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override { return {0, fontMetrics().height()}; }
  QSize minimumSizeHint() const override { return sizeHint(); }
};

// A modal dialog or box is used with the ordinary pointer, like a native one,
// even while the window shows the hourglass.
class ArrowWhileModal {
 public:
  explicit ArrowWhileModal(bool busy) : busy_(busy) {
    if (busy_) QApplication::restoreOverrideCursor();
  }
  ~ArrowWhileModal() {
    if (busy_) QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ArrowWhileModal(const ArrowWhileModal&) = delete;
  ArrowWhileModal& operator=(const ArrowWhileModal&) = delete;

 private:
  bool busy_;
};

constexpr int kLabelErrLeft = layout::Find(layout::Control::LabelErr).bounds.left;

// The port selector is only 57 pixels wide: a slimmer arrow than the usual
// one leaves room for "COM8".
class NarrowComboStyle final : public QProxyStyle {
 public:
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget) const override {
    if (control == CC_ComboBox && (sub == SC_ComboBoxArrow || sub == SC_ComboBoxEditField)) {
      constexpr int kArrow = 14;
      constexpr int kFrame = 2;
      const QRect r = option->rect;
      const QRect part = sub == SC_ComboBoxArrow
                             ? QRect(r.right() - kArrow, r.top(), kArrow + 1, r.height())
                             : QRect(r.left() + kFrame, r.top() + kFrame,
                                     r.width() - kArrow - 2 * kFrame, r.height() - 2 * kFrame);
      return visualRect(option->direction, r, part);
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
  }
};

}  // namespace

QtForm1View::QtForm1View(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QString::fromLatin1(layout::kCaption));
  // A fixed-size window: nothing to maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(Face(layout::kWindowFont));
  move(layout::kLeft, layout::kTop);
  setFixedSize(kClientWidth, kClientHeight);

  // Read-only edits take the inactive-border colour, which is the button face.
  QPalette readOnly = palette();
  readOnly.setColor(QPalette::Base, readOnly.color(QPalette::Window));

  ComboBox1_ = new QComboBox(this);
  for (int n = 1; n <= layout::kPortItems; ++n) ComboBox1_->addItem(QStringLiteral("COM%1").arg(n));
  ComboBox1_->setEditable(false);
  auto* narrow = new NarrowComboStyle;
  narrow->setParent(ComboBox1_);
  ComboBox1_->setStyle(narrow);

  RadioGroup1_ = new QGroupBox(this);
  RadioGroup1Buttons_ = new QButtonGroup(RadioGroup1_);
  for (int i = 0; i < static_cast<int>(layout::kCpuItems.size()); ++i) {
    auto* item = new QRadioButton(
        QString::fromLatin1(layout::kCpuItems[static_cast<std::size_t>(i)]), RadioGroup1_);
    item->setGeometry(ToQRect(layout::CpuItemBounds(i)));
    RadioGroup1Buttons_->addButton(item, i);
  }
  RadioGroup1Buttons_->button(layout::kCpuItemChosen)->setChecked(true);

  Label1_ = new QLabel(this);

  EditBoot_ = new QLineEdit(this);
  EditBoot_->setReadOnly(true);
  EditBoot_->setPalette(readOnly);
  EditBoot_->setFocusPolicy(Qt::ClickFocus);

  ButtonBoot_ = new QPushButton(this);
  Label2_ = new QLabel(this);

  EditMot_ = new QLineEdit(this);
  EditMot_->setReadOnly(true);
  EditMot_->setPalette(readOnly);
  EditMot_->setFocusPolicy(Qt::ClickFocus);

  ButtonMot_ = new QPushButton(this);
  ButtonStart_ = new QPushButton(this);
  ButtonAbort_ = new QPushButton(this);
  ButtonAbort_->setEnabled(false);
  CheckBoxSpeedUp_ = new QCheckBox(this);

  Memo1_ = new QPlainTextEdit(this);
  Memo1_->setReadOnly(true);
  Memo1_->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1_->setTabChangesFocus(true);
  Memo1_->setFocusPolicy(Qt::StrongFocus);

  ProgressBar1_ = new QProgressBar(this);
  ProgressBar1_->setRange(0, 100);
  ProgressBar1_->setValue(0);
  ProgressBar1_->setTextVisible(false);

  LabelErr_ = new QLabel(this);
  LabelErr_->setWordWrap(true);
  LabelErr_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  StatusBar1_ = new QStatusBar(this);
  StatusBar1_->setSizeGripEnabled(false);
  StatusText_ = new StatusLine(StatusBar1_);
  StatusBar1_->addWidget(StatusText_, 1);

  for (const layout::ControlLayout& row : layout::kControls) {
    QWidget* w = Widget(row.control);
    if (row.bounds.width > 0) {
      w->setGeometry(ToQRect(row.bounds));
    } else {
      w->move(row.bounds.left, row.bounds.top);
    }
    if (row.text != nullptr) SetCaption(w, QString::fromLatin1(row.text));
    if (row.font != nullptr) w->setFont(Face(*row.font));
    if (!row.visible) w->hide();
  }
  PlaceLabelErr();
  StatusBar1_->setGeometry(0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);

  barsTimer_ = new QTimer(this);
  barsTimer_->setSingleShot(true);
  QObject::connect(barsTimer_, &QTimer::timeout, this, [this] { FlushBars(); });

  for (QLabel* label : {Label1_, Label2_, LabelErr_, StatusText_}) {
    label->setFocusPolicy(Qt::NoFocus);
  }
  for (std::size_t i = 1; i < layout::kTabOrder.size(); ++i) {
    setTabOrder(Widget(layout::kTabOrder[i - 1]), Widget(layout::kTabOrder[i]));
  }
  Widget(layout::kTabOrder.front())->setFocus();
}

QWidget* QtForm1View::Widget(layout::Control control) const {
  switch (control) {
    case layout::Control::ComboBox1:
      return ComboBox1_;
    case layout::Control::RadioGroup1:
      return RadioGroup1_;
    case layout::Control::Label1:
      return Label1_;
    case layout::Control::EditBoot:
      return EditBoot_;
    case layout::Control::ButtonBoot:
      return ButtonBoot_;
    case layout::Control::Label2:
      return Label2_;
    case layout::Control::EditMot:
      return EditMot_;
    case layout::Control::ButtonMot:
      return ButtonMot_;
    case layout::Control::ButtonStart:
      return ButtonStart_;
    case layout::Control::ButtonAbort:
      return ButtonAbort_;
    case layout::Control::CheckBoxSpeedUp:
      return CheckBoxSpeedUp_;
    case layout::Control::Memo1:
      return Memo1_;
    case layout::Control::ProgressBar1:
      return ProgressBar1_;
    case layout::Control::LabelErr:
      return LabelErr_;
    case layout::Control::StatusBar1:
      return StatusBar1_;
  }
  return nullptr;
}

QtForm1View::~QtForm1View() {
  if (cursor_ == crHourGlass) QApplication::restoreOverrideCursor();
}

int QtForm1View::ComboBox1ItemIndex() {
  return ComboBox1_->currentIndex();
}
void QtForm1View::SetComboBox1ItemIndex(int index) {
  ComboBox1_->setCurrentIndex(index);
}
void QtForm1View::SetComboBox1Enabled(bool enabled) {
  ComboBox1_->setEnabled(enabled);
}
int QtForm1View::RadioGroup1ItemIndex() {
  return RadioGroup1Buttons_->checkedId();
}

std::string QtForm1View::EditBootText() {
  return EditBoot_->text().toStdString();
}
void QtForm1View::SetEditBootText(const std::string& text) {
  EditBoot_->setText(FromStd(text));
}
std::string QtForm1View::EditMotText() {
  return EditMot_->text().toStdString();
}
void QtForm1View::SetEditMotText(const std::string& text) {
  EditMot_->setText(FromStd(text));
}

void QtForm1View::SetButtonStartEnabled(bool enabled) {
  ButtonStart_->setEnabled(enabled);
}
void QtForm1View::SetButtonAbortEnabled(bool enabled) {
  ButtonAbort_->setEnabled(enabled);
}
void QtForm1View::SetButtonBootEnabled(bool enabled) {
  ButtonBoot_->setEnabled(enabled);
}
void QtForm1View::SetButtonMotEnabled(bool enabled) {
  ButtonMot_->setEnabled(enabled);
}

bool QtForm1View::CheckBoxSpeedUpChecked() {
  return CheckBoxSpeedUp_->isChecked();
}
void QtForm1View::SetCheckBoxSpeedUpChecked(bool checked) {
  CheckBoxSpeedUp_->setChecked(checked);
}

void QtForm1View::SetMemo1Visible(bool visible) {
  Memo1_->setVisible(visible);
}

void QtForm1View::Memo1Clear() {
  pendingText_.clear();
  pendingScroll_ = 0;
  Memo1_->clear();
}

void QtForm1View::Memo1Append(const std::string& text) {
  pendingText_ += FromStd(text);
  if (updateDepth_ == 0) FlushMemo();
}

void QtForm1View::Memo1BeginUpdate() {
  ++updateDepth_;
}

void QtForm1View::Memo1EndUpdate() {
  if (updateDepth_ > 0 && --updateDepth_ == 0) FlushMemo();
}

void QtForm1View::Memo1ScrollDown() {
  ++pendingScroll_;
  if (updateDepth_ == 0) FlushMemo();
}

void QtForm1View::FlushMemo() {
  if (!pendingText_.isEmpty()) {
    // At the end of the text, without the line break appendPlainText would add.
    QTextCursor cursor(Memo1_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(pendingText_);
    pendingText_.clear();
  }
  if (pendingScroll_ > 0) {
    QScrollBar* bar = Memo1_->verticalScrollBar();
    bar->setValue(bar->value() + pendingScroll_);
    pendingScroll_ = 0;
  }
}

void QtForm1View::SetProgressBar1Position(int position) {
  pendingPosition_ = position;
  ScheduleBars();
}

// The first change after a quiet spell shows on the next pass of the event loop,
// with whatever else that pass changes; later ones wait for the interval to end. So
// a run repaints the bars five times a second at most instead of once per block (a
// repaint costs several blocks' handling), and the last value still reaches the screen.
void QtForm1View::ScheduleBars() {
  if (barsTimer_->isActive()) return;
  const auto since = barsClock_() - barsShown_;
  const auto interval = std::chrono::milliseconds(kBarsIntervalMs);
  const bool quiet = since >= interval || since < std::chrono::milliseconds(0);
  barsTimer_->start(quiet ? std::chrono::milliseconds(0)
                          : std::chrono::ceil<std::chrono::milliseconds>(interval - since));
}

void QtForm1View::FlushBars() {
  barsTimer_->stop();
  if (!pendingStatus_ && !pendingPosition_) return;
  barsShown_ = barsClock_();
  if (pendingStatus_) StatusText_->setText(*pendingStatus_);
  if (pendingPosition_) {
    ProgressBar1_->setValue(
        std::clamp(*pendingPosition_, ProgressBar1_->minimum(), ProgressBar1_->maximum()));
  }
  pendingStatus_.reset();
  pendingPosition_.reset();
}

void QtForm1View::SetProgressBar1Max(int max) {
  // A position given under the old range is clamped to that range.
  FlushBars();
  // A range of 0..0 would turn the bar into a busy indicator.
  ProgressBar1_->setMaximum(std::max(max, ProgressBar1_->minimum() + 1));
}

void QtForm1View::SetProgressBar1Top(int top) {
  const QRect r = ProgressBar1_->geometry();
  ProgressBar1_->move(r.left(), top);
}

void QtForm1View::SetLabelErrCaption(const std::string& caption) {
  LabelErr_->setText(FromStd(caption));
  PlaceLabelErr();
}

void QtForm1View::SetLabelErrTop(int top) {
  LabelErr_->move(kLabelErrLeft, top);
  PlaceLabelErr();
}

// The caption runs to the window's right edge and wraps there instead of
// being cut off; two lines fit above the status bar in either height.
void QtForm1View::PlaceLabelErr() {
  const int width = kClientWidth - kLabelErrLeft - 2;
  const int height = std::max(15, LabelErr_->heightForWidth(width));
  LabelErr_->setGeometry(kLabelErrLeft, LabelErr_->y(), width, height);
}

void QtForm1View::SetStatusBar1Text(const std::string& text) {
  pendingStatus_ = FromStd(text);
  ScheduleBars();
}

std::string QtForm1View::StatusBar1Text() const {
  return (pendingStatus_ ? *pendingStatus_ : StatusText_->text()).toStdString();
}
std::string QtForm1View::LabelErrCaption() const {
  return LabelErr_->text().toStdString();
}

std::string QtForm1View::Memo1Text() const {
  return (Memo1_->toPlainText() + pendingText_).toStdString();
}

void QtForm1View::SetFormHeight(int height) {
  formHeight_ = height;
  ApplyFormHeight();
}

// The window manager's frame once it is known; a frame without a caption (none
// at all, or the thin stand-in of an offscreen platform) gets the allowance.
int QtForm1View::FrameHeight() const {
  if (const QWindow* window = windowHandle(); window != nullptr && window->isVisible()) {
    const QMargins margins = window->frameMargins();
    if (margins.top() > margins.bottom()) return margins.top() + margins.bottom();
  }
  return kFrameAllowance;
}

void QtForm1View::ApplyFormHeight() {
  const int client = std::max(kStatusBarHeight, formHeight_ - FrameHeight());
  if (client != height()) setFixedSize(kClientWidth, client);
}

bool QtForm1View::event(QEvent* e) {
  const bool handled = QWidget::event(e);
  // The window manager's frame is known only once the window is up.
  if (e->type() == QEvent::Show || e->type() == QEvent::Move) ApplyFormHeight();
  return handled;
}

void QtForm1View::closeEvent(QCloseEvent* e) {
  if (onCloseQuery_ && !onCloseQuery_()) {
    e->ignore();
    return;
  }
  QWidget::closeEvent(e);
}

void QtForm1View::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The status bar stays along the bottom edge.
  StatusBar1_->setGeometry(0, height() - kStatusBarHeight, kClientWidth, kStatusBarHeight);
}

std::optional<std::string> QtForm1View::RunOpenDialog(Dialog which) {
  if (dialogHook_) return dialogHook_(which);
  ArrowWhileModal arrow(cursor_ == crHourGlass);
  QFileDialog dialog(this, QString(), lastFolder_, FileFilter());
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // A typed name need not exist: the handlers report a missing file themselves.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.selectNameFilter(QStringLiteral("*.mot (*.mot)"));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  // The next dialog opens where this one was left, as a native one does.
  lastFolder_ = QFileInfo(files.front()).absolutePath();
  return files.front().toStdString();
}

std::optional<std::string> QtForm1View::OpenDialogBootExecute() {
  return RunOpenDialog(Dialog::Boot);
}

std::optional<std::string> QtForm1View::OpenDialogMotExecute() {
  return RunOpenDialog(Dialog::Mot);
}

void QtForm1View::ShowMessage(const std::string& text) {
  // Whatever arrived before the box opened is on screen while it waits.
  FlushMemo();
  FlushBars();
  if (messageHook_) return messageHook_(text);
  ArrowWhileModal arrow(cursor_ == crHourGlass);
  QMessageBox box(QMessageBox::NoIcon, windowTitle(), FromStd(text), QMessageBox::Ok, this);
  box.exec();
}

bool QtForm1View::AskYesNo(const std::string& text) {
  FlushMemo();
  FlushBars();
  if (questionHook_) return questionHook_(text);
  ArrowWhileModal arrow(cursor_ == crHourGlass);
  QMessageBox box(QMessageBox::Question, windowTitle(), FromStd(text),
                  QMessageBox::Yes | QMessageBox::No, this);
  // Enter alone does not stop a write.
  box.setDefaultButton(QMessageBox::No);
  question_ = &box;
  const bool yes = box.exec() == QMessageBox::Yes;
  question_ = nullptr;
  return yes;
}

void QtForm1View::CancelQuestion() {
  if (question_ != nullptr) question_->done(QMessageBox::No);
}

void QtForm1View::ShowException(const std::string& text) {
  FlushMemo();
  FlushBars();
  if (messageHook_) return messageHook_(text);
  ArrowWhileModal arrow(cursor_ == crHourGlass);
  QMessageBox box(QMessageBox::Critical, windowTitle(), FromStd(text), QMessageBox::Ok, this);
  box.exec();
}

void QtForm1View::Beep() {
  // A run ends with a beep: its last progress and text show with it.
  FlushBars();
  QApplication::beep();
}

void QtForm1View::Close() {
  close();
}

int QtForm1View::Cursor() {
  return cursor_;
}

void QtForm1View::SetCursor(int cursor) {
  if (cursor == cursor_) return;
  if (cursor_ == crHourGlass) QApplication::restoreOverrideCursor();
  if (cursor == crHourGlass) QApplication::setOverrideCursor(Qt::WaitCursor);
  cursor_ = cursor;
}

}  // namespace tolvane::qt
