#include "mediaengine/tests/ParseDriver.h"

#include <unistd.h>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/parsers/ParserComponent.h"
#include "mediaengine/tests/MemorySource.h"

namespace {

struct IgnoringOpenListener : IOpenListener {
    void OnOpened() override {}
    void OnOpenFailed(int32_t) override {}
};

// Opens the parser on its attached source, parses to the end and detaches it.
bool OpenAndParse(ParserComponent* parser, ISampleSink* sink, const ParseWatch& watch, bool viaThread = false) {
    if (!parser->SetOutput(sink)) return false;
    IgnoringOpenListener opened;
    parser->Open(&opened);
    if (viaThread) {
        parser->SetRunMode(kRunModeRun);
        size_t seen = watch.received();
        for (int quiet = 0; quiet < 100 && !watch.finished(); ++quiet) {
            usleep(10000);
            if (watch.received() != seen) {
                seen = watch.received();
                quiet = 0;
            }
        }
        parser->Abort();
        parser->Flush(false);
    } else {
        ParseToEnd(parser, watch);
    }
    parser->Abort();
    parser->SetOutput(nullptr);
    return true;
}

}  // namespace

void ParseToEnd(ParserComponent* parser, const ParseWatch& watch) {
    for (int i = 0; i < 100000 && !watch.finished(); ++i) {
        const size_t before = watch.received();
        const EngineStatus status = parser->ParseAll(true);
        if (status != kSuccess || (parser->GetState() != kParserParsing && watch.received() == before)) break;
    }
}

bool ParseInMemory(IEngine* engine, int32_t parserType, const std::vector<uint8_t>& bytes, ISampleSink* sink,
                   const ParseWatch& watch, int32_t chunk, ParserContext* context) {
    auto* parser = static_cast<ParserComponent*>(engine->CreateComponent(parserType));
    if (!parser) return false;
    bool accepted;
    {
        MemorySource source(bytes, chunk);
        source.Attach(parser);
        if (context) parser->SetDecryptionContext(context, 0);
        accepted = OpenAndParse(parser, sink, watch);
        parser->SetSource(nullptr);
    }
    engine->DestroyComponent(parser);
    return accepted;
}

bool ParseLocalFile(IEngine* engine, int32_t parserType, const std::string& path, ISampleSink* sink,
                    const ParseWatch& watch, bool viaThread) {
    auto* parser = static_cast<ParserComponent*>(engine->CreateComponent(parserType));
    if (!parser) return false;
    auto* loader = static_cast<LocalFileLoader*>(engine->CreateComponent(kLocalFileLoader));
    loader->Attach(parser);
    LoadRequest request;
    request.url = UTF8String(path.c_str());
    const bool accepted = loader->Open(request, nullptr) == kSuccess && OpenAndParse(parser, sink, watch, viaThread);
    engine->DestroyComponent(parser);
    engine->DestroyComponent(loader);
    return accepted;
}
