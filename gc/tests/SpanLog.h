// A telemetry session for tests that notes each span by its name, followed by its text when it
// has one.
#pragma once

#include <string>
#include <vector>

#include "gc/Telemetry.h"

namespace corvex {

class SpanLog : public Telemetry {
public:
    uint64_t sessionTime() override { return 0; }
    void WriteSpan(const char* name, uint64_t, uint64_t, uint64_t) override { spans.push_back(name); }
    void WriteSpanText(const char* name, uint64_t, const char* text) override
    {
        spans.push_back(std::string(name) + " " + text);
    }
    void WriteValue(const char*, const char*) override {}
    std::vector<std::string> spans;
};

}  // namespace corvex
