#pragma once

// The main window's geometry as plain data: where each control sits, its caption and
// font, the window's size and place, and what fast mode changes. Every front end
// builds its window from this, so no two of them can drift apart.

#include <array>
#include <cstddef>

#include "chip/cpu_table.h"

namespace tolvane::layout {

// Pixels, relative to the client area.
struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  constexpr int Bottom() const { return top + height; }
};

struct Font {
  const char* face;
  int pixels;
};

enum class Control {
  ComboBox1,
  RadioGroup1,
  Label1,
  EditBoot,
  ButtonBoot,
  Label2,
  EditMot,
  ButtonMot,
  ButtonStart,
  ButtonAbort,
  CheckBoxSpeedUp,
  Memo1,
  ProgressBar1,
  LabelErr,
  StatusBar1,
};

inline constexpr const char* kCaption = "Tolvane";
inline constexpr int kClientWidth = 562;
inline constexpr int kClientHeight = 347;
// Screen position the window opens at.
inline constexpr int kLeft = 200;
inline constexpr int kTop = 107;

inline constexpr Font kWindowFont{"Arial", 12};
inline constexpr Font kFileButtonFont{"Arial", 19};
inline constexpr Font kMonitorFont{"Courier New", 12};

struct ControlLayout {
  Control control;
  const char* name;
  // In the tall window. A width of 0 sizes the control to its caption.
  Rect bounds;
  // The caption; "&" marks the access key. nullptr: no caption.
  const char* text;
  // nullptr: the window's font.
  const Font* font;
  bool visible;
  // Moved between the two anchors' tops when fast mode changes.
  bool movesInFastMode;
};

inline constexpr std::array kControls = {
    ControlLayout{Control::ComboBox1, "ComboBox1", {0, 24, 57, 23}, nullptr, nullptr, true, false},
    ControlLayout{
        Control::RadioGroup1, "RadioGroup1", {64, 0, 273, 57}, "CPU select", nullptr, false, false},
    ControlLayout{Control::Label1, "Label1", {24, 64, 25, 15}, "Boot", nullptr, true, false},
    ControlLayout{Control::EditBoot, "EditBoot", {64, 64, 273, 23}, nullptr, nullptr, true, false},
    ControlLayout{Control::ButtonBoot,
                  "ButtonBoot",
                  {344, 64, 41, 25},
                  "....",
                  &kFileButtonFont,
                  true,
                  false},
    ControlLayout{Control::Label2, "Label2", {8, 88, 52, 15}, "Firmware", nullptr, true, false},
    ControlLayout{Control::EditMot, "EditMot", {64, 88, 273, 23}, nullptr, nullptr, true, false},
    ControlLayout{
        Control::ButtonMot, "ButtonMot", {344, 88, 41, 25}, "....", &kFileButtonFont, true, false},
    ControlLayout{Control::ButtonStart,
                  "ButtonStart",
                  {392, 8, 113, 49},
                  "&Write Start",
                  nullptr,
                  true,
                  false},
    ControlLayout{
        Control::ButtonAbort, "ButtonAbort", {392, 64, 113, 33}, "&Stop", nullptr, true, false},
    ControlLayout{Control::CheckBoxSpeedUp,
                  "CheckBoxSpeedUp",
                  {392, 104, 169, 17},
                  "&Fast mode with no display",
                  nullptr,
                  true,
                  false},
    ControlLayout{
        Control::Memo1, "Memo1", {16, 120, 369, 169}, nullptr, &kMonitorFont, true, false},
    ControlLayout{
        Control::ProgressBar1, "ProgressBar1", {16, 296, 369, 17}, nullptr, nullptr, true, true},
    ControlLayout{Control::LabelErr, "LabelErr", {392, 296, 0, 0}, nullptr, nullptr, true, true},
    // Along the bottom edge, whatever the window's height.
    ControlLayout{
        Control::StatusBar1, "StatusBar1", {0, 327, 562, 20}, nullptr, nullptr, true, false},
};

constexpr const ControlLayout& Find(Control control) {
  for (const ControlLayout& c : kControls) {
    if (c.control == control) return c;
  }
  return kControls[0];  // every control has its row
}

// The port selector's items, "COM1" onwards.
inline constexpr int kPortItems = 8;
inline constexpr std::array<const char*, kCpus.size()> kCpuItems = {kCpus[0].item, kCpus[1].item};
inline constexpr int kCpuItemChosen = 1;
// Each CPU item within RadioGroup1.
constexpr Rect CpuItemBounds(int index) {
  return {8, 16 + 18 * index, 257, 17};
}

// The visible controls in tab order.
inline constexpr std::array kTabOrder = {
    Control::ButtonBoot, Control::ButtonMot,       Control::ButtonStart, Control::ButtonAbort,
    Control::Memo1,      Control::CheckBoxSpeedUp, Control::ComboBox1,
};

// Fast mode hides Memo1 and shortens the window. The outer height and the top of
// the controls that move are the bottom and top edges of a hidden anchor.
inline constexpr Rect kShortAnchor{0, 120, 0, 73};
inline constexpr Rect kTallAnchor{0, 296, 0, 73};

constexpr const Rect& Anchor(bool fastMode) {
  return fastMode ? kShortAnchor : kTallAnchor;
}
// Where `control` sits in the given mode.
constexpr Rect Bounds(Control control, bool fastMode) {
  const ControlLayout& c = Find(control);
  Rect r = c.bounds;
  if (c.movesInFastMode) r.top = Anchor(fastMode).top;
  return r;
}

}  // namespace tolvane::layout
