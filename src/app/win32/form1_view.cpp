/*
 * Builds the main window and its child controls from the static layout table, then serves the
 * Form1View interface by reading and writing those native controls. The constructor registers the
 * class, creates the top-level window with `this` as its create parameter, makes the fonts and
 * calls CreateControls. FormWindowProc finds the object again through GWLP_USERDATA and forwards
 * to HandleMessage, which turns WM_COMMAND into onCommand_ calls keyed by layout::Control, keeps
 * focus across activation and handles closing. Memo output is buffered in pendingText_ and
 * pendingScroll_ and written by FlushMemo when updateDepth_ is zero or before a box opens. Dialogs
 * and boxes go through the hooks when set, otherwise through the system ones under
 * ArrowWhileModal.
 */
#include "app/win32/form1_view.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tolvane::win32 {

namespace {

// A control's ID is kControlIdBase plus its enum value, and a CPU item's ID is kCpuItemIdBase plus
// its index; HandleMessage maps IDs back by these two ranges, so they must not overlap.
constexpr int kControlIdBase = 1000;
constexpr int kCpuItemIdBase = 2000;
constexpr int kLabelErrLeft = layout::Find(layout::Control::LabelErr).bounds.left;
constexpr int kStatusBarHeight = layout::Find(layout::Control::StatusBar1).bounds.height;

// controls_ is sized kControls.size(), so each Control value stored or looked up must be below
// that count.
std::size_t IndexOf(layout::Control control) {
  return static_cast<std::size_t>(control);
}

// A multi-line edit asks the dialog navigation for every key, Tab included; the
// monitor is read-only, so Tab moves on from it as from any other control.
LRESULT CALLBACK MonitorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                             DWORD_PTR) {
  // WM_NCDESTROY is the last message the edit receives, so the subclass entry is dropped before
  // the window goes.
  if (message == WM_NCDESTROY) RemoveWindowSubclass(window, MonitorProc, id);
  LRESULT result = DefSubclassProc(window, message, wParam, lParam);
  // For WM_GETDLGCODE, lParam points at the message being examined, or is null when the dialog
  // manager asks in general.
  const auto* msg = reinterpret_cast<const MSG*>(lParam);
  if (message == WM_GETDLGCODE && msg != nullptr && msg->wParam == VK_TAB &&
      (msg->message == WM_KEYDOWN || msg->message == WM_CHAR)) {
    // Only the want-key bits are cleared, so the edit's other dialog codes stay as the default
    // procedure returned them, and keys other than Tab still reach the edit.
    result &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
  }
  return result;
}

