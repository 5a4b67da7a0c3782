#pragma once
#include <cstdint>

// How a NetStream wants its messages sent to peers, as the script set it: audio's reliability
// (-1 never set), video's and data's, whether a play started (voice then goes reliably unless
// the script said otherwise), and the stream's start time, which sent time stamps count from.
struct RtmfpStreamSettings {
    int32_t audioReliable = -1;
    bool videoReliable = true;
    bool dataReliable = true;
    bool playStarted = false;
    double timeBaseSeconds = 0;
};
