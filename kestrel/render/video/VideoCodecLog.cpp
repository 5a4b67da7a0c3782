#include "kestrel/render/video/VideoCodecLog.h"

#include "kestrel/media/MediaLog.h"
#include "kestrel/platform/host/CoreProfiler.h"

namespace {

const uint16_t kVP6Category = CoreProfiler::RegisterLogCategory("VP6");
const uint16_t kSorensonCategory = CoreProfiler::RegisterLogCategory("Sorenson");

// The stream pipeline's codecs sit below the profiler and write through this.
const MediaLogWriter kPipelineCodecLog{
    [](int32_t level) { return CoreProfiler::LogCategoryPasses(kVP6Category, level); },
    [](int32_t level, const char* text) { CoreProfiler::LogText(kVP6Category, uint8_t(level), text); },
    [](int32_t code, const char* text) { CoreProfiler::LogError(kVP6Category, code, "%s", text); }};
[[maybe_unused]] const bool kPipelineCodecLogInstalled =
    (InstallMediaLog(MediaLogCategory::kVP6, &kPipelineCodecLog), true);

}  // namespace

uint16_t VP6LogCategory() { return kVP6Category; }
uint16_t SorensonLogCategory() { return kSorensonCategory; }

bool LogVideoFlush(uint16_t category, bool afterSeek) {
    CoreProfiler::LogMessage(category, 1, afterSeek ? "Flush after seek" : "Flush");
    return true;
}
