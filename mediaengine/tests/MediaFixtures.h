#pragma once
// Streams for the container tests: written by ffmpeg from its own test sources
// at test time, read back by ffprobe as the reference, and parsed by ours.
#include <cstdint>
#include <string>
#include <vector>

#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/SampleSink.h"
#include "mediaengine/parsers/ParserComponent.h"

class IEngine;
class ParserComponent;

// Runs ffmpeg (or ffprobe) with the arguments; true when it exited with 0.
bool Ffmpeg(const std::string& arguments);
std::string Ffprobe(const std::string& arguments, int* status);

struct ProbedPacket {
    int stream = 0;
    std::string type;   // "audio", "video", "data"
    int64_t ptsNs = 0;  // INT64_MIN when the packet has none
    int64_t dtsNs = 0;
    int32_t size = 0;
    bool key = false;
    std::vector<uint8_t> data;  // with withData only
};
// Every packet of the file as ffprobe reads it, times in nanoseconds. options go
// before the input (a format, -ignore_editlist 1).
std::vector<ProbedPacket> ProbePackets(const std::string& path, const std::string& options = "", bool withData = false);
// An Annex B access unit as length-prefixed NAL units (four-byte lengths), each
// unit ending before the next 00 00 00 or 00 00 01.
std::vector<uint8_t> AnnexBToLengthPrefixed(const std::vector<uint8_t>& annexB);

struct DeliveredSample {
    int32_t kind = 0;
    int32_t type = 0;
    int64_t time = 0;
    int64_t decodeTime = 0;
    int32_t size = 0;
    int32_t flags = 0;
    int32_t audioCodec = 0;
    int32_t videoCodec = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> ranges;  // offset, length pairs
    std::vector<uint32_t> subsamples;  // clear, protected pairs of the same ranges
    std::vector<uint8_t> iv;
};

class MediaSample;
// What a test keeps of a sample; keepBytes copies the payload too.
DeliveredSample DescribeSample(const MediaSample* sample, bool keepBytes);

// A sink the engine knows as one of its own components, so that parsers of
// protected sources deliver to it; it keeps what it receives.
class SampleRecorder : public EngineComponent, public ISampleSink {
public:
    explicit SampleRecorder(IEngine* engine, bool keepBytes = false);
    ~SampleRecorder() override;
    int32_t OnSample(MediaSample* sample, int32_t) override;
    void SetSource(IMediaSource* source) override { this->source = source; }
    void OnError(int32_t status) override { errors.push_back(status); }
    void OnEndOfStream(int32_t) override { ++ends; }
    int32_t OnSeekDone(int64_t timeNs, int32_t) override {
        seeks.push_back(timeNs);
        return 0;
    }

    std::vector<DeliveredSample> samples;
    std::vector<int32_t> errors;
    std::vector<int64_t> seeks;
    int32_t ends = 0;
    IMediaSource* source = nullptr;
    bool keepBytes;

private:
    IEngine* owner_;
};

// Media samples only (audio frames and video frames), in delivery order.
std::vector<DeliveredSample> MediaFrames(const std::vector<DeliveredSample>& all, int32_t kind = 0);
std::vector<ProbedPacket> OfType(const std::vector<ProbedPacket>& all, const std::string& type);

// How our frames of one kind are held against ffprobe's packets of that kind.
struct FrameComparison {
    int64_t tolerance = 0;    // ns either way (90 kHz containers: one tick)
    int32_t headerBytes = 0;  // ffprobe's packet holds this many bytes ahead of ours (ADTS headers)
    bool timeIsDts = false;   // our time is the decoding time (FLV)
    bool checkDecodeTime = true;
    bool annexB = false;  // ffprobe gives Annex B units, ours length-prefixed ones
    int64_t wrapNs = 0;   // times compared modulo this (33-bit time stamps)
    int64_t shiftNs = 0;  // subtracted from ffprobe's times
};
// Same count, and per frame the same time, decoding time, size (or bytes) and key flag.
void ExpectSameFrames(const std::vector<DeliveredSample>& ours, const std::vector<ProbedPacket>& probed,
                      const FrameComparison& how, const std::string& label);

// What an open told its listener.
struct OpenRecorder : IOpenListener {
    void OnOpened() override { ++opened; }
    void OnOpenFailed(int32_t status) override { failures.push_back(status); }
    int32_t opened = 0;
    std::vector<int32_t> failures;
};

// A decryption context with one key (counting its references) and a fixed IV.
struct FixedKey : ParserContext, DecryptionContext {
    struct Key : MediaRefCounted {
        int32_t AddRef() override { return ++refs; }
        int32_t Release() override { return --refs; }
        int32_t refs = 1;
    } key;
    uint8_t iv[16] = {1, 2, 3};
    DecryptionContext* GetDecryptionContext(int32_t) override { return this; }
    MediaRefCounted* GetKeyObject() override { return &key; }
    const uint8_t* GetIV(int32_t& length) override {
        length = 16;
        return iv;
    }
};

// Parses bytes in memory (delivered in pieces of at most chunk bytes) with a new
// parser of the type, which is destroyed afterwards.
void ParseBytes(IEngine* engine, int32_t parserType, const std::vector<uint8_t>& bytes, SampleRecorder& sink,
                int32_t chunk = INT32_MAX, ParserContext* context = nullptr);

// Parses the file with a new parser of the type through a local file loader;
// the parser is destroyed afterwards.
void ParseFile(IEngine* engine, int32_t parserType, const std::string& path, SampleRecorder& sink,
               bool viaThread = false);
