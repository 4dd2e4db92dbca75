// What only the pipe transport has: Windows names, which do not differ by
// case and must not name a device.
#include <gtest/gtest.h>

#include "host/ipc.h"
#include "peer_process.h"
#include "sim/ipc/test_controls.h"
#include "transport_fixture.h"

namespace vantuipc::transport_test {
namespace {

class PipeTransportTest : public TransportFixture {
protected:
    PipeTransportTest() : TransportFixture(test::Transport::kPipes) {}
};

TEST_F(PipeTransportTest, NamesThatDifferOnlyByCaseAreOneName) {
    PeerProcess holder({"1234_held", "echo"});
    ASSERT_EQ(holder.ReadLine(), "ready");
    EXPECT_FALSE(IPCStartup("1234_HELD")) << "Windows names do not differ by case";
    EXPECT_FALSE(IPCIsActive());
}

TEST_F(PipeTransportTest, DeviceNamesAreRefused) {
    for (const char* name : {"CON", "nul", "Aux.1", "com1", "LPT9.x"}) {
        EXPECT_FALSE(IPCStartup(name)) << name;
    }
    EXPECT_TRUE(IPCStartup("com10")) << "only the devices Windows reserves";
}

}  // namespace
}  // namespace vantuipc::transport_test
