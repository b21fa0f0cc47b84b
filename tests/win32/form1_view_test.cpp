// The native window as the layout data describes it: each control's place and
// size read back from user32, what fast mode moves, the tab order, the access
// keys and the file dialogs' filter.

#include "app/win32/form1_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/message_queue_win32.h"
#include "sequence/write_sequence.h"
#include "window/Unit1.h"

using namespace tolvane;
using tolvane::layout::Control;

namespace tolvane::layout {
// Lets gtest print a layout row as its control's name in failure messages.
void PrintTo(const ControlLayout& c, std::ostream* os) {
  *os << c.name;
}
}  // namespace tolvane::layout

namespace {

// A control's rectangle in its window's client coordinates.
layout::Rect ClientRect(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  // A RECT is laid out as two POINTs, so a count of 2 maps both corners from screen coordinates
  // into the parent's client coordinates.
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  // The right and bottom edges are turned into a width and a height, to match layout::Rect.
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void ExpectRect(const layout::Rect& want, const layout::Rect& got) {
  EXPECT_EQ(want.left, got.left);
  EXPECT_EQ(want.top, got.top);
  EXPECT_EQ(want.width, got.width);
  EXPECT_EQ(want.height, got.height);
}

// The outer height includes the caption and borders, which is what the fast-mode anchor's Bottom
// is compared with.
int OuterHeight(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r.bottom - r.top;
}

LOGFONTW FontOf(HWND control) {
  LOGFONTW lf{};
  // WM_GETFONT returns the font set on the control, and GetObjectW copies its description into the
  // LOGFONTW.
  auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  GetObjectW(font, sizeof lf, &lf);
  return lf;
}

class Form1ViewTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so queue exists before view and outlives it.
  platform::Win32MessageQueue queue;
  win32::Win32Form1View view;
};

class ControlPlaceTest : public Form1ViewTest,
                         public ::testing::WithParamInterface<layout::ControlLayout> {};

TEST_P(ControlPlaceTest, SitsWhereTheLayoutSays) {
  const layout::ControlLayout& row = GetParam();
  HWND control = view.Hwnd(row.control);
  ASSERT_NE(control, nullptr);
  // The WS_VISIBLE style bit is read instead of IsWindowVisible, because the window is not shown
  // here and IsWindowVisible also looks at the parent.
  EXPECT_EQ(row.visible, (GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE) != 0);
  const layout::Rect got = ClientRect(control);
  if (row.bounds.width > 0) {
    ExpectRect(row.bounds, got);
  } else {
    // Sized to its caption, from its place to the window's right edge.
    EXPECT_EQ(row.bounds.left, got.left);
    EXPECT_EQ(row.bounds.top, got.top);
    // The control may end anywhere up to the client area's right edge.
    EXPECT_LE(got.left + got.width, layout::kClientWidth);
  }
  // A row with null text has no caption to check. The 64-wide-char buffer truncates anything
  // longer.
  if (row.text != nullptr) {
    wchar_t text[64] = {};
    GetWindowTextW(control, text, 64);
    EXPECT_EQ(win32::Widen(row.text), text);
  }
}

// One test per layout row, named after the row, so a failure names the control.
INSTANTIATE_TEST_SUITE_P(Layout, ControlPlaceTest, ::testing::ValuesIn(layout::kControls),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Form1ViewTest, WindowHasTheLayoutsCaptionPlaceAndClientArea) {
  HWND window = view.Handle();
  wchar_t caption[32] = {};
  GetWindowTextW(window, caption, 32);
  EXPECT_STREQ(L"Tolvane", caption);
  RECT client{};
  GetClientRect(window, &client);
  // GetClientRect gives left and top as 0, so right and bottom are the client width and height.
  EXPECT_EQ(layout::kClientWidth, client.right);
  EXPECT_EQ(layout::kClientHeight, client.bottom);
  RECT outer{};
  GetWindowRect(window, &outer);
  EXPECT_EQ(layout::kLeft, outer.left);
  EXPECT_EQ(layout::kTop, outer.top);
  // A class background brush may be a system colour index plus one, which is how the window's
  // class is expected to hold the button face colour.
  EXPECT_EQ(COLOR_BTNFACE + 1, GetClassLongPtrW(window, GCLP_HBRBACKGROUND));
}

TEST_F(Form1ViewTest, FontsAreThoseOfTheLayout) {
  struct Case {
    Control control;
    const layout::Font& font;
  };
  for (const Case& c : {Case{Control::ButtonStart, layout::kWindowFont},
                        Case{Control::ButtonBoot, layout::kFileButtonFont},
                        Case{Control::ButtonMot, layout::kFileButtonFont},
                        Case{Control::Memo1, layout::kMonitorFont}}) {
    const LOGFONTW lf = FontOf(view.Hwnd(c.control));
    // A negative LOGFONT height means a character height in pixels, so the layout's pixel size
    // appears negated.
    EXPECT_EQ(-c.font.pixels, lf.lfHeight) << layout::Find(c.control).name;
    const std::wstring face = lf.lfFaceName;
    // The metric-compatible stand-in where the face itself is not installed.
    const std::wstring stand =
        std::string(c.font.face) == "Courier New" ? L"Liberation Mono" : L"Liberation Sans";
    EXPECT_TRUE(face == win32::Widen(c.font.face) || face == stand) << layout::Find(c.control).name;
  }
}

TEST_F(Form1ViewTest, MonitorHasBothScrollBarsAndPortsAreCom1ToCom8) {
  const auto style = GetWindowLongPtrW(view.Hwnd(Control::Memo1), GWL_STYLE);
  EXPECT_NE(0, style & WS_VSCROLL);
  EXPECT_NE(0, style & WS_HSCROLL);
  HWND combo = view.Hwnd(Control::ComboBox1);
  // ASSERT stops the test here, so the loop never asks for items that are not there.
  ASSERT_EQ(layout::kPortItems, SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < layout::kPortItems; ++i) {
    wchar_t item[16] = {};
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
    // Item i reads "COM" followed by i + 1, so index 0 is COM1.
    EXPECT_EQ(L"COM" + std::to_wstring(i + 1), item);
  }
}

TEST_F(Form1ViewTest, CpuItemsAreHiddenInsideTheirGroupWithTheSecondChosen) {
  const layout::Rect group = layout::Find(Control::RadioGroup1).bounds;
  for (int i = 0; i < static_cast<int>(layout::kCpuItems.size()); ++i) {
    const layout::Rect item = layout::CpuItemBounds(i);
    // The item bounds are relative to the group, so the group's left and top are added before
    // comparing with client coordinates.
    ExpectRect({group.left + item.left, group.top + item.top, item.width, item.height},
               ClientRect(view.CpuItem(i)));
    EXPECT_EQ(0, GetWindowLongPtrW(view.CpuItem(i), GWL_STYLE) & WS_VISIBLE);
  }
  // The chosen item is checked although every item is hidden.
  EXPECT_EQ(layout::kCpuItemChosen, view.RadioGroup1ItemIndex());
}

struct FastCase {
  const char* name;
  bool fast;
};

// Test lists show the case's name, not its bytes.
void PrintTo(const FastCase& c, std::ostream* os) {
  *os << c.name;
}

class FastModeTest : public Form1ViewTest, public ::testing::WithParamInterface<FastCase> {
 protected:
  SystemWriteClock clock;
};

// Through the window logic's own handler, from the other mode.
TEST_P(FastModeTest, MovesBarAndLabelAndSetsTheHeight) {
  const bool fast = GetParam().fast;
  // The form is first switched to the other mode, so the second click changes the layout in both
  // parameter cases.
  TForm1 form(view, queue, clock);
  view.SetCheckBoxSpeedUpChecked(!fast);
  form.CheckBoxSpeedUpClick();
  view.SetCheckBoxSpeedUpChecked(fast);
  form.CheckBoxSpeedUpClick();

  const layout::Rect& anchor = layout::Anchor(fast);
  EXPECT_EQ(anchor.Bottom(), OuterHeight(view.Handle()));
  EXPECT_EQ(anchor.top, ClientRect(view.Hwnd(Control::ProgressBar1)).top);
  EXPECT_EQ(anchor.top, ClientRect(view.Hwnd(Control::LabelErr)).top);
  // The monitor is visible only with fast mode off.
  EXPECT_EQ(!fast, (GetWindowLongPtrW(view.Hwnd(Control::Memo1), GWL_STYLE) & WS_VISIBLE) != 0);
  // The status bar stays along the bottom edge.
  RECT client{};
  GetClientRect(view.Handle(), &client);
  const layout::Rect bar = ClientRect(view.Hwnd(Control::StatusBar1));
  EXPECT_EQ(client.bottom, bar.top + bar.height);
  EXPECT_EQ(layout::kClientWidth, bar.width);
  // Nothing that stays visible runs under the status bar.
  EXPECT_LE(ClientRect(view.Hwnd(Control::ProgressBar1)).Bottom(), bar.top);
}

INSTANTIATE_TEST_SUITE_P(Modes, FastModeTest,
                         ::testing::Values(FastCase{"FastOn", true}, FastCase{"FastOff", false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Form1ViewTest, TabGoesThroughTheLayoutsOrder) {
  view.SetButtonAbortEnabled(true);
  // The Abort button is enabled first because dialog navigation skips disabled controls. A null
  // start gives the first tab stop.
  std::vector<HWND> order{GetNextDlgTabItem(view.Handle(), nullptr, FALSE)};
  // This collects kTabOrder.size() + 1 handles. With 6 stops, order[6] is the stop after the last
  // one and must be order[0] again.
  for (std::size_t i = 1; i < layout::kTabOrder.size() + 1; ++i) {
    order.push_back(GetNextDlgTabItem(view.Handle(), order.back(), FALSE));
  }
  for (std::size_t i = 0; i < layout::kTabOrder.size(); ++i) {
    EXPECT_EQ(view.Hwnd(layout::kTabOrder[i]), order[i]) << layout::Find(layout::kTabOrder[i]).name;
  }
  // And round again.
  EXPECT_EQ(order.front(), order.back());
}

// The Tab key itself, as the message loop hands it to the dialog navigation,
// from each stop with fast mode off (the monitor shown).
struct TabKey {
  Control from;
  Control to;
};

void PrintTo(const TabKey& c, std::ostream* os) {
  *os << layout::Find(c.from).name;
}

std::vector<TabKey> TabKeys() {
  std::vector<TabKey> rows;
  for (std::size_t i = 0; i < layout::kTabOrder.size(); ++i) {
    // The modulo pairs the last stop with the first one.
    rows.push_back({layout::kTabOrder[i], layout::kTabOrder[(i + 1) % layout::kTabOrder.size()]});
  }
  return rows;
}

class TabKeyTest : public Form1ViewTest, public ::testing::WithParamInterface<TabKey> {};

TEST_P(TabKeyTest, MovesOnToTheNextStop) {
  view.SetButtonAbortEnabled(true);
  // The monitor is shown because dialog navigation skips hidden controls.
  view.SetMemo1Visible(true);
  SetFocus(view.Hwnd(GetParam().from));
  ASSERT_EQ(view.Hwnd(GetParam().from), GetFocus());
  // A Tab key-down is given straight to IsDialogMessageW, which returns nonzero when it handled
  // the message as dialog navigation.
  MSG msg{GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
  EXPECT_TRUE(IsDialogMessageW(view.Handle(), &msg));
  EXPECT_EQ(view.Hwnd(GetParam().to), GetFocus()) << layout::Find(GetParam().to).name;
}

INSTANTIATE_TEST_SUITE_P(FastOff, TabKeyTest, ::testing::ValuesIn(TabKeys()),
                         [](const auto& param) {
                           return std::string(layout::Find(param.param.from).name);
                         });

// The stop the dialog manager's Tab would reach from `from`: the next enabled,
// visible control of the tab order.
HWND NextEnabledStop(const win32::Win32Form1View& view, Control from) {
  const auto at = std::find(layout::kTabOrder.begin(), layout::kTabOrder.end(), from);
  // If `from` is not in the tab order, i equals the size, and the modulo below still counts from
  // the first stop.
  auto i = static_cast<std::size_t>(at - layout::kTabOrder.begin());
  // step starts at 1 and stays below the size, so `from` itself is never returned. nullptr means
  // that no other stop is enabled and visible.
  for (std::size_t step = 1; step < layout::kTabOrder.size(); ++step) {
    HWND next = view.Hwnd(layout::kTabOrder[(i + step) % layout::kTabOrder.size()]);
    if (IsWindowEnabled(next) && IsWindowVisible(next)) return next;
  }
  return nullptr;
}

// The keyboard is never lost: each stop keeps the focus while another window is
// active (a file dialog, a message box) and gets it back after, and a stop that
// is disabled while it has the focus hands it to the next one.
class FocusTest : public Form1ViewTest, public ::testing::WithParamInterface<Control> {
 protected:
  void SetUp() override {
    view.SetButtonAbortEnabled(true);
    view.SetMemo1Visible(true);
    // The window is shown so that IsWindowVisible, which also checks ancestors, counts its stops
    // as visible and it can be activated. TearDown hides it again.
    ShowWindow(view.Handle(), SW_SHOW);
  }
  void TearDown() override { ShowWindow(view.Handle(), SW_HIDE); }
};

TEST_P(FocusTest, ComesBackAfterAnotherWindowWasActive) {
  HWND control = view.Hwnd(GetParam());
  SetActiveWindow(view.Handle());
  SetFocus(control);
  ASSERT_EQ(control, GetFocus());
  // What a modal box does to its owner: deactivated, then active again with the
  // focus on the window itself.
  SendMessageW(view.Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
  // The focus is cleared while the window is inactive, so only the view's own handling of
  // WA_ACTIVE can put it back on the control.
  SetFocus(nullptr);
  SendMessageW(view.Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(control, GetFocus());
  SendMessageW(view.Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
  // The focus is put on the window itself, which is expected to pass it on to the control that
  // last had it.
  SetFocus(view.Handle());
  EXPECT_EQ(control, GetFocus());
}

// The same with a real window of the same thread taking the activation.
TEST_P(FocusTest, ComesBackWhenAnotherWindowCloses) {
  HWND control = view.Hwnd(GetParam());
  SetActiveWindow(view.Handle());
  SetFocus(control);
  // A visible popup owned by the view, made on the same thread, so activation can move between the
  // two windows.
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                               view.Handle(), nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  SetActiveWindow(other);
  SetFocus(other);
  ASSERT_EQ(other, GetFocus());
  DestroyWindow(other);
  // The view is activated again after the popup is gone, and the focus must land on the control
  // that had it before.
  SetActiveWindow(view.Handle());
  EXPECT_EQ(control, GetFocus());
}

INSTANTIATE_TEST_SUITE_P(Stops, FocusTest, ::testing::ValuesIn(layout::kTabOrder),
                         [](const auto& param) { return std::string(layout::Find(param.param).name); });

// Write Start pressed from the keyboard disables the focused button.
class DisableFocusedTest : public FocusTest {};

TEST_P(DisableFocusedTest, MovesTheFocusOnAndTabStillWorks) {
  const Control from = GetParam();
  HWND control = view.Hwnd(from);
  SetActiveWindow(view.Handle());
  SetFocus(control);
  // The next stop is found while `from` still has the focus. `from` is skipped anyway, because the
  // search starts one step past it.
  const HWND next = NextEnabledStop(view, from);
  switch (from) {
    case Control::ButtonBoot: view.SetButtonBootEnabled(false); break;
    case Control::ButtonMot: view.SetButtonMotEnabled(false); break;
    case Control::ButtonStart: view.SetButtonStartEnabled(false); break;
    case Control::ButtonAbort: view.SetButtonAbortEnabled(false); break;
    // ComboBox1 is the only other parameter, so the default branch handles it.
    default: view.SetComboBox1Enabled(false); break;
  }
  EXPECT_FALSE(IsWindowEnabled(control));
  ASSERT_EQ(next, GetFocus());
  MSG msg{GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
  EXPECT_TRUE(IsDialogMessageW(view.Handle(), &msg));
  // Tab from the new stop must move the focus on and never leave it empty.
  EXPECT_NE(next, GetFocus());
  EXPECT_NE(nullptr, GetFocus());
}

INSTANTIATE_TEST_SUITE_P(Stops, DisableFocusedTest,
                         ::testing::Values(Control::ButtonBoot, Control::ButtonMot,
                                           Control::ButtonStart, Control::ButtonAbort,
                                           Control::ComboBox1),
                         [](const auto& param) { return std::string(layout::Find(param.param).name); });

struct AccessKey {
  const char* name;
  wchar_t key;
  Control control;
};

void PrintTo(const AccessKey& c, std::ostream* os) {
  *os << c.name;
}

class AccessKeyTest : public Form1ViewTest, public ::testing::WithParamInterface<AccessKey> {};

TEST_P(AccessKeyTest, AltAndTheUnderlinedLetterClicksIt) {
  view.SetButtonAbortEnabled(true);
  std::vector<Control> clicked;
  view.SetOnCommand([&](Control control, int notification) {
    // Only button clicks are recorded, so any other notification does not count.
    if (notification == BN_CLICKED) clicked.push_back(control);
  });
  SetFocus(view.Hwnd(Control::ButtonBoot));
  // WM_SYSCHAR with a letter is Alt plus that letter. It is sent while ButtonBoot has the focus,
  // so the key alone must pick the control.
  MSG msg{view.Hwnd(Control::ButtonBoot), WM_SYSCHAR, GetParam().key, 0, 0, {}};
  EXPECT_TRUE(IsDialogMessageW(view.Handle(), &msg));
  // Messages that the access key queued are run before the clicks are counted.
  queue.ProcessMessages();
  // Exactly one click is expected, and it must come from the control that has the key.
  ASSERT_EQ(1u, clicked.size());
  EXPECT_EQ(GetParam().control, clicked.front());
}

INSTANTIATE_TEST_SUITE_P(Keys, AccessKeyTest,
                         ::testing::Values(AccessKey{"WriteStart", L'w', Control::ButtonStart},
                                           AccessKey{"Stop", L's', Control::ButtonAbort},
                                           AccessKey{"FastMode", L'f', Control::CheckBoxSpeedUp}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(OpenDialogFilter, MotFilesFirstThenAllFilesLabelledInJapanese) {
  const std::wstring& filter = win32::OpenDialogFilter();
  std::vector<std::wstring> parts;
  std::size_t from = 0;
  // The filter is split at each NUL. The loop ends when a NUL follows the previous one directly,
  // which is the empty entry, or when no NUL remains.
  for (std::size_t nul = filter.find(L'\0'); nul != std::wstring::npos && nul != from;
       nul = filter.find(L'\0', from)) {
    parts.push_back(filter.substr(from, nul - from));
    from = nul + 1;
  }
  // The entries come as label and pattern pairs: the .mot files first, then every file.
  EXPECT_EQ(
      (std::vector<std::wstring>{L"*.mot", L"*.mot",
                                 L"\u3059\u3079\u3066\u306E\u30D5\u30A1\u30A4\u30EB(*.*)", L"*.*"}),
      parts);
  // The list ends with an empty entry: two NULs in a row.
  EXPECT_EQ(filter.size(), from + 1);
}

TEST_F(Form1ViewTest, TextsRoundTripAsUnicode) {
  // The path holds UTF-8 bytes outside ASCII. Reading it back must give the same bytes, so it has
  // to survive the trip through wide text.
  const std::string name = "C:\\\xE3\x83\x95\xE3\x82\xA1\xE3\x83\xBC\xE3\x83\xA0\\fw.mot";
  view.SetEditMotText(name);
  EXPECT_EQ(name, view.EditMotText());
  view.SetStatusBar1Text("Writing complete.");
  EXPECT_EQ("Writing complete.", view.StatusBar1Text());
  view.Memo1Append("00 \n");
  // The monitor's text is expected back exactly as appended, with its line end as "\n".
  EXPECT_EQ("00 \n", view.Memo1Text());
}

}  // namespace
