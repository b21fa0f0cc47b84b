// The window as it comes up: every control where it belongs, with its text and state.

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTextDocument>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "app_test_util.h"

namespace tolvane::qt {
// gtest finds a PrintTo for a parameter type by argument-dependent lookup in that type's
// namespace, so this one sits in tolvane::qt beside QtForm1View. A failing FileDialogTest then
// names its dialog as Boot or Mot. Any value other than Boot prints as Mot.
void PrintTo(QtForm1View::Dialog dialog, std::ostream* os) {
  *os << (dialog == QtForm1View::Dialog::Boot ? "Boot" : "Mot");
}
}  // namespace tolvane::qt

namespace tolvane::testing {
namespace {

using qt::QtForm1View;

// A device path that cannot exist, so opening the port fails while the window is created. Every
// WindowTest therefore starts with the one "Can not open the COM port" message already recorded.
constexpr const char* kNoPort = "/nonexistent/tolvane-test-port";

// Each test gets a new clock and a new window, which TestWindow creates and shows. Members are
// built in declaration order, so clock_ must come before w_, and v_ can only bind to w_'s view
// once w_ exists.
class WindowTest : public ::testing::Test {
 protected:
  TestClock clock_;
  TestWindow w_{kNoPort, clock_};
  QtForm1View& v_ = w_.View();
};

// Reads the visible text of whichever widget kind the control is. Push buttons, radio buttons and
// the check box all match QAbstractButton. Any other kind, such as the progress bar or the status
// bar, gives an empty string, which is why their rows carry nullptr text.
QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
  return {};
}

// The window comes up in fast mode, so its outer height is the short anchor's bottom, 120 + 73 =
// 193.
TEST_F(WindowTest, WindowCaptionSizeAndPlace) {
  EXPECT_EQ(v_.windowTitle(), "Tolvane");
  EXPECT_EQ(v_.width(), 562);
  EXPECT_EQ(v_.FormHeight(), 193);
  // No frame offscreen: the outer height less the caption and borders.
  EXPECT_EQ(v_.height(), 193 - QtForm1View::kFrameAllowance);
  EXPECT_EQ(v_.pos(), QPoint(200, 107));
}

// The missing port yields exactly one box, and start-up carries on: the window is shown, COM1 is
// chosen, and fast mode is on both in the form and in the check box.
TEST_F(WindowTest, StartingWithoutThePortShowsTheErrorOnceAndGoesOn) {
  EXPECT_EQ(w_.messages, std::vector<std::string>{"Can not open the COM port"});
  EXPECT_TRUE(w_.Form().FastMode());
  EXPECT_TRUE(v_.CheckBoxSpeedUp()->isChecked());
  EXPECT_EQ(v_.ComboBox1()->currentText(), "COM1");
  EXPECT_TRUE(v_.isVisible());
}

// Eight port items, matching layout::kPortItems. The selector is not editable, so only these names
// can be chosen.
TEST_F(WindowTest, ControlDetails) {
  QStringList ports;
  for (int i = 0; i < v_.ComboBox1()->count(); ++i) ports << v_.ComboBox1()->itemText(i);
  EXPECT_EQ(ports, (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}));
  EXPECT_FALSE(v_.ComboBox1()->isEditable());

  const auto cpus = v_.RadioGroup1Buttons()->buttons();
  ASSERT_EQ(cpus.size(), 2);
  EXPECT_EQ(v_.RadioGroup1Buttons()->button(0)->text(), "SH7047 (Tarvik, etc.)");
  EXPECT_EQ(v_.RadioGroup1Buttons()->button(1)->text(), "SH7144 (Omberly,Pellund, etc.)");
  // Item 1, the SH7144, is checked at start, as layout::kCpuItemChosen says.
  EXPECT_EQ(v_.RadioGroup1Buttons()->checkedId(), 1);

