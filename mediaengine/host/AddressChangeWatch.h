#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/Thread.h"

// Tells a listener when the machine's addresses change, and whether any
// IPv4 address is left. Changes are read from the kernel's routing socket
// on a thread of the watch's own, which calls the listener.
class AddressChangeWatch {
public:
    using Listener = void (*)(void* context, bool connected);

    // Watches the routing socket; a socket that cannot be opened leaves the
    // watch silent.
    AddressChangeWatch();
    // Watches fd instead (any readable byte counts as a change); the watch
    // closes it.
    explicit AddressChangeWatch(int fd);
    ~AddressChangeWatch();
    AddressChangeWatch(const AddressChangeWatch&) = delete;
    AddressChangeWatch& operator=(const AddressChangeWatch&) = delete;

    // Replaces the listener; true.
    bool SetListener(Listener listener, void* context);

    // IPv4 addresses of the machine's interfaces that are up, loopback left
    // out, as dotted texts.
    static std::vector<std::string> IPv4Addresses();
    // Every address counts except the placeholder 10.64.64.64, which a
    // link shows before it is really connected.
    static int CountAddresses(const std::vector<std::string>& addresses);

private:
    static void Main(Thread* thread, void* argument);
    void Run();

    int fd_ = -1;
    int wakeFds_[2] = {-1, -1};
    Thread thread_;
    bool started_ = false;
    Mutex mutex_;
    Listener listener_ = nullptr;
    void* context_ = nullptr;
};
