#pragma once
// The process's diagnostic log categories: a fixed table of names, each with the level up to
// which its messages are written (-1: none). Modules look their category's index up once; the
// developer configuration sets levels by name. Any thread may read and set them.
#include <cstdint>

class CoreProfiler {
public:
    static constexpr int32_t kLogCategoryCount = 18;
    static constexpr uint16_t kUnknownCategory = 0xFFFF;
    static constexpr int32_t kLevelOff = -1;
    // A category the configuration names without a level.
    static constexpr int32_t kDefaultFeatureLevel = 4;

    // The index of the name (exact comparison), kUnknownCategory for any other.
    static uint16_t RegisterLogCategory(const char* name);
    // Larger indices are ignored.
    static void SetLogCategoryLevel(uint32_t index, int32_t level);
    // kLevelOff for an index outside the table.
    static int32_t LogCategoryLevel(uint32_t index);
    // Whether a message of `level` in the category is written.
    static bool LogCategoryPasses(uint32_t index, int32_t level) { return LogCategoryLevel(index) >= level; }
    // One "EnableKestrelProfilerFeature" value: a name, optionally a comma, blanks and
    // "level=" with a decimal number (else the default level); an unknown name changes nothing.
    static void ApplyProfilerFeature(const char* value);
    // The name at an index, null outside the table.
    static const char* LogCategoryName(uint32_t index);
};
