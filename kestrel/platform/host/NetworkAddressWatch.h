#pragma once
// Tells the main loop when the machine's IPv4 or IPv6 addresses change: the kernel's routing
// socket, subscribed to address events, read by a main-loop source on the creating thread's
// loop. What the socket brings is checked before it counts; malformed messages are dropped.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

class NetworkAddressWatch {
public:
    // Watches the network of the calling thread; `changed` runs on the loop of `context`
    // (null: the calling thread's default context). A socket that cannot be had leaves the
    // watch off (IsWatching false), with no source added.
    explicit NetworkAddressWatch(std::function<void()> changed, GMainContext* context = nullptr);
    // Watches fd instead (a socket bringing routing messages a datagram each); the watch closes it.
    NetworkAddressWatch(int fd, std::function<void()> changed, GMainContext* context = nullptr);
    // Removes the source from its loop.
    ~NetworkAddressWatch();
    NetworkAddressWatch(const NetworkAddressWatch&) = delete;
    NetworkAddressWatch& operator=(const NetworkAddressWatch&) = delete;

    // False when the socket could not be had or has gone.
    bool IsWatching() const;

    // Whether the datagram holds a well-formed message that an IPv4 or IPv6 address was added
    // or removed. A message whose length runs past the datagram ends the walk.
    static bool HoldsAddressChange(const uint8_t* bytes, size_t length);
    // Whether a numeric IPv4 or IPv6 address (an IPv6 zone after "%" ignored) is one of the
    // machine's interface addresses now.
    static bool MachineHasAddress(const std::string& address);

private:
    friend struct NetworkAddressWatchSource;
    void Attach(int fd, GMainContext* context);
    // Reads every waiting message; false when the socket has gone.
    bool OnReadable(bool hungUp);

    std::function<void()> changed_;
    int fd_ = -1;
    GSource* source_ = nullptr;
};
