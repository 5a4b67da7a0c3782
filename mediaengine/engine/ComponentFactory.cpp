/*
 * Turns a component type number into the function that makes that component. Lookup tries the
 * fixed table first and then a 64-slot array filled at run time, so a registered maker can add a
 * type but not replace a built-in one. All makers share one signature, which lets a caller make
 * any component without knowing its class.
 */
#include <atomic>

#include "mediaengine/decode/AVCParameterSetParser.h"
#include "mediaengine/decode/AudioDecoder.h"
#include "mediaengine/decode/ColorConverter.h"
#include "mediaengine/decode/DecodePipeline.h"
#include "mediaengine/decode/HEVCParameterSetParser.h"
#include "mediaengine/decode/SoftwareH264Decoder.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/HTTPLoader.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/manifests/DASHManifest.h"
#include "mediaengine/manifests/HLSManifest.h"
#include "mediaengine/manifests/SingleFileManifest.h"
#include "mediaengine/parsers/DemuxDispatcher.h"
#include "mediaengine/parsers/FLVParser.h"
#include "mediaengine/parsers/M2TSParser.h"
#include "mediaengine/parsers/MP4Parser.h"
#include "mediaengine/parsers/PackedAudioParser.h"
#include "mediaengine/parsers/WebVTTParser.h"
#include "mediaengine/presenter/PCMAudioSink.h"
#include "mediaengine/presenter/Presenter.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/PeriodTimeline.h"
#include "mediaengine/streaming/SegmentDecryptor.h"

namespace {

// The engine argument is ignored, so these makers also work with a null engine. The size is
// written unconditionally and needs a valid pointer.
template <typename T>
EngineComponent* Make(IEngine*, int32_t* size) {
    *size = static_cast<int32_t>(sizeof(T));
    // The caller owns the new object.
    return new T;
}

// Components that take what they need from the engine when made.
template <typename T>
EngineComponent* MakeWithEngine(IEngine* engine, int32_t* size) {
    *size = static_cast<int32_t>(sizeof(T));
    return new T(engine);
}

struct MakerRow {
    int32_t type;
    ComponentMaker make;
};

// One row per component this build can make.
constexpr MakerRow kMakers[] = {
    {kAVCParameterSetParser, Make<AVCParameterSetParser>},
    {kHEVCParameterSetParser, Make<HEVCParameterSetParser>},
    {kLocalFileLoader, MakeWithEngine<LocalFileLoader>},
    {kHTTPLoader, MakeWithEngine<HTTPLoader>},
    {kLocalFileStream, MakeWithEngine<LocalFileStream>},
    {kFLVParser, MakeWithEngine<FLVParser>},
    {kMP4Parser, MakeWithEngine<MP4Parser>},
    {kThreadedFLVParser, MakeWithEngine<ThreadedFLVParser>},
    {kM2TSParser, MakeWithEngine<M2TSParser>},
    {kPackedAudioParser, MakeWithEngine<PackedAudioParser>},
    {kWebVTTParser, MakeWithEngine<WebVTTParser>},
    {kDemuxDispatcher, MakeWithEngine<DemuxDispatcher>},
    {kHLSManifestFactory, MakeWithEngine<HLSManifestFactory>},
    {kDASHManifestFactory, MakeWithEngine<DASHManifestFactory>},
    {kSingleFileManifestFactory, MakeWithEngine<SingleFileManifestFactory>},
    {kPeriodTimeline, MakeWithEngine<PeriodTimeline>},
    {kHTTPStreamer, MakeWithEngine<HTTPStreamer>},
    {kSegmentDecryptor, MakeWithEngine<SegmentDecryptor>},
    {kPresenter, MakeWithEngine<Presenter>},
    {kPCMAudioSink, MakeWithEngine<PCMAudioSink>},
    {kDecodePipeline, MakeWithEngine<DecodePipeline>},
    {kSoftwareH264Decoder, MakeWithEngine<SoftwareH264Decoder>},
    {kAudioDecoder, MakeWithEngine<AudioDecoder>},
    {kColorConverter, MakeWithEngine<ColorConverter>},
};

// Static storage starts the slots at null, which a lookup returns as "no maker". Being atomic, a
// slot can be registered on one thread while another reads it.
std::atomic<ComponentMaker> registered[64];

}  // namespace

ComponentMaker FindComponentMaker(int32_t type) {
    for (const MakerRow& row : kMakers) {
        if (row.type == type) return row.make;
    }
    // The range test guards the array index: type 64 gives null instead of reading past the end.
    return type >= 0 && type < 64 ? registered[type].load() : nullptr;
}

// Types outside 0 to 63 and types in the table are ignored without notice to the caller. A second
// registration replaces the first, and a null maker empties the slot.
void RegisterComponentMaker(int32_t type, ComponentMaker make) {
    if (type < 0 || type >= 64) return;
    // A maker stored for a type in the table would never be reached, since lookup stops at the
    // table's row.
    for (const MakerRow& row : kMakers)
        if (row.type == type) return;
    registered[type] = make;
}
