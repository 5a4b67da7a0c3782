// libFuzzer target for the DASH manifest: any bytes read as an MPD; a manifest
// that parses is walked the way the streamer walks it (profiles, segment
// requests and steps to the end of every period, seeks, a split).
#include <cstddef>
#include <cstdint>
#include <string>

#include "mediaengine/manifests/DASHManifest.h"
#include "mediaengine/fuzz/DashPeriodWalk.h"
#include "mediaengine/manifests/DASHPeriod.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) return 0;
    auto* manifest = new DASHManifest(UTF8String("http://h/a/b.mpd"), nullptr, nullptr, false, nullptr);
    if (manifest->ParseDocument(reinterpret_cast<const char*>(data), int64_t(size)) == 0) {
        for (uint32_t i = 0; i < manifest->periods.count; ++i) {
            DASHPeriod* p = manifest->periods[i];
            BitrateProfile** list = nullptr;
            const int32_t n = p->GetProfiles(nullptr, &list);
            if (n > 0) p->SwitchProfile(nullptr, nullptr, list[n - 1], true, 0);
            // A period placed at the end of time has no middle to seek to.
            int64_t middle = 0;
            if (!__builtin_add_overflow(p->localStart, p->duration / 2, &middle)) p->Seek(middle, 0, 0);
            WalkPeriodSegments(p, 64);
            p->GetPosition(true);
        }
        manifest->SeekToTime(0);
        if (manifest->periods.count) {
            DASHPeriod* first = manifest->periods[0];
            int64_t middle = 0;
            if (first->duration > 1 && !__builtin_add_overflow(first->localStart, first->duration / 2, &middle))
                first->SplitAt(middle);
        }
    }
    manifest->ClearPeriods();
    manifest->Release();
    return 0;
}