LRESULT CALLBACK FormWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE arrives inside CreateWindowExW; storing the `this` passed as lpParam lets every
  // later message find the view. Messages before it find null and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // After the destructor or WM_DESTROY zero the slot, messages go straight to DefWindowProcW.
  auto* view = reinterpret_cast<Win32Form1View*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (view == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  try {
    return view->HandleMessage(window, message, wParam, lParam);
  } catch (...) {
    // Handlers are guarded by their owner; nothing may unwind into user32 regardless.
    return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Runs on every construction; a second registration of the same class fails, its result is
// ignored, and the first registration stays in use.
void RegisterFormClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = FormWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  // The program's icon, where the executable carries one.
  wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // A system colour is given as a class brush by its index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = Win32Form1View::kClassName;
  RegisterClassExW(&wc);
}

// Any callback at all means the face exists; returning 0 stops the enumeration at the first match.
int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool FaceInstalled(const std::wstring& face) {
  HDC dc = GetDC(nullptr);
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  // copy writes at most LF_FACESIZE - 1 characters and adds no NUL; the zeroed LOGFONTW supplies
  // the terminator.
  face.copy(lf.lfFaceName, LF_FACESIZE - 1);
  bool found = false;
  EnumFontFamiliesExW(dc, &lf, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

// A modal box or dialog is used with the ordinary pointer, even while the window
// shows the hourglass.
class ArrowWhileModal {
 public:
  // cursor_ is set to crDefault while the box is open, so WM_SETCURSOR stops forcing the
  // hourglass; the destructor restores the saved value and, only if it was the hourglass, shows it
  // again at once.
  explicit ArrowWhileModal(int& cursor) : cursor_(cursor), saved_(cursor) {
    cursor_ = crDefault;
    if (saved_ == crHourGlass) ::SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
  }
  ~ArrowWhileModal() {
    cursor_ = saved_;
    if (saved_ == crHourGlass) ::SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));
  }
  ArrowWhileModal(const ArrowWhileModal&) = delete;
  ArrowWhileModal& operator=(const ArrowWhileModal&) = delete;

 private:
  // Refers to the view's own field, so the guard must not outlive the view.
  int& cursor_;
  int saved_;
};

std::wstring WindowText(HWND window) {
  // The length reported may exceed what GetWindowTextW copies, so the buffer gets room for a NUL
  // and is then cut to the count actually copied; a length of 5 gives a 6-character buffer,
  // resized to 5.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The message box of this thread that `param` (a QuestionBox) is owned by.
struct QuestionBox {
  // The window whose owned box is sought.
  HWND owner;
  // The box found, null until the enumeration finds one.
  HWND box;
};

// "#32770" is the system dialog class that message boxes use; returning FALSE stops
// EnumThreadWindows at the first owned box of that class.
BOOL CALLBACK FindQuestionBox(HWND hwnd, LPARAM param) {
  auto& find = *reinterpret_cast<QuestionBox*>(param);
  wchar_t name[16] = {};
  if (GetWindow(hwnd, GW_OWNER) != find.owner || GetClassNameW(hwnd, name, 16) == 0 ||
      std::wstring_view(name) != L"#32770") {
    return TRUE;
  }
  find.box = hwnd;
  return FALSE;
}

}  // namespace

const std::wstring& OpenDialogFilter() {
  // Two pairs: the .mot pattern and a match-all pattern, each label and pattern ending in a NUL.
  static const wchar_t kFilter[] = L"*.mot\0*.mot\0すべてのファイル(*.*)\0*.*\0";
  // The literal's own closing NUL ends the list.
  static const std::wstring filter(kFilter, std::size(kFilter));
  return filter;
}

Win32Form1View::Win32Form1View() {
  // The progress bar, status bar and standard control classes must be registered before
  // CreateControls makes them.
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  RegisterFormClass();

  // A fixed-size window: nothing to maximise or drag wider.
  constexpr DWORD kStyle =
      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  RECT outer{0, 0, layout::kClientWidth, layout::kClientHeight};
  // Grows the rectangle by caption and borders so that the client area comes out exactly
  // kClientWidth by kClientHeight.
  AdjustWindowRectEx(&outer, kStyle, FALSE, 0);
  // `this` reaches FormWindowProc in WM_NCCREATE; WS_EX_CONTROLPARENT lets dialog navigation step
  // into the children.
  window_ =
      CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, Widen(layout::kCaption).c_str(), kStyle,
                      layout::kLeft, layout::kTop, outer.right - outer.left,
                      outer.bottom - outer.top, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) throw std::runtime_error("The window could not be created");
  windowFont_ = FontFor(layout::kWindowFont);
  fileButtonFont_ = FontFor(layout::kFileButtonFont);
  monitorFont_ = FontFor(layout::kMonitorFont);
  // A system colour brush is shared and must not be deleted, so the destructor frees only the
  // fonts.
  readOnlyBrush_ = GetSysColorBrush(COLOR_INACTIVEBORDER);
  CreateControls();
}

