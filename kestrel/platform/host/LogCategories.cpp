/*
 * Keeps one atomic level per log category in an array parallel to a fixed name table, so one index
 * serves both. A linear search turns a name into that index, which then sets or reads the level. A
 * configuration value is split into name and level and goes through the same two steps.
 */
#include "kestrel/platform/host/CoreProfiler.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kLogCategoryNames[CoreProfiler::kLogCategoryCount] = {
    "Profiler", "ASOutput", "H264", "H264Info", "Sorenson", "VP6",     "StageVideo", "NSVid",  "NSAud",
    "NSAS2",    "SCHED",    "NPP",  "DC",       "CAMERA",   "H264CAM", "VDA",        "OPENGL", "AudioPlayback",
};

// Holds an initialiser for each category: an element left out would start at 0 instead of -1 and
// let level 0 messages pass.
std::atomic<int32_t> gLogCategoryLevels[CoreProfiler::kLogCategoryCount] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};

constexpr char kFeatureLevelKey[] = "level=";

}  // namespace

uint16_t CoreProfiler::RegisterLogCategory(const char* name) {
    if (!name) return kUnknownCategory;
    for (int32_t i = 0; i < kLogCategoryCount; ++i)
        if (std::strcmp(kLogCategoryNames[i], name) == 0) return static_cast<uint16_t>(i);
    return kUnknownCategory;
}

void CoreProfiler::SetLogCategoryLevel(uint32_t index, int32_t level) {
    if (index < static_cast<uint32_t>(kLogCategoryCount))
        gLogCategoryLevels[index].store(level, std::memory_order_relaxed);
}

int32_t CoreProfiler::LogCategoryLevel(uint32_t index) {
    if (index >= static_cast<uint32_t>(kLogCategoryCount)) return kLevelOff;
    return gLogCategoryLevels[index].load(std::memory_order_relaxed);
}

const char* CoreProfiler::LogCategoryName(uint32_t index) {
    return index < static_cast<uint32_t>(kLogCategoryCount) ? kLogCategoryNames[index] : nullptr;
}

// "VDA, level=2" sets index 15 to 2, while plain "VDA" sets it to 4. An unknown name becomes
// 0xFFFF, which the bounds check in SetLogCategoryLevel drops.
void CoreProfiler::ApplyProfilerFeature(const char* value) {
    if (!value) return;
    const char* comma = std::strchr(value, ',');
    const std::string name = comma ? std::string(value, comma) : std::string(value);
    int32_t level = kDefaultFeatureLevel;
    if (comma) {
        const char* rest = comma + 1;
        while (*rest == ' ') ++rest;
        if (std::strncmp(rest, kFeatureLevelKey, sizeof kFeatureLevelKey - 1) == 0)
            level = static_cast<int32_t>(std::strtol(rest + sizeof kFeatureLevelKey - 1, nullptr, 10));
    }
    SetLogCategoryLevel(RegisterLogCategory(name.c_str()), level);
}
