#pragma once
#include <cstdint>

#include "mediaengine/engine/EngineComponent.h"

class MediaSample;

// What the engine needs of the H.264 and HEVC parameter-set parsers: read a
// decoder configuration sample and expose the coded size, profile and level.
class ParameterSetParser : public EngineComponent {
public:
    ~ParameterSetParser() override;
    virtual bool ReadConfiguration(MediaSample* configuration, bool keep, bool flag) = 0;
    // True when the sample carries the configuration last read with keep.
    virtual bool IsSameConfiguration(MediaSample* configuration);

    // Keeps a reference to the sample (keep true) or none, dropping the old one.
    void KeepConfiguration(MediaSample* sample, bool keep);
    MediaSample* kept = nullptr;

    int32_t width = 0;
    int32_t height = 0;
    int32_t profileIdc = 0;
    int32_t levelIdc = 0;
};