Win32Form1View::~Win32Form1View() {
  if (window_ != nullptr) {
    // Clearing the slot first keeps the messages sent during DestroyWindow, WM_DESTROY included,
    // away from this object as it is being destroyed; window_ is already null if WM_DESTROY has
    // run.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  // Freed only after the window and its controls, which used them through WM_SETFONT.
  for (HFONT font : {windowFont_, fileButtonFont_, monitorFont_}) {
    if (font != nullptr) DeleteObject(font);
  }
}

// Arial and Courier New resolve to their metric-compatible faces where only those
// are installed.
HFONT Win32Form1View::FontFor(const layout::Font& font) {
  // Any face other than Courier New falls back to the sans face; if the fallback is missing too,
  // the requested name is passed on and the font mapper chooses.
  std::wstring face = Widen(font.face);
  if (!FaceInstalled(face)) {
    const std::wstring stand = face == L"Courier New" ? L"Liberation Mono" : L"Liberation Sans";
    if (FaceInstalled(stand)) face = stand;
  }
  // A negative height is the character's own, without the internal leading.
  return CreateFontW(-font.pixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

// Starts from a child BUTTON and lets each case set class and style; every control gets window_ as
// parent and the ID kControlIdBase plus its enum value.
HWND Win32Form1View::CreateControl(const layout::ControlLayout& row) {
  const wchar_t* cls = L"BUTTON";
  DWORD style = WS_CHILD;
  DWORD exStyle = 0;
  using layout::Control;
  switch (row.control) {
    case Control::ComboBox1:
      cls = L"COMBOBOX";
      // Only the combo box, push buttons, check box, monitor and the first CPU item are tab stops.
      style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
      break;
    case Control::RadioGroup1:
      // Just a frame; its radio buttons are made separately in CreateControls.
      style |= BS_GROUPBOX;
      break;
    case Control::Label1:
    case Control::Label2:
    case Control::LabelErr:
      cls = L"STATIC";
      // SS_NOPREFIX shows an ampersand as written instead of underlining the next letter.
      style |= SS_LEFT | SS_NOPREFIX;
      break;
    case Control::EditBoot:
    case Control::EditMot:
      cls = L"EDIT";
      style |= ES_READONLY | ES_AUTOHSCROLL;
      exStyle = WS_EX_CLIENTEDGE;
      break;
    case Control::ButtonBoot:
    case Control::ButtonMot:
    case Control::ButtonStart:
    case Control::ButtonAbort:
      style |= BS_PUSHBUTTON | WS_TABSTOP;
      break;
    case Control::CheckBoxSpeedUp:
      style |= BS_AUTOCHECKBOX | WS_TABSTOP;
      break;
    case Control::Memo1:
      cls = L"EDIT";
      style |= ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL |
               WS_HSCROLL | WS_TABSTOP;
      exStyle = WS_EX_CLIENTEDGE;
      break;
    case Control::ProgressBar1:
      cls = PROGRESS_CLASSW;
      break;
    case Control::StatusBar1:
      // Placed by the window itself, along the bottom edge whatever its height.
      cls = STATUSCLASSNAMEW;
      // These styles keep the bar from sizing and aligning itself, so it keeps the layout's height
      // wherever PlaceStatusBar puts it.
      style |= CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER;
      break;
  }
  if (row.visible) style |= WS_VISIBLE;
  const layout::Rect& r = row.bounds;
  // A drop-down list's height at creation is that of its open list.
  const int height =
      row.control == Control::ComboBox1 ? r.height * (layout::kPortItems + 1) : r.height;
  // If bounds.height were 20 and kPortItems 8, the window would be 180 tall. The wide string made
  // for the text lives until the end of the full expression, so its c_str stays valid during the
  // call.
  HWND control = CreateWindowExW(
      exStyle, cls, row.text != nullptr ? Widen(row.text).c_str() : L"", style, r.left, r.top,
      r.width, height, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kControlIdBase + static_cast<int>(row.control))),
      GetModuleHandleW(nullptr), nullptr);
  if (control == nullptr) throw std::runtime_error(std::string("Cannot create ") + row.name);
  // The font is picked by address: only a row whose font pointer is exactly kFileButtonFont or
  // kMonitorFont gets that font; every other row gets the window font.
  HFONT font = row.font == &layout::kFileButtonFont ? fileButtonFont_
               : row.font == &layout::kMonitorFont  ? monitorFont_
                                                    : windowFont_;
  // The window is not shown yet, so no redraw is asked for.
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

void Win32Form1View::CreateControls() {
  using layout::Control;
  for (const layout::ControlLayout& row : layout::kControls) {
    // Each handle lands at its enum index; a Control without a row keeps null there.
    controls_[IndexOf(row.control)] = CreateControl(row);
  }

  // The closed list's height follows its font: ask for the layout's.
  HWND combo = Hwnd(Control::ComboBox1);
  // Items read COM1 to COMn for n = kPortItems, so a selected index is the port number minus one.
  for (int n = 1; n <= layout::kPortItems; ++n) {
    SendMessageW(combo, CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>((L"COM" + std::to_wstring(n)).c_str()));
  }
  // What the field's height adds up to differs between implementations (Wine adds
  // to the height asked for): ask, look, ask again.
  const int wanted = layout::Find(Control::ComboBox1).bounds.height;
  // wParam -1 addresses the selection field rather than the list items; the field's current height
  // is the starting request.
  int asked = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
  for (int attempt = 0; attempt < 3; ++attempt) {
    RECT closed{};
    GetWindowRect(combo, &closed);
    const int height = closed.bottom - closed.top;
    if (height == wanted) break;
    // Corrects the request by the difference seen: if the field is asked 18, the window measures
    // 23 and 21 is wanted, the next request is 16. After three tries any remaining difference
    // stays.
    asked += wanted - height;
    SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), asked);
  }

  // The CPU items sit inside the group's frame, as its siblings so that their
  // clicks reach this window.
  const layout::Rect& group = layout::Find(Control::RadioGroup1).bounds;
  // CpuItemBounds is relative to the frame; with the group at left 10 and an item at left 8, the
  // button sits at x 18 in the window.
  for (std::size_t i = 0; i < cpuItems_.size(); ++i) {
    const layout::Rect r = layout::CpuItemBounds(static_cast<int>(i));
    // WS_GROUP on the first item starts the group, so the arrow keys move among the auto radio
    // buttons; each follows the group's visible flag.
    const DWORD style = WS_CHILD | BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP | WS_TABSTOP : 0) |
                        (layout::Find(Control::RadioGroup1).visible ? WS_VISIBLE : 0);
    cpuItems_[i] = CreateWindowExW(
        0, L"BUTTON", Widen(layout::kCpuItems[i]).c_str(), style, group.left + r.left,
        group.top + r.top, r.width, r.height, window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCpuItemIdBase + static_cast<int>(i))),
        GetModuleHandleW(nullptr), nullptr);
    SendMessageW(cpuItems_[i], WM_SETFONT, reinterpret_cast<WPARAM>(windowFont_), FALSE);
  }
  // CpuItem uses at(), so a kCpuItemChosen out of range throws.
  SendMessageW(CpuItem(layout::kCpuItemChosen), BM_SETCHECK, BST_CHECKED, 0);

  // A limit of 0 lifts the edit's default text limit, so long logs are not cut off.
  SendMessageW(Hwnd(Control::Memo1), EM_SETLIMITTEXT, 0, 0);
  // Subclass ID 1 is the one MonitorProc removes itself with.
  SetWindowSubclass(Hwnd(Control::Memo1), MonitorProc, 1, 0);
  // Range 0 to 100 until SetProgressBar1Max changes it.
  SendMessageW(Hwnd(Control::ProgressBar1), PBM_SETRANGE32, 0, 100);
  EnableWindow(Hwnd(Control::ButtonAbort), FALSE);
  // Sizes the label to its initial text at the layout's top.
  PlaceLabelErr(layout::Find(Control::LabelErr).bounds.top);
  PlaceStatusBar();

  // Dialog navigation walks the children in their z-order: put the tab stops in
  // the window's tab order.
  HWND after = HWND_TOP;
  // Each control is put just below the previous one, the first at the top, so the z-order follows
  // kTabOrder; children not listed stay after them.
  for (layout::Control c : layout::kTabOrder) {
    SetWindowPos(Hwnd(c), after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = Hwnd(c);
  }
  // front() requires a non-empty kTabOrder.
  SetFocus(Hwnd(layout::kTabOrder.front()));
}

