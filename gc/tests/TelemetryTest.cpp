#include "gc/Telemetry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace corvex;

namespace {

// A session that keeps plain spans only.
class PlainSpanSession : public Telemetry {
public:
    uint64_t sessionTime() override { return 7; }
    void WriteSpan(const char* name, uint64_t start, uint64_t, uint64_t) override {
        spans.push_back(name);
        starts.push_back(start);
    }
    void WriteValue(const char*, const char*) override {}
    std::vector<std::string> spans;
    std::vector<uint64_t> starts;
};

// A session that keeps what an object span carries.
class ObjectSpanSession : public PlainSpanSession {
public:
    const void* node = nullptr;
    TelemetryPixelRect bounds;

protected:
    void RecordObjectSpan(const char* name, const void* n, const TelemetryPixelRect& b, uint64_t start) override {
        spans.push_back(name);
        starts.push_back(start);
        node = n;
        bounds = b;
    }
};

}  // namespace

// Object spans are written only while the session is enabled and asked for them; a session
// that keeps plain spans records them as plain spans.
TEST(TelemetrySession, ObjectSpansAreWrittenOnlyWhenAskedFor) {
    const int marker = 0;
    const TelemetryPixelRect bounds{2, 30, 4, 40};
    struct Case {
        uint8_t enabled, objectSpans;
        size_t written;
    };
    for (const Case c : {Case{0, 0, 0}, Case{1, 0, 0}, Case{0, 1, 0}, Case{1, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.enabled) + "/" + std::to_string(c.objectSpans));
        ObjectSpanSession full;
        PlainSpanSession plain;
        for (Telemetry* t : {static_cast<Telemetry*>(&full), static_cast<Telemetry*>(&plain)}) {
            t->enabled = c.enabled;
            t->renderObjectSpans = c.objectSpans;
            t->WriteObjectSpan(".rend.update.object", &marker, bounds, 5);
        }
        ASSERT_EQ(full.spans.size(), c.written);
        ASSERT_EQ(plain.spans.size(), c.written);
        if (c.written) {
            EXPECT_EQ(full.spans[0], ".rend.update.object");
            EXPECT_EQ(full.node, &marker);
            EXPECT_EQ(full.bounds, bounds);
            EXPECT_EQ(full.starts[0], 5u);
            EXPECT_EQ(plain.spans[0], ".rend.update.object");
            EXPECT_EQ(plain.starts[0], 5u);
        }
    }
}