  // Both file name boxes are read-only and out of the Tab chain, and their base colour equals the
  // window's background colour.
  for (QLineEdit* edit : {v_.EditBoot(), v_.EditMot()}) {
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_FALSE(edit->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(edit->palette().color(QPalette::Base), v_.palette().color(QPalette::Window));
  }

  EXPECT_TRUE(v_.Memo1()->isReadOnly());
  EXPECT_EQ(v_.Memo1()->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(v_.Memo1()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(v_.Memo1()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  EXPECT_EQ(v_.ProgressBar1()->minimum(), 0);
  EXPECT_EQ(v_.ProgressBar1()->maximum(), 100);
  EXPECT_FALSE(v_.ProgressBar1()->isTextVisible());
}

struct FontRow {
  const char* name;
  std::function<QWidget*(QtForm1View&)> control;
  const char* family;
  int pixels;
};

TEST_F(WindowTest, Fonts) {
  // Each row reaches its widget either through a lambda (for the window itself) or through a
  // pointer to the view's accessor; std::function accepts both. The families and sizes mirror
  // kWindowFont, kFileButtonFont and kMonitorFont.
  const FontRow rows[] = {
      {"window", [](QtForm1View& v) -> QWidget* { return &v; }, "Arial", 12},
      {"Label1", &QtForm1View::Label1, "Arial", 12},
      {"ButtonStart", &QtForm1View::ButtonStart, "Arial", 12},
      {"ButtonBoot", &QtForm1View::ButtonBoot, "Arial", 19},
      {"ButtonMot", &QtForm1View::ButtonMot, "Arial", 19},
      {"Memo1", &QtForm1View::Memo1, "Courier New", 12},
  };
  for (const FontRow& row : rows) {
    SCOPED_TRACE(row.name);
    const QFont font = row.control(v_)->font();
    // front() on an empty family list would be undefined, so the test stops here first when a
    // widget has no family.
    ASSERT_FALSE(font.families().isEmpty());
    EXPECT_EQ(font.families().front(), row.family);
    EXPECT_EQ(font.pixelSize(), row.pixels);
  }
}

// The "&" in each caption makes the letter after it the Alt access key: "&Write Start" gives
// Alt+W, "&Stop" gives Alt+S, and "&Fast mode with no display" gives Alt+F.
TEST_F(WindowTest, AccessKeys) {
  EXPECT_EQ(v_.ButtonStart()->shortcut(), QKeySequence(Qt::ALT | Qt::Key_W));
  EXPECT_EQ(v_.ButtonAbort()->shortcut(), QKeySequence(Qt::ALT | Qt::Key_S));
  EXPECT_EQ(v_.CheckBoxSpeedUp()->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F));
}

// Fast mode switched with the check box, as a user does it.
struct FastModeRow {
  bool fast;
  int formHeight;
  int clientHeight;
  int top;
  bool memoVisible;
};

TEST_F(WindowTest, FastModeSwitchesHeightsTopsAndTheMonitor) {
  // The window starts in fast mode, so the first click turns it off. Tall window: outer height 296
  // + 73 = 369, client height 347, so the frame allowance is 22. Short window: outer 193 and
  // client 171. The status bar's top is the client height less its 20 pixels: 327, then 151.
  const FastModeRow rows[] = {{false, 369, 347, 296, true}, {true, 193, 171, 120, false}};
  for (const FastModeRow& row : rows) {
    SCOPED_TRACE(row.fast ? "fast" : "monitor");
    v_.CheckBoxSpeedUp()->click();
    EXPECT_EQ(w_.Form().FastMode(), row.fast);
    EXPECT_EQ(v_.FormHeight(), row.formHeight);
    EXPECT_EQ(v_.height(), row.clientHeight);
    EXPECT_EQ(v_.ProgressBar1()->y(), row.top);
    EXPECT_EQ(v_.LabelErr()->y(), row.top);
    EXPECT_EQ(v_.Memo1()->isVisible(), row.memoVisible);
    EXPECT_EQ(v_.StatusBar1()->geometry(), QRect(0, row.clientHeight - 20, 562, 20));
  }
}

TEST_F(WindowTest, TabOrderRunsThroughTheVisibleControls) {
  // The walk goes once round the focus chain from ButtonBoot. It keeps each widget that takes Tab
  // focus and would be visible in the view, so Memo1 counts only after this click has left fast
  // mode.
  v_.CheckBoxSpeedUp()->click();  // the monitor is in the order only when shown
  std::vector<QWidget*> order;
  QWidget* w = v_.ButtonBoot();
  do {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&v_)) order.push_back(w);
    w = w->nextInFocusChain();
  } while (w != v_.ButtonBoot());
  const std::vector<QWidget*> expected = {v_.ButtonBoot(),  v_.ButtonMot(), v_.ButtonStart(),
                                          v_.ButtonAbort(), v_.Memo1(),     v_.CheckBoxSpeedUp(),
                                          v_.ComboBox1()};
  EXPECT_EQ(order, expected);
}

TEST_F(WindowTest, ErrorCaptionWrapsInsideTheWindow) {
  // The error caption for this state must end with the three names. In fast mode the label starts
  // at the short anchor's top of 120, and its wrapped text must stay inside the client width and
  // above the status bar.
  w_.Form().CommX1Error(w_.Form().CommX1(), 0x0E);
  const QRect r = v_.LabelErr()->geometry();
  EXPECT_EQ(r.topLeft(), QPoint(392, 120));
  EXPECT_LE(r.right(), v_.width() - 1);
  EXPECT_LE(r.bottom(), v_.StatusBar1()->y() - 1);
  EXPECT_TRUE(v_.LabelErr()->text().endsWith("Frame OverRun RxParity "));
}

TEST_F(WindowTest, MonitorTextIsHeldBackDuringABatchAndShownBeforeABox) {
  // Text appended during the batch is buffered and not yet in the widget. A message box flushes it
  // first, so the monitor shows the text behind the box. The "\n" starts a second block, giving
  // two lines once the batch ends.
  v_.Memo1BeginUpdate();
  v_.Memo1Append("A0 ");
  v_.Memo1Append("\n");
  v_.Memo1Append("B0 ");
  EXPECT_EQ(v_.Memo1()->toPlainText(), "");
  v_.ShowMessage("stop");
  EXPECT_EQ(v_.Memo1()->toPlainText(), "A0 \nB0 ");
  v_.Memo1Append("B1 ");
  v_.Memo1EndUpdate();
  EXPECT_EQ(v_.Memo1()->toPlainText(), "A0 \nB0 B1 ");
  EXPECT_EQ(v_.Memo1()->document()->blockCount(), 2);
  v_.Memo1Clear();
  EXPECT_EQ(v_.Memo1()->toPlainText(), "");
}

// The status line and the bar change with every block but are repainted at most
// once per interval; the latest values always reach the screen. The interval's
// clock stands still here, so only the trailing repaint can show what came later.
class BarsTest : public WindowTest {
 protected:
  void SetUp() override {
    // The repaint throttle now reads now_, which never advances, so once one repaint has happened
    // its interval never runs out.
    v_.SetBarsClock([this] { return now_; });
    v_.SetProgressBar1Max(2048);
  }
  // Reads the text as painted in the status bar's label, not the value the view keeps for the
  // program (StatusBar1Text).
  std::string Shown() const { return v_.StatusBar1()->findChild<QLabel*>()->text().toStdString(); }
  // Well past anything the window showed while it was made.
  std::chrono::steady_clock::time_point now_ =
      std::chrono::steady_clock::now() + std::chrono::hours(1);
};

TEST_F(BarsTest, ChangesWithinAnIntervalWaitAndTheLastOneShows) {
  v_.SetProgressBar1Position(1);
  v_.SetStatusBar1Text("Write adrs : 0x000000");
  // The first change shows, because now_ lies an hour past any repaint made while the window was
  // built. The 39 changes that follow fall inside the same frozen interval, so only the trailing
  // repaint can bring block 40 and "0x40".
  EXPECT_TRUE(WaitFor([&] { return Shown() == "Write adrs : 0x000000"; }, 10000));
  EXPECT_EQ(v_.ProgressBar1()->value(), 1);
  for (int block = 2; block <= 40; ++block) {
    v_.SetProgressBar1Position(block);
    v_.SetStatusBar1Text("Write adrs : 0x" + std::to_string(block));
  }
  // Held back, but the program sees what it set.
  EXPECT_EQ(Shown(), "Write adrs : 0x000000");
  EXPECT_EQ(v_.ProgressBar1()->value(), 1);
  EXPECT_EQ(v_.StatusBar1Text(), "Write adrs : 0x40");
  EXPECT_TRUE(WaitFor([&] { return Shown() == "Write adrs : 0x40"; }, 10000));
  EXPECT_EQ(v_.ProgressBar1()->value(), 40);
}

// A run's ending (a beep, a box) shows its last progress and text at once.
TEST_F(BarsTest, AnEndingShowsTheLastStateAtOnce) {
  v_.SetStatusBar1Text("Write adrs : 0x03FF80");
  v_.SetProgressBar1Position(2047);
  v_.SetProgressBar1Position(2048);
  v_.SetStatusBar1Text("Writing complete. 09:41:07 - 09:41:31");
  // A beep flushes the held values at once, so no WaitFor is needed before reading the screen.
  v_.Beep();
  EXPECT_EQ(Shown(), "Writing complete. 09:41:07 - 09:41:31");
  EXPECT_EQ(v_.ProgressBar1()->value(), 2048);

  v_.SetStatusBar1Text("Write adrs : 0x000080");
  v_.SetStatusBar1Text("Block Write ERROR!!");
  std::string shownWithBox;
  // The hook runs in place of the box. Reading Shown() inside it proves the status line was
  // painted before the box came up.
  v_.SetMessageHook([&](const std::string&) { shownWithBox = Shown(); });
  v_.ShowMessage("Block Write ERROR!!");
  EXPECT_EQ(shownWithBox, "Block Write ERROR!!");
}

TEST_F(WindowTest, HourglassFollowsTheCursorSetting) {
  // The hourglass becomes an application override cursor. Setting it twice and then crDefault once
  // leaves no override, so repeated hourglass settings do not stack.
  v_.SetCursor(crHourGlass);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  v_.SetCursor(crHourGlass);
  v_.SetCursor(crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(WindowTest, ExceptionsFromAHandlerAreShownAndTheWindowGoesOn) {
  w_.messages.clear();
  // Guard catches the exception and shows its what() text as a message box instead of letting it
  // escape.
  w_.Window().Guard([] { throw std::runtime_error("Range check error"); });
  EXPECT_EQ(w_.messages, std::vector<std::string>{"Range check error"});
  // Choosing the port again tries to open it again, and says so when it cannot.
  emit v_.ComboBox1()->activated(0);
  EXPECT_EQ(w_.messages.size(), 2u);
  EXPECT_EQ(w_.messages.back(), "Can not open the COM port");
  EXPECT_EQ(w_.Form().CommX1().PortNo(), 1);
}

TEST_F(WindowTest, ChoosingAnotherCpuEmptiesTheFileNames) {
  v_.EditBoot()->setText("boot.mot");
  v_.EditMot()->setText("fw.mot");
  // Checking item 0 switches the form's CPU to index 0 and empties both file name boxes.
  v_.RadioGroup1Buttons()->button(0)->setChecked(true);
  EXPECT_EQ(w_.Form().CpuIndex(), 0);
  EXPECT_EQ(v_.EditBoot()->text(), "");
  EXPECT_EQ(v_.EditMot()->text(), "");
}

// Each control as the window comes up, in fast mode: where it is, its text, whether
// it shows and takes input. In the order of the layout data.
struct ControlRow {
  layout::Control control;
  QRect atStart;     // a width of 0: only the place is fixed
  const char* text;  // nullptr: a control without text
  bool visible;
  bool enabled;
};

// Lets gtest name a failing row by its control's layout name rather than by raw bytes.
void PrintTo(const ControlRow& row, std::ostream* os) {
  *os << layout::Find(row.control).name;
}

// The monitor is hidden and the progress bar and error label sit right under the
// file rows.
const ControlRow kControlRows[] = {
    {layout::Control::ComboBox1, {0, 24, 57, 23}, "COM1", true, true},
    {layout::Control::RadioGroup1, {64, 0, 273, 57}, "CPU select", false, true},
    {layout::Control::Label1, {24, 64, 25, 15}, "Boot", true, true},
    {layout::Control::EditBoot, {64, 64, 273, 23}, "", true, true},
    {layout::Control::ButtonBoot, {344, 64, 41, 25}, "....", true, true},
    {layout::Control::Label2, {8, 88, 52, 15}, "Firmware", true, true},
    {layout::Control::EditMot, {64, 88, 273, 23}, "", true, true},
    {layout::Control::ButtonMot, {344, 88, 41, 25}, "....", true, true},
    {layout::Control::ButtonStart, {392, 8, 113, 49}, "&Write Start", true, true},
    {layout::Control::ButtonAbort, {392, 64, 113, 33}, "&Stop", true, false},
    {layout::Control::CheckBoxSpeedUp,
     {392, 104, 169, 17},
     "&Fast mode with no display",
     true,
     true},
    {layout::Control::Memo1, {16, 120, 369, 169}, "", false, true},
    {layout::Control::ProgressBar1, {16, 120, 369, 17}, nullptr, true, true},
    {layout::Control::LabelErr, {392, 120, 0, 0}, "", true, true},
    {layout::Control::StatusBar1, {0, 151, 562, 20}, nullptr, true, true},
};

TEST(LayoutRows, OneRowForEachControlOfTheData) {
  // Rows are matched to kControls by position. A control added to the data without a row here
  // fails this test instead of going untested.
  ASSERT_EQ(std::size(kControlRows), layout::kControls.size());
  for (std::size_t i = 0; i < layout::kControls.size(); ++i) {
    EXPECT_EQ(kControlRows[i].control, layout::kControls[i].control) << i;
  }
}

// The Qt window built from the layout data that every front end reads: each control
// as it comes up, then where the data puts it in both heights, with its caption and font.
class LayoutDataTest : public WindowTest, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(LayoutDataTest, ControlSitsWhereTheDataSaysInBothModes) {
  const ControlRow& start = GetParam();
  const layout::ControlLayout& row = layout::Find(start.control);
  QWidget* control = v_.Widget(row.control);
  ASSERT_NE(control, nullptr);
  {
    SCOPED_TRACE("at start");
    if (start.atStart.width() > 0) {
      EXPECT_EQ(control->geometry(), start.atStart);
    } else {
      EXPECT_EQ(control->pos(), start.atStart.topLeft());
    }
    if (start.text != nullptr) {
      EXPECT_EQ(TextOf(control).toStdString(), start.text);
    }
    EXPECT_EQ(control->isVisible(), start.visible);
    EXPECT_EQ(control->isEnabled(), start.enabled);
  }
  // Fast mode comes first because the window starts in it, so no click is needed; the monitor pass
  // then takes one click. layout::Bounds gives the expected rect for each mode.
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "monitor");
    if (w_.Form().FastMode() != fast) v_.CheckBoxSpeedUp()->click();
    ASSERT_EQ(w_.Form().FastMode(), fast);
    const layout::Rect r = layout::Bounds(row.control, fast);
    QRect expected(r.left, r.top, r.width, r.height);
    // A control on the bottom edge stays there whatever the height.
    if (r.Bottom() == layout::kClientHeight) expected.moveBottom(v_.height() - 1);
    if (r.width > 0) {
      EXPECT_EQ(control->geometry(), expected);
    } else {
      EXPECT_EQ(control->pos(), expected.topLeft());
    }
  }
  // The loop ends in monitor mode, where each control's visibility matches the data's visible
  // flag: Memo1 is shown and RadioGroup1 stays hidden.
  EXPECT_EQ(control->isVisible(), row.visible);
  if (row.text != nullptr) {
    EXPECT_EQ(TextOf(control).toStdString(), row.text);
  }
  // A nullptr font in the data means the control uses the window's font.
  const layout::Font& font = row.font != nullptr ? *row.font : layout::kWindowFont;
  ASSERT_FALSE(control->font().families().isEmpty());
  EXPECT_EQ(control->font().families().front().toStdString(), font.face);
  EXPECT_EQ(control->font().pixelSize(), font.pixels);
}

INSTANTIATE_TEST_SUITE_P(Controls, LayoutDataTest, ::testing::ValuesIn(kControlRows),
                         [](const ::testing::TestParamInfo<ControlRow>& p) {
                           return std::string(layout::Find(p.param.control).name);
                         });

TEST_F(WindowTest, WindowCaptionSizePlaceAndTabOrderFromTheData) {
  EXPECT_EQ(v_.windowTitle().toStdString(), layout::kCaption);
  EXPECT_EQ(v_.width(), layout::kClientWidth);
  EXPECT_EQ(v_.pos(), QPoint(layout::kLeft, layout::kTop));
  EXPECT_EQ(v_.FormHeight(), layout::kShortAnchor.Bottom());
  for (std::size_t i = 0; i < layout::kCpuItems.size(); ++i) {
    QAbstractButton* item = v_.RadioGroup1Buttons()->button(static_cast<int>(i));
    // CpuItemBounds steps 18 pixels per item, so item 1 is expected at (8, 34) with size 257 x 17.
    const layout::Rect r = layout::CpuItemBounds(static_cast<int>(i));
    EXPECT_EQ(item->text().toStdString(), layout::kCpuItems[i]);
    EXPECT_EQ(item->geometry(), QRect(r.left, r.top, r.width, r.height));
  }
  EXPECT_EQ(v_.ComboBox1()->count(), layout::kPortItems);
  v_.CheckBoxSpeedUp()->click();  // the monitor is in the order only when shown
  std::vector<QWidget*> order;
  QWidget* w = v_.Widget(layout::kTabOrder.front());
  do {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&v_)) order.push_back(w);
    w = w->nextInFocusChain();
  } while (w != v_.Widget(layout::kTabOrder.front()));
  std::vector<QWidget*> expected;
  for (const layout::Control c : layout::kTabOrder) expected.push_back(v_.Widget(c));
  EXPECT_EQ(order, expected);
}

