/*
 * Ties a routing socket to a GLib main loop and calls a listener when address messages arrive.
 * Attach makes the descriptor a loop source; when it turns readable, the callback drains the
 * socket, checks each datagram for address changes and then calls the listener at most once. A
 * separate query compares an address with those the interfaces have at that moment and needs no
 * watch.
 */
#include "kestrel/platform/host/NetworkAddressWatch.h"

#include <glib-unix.h>
#include <glib.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int OpenRoutingSocket() {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Joining these two groups at bind is what makes the kernel send address events to this socket
    // unasked.
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

NetworkAddressWatch::NetworkAddressWatch(std::function<void()> changed, GMainContext* context)
    : changed_(std::move(changed)) {
    Attach(OpenRoutingSocket(), context);
}

NetworkAddressWatch::NetworkAddressWatch(int fd, std::function<void()> changed, GMainContext* context)
    : changed_(std::move(changed)) {
    Attach(fd, context);
}

NetworkAddressWatch::~NetworkAddressWatch() {
    // The source goes before the descriptor is closed, so the loop never polls a closed or reused
    // number. Destroying detaches it from the loop; the unref gives up the reference held since
    // its creation.
    if (source_) {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    if (fd_ >= 0) ::close(fd_);
}

struct NetworkAddressWatchSource {
    static gboolean Readable(gint, GIOCondition condition, gpointer self) {
        // What is still queued is read first.
        const bool hungUp = (condition & (G_IO_ERR | G_IO_HUP)) != 0;
        return static_cast<NetworkAddressWatch*>(self)->OnReadable(hungUp) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
};

void NetworkAddressWatch::Attach(int fd, GMainContext* context) {
    fd_ = fd;
    if (fd_ < 0) return;
    // This may still be null, which g_source_attach takes as the global default context.
    if (!context) context = g_main_context_get_thread_default();
    source_ = g_unix_fd_source_new(fd_, GIOCondition(G_IO_IN | G_IO_ERR | G_IO_HUP));
    g_source_set_callback(source_, G_SOURCE_FUNC(&NetworkAddressWatchSource::Readable), this, nullptr);
    g_source_set_name(source_, "address changes");
    g_source_attach(source_, context);
}

bool NetworkAddressWatch::OnReadable(bool hungUp) {
    // Several messages may wait: one call for all of them.
    bool changed = false;
    alignas(nlmsghdr) uint8_t buffer[8192];
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            changed = HoldsAddressChange(buffer, size_t(n)) || changed;
        } else if (n < 0 && errno == ENOBUFS) {
            // The socket's queue overran and lost messages, which may have been changes.
            changed = true;
        } else if (!(n < 0 && errno == EINTR)) {
            // An empty queue ends the loop here, as do a zero-length read and other errors; an
            // interrupted call is simply repeated.
            break;
        }
    }
    // The listener may destroy the watch: nothing of it is touched after the call.
    if (changed) {
        // The copy keeps the callable alive while it runs, even if it destroys the watch and
        // changed_ with it.
        std::function<void()> call = changed_;
        call();
    }
    return !hungUp;
}

// The reference in source_ outlives the source's removal from the loop, so it can still be asked
// whether it was destroyed.
bool NetworkAddressWatch::IsWatching() const { return source_ && !g_source_is_destroyed(source_); }

bool NetworkAddressWatch::HoldsAddressChange(const uint8_t* bytes, size_t length) {
    if (!bytes || length > 0x7FFFFFFF) return false;
    uint32_t left = uint32_t(length);
    for (const nlmsghdr* m = reinterpret_cast<const nlmsghdr*>(bytes); NLMSG_OK(m, left); m = NLMSG_NEXT(m, left)) {
        if (m->nlmsg_type == NLMSG_DONE) break;
        if (m->nlmsg_type != RTM_NEWADDR && m->nlmsg_type != RTM_DELADDR) continue;
        // The family is read only from a message long enough to hold the address header: 16 bytes
        // of message header plus 8.
        if (m->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) continue;
        const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(m));
        if (address->ifa_family == AF_INET || address->ifa_family == AF_INET6) return true;
    }
    return false;
}

bool NetworkAddressWatch::MachineHasAddress(const std::string& address) {
    // "fe80::1%eth0" becomes "fe80::1"; text without "%" stays whole. The comparison is textual,
    // so the address must be spelled the way getnameinfo writes it.
    auto bare = [](const std::string& text) { return text.substr(0, text.find('%')); };
    const std::string wanted = bare(address);
    if (wanted.empty()) return false;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        // An interface can be listed without an address, or with one of another family such as its
        // link-layer address.
        if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6)) continue;
        const socklen_t length = a->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        char numeric[NI_MAXHOST];
        if (::getnameinfo(a->ifa_addr, length, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) == 0)
            found = bare(numeric) == wanted;
    }
    ::freeifaddrs(list);
    return found;
}
