/*
 * Runs the client's half of the opening exchange as a small state machine over whatever pieces the
 * socket delivers. Start builds the first bytes and sets the state; Feed then gathers 1 + 2 * 1536
 * = 3073 server bytes, appends the echo on the way and reports done or failed, after which it
 * takes nothing more.
 */
#include "kestrel/net/rtmp/RtmpHandshake.h"

#include <algorithm>
#include <random>

std::vector<uint8_t> RtmpHandshake::Start(uint32_t time) {
    std::vector<uint8_t> out(1 + kBlockSize, 0);
    out[0] = kVersion;
    for (int i = 0; i < 4; i++) out[1 + i] = uint8_t(time >> (24 - 8 * i));
    // Bytes 4 to 7 stay zero: the plain exchange. The rest is random, as the server echoes it.
    std::mt19937 random{std::random_device{}()};
    for (size_t i = 9; i < out.size(); i++) out[i] = uint8_t(random());
    state_ = State::kSent;
    return out;
}

RtmpHandshake::State RtmpHandshake::Feed(const uint8_t* bytes, size_t length, std::vector<uint8_t>* reply,
                                         size_t* consumed) {
    *consumed = 0;
    if (state_ != State::kSent) return state_;
    const size_t total = 1 + 2 * kBlockSize;
    // Stops at byte 3073: with 3000 gathered and 200 arriving, 73 are taken and the other 127 stay
    // with the caller.
    const size_t take = std::min(length, total - received_.size());
    received_.insert(received_.end(), bytes, bytes + take);
    *consumed = take;
    if (!received_.empty() && received_[0] != kVersion) {
        error_ = "the server answered with protocol version " + std::to_string(received_[0]);
        return state_ = State::kFailed;
    }
    // C2 echoes the server's block once it is complete.
    if (!echoed_ && received_.size() >= 1 + kBlockSize) {
        reply->insert(reply->end(), received_.begin() + 1, received_.begin() + 1 + kBlockSize);
        echoed_ = true;
    }
    if (received_.size() == total) {
        received_.clear();
        received_.shrink_to_fit();
        state_ = State::kDone;
    }
    return state_;
}
