#pragma once
#include <cstdint>

#include "mediaengine/engine/ParameterSetParser.h"

// Reads an AVCDecoderConfigurationRecord: profile, level and the coded
// (cropped) picture size from its first sequence parameter set.
class AVCParameterSetParser : public ParameterSetParser {
public:
    bool ReadConfiguration(MediaSample* configuration, bool keep, bool flag) override;

    // Parses one SPS NAL unit (with its header byte).
    bool ParseSPS(const uint8_t* nal, uint32_t size);

};
