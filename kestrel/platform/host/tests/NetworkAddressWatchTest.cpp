// Address-change watches: routing messages from a socket the test feeds, and a real address
// added in a network of the test's own.
#include <gtest/gtest.h>

#include <glib.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/platform/host/NetworkAddressWatch.h"

// POSIX leaves this declaration to the program. RunTool passes it on, so the tool runs in the
// test's own environment.
extern char** environ;

namespace {

// A routing message of the type, with an address record of the family (none for family -1).
std::vector<uint8_t> Message(uint16_t type, int family) {
    // Zero-filled and padded to netlink's alignment, so that another message can follow directly,
    // as Joined needs.
    std::vector<uint8_t> bytes(NLMSG_SPACE(sizeof(ifaddrmsg)));
    auto* m = reinterpret_cast<nlmsghdr*>(bytes.data());
    m->nlmsg_type = type;
    if (family < 0) {
        // The length covers the header alone, and the buffer shrinks with it, so the message is
        // complete but has no payload to read a family from.
        m->nlmsg_len = NLMSG_LENGTH(0);
        bytes.resize(NLMSG_SPACE(0));
    } else {
        m->nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
        static_cast<ifaddrmsg*>(NLMSG_DATA(m))->ifa_family = uint8_t(family);
    }
    return bytes;
}

std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A main context that nothing else in the process uses: its sources run only when the test turns
// it, which makes the call counts below predictable.
class PrivateContext {
public:
    PrivateContext() : context_(g_main_context_new()) {}
    ~PrivateContext() { g_main_context_unref(context_); }
    GMainContext* get() const { return context_; }
    // Never blocks: it returns as soon as no source is ready, so it can also show that nothing
    // happens.
    void RunReady() {
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }
    // Until the count moves; a hang is cut off by the test's own time limit.
    void RunUntil(const int& count, int target) {
        while (count < target) g_main_context_iteration(context_, TRUE);
    }

private:
    GMainContext* context_;
};

TEST(NetworkAddressWatch, OnlyWellFormedAddressMessagesCount) {
    const auto v4 = Message(RTM_NEWADDR, AF_INET);
    const auto v6gone = Message(RTM_DELADDR, AF_INET6);
    const auto link = Message(RTM_NEWLINK, AF_INET);
    const auto otherFamily = Message(RTM_NEWADDR, AF_UNIX);
    const auto bare = Message(RTM_NEWADDR, -1);  // no address record
    std::vector<uint8_t> runsPast = v4;
    // The header claims 64 bytes more than the buffer holds, so a reader that trusted it would run
    // past the end.
    reinterpret_cast<nlmsghdr*>(runsPast.data())->nlmsg_len = uint32_t(runsPast.size() + 64);
    // Eight bytes are half of the 16-byte netlink header, too few to read even its length and type
    // together with the rest.
    std::vector<uint8_t> shortHeader(v4.begin(), v4.begin() + 8);
    const struct {
        std::vector<uint8_t> bytes;
        bool counts;
        const char* what;
    } cases[] = {
        {v4, true, "IPv4 address added"},
        {v6gone, true, "IPv6 address removed"},
        {Joined(link, v4), true, "after another message"},
        {link, false, "a link message"},
        {otherFamily, false, "another family"},
        {bare, false, "no address record"},
        {runsPast, false, "length past the datagram"},
        {shortHeader, false, "cut inside the header"},
        {Joined(Message(NLMSG_DONE, -1), v4), false, "after the end of the dump"},
        {{}, false, "empty"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.counts, NetworkAddressWatch::HoldsAddressChange(c.bytes.data(), c.bytes.size())) << c.what;
    // A null pointer has to be refused even though the length claims 16 bytes.
    EXPECT_FALSE(NetworkAddressWatch::HoldsAddressChange(nullptr, 16));
}

TEST(NetworkAddressWatch, CallsOnItsLoopOncePerReadyBatch) {
    int ends[2];
    // SOCK_SEQPACKET keeps each send a message of its own, as netlink does, and is connected, so
    // the reader notices when the other end closes. The last part of this test depends on that.
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends));
    PrivateContext loop;
    int calls = 0;
    NetworkAddressWatch watch(ends[0], [&] { ++calls; }, loop.get());
    ASSERT_TRUE(watch.IsWatching());

    const auto link = Message(RTM_NEWLINK, AF_INET);
    ASSERT_GT(::send(ends[1], link.data(), link.size(), 0), 0);
    loop.RunReady();
    EXPECT_EQ(0, calls);  // nothing of interest

