// The library in in-process mode, started afresh under one name with its
// request channel open, for the tests of what one process sees of it.
//
// Threading: the test's thread.
#pragma once

#include <gtest/gtest.h>

#include "host/ipc.h"
#include "sim/ipc/test_controls.h"

namespace vantu::ipc::in_process_test {

class InProcessChannelTest : public ::testing::Test {
protected:
    explicit InProcessChannelTest(const char* self) : self_(self) {}

    void SetUp() override {
        ASSERT_TRUE(test::Reset());
        ASSERT_TRUE(IPCStartup(self_));
        channel_ = ChannelCreate(kRequestChannelType);
        ASSERT_NE(channel_, nullptr);
    }
    void TearDown() override { EXPECT_TRUE(test::Reset()); }

    HCHANNEL channel_ = nullptr;

private:
    const char* self_;
};

}  // namespace vantu::ipc::in_process_test