// The real file dialogs: "*.mot" first and chosen, then all files under a
// Japanese label.
class FileDialogTest : public WindowTest,
                       public ::testing::WithParamInterface<QtForm1View::Dialog> {};

TEST_P(FileDialogTest, OffersMotFilesFirstThenAllFiles) {
  // With the hook cleared, the real modal dialog opens. look polls every 10 ms until that dialog
  // is the active modal widget, records what it offers and rejects it, so Execute returns no name.
  v_.SetDialogHook(nullptr);
  QStringList filters, labels;
  int chosen = -1;
  bool seen = false;
  // Looks at the dialog once it is up, then cancels it.
  std::function<void()> look = [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      QTimer::singleShot(10, look);
      return;
    }
    seen = true;
    filters = dialog->nameFilters();
    // The filter list as shown to the user.
    if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
      for (int i = 0; i < types->count(); ++i) labels << types->itemText(i);
      chosen = types->currentIndex();
    }
    dialog->reject();
  };
  QTimer::singleShot(0, look);
  const std::optional<std::string> name = GetParam() == QtForm1View::Dialog::Boot
                                              ? v_.OpenDialogBootExecute()
                                              : v_.OpenDialogMotExecute();
  ASSERT_TRUE(seen);
  EXPECT_FALSE(name.has_value());
  const QString all = QString::fromUtf8("すべてのファイル(*.*)");
  // Each name filter reads as a label followed by its patterns. The all-files label ends in
  // "(*.*)", but its pattern is "*".
  EXPECT_EQ(filters.join('|').toStdString(), ("*.mot (*.mot)|" + all + " (*)").toStdString());
  EXPECT_EQ(labels.join('|').toStdString(), ("*.mot|" + all).toStdString());
  EXPECT_EQ(chosen, 0);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, FileDialogTest,
                         ::testing::Values(QtForm1View::Dialog::Boot, QtForm1View::Dialog::Mot),
                         [](const auto& p) {
                           // Names the two instances Boot and Mot in test output.
                           return p.param == QtForm1View::Dialog::Boot ? std::string("Boot")
                                                                       : std::string("Mot");
                         });

}  // namespace
}  // namespace tolvane::testing