    const auto v4 = Message(RTM_NEWADDR, AF_INET), v6 = Message(RTM_DELADDR, AF_INET6);
    ASSERT_GT(::send(ends[1], v4.data(), v4.size(), 0), 0);
    // Both messages are queued before the loop turns again, so the watch finds them in one batch
    // and has to call once, not twice.
    ASSERT_GT(::send(ends[1], v6.data(), v6.size(), 0), 0);
    loop.RunUntil(calls, 1);
    // RunUntil stops at the first call; this extra run would bring out a second one.
    loop.RunReady();
    EXPECT_EQ(1, calls);

    // The sender goes away: the watch ends, and nothing more is called.
    ::close(ends[1]);
    loop.RunReady();
    EXPECT_FALSE(watch.IsWatching());
    EXPECT_EQ(1, calls);
}

TEST(NetworkAddressWatch, TheListenerMayEndTheWatch) {
    int ends[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends));
    PrivateContext loop;
    int calls = 0;
    NetworkAddressWatch* watch = nullptr;
    // The listener deletes the watch from inside the watch's own callback, so the watch must not
    // touch its members once the listener has returned. The variable is captured by reference
    // because it gets its value only after the lambda is made.
    watch = new NetworkAddressWatch(ends[0], [&] {
        ++calls;
        delete watch;
        watch = nullptr;
    }, loop.get());
    const auto v4 = Message(RTM_NEWADDR, AF_INET);
    ASSERT_GT(::send(ends[1], v4.data(), v4.size(), 0), 0);
    loop.RunUntil(calls, 1);
    EXPECT_EQ(nullptr, watch);
    ::send(ends[1], v4.data(), v4.size(), MSG_DONTWAIT);  // nobody reads it now
    loop.RunReady();
    EXPECT_EQ(1, calls);
    ::close(ends[1]);
}

// Starts a program found through PATH and waits for it. Returns its exit status, or -1 if it could
// not be started, could not be waited for or was ended by a signal. The arguments are taken by
// value because argv needs writable strings.
int RunTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NetworkAddressWatch, SeesAnAddressAddedToTheMachine) {
    // In a network of this thread's own, so that the machine's own stays as it is; the tool
    // started from the thread works in the same network.
    std::string skip;
    int calls = 0;
    bool watching = false;
    int added = -1;
    bool hadBefore = true, hasAfter = false;
    std::thread inOwnNetwork([&] {
        // Needs a privilege that an ordinary user often lacks. The reason is kept in skip, and the
        // test is skipped after the join, from its own body.
        if (::unshare(CLONE_NEWNET) != 0) {
            skip = std::strerror(errno);
            return;
        }
        PrivateContext loop;
        // The constructor below is given no context, so the private one is made the thread's
        // default while it runs. RunUntil later turns this same context.
        g_main_context_push_thread_default(loop.get());
        NetworkAddressWatch watch([&] { ++calls; });
        g_main_context_pop_thread_default(loop.get());
        watching = watch.IsWatching();
        if (!watching) return;
        hadBefore = NetworkAddressWatch::MachineHasAddress("10.200.3.4");
        // A new network namespace has its own loopback device, so the address can be added without
        // any other interface.
        added = RunTool({"ip", "address", "add", "10.200.3.4/24", "dev", "lo"});
        // Waits only after a successful add: without a change to report, RunUntil would block for
        // good.
        if (added == 0) loop.RunUntil(calls, 1);
        hasAfter = NetworkAddressWatch::MachineHasAddress("10.200.3.4");
    });
    // The variables shared with the thread are read only after this join.
    inOwnNetwork.join();
    if (!skip.empty()) GTEST_SKIP() << "no network of the test's own: " << skip;
    ASSERT_TRUE(watching);
    if (added != 0) GTEST_SKIP() << "the ip tool could not add an address";
    EXPECT_EQ(1, calls);
    // The machine's address list follows.
    EXPECT_FALSE(hadBefore);
    EXPECT_TRUE(hasAfter);
}

TEST(NetworkAddressWatch, TheMachinesAddressesAreKnownByTheirNumbers) {
    EXPECT_TRUE(NetworkAddressWatch::MachineHasAddress("127.0.0.1"));
    EXPECT_FALSE(NetworkAddressWatch::MachineHasAddress("192.0.2.77"));  // a documentation address
    // Text that is no address gives false, just like an address the machine does not have.
    EXPECT_FALSE(NetworkAddressWatch::MachineHasAddress(""));
    EXPECT_FALSE(NetworkAddressWatch::MachineHasAddress("not an address"));
}

}  // namespace
