#pragma once
// An HTTP proxy's CONNECT tunnel: the request that asks for a raw stream to host:port, and the
// reading of the proxy's answer, which opens the tunnel with any 2xx status.
#include <cstddef>
#include <cstdint>
#include <string>

namespace connecttunnel {

// A longer answer without its end is not a proxy's.
constexpr size_t kMaxAnswerBytes = 16384;

std::string Request(const std::string& host, uint16_t port);

struct Answer {
    enum State { kIncomplete, kOpen, kRefused, kUnreadable } state = kIncomplete;
    // The status line (when the header block ended).
    std::string line;
    // Bytes of the answer past its header block (the server's, once open).
    size_t headerEnd = 0;
};
Answer Read(const std::string& answer);
// What a refused or unreadable answer tells the user.
std::string Failure(const Answer& answer, const std::string& proxyHost);

}  // namespace connecttunnel