// Null for a Control that has no row in the table.
HWND Win32Form1View::Hwnd(layout::Control control) const {
  return controls_[IndexOf(control)];
}

void Win32Form1View::Show() {
  // SW_SHOWDEFAULT takes the show state from the process's startup information; UpdateWindow
  // paints at once.
  ShowWindow(window_, SW_SHOWDEFAULT);
  UpdateWindow(window_);
}

LRESULT Win32Form1View::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages come before CreateWindowEx has returned the handle.
  window_ = window;
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      // lParam 0 marks a menu or accelerator command, not a control; such commands, and any before
      // a handler is set, go to DefWindowProcW.
      if (lParam == 0 || !onCommand_) break;
      // Every CPU item reports as RadioGroup1 with its notification code; the handler reads
      // RadioGroup1ItemIndex to learn which one.
      if (id >= kCpuItemIdBase && id < kCpuItemIdBase + static_cast<int>(cpuItems_.size())) {
        onCommand_(layout::Control::RadioGroup1, code);
      } else if (id >= kControlIdBase &&
                 id < kControlIdBase + static_cast<int>(layout::kControls.size())) {
        // ID 1003 becomes the Control with value 3; an ID in neither range is dropped but still
        // answered with 0.
        onCommand_(static_cast<layout::Control>(id - kControlIdBase), code);
      }
      return 0;
    }
    // Read-only and disabled edits ask for colours with WM_CTLCOLORSTATIC; the returned brush
    // fills the background and SetBkColor the cells behind the text, both in the same colour.
    case WM_CTLCOLORSTATIC: {
      const auto control = reinterpret_cast<HWND>(lParam);
      const auto dc = reinterpret_cast<HDC>(wParam);
      if (control == Hwnd(layout::Control::EditBoot) || control == Hwnd(layout::Control::EditMot)) {
        SetBkColor(dc, GetSysColor(COLOR_INACTIVEBORDER));
        return reinterpret_cast<LRESULT>(readOnlyBrush_);
      }
      // The monitor is read-only but keeps the colour of a text to read.
      if (control == Hwnd(layout::Control::Memo1)) {
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      // Labels, check box and group keep the default colours.
      break;
    }
    case WM_ACTIVATE:
      // Left to DefWindowProc, the focus would come back on the window itself,
      // out of the tab order and without a cue.
      if (LOWORD(wParam) == WA_INACTIVE) {
        // The child that had the focus is kept for when the window is activated again.
        SaveFocus();
      } else if (HIWORD(wParam) == 0) {  // not minimised
        // Activation while minimised is skipped; focus is restored once the window comes back.
        RestoreFocus();
      }
      return 0;
    case WM_SETFOCUS:
      // Focus given to the main window itself is passed straight on to a child.
      RestoreFocus();
      return 0;
    case WM_SIZE:
      // Keeps the bar on the bottom edge after SetFormHeight changes the height.
      PlaceStatusBar();
      return 0;
    case WM_SETCURSOR:
      // Returning TRUE stops DefWindowProc from setting the class arrow; since children pass
      // WM_SETCURSOR to their parent first, the hourglass also holds over the controls.
      if (cursor_ == crHourGlass) {
        ::SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));  // IDC_WAIT
        return TRUE;
      }
      break;
    case WM_CLOSE:
      // With no query set, the window closes at once.
      if (onCloseQuery_ && !onCloseQuery_()) return 0;
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      // Messages after this one go straight to DefWindowProcW; a null window_ makes Close and
      // PlaceStatusBar do nothing and the destructor skip DestroyWindow.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      // Posts WM_QUIT, which ends this thread's message loop.
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void Win32Form1View::SaveFocus() {
  HWND focus = GetFocus();
  // Only a child of this window is kept; focus elsewhere leaves the previously saved control.
  if (focus != nullptr && IsChild(window_, focus)) savedFocus_ = focus;
}

