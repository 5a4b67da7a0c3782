#pragma once
#include <cstdint>

namespace codecs {

// Synthesis window of the polyphase filter bank: the first 257 taps in units of 2^-16.
// The others follow by symmetry (see MP3Synthesis.cpp).
extern const int32_t kMP3SynthesisWindowHalf[257];

}  // namespace codecs
