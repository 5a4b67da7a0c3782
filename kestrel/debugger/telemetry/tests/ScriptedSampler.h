// A sampler whose call stack and method names are the test's (method identities
// are never looked into), on a fresh machine with a session the test clocks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/debugger/telemetry/tests/TelemetryTestSession.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/MethodInfo.h"

namespace tlmtest {

template <class Sampler>
class Scripted : public Sampler {
public:
    using Sampler::Sampler;
    // Frames innermost first, by number; method n is named "mn".
    std::vector<uint32_t> frames;
    // Runs as each stack is read.
    std::function<void()> whileReading;

protected:
    uint32_t ReadCallStack(corvex::MethodInfo** out, uint32_t max) override {
        if (whileReading) whileReading();
        const uint32_t n = std::min<uint32_t>(uint32_t(frames.size()), max);
        for (uint32_t i = 0; i < n; i++) out[i] = reinterpret_cast<corvex::MethodInfo*>(uintptr_t(frames[i]) * 16);
        return frames.size() > max ? max + 1 : uint32_t(frames.size());
    }
    void AppendMethodName(corvex::MethodInfo* method) override {
        const std::string name = "m" + std::to_string(reinterpret_cast<uintptr_t>(method) / 16);
        this->NameMap().Write(reinterpret_cast<const uint8_t*>(name.data()), uint32_t(name.size()));
    }
};

template <class Sampler>
class ScriptedSamplerTest : public corvex::VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        session = std::make_unique<ClockedTelemetry>(&transport);
        session->SetSessionOpen(true);
        sent = std::make_unique<FreshRecords>(session.get(), &transport);
        (*sent)();
        sampler = std::make_unique<Scripted<Sampler>>(core);
    }
    void TearDown() override {
        sampler.reset();
        session.reset();
        VMTest::TearDown();
    }

    FakeTransport transport;
    std::unique_ptr<ClockedTelemetry> session;
    std::unique_ptr<FreshRecords> sent;
    std::unique_ptr<Scripted<Sampler>> sampler;
};

}  // namespace tlmtest
