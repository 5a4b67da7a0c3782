// Setting a field's text is measured as a span of the movie's telemetry session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/Telemetry.h"
#include "kestrel/swf/tests/RecordingHost.h"
#include "kestrel/text/field/EditText.h"

namespace {

class SpanLog : public corvex::Telemetry {
public:
    uint64_t sessionTime() override { return 0; }
    void WriteSpan(const char* name, uint64_t, uint64_t, uint64_t) override { spans.push_back(name); }
    void WriteValue(const char*, const char*) override {}
    std::vector<std::string> spans;
};

struct SessionHost : RecordingHost {
    corvex::Telemetry* TelemetrySession() override { return session; }
    corvex::Telemetry* session = nullptr;
};

TEST(FieldTelemetry, EverySetTextIsASpanWhileTheSessionIsOn)
{
    SpanLog log;
    SessionHost host;
    host.session = &log;
    ScriptPlayer movie(&host);
    EditText field(nullptr, &movie);
    log.enabled = 1;
    EXPECT_TRUE(field.SetText(u"a", false));
    // The same text again leaves the field as it was, and is measured all the same.
    EXPECT_FALSE(field.SetText(u"a", false));
    field.SetText(u"<b>b</b>", true);
    EXPECT_EQ(log.spans, (std::vector<std::string>{".rend.text.set", ".rend.text.set", ".rend.text.set"}));
    log.enabled = 0;
    field.SetText(u"c", false);
    EXPECT_EQ(log.spans.size(), 3u);
}

} // namespace
