#pragma once
// A stream end for driving a platform transfer directly: every notification is accepted and
// ignored; a case or a benchmark overrides the ones it watches.
#include <cstdint>
#include <string>

#include "kestrel/swf/URLStream.h"

class QuietStreamCallback : public URLStreamCallback {
public:
    void Destroy() override {}
    bool Start() override { return true; }
    void ResolveTarget() override {}
    void ReportProhibited(const char*) override {}
    ScriptPlayer* GetTarget() override { return nullptr; }
    bool TargetsLevelZero() override { return false; }
    int NotifyPlayer(int) override { return 1; }
    void PassResponseHeaders() override {}
    void OnTotalLength(int64_t) override {}
    bool Open(const std::string&) override { return true; }
    void OnData(const uint8_t*, int32_t) override {}
    void OnClose() override {}
    void OnFailed() override {}
    void DetachConsumer() override {}
};
