#pragma once
#include <cstdint>

class IEngine;

// Type numbers of IEngine::CreateComponent.
enum ComponentType : int32_t {
    kMacGLVideoOutput = 2,
    // A decoder of a whole stream in hardware that presents by itself; this system's factory
    // makes none.
    kHardwareStreamDecoder = 4,
    kDecodePipeline = 5,
    kSoftwareH264Decoder = 7,
    kAudioDecoder = 10,
    kAC3Decoder = 12,
    kEAC3Decoder = 13,
    kLocalFileLoader = 15,
    kHTTPLoader = 16,
    kLocalFileStream = 17,
    kSegmentDecryptor = 20,
    kClosedCaptions = 21,
    kHTTPStreamer = 23,
    kFLVParser = 25,
    kMP4Parser = 26,
    kThreadedFLVParser = 27,
    kHLSManifestFactory = 28,
    kDASHManifestFactory = 29,
    kM2TSParser = 30,
    kPackedAudioParser = 31,
    kWebVTTParser = 32,
    kDemuxDispatcher = 33,
    kSingleFileManifestFactory = 34,
    kAVCParameterSetParser = 36,
    kHEVCParameterSetParser = 37,
    kPresenter = 38,
    kPCMAudioSink = 40,
    kColorConverter = 41,
    kPeriodTimeline = 42,
    kUnknownComponent = 44,  // what a registry lookup answers for an unknown address
};

// Base of every engine component. Destroying through any interface pointer
// (the virtual destructor) frees the complete object.
class EngineComponent {
public:
    virtual ~EngineComponent() = default;

    IEngine* engine = nullptr;
    int32_t type = 0;
};
