#include <gtest/gtest.h>

#include <string>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/parsers/ParserComponent.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/MemorySource.h"

namespace {

// A source whose capability mask the test sets.
class MaskedSource : public MemorySource {
public:
    MaskedSource() : MemorySource({}) {}
    uint16_t QueryCapabilities() override { return mask; }
    uint16_t mask = 0xFFFF;
};

class ParserComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = Engine::Get();
        parser = static_cast<ParserComponent*>(engine->CreateComponent(kPackedAudioParser));
        source.Attach(parser);
    }
    void TearDown() override {
        parser->SetOutput(nullptr);
        source.Detach(parser);
        engine->DestroyComponent(parser);
        engine->Release();
        Kernel::Release();
    }
    IEngine* engine = nullptr;
    ParserComponent* parser = nullptr;
    MaskedSource source;
};

enum class Registration { kInternal, kNone, kRefusedType, kExternal };

TEST_F(ParserComponentTest, AProtectedSourceFeedsOnlyTheEngineOwnSinks) {
    struct Case {
        const char* label;
        Registration sink;
        uint16_t mask;
        bool accepted;
    } cases[] = {
        {"an engine component", Registration::kInternal, 0x7F, true},
        {"a sink the engine does not know", Registration::kNone, 0x7F, false},
        {"a component of a refused type", Registration::kRefusedType, 0x7F, false},
        {"an external component", Registration::kExternal, 0x7F, false},
        {"any sink of an unprotected source", Registration::kNone, 0xFFFF, true},
        {"the unprotected bits alone", Registration::kNone, kUnprotectedCapabilities, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SampleRecorder sink(c.sink == Registration::kInternal ? engine : nullptr);
        if (c.sink == Registration::kRefusedType) engine->RegisterComponent(kLocalFileStream, &sink);
        if (c.sink == Registration::kExternal) ASSERT_TRUE(engine->RegisterExternalComponent(kFLVParser, &sink));
        source.mask = c.mask;
        EXPECT_EQ(parser->SetOutput(&sink), c.accepted);
        EXPECT_EQ(parser->capabilities, c.mask) << "the source's answer is the mask";
        EXPECT_EQ(parser->Output(), c.accepted ? &sink : nullptr);
        EXPECT_EQ(sink.source, c.accepted ? static_cast<IMediaSource*>(parser) : nullptr);
        parser->SetOutput(nullptr);
        EXPECT_EQ(sink.source, nullptr) << "a replaced output forgets its source";
        if (c.sink == Registration::kRefusedType || c.sink == Registration::kExternal)
            engine->UnregisterComponent(&sink);
    }
}

TEST_F(ParserComponentTest, NarrowedCapabilitiesDisconnectASinkTheyNoLongerAllow) {
    struct Case {
        const char* label;
        bool engineSink;
        bool keeps;
    } cases[] = {
        {"a sink the engine does not know", false, false},
        {"an engine component", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SampleRecorder sink(c.engineSink ? engine : nullptr);
        source.mask = 0xFFFF;
        ASSERT_TRUE(parser->SetOutput(&sink));
        source.mask = 0x7F;
        parser->UpdateCapabilities(0xFFFF);
        EXPECT_EQ(parser->capabilities, 0x7F);
        EXPECT_EQ(parser->Output(), c.keeps ? &sink : nullptr);
        EXPECT_EQ(sink.source, c.keeps ? static_cast<IMediaSource*>(parser) : nullptr);
        parser->SetOutput(nullptr);
    }
}

}  // namespace