void Win32Form1View::RestoreFocus() {
  HWND focus = savedFocus_;
  // A handle that is no longer a child of this window is dropped.
  if (focus == nullptr || !IsChild(window_, focus)) focus = nullptr;
  // A control disabled or hidden meanwhile: the next stop after it.
  if (focus != nullptr && (!IsWindowEnabled(focus) || !IsWindowVisible(focus))) {
    // GetNextDlgTabItem skips disabled and hidden controls.
    focus = GetNextDlgTabItem(window_, focus, FALSE);
  }
  // With nothing kept, the first tab stop of the window.
  if (focus == nullptr) focus = GetNextDlgTabItem(window_, nullptr, FALSE);
  // Calls SetFocus only on a change, sending no focus messages for nothing.
  if (focus != nullptr && focus != GetFocus()) SetFocus(focus);
}

void Win32Form1View::EnableControl(layout::Control control, bool enabled) {
  HWND hwnd = Hwnd(control);
  if (!enabled && window_ != nullptr) {
    // Disabled with the focus, a control would leave it nowhere: Tab would do
    // nothing until a click.
    HWND focus = GetFocus();
    // IsChild also covers a focused window inside the control.
    if (focus != nullptr && (focus == hwnd || IsChild(hwnd, focus))) {
      HWND next = GetNextDlgTabItem(window_, hwnd, FALSE);
      // When the control is the only tab stop, next is itself and the focus is not moved.
      if (next != nullptr && next != hwnd) SetFocus(next);
    }
    // Keeps RestoreFocus from returning to a disabled control; a null result falls back there to
    // the first tab stop.
    if (savedFocus_ == hwnd) savedFocus_ = GetNextDlgTabItem(window_, hwnd, FALSE);
  }
  EnableWindow(hwnd, enabled);
}

