#pragma once
// A video message in the form the decoders take: the type byte, the 24-bit payload size, the
// payload.
#include <cstdint>
#include <vector>

class RtmpMessage;

std::vector<uint8_t> DecoderMessage(const RtmpMessage& m);
