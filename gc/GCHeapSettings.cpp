#include "gc/GCHeapSettings.h"

#include "gc/OSPages.h"
#include "base/VMPlatform.h"

#include <cfloat>
#include <cstdlib>
#include <cstring>

namespace corvex {

GCHeapSettings::GCHeapSettings()
    : initialSize(512),
      heapLimit(~uint64_t(0)),
      heapSoftLimit(0),
      outOfMemoryExitCode(0),
      useVirtualMemory(OSPages::kUseVirtualMemory),
      releaseRegions(false),
      verbose(false),
      returnMemory(true),
      gcStats(false),
      eagerSweep(false),
      load{2.5, 2.0, 1.75, 1.5, 1.25, 1.2, 1.125},
      loadCutoff{10, 25, 50, 75, 150, 300, DBL_MAX},
      loadCeiling(1.15),
      gcWork(0.25) {
    if (const char* v = corvex::platformGetEnv("QWGC_HEAP_LIMIT")) heapLimit = uint64_t(std::strtol(v, nullptr, 10));
    if (const char* v = corvex::platformGetEnv("QWGC_HEAP_SOFT_LIMIT"))
        heapSoftLimit = uint64_t(std::strtol(v, nullptr, 10));
}

namespace {

// For "-name" options taking a value: the value inline (after any run of '=' and spaces)
// or the next argument. Null when there is none.
const char* optionValue(const char* rest, const char* nextArg) {
    while (*rest == '=' || *rest == ' ') ++rest;
    if (*rest) return rest;
    return nextArg;
}

bool parseWholeDouble(const char* text, double& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0') return false;
    out = v;
    return true;
}

// "L,B,L,B,...[,L]": 1 to 7 pairs, or 0 to 6 pairs and a final single factor.
bool parseLoadList(const char* text, double* load, double* cutoff, int& count) {
    if (!text || !*text) return false;
    const char* p = text;
    count = 0;
    for (;;) {
        if (count == GCHeapSettings::kLoadCount) return false;  // nothing may follow the seventh pair
        char* end = nullptr;
        double l = std::strtod(p, &end);
        if (end == p || !(l > 1)) return false;
        load[count] = l;
        p = end;
        if (*p == '\0') {
            cutoff[count] = DBL_MAX;
            ++count;
            return true;
        }
        if (*p != ',') return false;
        ++p;
        double b = std::strtod(p, &end);
        if (end == p || !(b >= 0)) return false;
        cutoff[count] = b;
        ++count;
        p = end;
        if (*p == '\0') {
            cutoff[count - 1] = DBL_MAX;
            return true;
        }
        if (*p != ',') return false;
        ++p;
    }
}

}  // namespace

bool GCHeapSettings::parseOption(const char* arg, bool& badValue, const char* nextArg) {
    if (std::strcmp(arg, "-memstats") == 0) {
        gcStats = true;
        return true;
    }
    if (std::strcmp(arg, "-memstats-verbose") == 0) {
        gcStats = true;
        verbose = true;
        return true;
    }
    if (std::strncmp(arg, "-memlimit", 9) == 0) {
        const char* v = optionValue(arg + 9, nextArg);
        if (!v) {
            badValue = true;
            return true;
        }
        // Text without a number would read as a limit of 0 pages: the first page the
        // player takes would end it for want of memory.
        char* end = nullptr;
        const long pages = std::strtol(v, &end, 10);
        if (end == v) {
            badValue = true;
            return true;
        }
        heapLimit = uint64_t(pages);
        return true;
    }
    if (std::strcmp(arg, "-eagersweep") == 0) {
        eagerSweep = true;
        return true;
    }
    if (std::strncmp(arg, "-load", 5) == 0 && std::strncmp(arg, "-loadCeiling", 12) != 0) {
        double l[kLoadCount], b[kLoadCount];
        int n = 0;
        if (!parseLoadList(optionValue(arg + 5, nextArg), l, b, n)) {
            badValue = true;
            return true;
        }
        for (int i = 0; i < n; ++i) {
            load[i] = l[i];
            loadCutoff[i] = b[i];
        }
        return true;
    }
    if (std::strncmp(arg, "-loadCeiling", 12) == 0) {
        double v = 0;
        // Written so that not-a-number is refused too.
        if (!parseWholeDouble(optionValue(arg + 12, nextArg), v) || !(v >= 1)) {
            badValue = true;
            return true;
        }
        loadCeiling = v;
        return true;
    }
    if (std::strncmp(arg, "-gcwork", 7) == 0) {
        double v = 0;
        if (!parseWholeDouble(optionValue(arg + 7, nextArg), v) || !(v > 0 && v <= 1)) {
            badValue = true;
            return true;
        }
        gcWork = v;
        return true;
    }
    return false;
}

}  // namespace corvex
