// The window's handlers with its controls replaced by a recording view, the
// plain message queue and a hand-moved clock; the far end of the port is the
// test's own.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "loopback_serial.h"
#include "platform/message_queue.h"
#include "temp_dir.h"
#include "test_clock.h"
#include "window/Unit1.h"

namespace tolvane::test {

class FakeView final : public Form1View {
 public:
  int ComboBox1ItemIndex() override { return comboIndex; }
  void SetComboBox1ItemIndex(int index) override { comboIndex = index; }
  int RadioGroup1ItemIndex() override { return radioIndex; }
  std::string EditBootText() override { return editBoot; }
  void SetEditBootText(const std::string& text) override { editBoot = text; }
  std::string EditMotText() override { return editMot; }
  void SetEditMotText(const std::string& text) override { editMot = text; }
  void SetButtonStartEnabled(bool enabled) override { startEnabled = enabled; }
  void SetButtonAbortEnabled(bool enabled) override { abortEnabled = enabled; }
  void SetButtonBootEnabled(bool enabled) override { bootEnabled = enabled; }
  void SetButtonMotEnabled(bool enabled) override { motEnabled = enabled; }
  void SetComboBox1Enabled(bool enabled) override { comboEnabled = enabled; }
  bool CheckBoxSpeedUpChecked() override { return speedUp; }
  void SetCheckBoxSpeedUpChecked(bool checked) override { speedUp = checked; }
  void SetMemo1Visible(bool visible) override { memoVisible = visible; }
  void Memo1Clear() override { memo.clear(); }
  void Memo1Append(const std::string& text) override { memo += text; }
  void Memo1BeginUpdate() override { ++updates; }
  void Memo1EndUpdate() override { --updates; }
  void Memo1ScrollDown() override { ++scrolls; }
  void SetProgressBar1Position(int position) override { progress = position; }
  void SetProgressBar1Max(int max) override { progressMax = max; }
  void SetProgressBar1Top(int top) override { progressTop = top; }
  void SetLabelErrCaption(const std::string& caption) override { labelErr = caption; }
  void SetLabelErrTop(int top) override { labelErrTop = top; }
  void SetStatusBar1Text(const std::string& text) override { status = text; }
  void SetFormHeight(int height) override { formHeight = height; }
  std::optional<std::string> OpenDialogBootExecute() override { return NextChoice(); }
  std::optional<std::string> OpenDialogMotExecute() override { return NextChoice(); }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    if (whileAsking) whileAsking();
    return answer;
  }
  void CancelQuestion() override { ++cancels; }
  void Beep() override { ++beeps; }
  int Cursor() override { return cursor; }
  void SetCursor(int value) override { cursor = value; }
  void Close() override {
    ++closes;
    if (onClose) onClose();
  }

  std::optional<std::string> NextChoice() {
    if (choices.empty()) return std::nullopt;
    std::optional<std::string> choice = choices.front();
    choices.pop_front();
    return choice;
  }

  int comboIndex = -1;
  int radioIndex = 1;
  std::string editBoot, editMot, memo, labelErr, status;
  bool startEnabled = true, abortEnabled = false, bootEnabled = true, motEnabled = true;
  bool comboEnabled = true;
  int cancels = 0;
  bool speedUp = false;
  bool memoVisible = true;
  int updates = 0, scrolls = 0, progress = 0, progressMax = 100;
  int progressTop = 296, labelErrTop = 296, formHeight = 369, beeps = 0, cursor = crDefault;
  std::deque<std::optional<std::string>> choices;
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  bool answer = false;
  std::function<void()> whileAsking;
  int closes = 0;
  std::function<void()> onClose;
};

constexpr uint32_t kWaitMs = 5000;
// Longer than the walk's wait for a late answer after its last block.
constexpr uint32_t kLateAnswerWaitMs = 1010;

// The window made on the device that `Device` names.
class Unit1Fixture : public ::testing::Test {
 protected:
  virtual std::string Device() = 0;

  void SetUp() override {
    const std::string device = Device();
    ASSERT_FALSE(device.empty());
    form_.CommX1().SetDevicePath(device);
    form_.FormCreate();
  }
  void TearDown() override { form_.FormDestroy(); }

  std::string WriteFile(const std::string& name, const std::string& text) {
    return dir_.Write(name, text);
  }
  // Four bytes of boot program at the start of the SH7144's RAM window.
  std::string BootFile() {
    return WriteFile("boot.mot", "S309FFFFE8000102030406\r\nS705FFFFE80014\r\n");
  }
  std::string MotFile() { return WriteFile("fw.mot", "S1070000A1A2A3A46E\r\nS9030000FC\r\n"); }

  void LoadBoth() {
    view_.choices = {BootFile(), MotFile()};
    form_.ButtonBootClick();
    form_.ButtonMotClick();
    ASSERT_TRUE(view_.messages.empty());
    ASSERT_FALSE(form_.BootStream().Empty());
    ASSERT_FALSE(form_.MotStream().Empty());
  }
  bool RunUntil(const std::function<bool()>& done) { return queue_.RunUntil(done, kWaitMs); }
  bool RunToState(int state) {
    return RunUntil([&] { return form_.Sequence().WriteState() == state; });
  }
  // Runs to the run's end. After its last block the walk waits on the clock for a
  // late answer (1 s here, where no answer took long): once the walk is there,
  // the clock is moved past that wait.
  bool RunToEnd() {
    const auto walked = [&] {
      const int state = form_.Sequence().WriteState();
      return state == 999 || ((state == 60 || state == 62) &&
                              form_.MotStream().Position() >= form_.MotStream().Size());
    };
    if (!RunUntil(walked)) return false;
    clock_.Advance(kLateAnswerWaitMs);
    return RunToState(999);
  }
  void SetFastMode(bool on) {
    view_.speedUp = on;
    form_.CheckBoxSpeedUpClick();
  }
  // The controls that must not change what a run reads or where it writes.
  void ExpectRunChoices(bool enabled) {
    EXPECT_EQ(view_.bootEnabled, enabled);
    EXPECT_EQ(view_.motEnabled, enabled);
    EXPECT_EQ(view_.comboEnabled, enabled);
  }

  TempDir dir_{"unit1"};
  FakeView view_;
  testing::TestClock clock_;
  platform::PlainMessageQueue queue_{clock_};
  TForm1 form_{view_, queue_, clock_, platform::OpenRegisteredOrDevice};
};

}  // namespace tolvane::test
