#pragma once
// A telemetry session in tests that keeps the region records the renderer writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/SRECT.h"
#include "gc/Telemetry.h"
#include "kestrel/render/SObject.h"

// What the renderer asks of a session that takes region records, with the total offset of
// the surface drawn into at each record.
class RecordedRegions : public corvex::TelemetryRegions {
public:
    struct Record {
        std::string name;
        const SObject* node;  // null for a screen region
        std::string objectName;
        std::string symbolName;
        SPOINT offset;
        corvex::TelemetryTwipsRect bounds;
        bool modified;
    };
    bool RegionsActive() const override { return active; }
    uint64_t RegionTime() override { return ++clock; }
    void BeginRegionPass() override { calls.push_back("begin"); }
    void EndRegionPass() override { calls.push_back("end"); }
    void PushRegionOffset(int32_t x, int32_t y) override {
        const SPOINT top = Top();
        offsets.push_back(SPOINT{top.x + x, top.y + y});
        calls.push_back("push");
    }
    void PopRegionOffset() override {
        offsets.pop_back();
        calls.push_back("pop");
    }
    void WriteRegion(const char* name, const corvex::TelemetryRegionObject& object,
                     const corvex::TelemetryTwipsRect& bounds, uint64_t start) override {
        EXPECT_GT(start, 0u);
        calls.push_back(name);
        records.push_back({name, static_cast<const SObject*>(object.node), object.name ? object.name : "",
                           object.symbolName, Top(), bounds, (*object.flags & kRegionModified) != 0});
    }
    void WriteScreenRegion(const char* name, const corvex::TelemetryPixelRect&, uint64_t start) override {
        EXPECT_GT(start, 0u);
        calls.push_back(std::string("screen ") + name);
    }
    SPOINT Top() const { return offsets.empty() ? SPOINT{} : offsets.back(); }

    bool active = true;
    uint64_t clock = 0;
    std::vector<SPOINT> offsets;
    std::vector<std::string> calls;
    std::vector<Record> records;
};

// The first record of that name for `node` (any node when null), or null.
inline const RecordedRegions::Record* FindRegion(const RecordedRegions& regions, const std::string& name,
                                                 const SObject* node = nullptr) {
    auto it = std::find_if(regions.records.begin(), regions.records.end(), [&](const RecordedRegions::Record& r) {
        return r.name == name && (!node || r.node == node);
    });
    return it == regions.records.end() ? nullptr : &*it;
}
