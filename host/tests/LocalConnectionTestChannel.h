#pragma once
// A local-connection channel that no other case or process uses (its key and semaphore name
// carry the process id and a count), with its semaphore's name removed when it goes; and the
// framing of a test message.
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/MacLocalConnectionMemory.h"

class LocalConnectionTestChannel {
public:
    // `family` tells the test programs' keys apart (the key's top byte).
    explicit LocalConnectionTestChannel(uint8_t family) {
        static std::atomic<uint32_t> next{0};
        const uint32_t n = next++;
        const uint32_t pid = uint32_t(::getpid());
        channel_.key = static_cast<key_t>(uint32_t(family) << 24 | (pid & 0xFFFF) << 8 | (n & 0xFF));
        channel_.semaphoreName =
            "/kestrel-lc-" + std::to_string(family) + "-" + std::to_string(pid) + "-" + std::to_string(n);
        channel_.mode = 0600;
    }
    ~LocalConnectionTestChannel() { ::sem_unlink(channel_.semaphoreName.c_str()); }
    LocalConnectionTestChannel(const LocalConnectionTestChannel&) = delete;
    LocalConnectionTestChannel& operator=(const LocalConnectionTestChannel&) = delete;

    const LocalConnectionChannel& Get() const { return channel_; }

private:
    LocalConnectionChannel channel_;
};

// A message addressed to `target` (the short string form), then `body`.
inline std::vector<uint8_t> LocalConnectionTestMessage(const std::string& target, const std::string& body) {
    // Sized at once: gcc's bounds check misreads inserts after a short initial list.
    std::vector<uint8_t> m(3 + target.size() + body.size());
    m[0] = 0x02;
    m[1] = static_cast<uint8_t>(target.size() >> 8);
    m[2] = static_cast<uint8_t>(target.size());
    std::copy(target.begin(), target.end(), m.begin() + 3);
    std::copy(body.begin(), body.end(), m.begin() + 3 + std::ptrdiff_t(target.size()));
    return m;
}
