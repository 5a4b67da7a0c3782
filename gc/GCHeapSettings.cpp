#include "gc/GCHeapSettings.h"

#include "gc/OSPages.h"
#include "base/VMPlatform.h"

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvex {

namespace {

// A page count as strtol reads it. Text without a number is refused: read as 0 it would be
// a hard limit of no pages, and the first page the player takes would end it for want of
// memory.
bool parsePages(const char* text, uint64_t& pages) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text) return false;
    pages = uint64_t(v);
    return true;
}

void readLimitFromEnvironment(const char* name, uint64_t& limit) {
    const char* v = corvex::platformGetEnv(name);
    if (!v || parsePages(v, limit)) return;
    char message[160];
    std::snprintf(message, sizeof message, "%s is not a number of pages; the variable is ignored\n", name);
    corvex::writeLogMessage(message);
}

}  // namespace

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
    readLimitFromEnvironment("QWGC_HEAP_LIMIT", heapLimit);
    readLimitFromEnvironment("QWGC_HEAP_SOFT_LIMIT", heapSoftLimit);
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
        uint64_t pages = 0;
        if (!parsePages(v, pages)) {
            badValue = true;
            return true;
        }
        heapLimit = pages;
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
