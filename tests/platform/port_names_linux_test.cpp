/*
 * Tests how a COM number becomes a device path: the link file sits under XDG_CONFIG_HOME when that
 * is absolute, otherwise under HOME/.config; a link's target is used if there is one, resolved
 * from the link's folder, or else /dev/ttyS with the number less one. SavedEnv puts each changed
 * variable back when the test ends.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/port_names.h"
#include "pty_pair.h"

namespace {

using namespace tolvane::platform;
using tolvane::test::ComPortLinks;

class SavedEnv {
 public:
  // name_ keeps the pointer itself, so the name must outlive the object, as the literals used here
  // do.
  explicit SavedEnv(const char* name) : name_(name) {
    if (const char* value = getenv(name)) saved_ = value;
  }
  ~SavedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(ComPortLinkPath, FollowsXdgConfigHomeElseHome) {
  SavedEnv xdg("XDG_CONFIG_HOME");
  SavedEnv home("HOME");
  setenv("HOME", "/home/bench", 1);
  setenv("XDG_CONFIG_HOME", "/etc/xdg-test", 1);
  EXPECT_EQ(ComPortLinkPath(3), "/etc/xdg-test/tolvane/ports/com3");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ComPortLinkPath(3), "/home/bench/.config/tolvane/ports/com3");
  // A relative value is ignored, falling back to HOME.
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  EXPECT_EQ(ComPortLinkPath(12), "/home/bench/.config/tolvane/ports/com12");
}

TEST(ResolveComPort, LinkTargetElseTtyS) {
  ComPortLinks links;
  links.Link(2, "/dev/pts/77");
  links.Link(3, "../elsewhere/tty");  // relative to the link's folder
  // Without a link COM n maps to /dev/ttyS(n−1): COM1 to ttyS0, COM8 to ttyS7; COM0 has no path
  // and gives an empty string.
  EXPECT_EQ(ResolveComPort(1), "/dev/ttyS0");
  EXPECT_EQ(ResolveComPort(2), "/dev/pts/77");
  EXPECT_EQ(ResolveComPort(3), links.ConfigHome() + "/tolvane/ports/../elsewhere/tty");
  EXPECT_EQ(ResolveComPort(8), "/dev/ttyS7");
  EXPECT_EQ(ResolveComPort(0), "");
  // A Windows device name goes through the same link, while a Linux path passes through unchanged.
  EXPECT_EQ(DevicePathForName("\\\\.\\COM2"), "/dev/pts/77");
  EXPECT_EQ(DevicePathForName("/dev/ttyUSB0"), "/dev/ttyUSB0");

  const auto ports = ListComPorts(1, 3);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_FALSE(ports[0].linked);
  EXPECT_TRUE(ports[1].linked);
  EXPECT_EQ(ports[1].path, "/dev/pts/77");
  // The linked target is listed even though present is false for it.
  EXPECT_FALSE(ports[1].present);
}

}  // namespace
