// The connection a policy-file manager asks a socket policy server over, against a loopback
// server of the case's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/IdentifiedObject.h"
#include "core/testing/OneConnectionServer.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/platform/generic/PolicySocket.h"

namespace {

class PolicySocketTest : public CoreHeapFixture {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        registry_ = std::make_unique<IdentifiedObjectList>();
    }
    void TearDown() override {
        registry_->ClosePlayerObjects(nullptr);
        registry_.reset();
        CoreHeapFixture::TearDown();
    }
    std::unique_ptr<IdentifiedObjectList> registry_;
};

// A server whose address a master policy told is reached at that address, whatever its name
// leads to (here: nowhere); the name stays the connection's own for a secure handshake.
TEST_F(PolicySocketTest, AKnownServerAddressIsReachedUnderTheHostsName) {
    std::atomic<bool> accepted{false};
    OneConnectionServer server([&accepted](int, OneConnectionServer&) { accepted = true; });
    ASSERT_NE(server.port(), 0);
    PolicySocketReader reader(nullptr, nullptr);
    std::unique_ptr<PolicySocketLink> link =
        OpenPolicySocket(nullptr, reader, "127.0.0.1", "policy.invalid", server.port(), false);
    ASSERT_NE(link, nullptr);
    // Bounded against a hang only.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!accepted.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(accepted.load());
    link.reset();
}

// Without a known address the name is what is connected to.
TEST_F(PolicySocketTest, WithoutAnAddressTheNameIsConnectedTo) {
    std::atomic<bool> accepted{false};
    OneConnectionServer server([&accepted](int, OneConnectionServer&) { accepted = true; });
    ASSERT_NE(server.port(), 0);
    PolicySocketReader reader(nullptr, nullptr);
    std::unique_ptr<PolicySocketLink> link = OpenPolicySocket(nullptr, reader, "", "127.0.0.1", server.port(), false);
    ASSERT_NE(link, nullptr);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!accepted.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(accepted.load());
    EXPECT_EQ(OpenPolicySocket(nullptr, reader, "", "", server.port(), false), nullptr);
}

}  // namespace
