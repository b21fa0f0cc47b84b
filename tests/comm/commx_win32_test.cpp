// The component on Windows' own serial layer, where no device is needed.

#include <gtest/gtest.h>

#include "commx_test_util.h"

namespace {

using namespace tolvane;
using test::CommXFixture;
using test::ExpectCommError;

class CommXWin32Test : public CommXFixture {};

// No COM port this high exists, in Wine's prefix or on a test machine.
TEST_F(CommXWin32Test, OpenOfAMissingComPortFailsAndStaysClosed) {
  comm->SetPortNo(233);
  ExpectCommError([&] { comm->Open(); }, "Can not open the COM port");
  EXPECT_EQ(comm->Handle(), INVALID_HANDLE);
  EXPECT_EQ(comm->LastOpenFailure().reason, platform::OpenError::NoSuchDevice);
  EXPECT_FALSE(comm->LastOpenFailure().text.empty());
  EXPECT_FALSE(comm->Write("x", 1));
  comm->Close();
}

}  // namespace
