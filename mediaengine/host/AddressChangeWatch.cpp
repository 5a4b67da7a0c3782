/*
 * Turns kernel address notices into listener calls. A thread sleeps in poll on two descriptors:
 * the notice source and a pipe through which the destructor ends it. What a notice says is not
 * parsed; each one makes the thread list the interfaces afresh and report whether a usable IPv4
 * address remains. The mutex guards the listener and its context, which SetListener may swap while
 * the thread runs.
 */
#include "mediaengine/host/AddressChangeWatch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "mediaengine/kernel/Event.h"

namespace {

constexpr const char* kPlaceholderAddress = "10.64.64.64";

int OpenRoutingSocket() {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

AddressChangeWatch::AddressChangeWatch() : AddressChangeWatch(OpenRoutingSocket()) {}

AddressChangeWatch::AddressChangeWatch(int fd) : fd_(fd) {
    mutex_.Init();
    thread_.Create();
    // Without both descriptors no thread starts and started_ stays false, so the destructor skips
    // the wake-up and the join.
    if (fd_ < 0 || pipe2(wakeFds_, O_CLOEXEC) != 0) return;
    started_ = thread_.Start("AddressChangeWatch", Main, this);
}

AddressChangeWatch::~AddressChangeWatch() {
    if (started_) {
        const char stop = 0;
        (void)!write(wakeFds_[1], &stop, 1);
        thread_.Join(&kWaitForever);
    }
    // Closed only after the join, because the thread polls these descriptors; any that were never
    // opened are still -1.
    for (int fd : {fd_, wakeFds_[0], wakeFds_[1]})
        if (fd >= 0) close(fd);
    thread_.Destroy();
    mutex_.Destroy();
}

bool AddressChangeWatch::SetListener(Listener listener, void* context) {
    MutexLocker lock(&mutex_);
    listener_ = listener;
    context_ = context;
    return true;
}

void AddressChangeWatch::Main(Thread*, void* argument) { static_cast<AddressChangeWatch*>(argument)->Run(); }

void AddressChangeWatch::Run() {
    char buffer[8192];
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        // Checked before the socket, so a stop wins over a notice that arrives with it.
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) {
            if (p[0].revents) return;  // the socket failed: the watch falls silent
            continue;
        }
        if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return;
        // Held across the call: once SetListener returns on another thread, the old listener is
        // neither running nor called again.
        MutexLocker lock(&mutex_);
        if (listener_) listener_(context_, CountAddresses(IPv4Addresses()) != 0);
    }
}

std::vector<std::string> AddressChangeWatch::IPv4Addresses() {
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface without an address is listed with a null ifa_addr.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text))
            found.emplace_back(text);
    }
    freeifaddrs(list);
    return found;
}

int AddressChangeWatch::CountAddresses(const std::vector<std::string>& addresses) {
    int count = 0;
    // The placeholder alone gives 0, which Run reports as not connected; beside one other address
    // it gives 1.
    for (const std::string& a : addresses)
        if (a != kPlaceholderAddress) ++count;
    return count;
}
