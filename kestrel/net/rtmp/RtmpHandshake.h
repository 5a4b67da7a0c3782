#pragma once
// The client's side of the opening exchange: version byte and 1536-byte random block out, the
// server's version, block and echo in, the server's block echoed back. The plain form: servers
// answer it without the digest schemes. What follows the server's echo in the same read
// belongs to the chunk stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class RtmpHandshake {
public:
    static constexpr uint8_t kVersion = 3;
    static constexpr size_t kBlockSize = 1536;

    enum class State { kSent, kDone, kFailed };

    // C0 and C1, to be sent first; time is the client's epoch in milliseconds.
    std::vector<uint8_t> Start(uint32_t time);
    // Takes server bytes; appends what to send back to reply; *consumed tells how many of the
    // bytes belonged to the exchange (the rest start the chunk stream).
    State Feed(const uint8_t* bytes, size_t length, std::vector<uint8_t>* reply, size_t* consumed);
    State state() const { return state_; }
    const std::string& Error() const { return error_; }

private:
    State state_ = State::kSent;
    std::vector<uint8_t> received_;
    bool echoed_ = false;
    std::string error_;
};
