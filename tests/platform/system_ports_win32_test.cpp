// The ports Windows lists in its registry, read from a key of the test's own.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/system_ports.h"

namespace {

using namespace tolvane::platform;

// A key of each test's own: the tests may run side by side in one Wine prefix.
std::string TestKey() {
  return std::string("Software\\Tolvane tests\\") +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

std::wstring Wide(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

class SystemPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, Wide(TestKey()).c_str());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Wide(TestKey()).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    if (key_ != nullptr) RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, Wide(TestKey()).c_str());
  }
  std::vector<SystemSerialPort> List() { return ListSystemSerialPorts("HKCU\\" + TestKey()); }
  // `bytes` as stored: a driver may leave out the closing NUL.
  void Set(const std::wstring& name, DWORD type, const void* data, std::size_t bytes) {
    ASSERT_EQ(RegSetValueExW(key_, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                             static_cast<DWORD>(bytes)),
              ERROR_SUCCESS);
  }
  void SetText(const std::wstring& name, const std::wstring& text) {
    Set(name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  }

  HKEY key_ = nullptr;
};

TEST_F(SystemPortsTest, ReadsEachDriverWithItsComName) {
  SetText(L"\\Device\\Serial0", L"COM1");
  SetText(L"\\Device\\VCP0", L"COM12");
  const std::vector<SystemSerialPort> ports = List();
  ASSERT_EQ(ports.size(), 2u);
  // The registry keeps its own order; the listing sorts.
  const auto& serial = ports[0].name == "COM1" ? ports[0] : ports[1];
  const auto& vcp = ports[0].name == "COM1" ? ports[1] : ports[0];
  EXPECT_EQ(serial.driver, "\\Device\\Serial0");
  EXPECT_EQ(serial.path, "\\\\.\\COM1");
  EXPECT_EQ(vcp.name, "COM12");
  EXPECT_EQ(vcp.driver, "\\Device\\VCP0");
  EXPECT_EQ(vcp.path, "\\\\.\\COM12");
}

TEST_F(SystemPortsTest, TakesTextAsUtf8WithOrWithoutItsNul) {
  SetText(L"\\Device\\\u30dd\u30fc\u30c8", L"COM3");
  const std::wstring bare = L"COM4";
  Set(L"\\Device\\Bare", REG_SZ, bare.data(), bare.size() * sizeof(wchar_t));
  std::vector<SystemSerialPort> ports = List();
  ASSERT_EQ(ports.size(), 2u);
  if (ports[0].name != "COM3") std::swap(ports[0], ports[1]);
  EXPECT_EQ(ports[0].driver, "\\Device\\\xe3\x83\x9d\xe3\x83\xbc\xe3\x83\x88");
  EXPECT_EQ(ports[1].name, "COM4");
}

// A long driver name needs more room than the first try gives it.
TEST_F(SystemPortsTest, ReadsNamesLongerThanItsFirstBuffer) {
  const std::wstring driver = L"\\Device\\" + std::wstring(600, L'x');
  SetText(driver, L"COM7");
  const std::vector<SystemSerialPort> ports = List();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].driver.size(), 608u);
  EXPECT_EQ(ports[0].name, "COM7");
}

TEST_F(SystemPortsTest, SkipsValuesThatNameNoPort) {
  const DWORD number = 3;
  Set(L"\\Device\\Number", REG_DWORD, &number, sizeof number);
  SetText(L"\\Device\\Empty", L"");
  SetText(L"\\Device\\Serial1", L"COM2");
  const std::vector<SystemSerialPort> ports = List();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].name, "COM2");
}

TEST(SystemPorts, AKeyThatIsNotThereOrNotOfTheFormListsNothing) {
  EXPECT_TRUE(ListSystemSerialPorts("HKCU\\Software\\Tolvane tests\\none of them").empty());
  EXPECT_TRUE(ListSystemSerialPorts("HKEY_USERS\\x").empty());
  EXPECT_TRUE(ListSystemSerialPorts("").empty());
}

// Under Wine the list may be empty or hold the ports a prefix maps; either way it
// reads, and each entry opens in the device form.
TEST(SystemPorts, TheSystemsListReads) {
  for (const SystemSerialPort& port : ListSystemSerialPorts()) {
    EXPECT_FALSE(port.name.empty());
    EXPECT_EQ(port.path, "\\\\.\\" + port.name);
  }
}

}  // namespace
