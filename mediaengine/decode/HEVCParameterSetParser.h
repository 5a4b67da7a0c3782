#pragma once
#include <cstdint>

#include "mediaengine/engine/ParameterSetParser.h"

// Reads an HEVCDecoderConfigurationRecord: the coded (cropped) picture size
// from its sequence parameter set.
class HEVCParameterSetParser : public ParameterSetParser {
public:
    bool ReadConfiguration(MediaSample* configuration, bool keep, bool flag) override;

    // Parses one SPS NAL unit (with its two header bytes).
    bool ParseSPS(const uint8_t* nal, uint32_t size);

};
