/*
 * Registers the profiler's log categories for the video codecs and routes the media layer's
 * logging and timing into them. All of this happens during static initialisation, in the order of
 * the definitions below. The functions at the end give decompressors their category and log their
 * flushes.
 */
#include "kestrel/render/video/VideoCodecLog.h"

#include "kestrel/media/MediaCounter.h"
#include "kestrel/media/MediaLog.h"
#include "kestrel/platform/host/CoreProfiler.h"

namespace {

const uint16_t kVP6Category = CoreProfiler::RegisterLogCategory("VP6");
const uint16_t kSorensonCategory = CoreProfiler::RegisterLogCategory("Sorenson");
const uint16_t kH264Category = CoreProfiler::RegisterLogCategory("H264");
const uint16_t kH264InfoCategory = CoreProfiler::RegisterLogCategory("H264Info");
const uint16_t kVDACategory = CoreProfiler::RegisterLogCategory("VDA");

// The stream pipeline's codecs sit below the profiler and write through these.
template <const uint16_t* Category>
MediaLogWriter WriterInto() {
    // The lambdas capture nothing: the category is a template argument, so each instantiation has
    // its own functions and reads the id when called.
    return {[](int32_t level) { return CoreProfiler::LogCategoryPasses(*Category, level); },
            [](int32_t level, const char* text) { CoreProfiler::LogText(*Category, uint8_t(level), text); },
            [](int32_t code, const char* text) { CoreProfiler::LogError(*Category, code, "%s", text); }};
}
const MediaLogWriter kPipelineCodecLog = WriterInto<&kVP6Category>();
const MediaLogWriter kH264CodecLog = WriterInto<&kH264Category>();
const MediaLogWriter kH264InfoLog = WriterInto<&kH264InfoCategory>();
const MediaLogWriter kHardwareCodecLog = WriterInto<&kVDACategory>();
// Their timed sections count in the profiler's counters.
const MediaCounterHooks kProfilerCounters{&CoreProfiler::NewCounterId, &CoreProfiler::EnterCounter,
                                          &CoreProfiler::LeaveCounter};
// The comma expression exists for its calls and the bool merely gives them an initialiser to run
// in. It must stay below the writers and hooks, whose addresses it passes on.
[[maybe_unused]] const bool kPipelineCodecLogInstalled =
    (InstallMediaLog(MediaLogCategory::kVP6, &kPipelineCodecLog), InstallMediaCounters(&kProfilerCounters),
     InstallMediaLog(MediaLogCategory::kH264, &kH264CodecLog),
     InstallMediaLog(MediaLogCategory::kH264Info, &kH264InfoLog),
     InstallMediaLog(MediaLogCategory::kVDA, &kHardwareCodecLog), true);

}  // namespace

uint16_t VP6LogCategory() { return kVP6Category; }
uint16_t SorensonLogCategory() { return kSorensonCategory; }

bool LogVideoFlush(uint16_t category, bool afterSeek) {
    CoreProfiler::LogMessage(category, 1, afterSeek ? "Flush after seek" : "Flush");
    return true;
}
