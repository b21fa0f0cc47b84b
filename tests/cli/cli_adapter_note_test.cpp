// The note after a write that the USB adapter, not the line, set the pace.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/cli/adapter_note.h"
#include "temp_dir.h"

namespace {

using namespace tolvane::cli;

// One run's per-block round trips in ms with the expected outcome; median and lostSeconds are
// checked only when noted is true.
struct NoteCase {
  const char* name;
  std::vector<double> roundTrips;
  bool noted;
  double median;
  double lostSeconds;
};

// Lets gtest name a failing case by its name instead of dumping its fields.
void PrintTo(const NoteCase& c, std::ostream* os) {
  *os << c.name;
}

// Gives count identical round trips of ms each.
std::vector<double> Blocks(std::size_t count, double ms) {
  return std::vector<double>(count, ms);
}

// At 115200 bit/s a packet takes 11.545 ms on the wire.
const double kWire = PacketWireMs(115200);

// Of these 17 values sorted, the ninth is 28, so the note is given although eight blocks answered
// quickly.
std::vector<double> Mixed() {
  // Half the answers held to the timer's tick, half not: the median decides.
  std::vector<double> trips = Blocks(9, 28.0);
  const std::vector<double> quick = Blocks(8, 12.0);
  trips.insert(trips.end(), quick.begin(), quick.end());
  return trips;
}

// lostSeconds sums each block's time beyond the wire, not the median's. In MostlyHeld each of the
// eight 12 ms blocks adds 0.4549 ms, and in MedianOfAnEvenCount the three 10 ms blocks, being
// under the wire time, add nothing. The even count takes its median from the two middle values, 30
// and 30. JustWithinTheSlack is only 4.95 ms past the wire and stays unnoted. Seven blocks are too
// few even at 40 ms, while the eight in the Windows case below are enough.
const NoteCase kCases[] = {
    {"LowLatencyAdapter", Blocks(2048, 12.5), false, 0, 0},
    {"JustWithinTheSlack", Blocks(100, 16.5), false, 0, 0},
    {"HeldToA16MsTick", Blocks(2048, 27.5), true, 27.5, 2048 * (27.5 - 11.5451) / 1000},
    {"MedianOfAnEvenCount", {10, 10, 10, 30, 30, 30, 30, 30}, true, 30, 5 * (30 - 11.5451) / 1000},
    {"MostlyHeld", Mixed(), true, 28.0, 9 * (28 - 11.5451) / 1000 + 8 * 0.4549 / 1000},
    {"TooFewBlocks", Blocks(7, 40.0), false, 0, 0},
    {"NoBlocks", {}, false, 0, 0},
};

class AdapterNoteTest : public ::testing::TestWithParam<NoteCase> {};

TEST_P(AdapterNoteTest, NotesOnlyWhatTheWireDoesNotExplain) {
  const NoteCase& c = GetParam();
  const auto note = AdapterLatencyNote(c.roundTrips, kWire, NoteSystem::Linux, "ttyUSB0");
  ASSERT_EQ(note.has_value(), c.noted);
  if (!note) return;
  EXPECT_DOUBLE_EQ(note->medianMs, c.median);
  // The cases write the wire time as 11.5451, so a small tolerance absorbs the difference from
  // kWire.
  EXPECT_NEAR(note->lostSeconds, c.lostSeconds, 0.001);
  // The note is a single line, whatever its length.
  EXPECT_EQ(note->text.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(RoundTrips, AdapterNoteTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// 27.5 - 11.545 shows as 16.0, and 2048 × 15.955 ms shows as 32.7 s. A Linux tty name yields its
// sysfs latency_timer path; the Windows advice points at the driver settings and needs no name.
TEST(AdapterNoteText, SaysWhatItCostAndWhereToSetTheTimer) {
  const auto onLinux = AdapterLatencyNote(Blocks(2048, 27.5), kWire, NoteSystem::Linux, "ttyUSB1");
  ASSERT_TRUE(onLinux);
  EXPECT_EQ(onLinux->text,
            "blocks were answered 27.5 ms after they were sent (median), 16.0 ms beyond their "
            "11.5 ms on the wire, 32.7 s in all over 2048 blocks: the USB adapter holds the "
            "answers back; its driver refused low latency, so lower its latency timer to 1 ms in "
            "/sys/bus/usb-serial/devices/ttyUSB1/latency_timer");
  const auto windows = AdapterLatencyNote(Blocks(8, 27.5), kWire, NoteSystem::Windows, "");
  ASSERT_TRUE(windows);
  EXPECT_NE(windows->text.find("set the port's Latency Timer to 1 ms in its driver's advanced "
                               "settings"),
            std::string::npos);
}

// A pseudo-terminal or a built-in port holds nothing back: a slow answer is the chip's.
TEST(AdapterNoteText, NamesNoAdapterOnAPortThatIsNoUsbSerialDevice) {
  // With no tty name the same sums blame the chip instead: 31.5 - 11.545 shows as 20.0 ms, and 64
  // × 19.955 ms as 1.3 s.
  const auto note = AdapterLatencyNote(Blocks(64, 31.5), kWire, NoteSystem::Linux, "");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->text,
            "blocks were answered 31.5 ms after they were sent (median), 20.0 ms beyond their "
            "11.5 ms on the wire, 1.3 s in all over 64 blocks: the chip took 20.0 ms a block to "
            "answer");
}

struct TtyCase {
  const char* device;
  const char* tty;
};

TEST(UsbSerialTty, OnlyAUsbSerialDeviceHasOne) {
  // Only a last component of ttyUSB followed by digits counts, whatever directory holds it; a bare
  // ttyUSB or a letter after it gives an empty name.
  const TtyCase cases[] = {
      {"/dev/ttyUSB0", "ttyUSB0"}, {"/dev/ttyUSB12", "ttyUSB12"}, {"/loopback/ttyUSB7", "ttyUSB7"},
      {"/dev/pts/3", ""},          {"/dev/ttyS0", ""},            {"/dev/ttyACM0", ""},
      {"/dev/ttyUSB", ""},         {"/dev/ttyUSBx", ""},          {"loopback:chip-1", ""},
  };
  for (const TtyCase& c : cases) EXPECT_EQ(UsbSerialTty(c.device), c.tty) << c.device;
#ifndef _WIN32
  // A by-id link names the device it leads to.
  tolvane::test::TempDir dir{"usb-tty"};
  dir.Write("ttyUSB3", "");
  // create_symlink takes the target first, so the oddly named link leads to ttyUSB3 and is
  // followed to that name.
  std::filesystem::create_symlink(dir.Path("ttyUSB3"), dir.Path("usb-FTDI_FT232R-if00-port0"));
  EXPECT_EQ(UsbSerialTty(dir.Path("usb-FTDI_FT232R-if00-port0")), "ttyUSB3");
  // A link whose target does not exist gives nothing, though its own name starts with usb.
  std::filesystem::create_symlink(dir.Path("pts-7"), dir.Path("usb-dangling"));
  EXPECT_EQ(UsbSerialTty(dir.Path("usb-dangling")), "");
#endif
}

// Halving the rate doubles the time; a zero rate gives 0.
TEST(AdapterNoteText, PacketWireTimeFollowsTheRate) {
  EXPECT_NEAR(PacketWireMs(115200), 11.545, 0.001);
  EXPECT_NEAR(PacketWireMs(57600), 23.090, 0.001);
  EXPECT_EQ(PacketWireMs(0), 0.0);
}

}  // namespace