void Win32Form1View::PlaceStatusBar() {
  HWND bar = Hwnd(layout::Control::StatusBar1);
  if (bar == nullptr || window_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  // Spans the client width along the bottom: with a client 300 tall and a bar 20 tall, the bar's
  // top is 280.
  SetWindowPos(bar, nullptr, 0, client.bottom - kStatusBarHeight, client.right, kStatusBarHeight,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// The caption runs to the window's right edge and wraps there instead of being
// cut off.
void Win32Form1View::PlaceLabelErr(int top) {
  HWND label = Hwnd(layout::Control::LabelErr);
  // Fixed width from the label's left to the client's right edge less 2 pixels; only the height
  // follows the text.
  const int width = layout::kClientWidth - kLabelErrLeft - 2;
  RECT text{0, 0, width, 0};
  HDC dc = GetDC(label);
  HGDIOBJ old = SelectObject(dc, windowFont_);
  // The label's own DC has the system font, so the window font is selected before measuring.
  // DT_CALCRECT draws nothing; it sets bottom to the height of the wrapped text.
  DrawTextW(dc, WindowText(label).c_str(), -1, &text, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  // At least 15 pixels, so an empty caption still keeps one line's height; two lines of 13 give
  // 26.
  const int height = std::max(15, static_cast<int>(text.bottom));
  SetWindowPos(label, nullptr, kLabelErrLeft, top, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
}

int Win32Form1View::ComboBox1ItemIndex() {
  // CB_ERR, that is -1, when nothing is selected.
  return static_cast<int>(SendMessageW(Hwnd(layout::Control::ComboBox1), CB_GETCURSEL, 0, 0));
}
void Win32Form1View::SetComboBox1ItemIndex(int index) {
  // An index of -1 clears the selection.
  SendMessageW(Hwnd(layout::Control::ComboBox1), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}
void Win32Form1View::SetComboBox1Enabled(bool enabled) {
  EnableControl(layout::Control::ComboBox1, enabled);
}
int Win32Form1View::RadioGroup1ItemIndex() {
  for (std::size_t i = 0; i < cpuItems_.size(); ++i) {
    if (SendMessageW(cpuItems_[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return static_cast<int>(i);
  }
  // No item checked.
  return -1;
}

std::string Win32Form1View::EditBootText() {
  return Narrow(WindowText(Hwnd(layout::Control::EditBoot)));
}
void Win32Form1View::SetEditBootText(const std::string& text) {
  SetWindowTextW(Hwnd(layout::Control::EditBoot), Widen(text).c_str());
}
std::string Win32Form1View::EditMotText() {
  return Narrow(WindowText(Hwnd(layout::Control::EditMot)));
}
void Win32Form1View::SetEditMotText(const std::string& text) {
  SetWindowTextW(Hwnd(layout::Control::EditMot), Widen(text).c_str());
}

void Win32Form1View::SetButtonStartEnabled(bool enabled) {
  EnableControl(layout::Control::ButtonStart, enabled);
}
void Win32Form1View::SetButtonAbortEnabled(bool enabled) {
  EnableControl(layout::Control::ButtonAbort, enabled);
}
void Win32Form1View::SetButtonBootEnabled(bool enabled) {
  EnableControl(layout::Control::ButtonBoot, enabled);
}
void Win32Form1View::SetButtonMotEnabled(bool enabled) {
  EnableControl(layout::Control::ButtonMot, enabled);
}

bool Win32Form1View::CheckBoxSpeedUpChecked() {
  return SendMessageW(Hwnd(layout::Control::CheckBoxSpeedUp), BM_GETCHECK, 0, 0) == BST_CHECKED;
}
void Win32Form1View::SetCheckBoxSpeedUpChecked(bool checked) {
  // BM_SETCHECK sends no click.
  SendMessageW(Hwnd(layout::Control::CheckBoxSpeedUp), BM_SETCHECK,
               checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Win32Form1View::SetMemo1Visible(bool visible) {
  HWND memo = Hwnd(layout::Control::Memo1);
  // Focus must not stay on a control that goes away.
  if (!visible && GetFocus() == memo) SetFocus(Hwnd(layout::Control::CheckBoxSpeedUp));
  ShowWindow(memo, visible ? SW_SHOW : SW_HIDE);
}

void Win32Form1View::Memo1Clear() {
  // Buffered text and scrolling are dropped too, so nothing queued before the clear shows up after
  // it.
  pendingText_.clear();
  pendingScroll_ = 0;
  SetWindowTextW(Hwnd(layout::Control::Memo1), L"");
}

void Win32Form1View::Memo1Append(const std::string& text) {
  for (wchar_t c : Widen(text)) {
    // The edit breaks lines only at CR LF, so a CR is put before each LF: "a\nb" becomes "a\r\nb".
    if (c == L'\n') pendingText_ += L'\r';
    pendingText_ += c;
  }
  // Outside Begin and End update, every append is written at once.
  if (updateDepth_ == 0) FlushMemo();
}

void Win32Form1View::Memo1BeginUpdate() {
  // Calls nest; only the outermost Memo1EndUpdate flushes.
  ++updateDepth_;
}

void Win32Form1View::Memo1EndUpdate() {
  // An extra end call at depth 0 is ignored.
  if (updateDepth_ > 0 && --updateDepth_ == 0) FlushMemo();
}

void Win32Form1View::Memo1ScrollDown() {
  // Requests add up: three calls during an update scroll three lines at the flush.
  ++pendingScroll_;
  if (updateDepth_ == 0) FlushMemo();
}

void Win32Form1View::FlushMemo() {
  HWND memo = Hwnd(layout::Control::Memo1);
  if (!pendingText_.empty()) {
    // A selection from end to end is an empty caret after the last character, so EM_REPLACESEL
    // appends; FALSE keeps the insert out of the undo buffer.
    const int end = GetWindowTextLengthW(memo);
    SendMessageW(memo, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(pendingText_.c_str()));
    pendingText_.clear();
  }
  if (pendingScroll_ > 0) {
    // Scrolls after the text is in, by the accumulated number of lines.
    SendMessageW(memo, EM_LINESCROLL, 0, pendingScroll_);
    pendingScroll_ = 0;
  }
}

std::string Win32Form1View::Memo1Text() const {
  // Buffered text is included, so callers see what was appended during an update; CRs are taken
  // out again, giving back the LF line breaks as appended.
  std::wstring text = WindowText(Hwnd(layout::Control::Memo1)) + pendingText_;
  text.erase(std::remove(text.begin(), text.end(), L'\r'), text.end());
  return Narrow(text);
}

void Win32Form1View::SetProgressBar1Position(int position) {
  SendMessageW(Hwnd(layout::Control::ProgressBar1), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

int Win32Form1View::ProgressBar1Position() const {
  return static_cast<int>(SendMessageW(Hwnd(layout::Control::ProgressBar1), PBM_GETPOS, 0, 0));
}

// A maximum of 0 or less becomes 1.
void Win32Form1View::SetProgressBar1Max(int max) {
  // A range of 0..0 shows nothing.
  SendMessageW(Hwnd(layout::Control::ProgressBar1), PBM_SETRANGE32, 0, std::max(max, 1));
}

void Win32Form1View::SetProgressBar1Top(int top) {
  // Only moves vertically: left comes from the layout and the size is kept.
  const layout::Rect& r = layout::Find(layout::Control::ProgressBar1).bounds;
  // Without NOCOPYBITS the old picture moves along and what lay above it
  // (the monitor's top strip) stays in the bar until the next repaint.
  SetWindowPos(Hwnd(layout::Control::ProgressBar1), nullptr, r.left, top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
}

void Win32Form1View::SetLabelErrCaption(const std::string& caption) {
  HWND label = Hwnd(layout::Control::LabelErr);
  // The new text is rewrapped at the label's current top, found from its screen rectangle mapped
  // into client coordinates.
  SetWindowTextW(label, Widen(caption).c_str());
  RECT r{};
  GetWindowRect(label, &r);
  MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
  PlaceLabelErr(r.top);
}

void Win32Form1View::SetLabelErrTop(int top) {
  PlaceLabelErr(top);
}

std::string Win32Form1View::LabelErrCaption() const {
  return Narrow(WindowText(Hwnd(layout::Control::LabelErr)));
}

void Win32Form1View::SetStatusBar1Text(const std::string& text) {
  SendMessageW(Hwnd(layout::Control::StatusBar1), SB_SETTEXTW, 0,
               reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

std::string Win32Form1View::StatusBar1Text() const {
  HWND bar = Hwnd(layout::Control::StatusBar1);
  // The low word is the text length; the high word carries the drawing type.
  const auto length = LOWORD(SendMessageW(bar, SB_GETTEXTLENGTHW, 0, 0));
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text.data()));
  // Drops the terminating NUL written by SB_GETTEXTW.
  text.resize(length);
  return Narrow(text);
}

void Win32Form1View::SetFormHeight(int height) {
  RECT r{};
  GetWindowRect(window_, &r);
  // height is the window's outer height, caption and borders included; the resulting WM_SIZE moves
  // the status bar.
  SetWindowPos(window_, nullptr, 0, 0, r.right - r.left, height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::optional<std::string> Win32Form1View::RunOpenDialog(Dialog which) {
  // A hook replaces the dialog entirely, with no cursor change.
  if (dialogHook_) return dialogHook_(which);
  ArrowWhileModal arrow(cursor_);
  // Room for long paths; the buffer starts empty, so the dialog offers no initial name.
  std::vector<wchar_t> name(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = window_;
  ofn.lpstrFilter = OpenDialogFilter().c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = static_cast<DWORD>(name.size());
  // The folder of the last successful choice; the first time, the system default folder is used.
  ofn.lpstrInitialDir = lastFolder_.empty() ? nullptr : lastFolder_.c_str();
  // A typed name need not exist: the handlers report a missing file themselves.
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
  // Cancel or failure returns no value and leaves lastFolder_ unchanged.
  if (!GetOpenFileNameW(&ofn)) return std::nullopt;
  std::wstring chosen(name.data());
  // nFileOffset indexes the file name within the path, so "C:\fw\a.mot" with offset 6 keeps
  // "C:\fw\".
  lastFolder_ = chosen.substr(0, ofn.nFileOffset);
  return Narrow(chosen);
}

std::optional<std::string> Win32Form1View::OpenDialogBootExecute() {
  return RunOpenDialog(Dialog::Boot);
}

std::optional<std::string> Win32Form1View::OpenDialogMotExecute() {
  return RunOpenDialog(Dialog::Mot);
}

void Win32Form1View::ShowMessage(const std::string& text) {
  // Whatever arrived before the box opened is on screen while it waits.
  FlushMemo();
  // The hook replaces the box entirely, with no cursor change.
  if (messageHook_) return messageHook_(text);
  ArrowWhileModal arrow(cursor_);
  MessageBoxW(window_, Widen(text).c_str(), Widen(layout::kCaption).c_str(), MB_OK);
}

bool Win32Form1View::AskYesNo(const std::string& text) {
  FlushMemo();
  if (questionHook_) return questionHook_(text);
  ArrowWhileModal arrow(cursor_);
  // Enter alone does not stop a write.
  asking_ = true;
  // MB_DEFBUTTON2 makes No the default button.
  const bool yes = MessageBoxW(window_, Widen(text).c_str(), Widen(layout::kCaption).c_str(),
                               MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
  asking_ = false;
  return yes;
}

void Win32Form1View::CancelQuestion() {
  if (!asking_) return;
  // The box runs its own loop on this thread: No is pressed for the user.
  QuestionBox find{window_, nullptr};
  // Searches this thread's top-level windows for a dialog-class window owned by the main window.
  EnumThreadWindows(GetCurrentThreadId(), FindQuestionBox, reinterpret_cast<LPARAM>(&find));
  // Posted, so it is handled in the box's own loop; the box then ends with IDNO and AskYesNo
  // returns false.
  if (find.box != nullptr) PostMessageW(find.box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
}

void Win32Form1View::ShowException(const std::string& text) {
  FlushMemo();
  if (messageHook_) return messageHook_(text);
  ArrowWhileModal arrow(cursor_);
  MessageBoxW(window_, Widen(text).c_str(), Widen(layout::kCaption).c_str(), MB_OK | MB_ICONERROR);
}

void Win32Form1View::Beep() {
  // Plays the system's default sound.
  MessageBeep(MB_OK);
}

int Win32Form1View::Cursor() {
  return cursor_;
}

void Win32Form1View::SetCursor(int cursor) {
  // Applied at once; WM_SETCURSOR keeps it as the pointer moves. Any value other than crHourGlass
  // shows the arrow.
  cursor_ = cursor;
  ::SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(cursor == crHourGlass ? 32514 : 32512)));
}

void Win32Form1View::Close() {
  // Goes through WM_CLOSE, so onCloseQuery_ can still keep the window open.
  if (window_ != nullptr) SendMessageW(window_, WM_CLOSE, 0, 0);
}

}  // namespace tolvane::win32
