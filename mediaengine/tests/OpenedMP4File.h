#pragma once
// An MP4 parser over a local file's loader, for the tests that drive it by hand
// (seeks, pacing, segment lists) rather than parse a file through.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/parsers/MP4Parser.h"
#include "mediaengine/tests/MediaFixtures.h"

struct OpenWaiter : IOpenListener {
    void OnOpened() override { ++opened; }
    void OnOpenFailed(int32_t s) override { failures.push_back(s); }
    std::atomic<int> opened{0};
    std::vector<int32_t> failures;
};

// A parser over a file's loader, delivering to the sink once its opening pass is over.
struct OpenedFile {
    OpenedFile(IEngine* e, const std::string& path, SampleRecorder& sink) : engine(e) {
        loader = static_cast<LocalFileLoader*>(e->CreateComponent(kLocalFileLoader));
        parser = static_cast<MP4Parser*>(e->CreateComponent(kMP4Parser));
        loader->Attach(parser);
        LoadRequest r;
        r.url = UTF8String(path.c_str());
        parser->SetOutput(&sink);
        if (loader->Open(r, nullptr) != kSuccess || parser->Open(&waiter) != kSuccess) return;
        for (int i = 0; i < 1000 && !waiter.opened && waiter.failures.empty(); ++i) usleep(5000);
        opened = waiter.opened == 1 && parser->GetTrackEntries(segments) == kSuccess;
    }
    ~OpenedFile() {
        parser->SetOutput(nullptr);
        engine->DestroyComponent(parser);
        engine->DestroyComponent(loader);
    }
    IEngine* engine;
    LocalFileLoader* loader = nullptr;
    MP4Parser* parser = nullptr;
    OpenWaiter waiter;
    bool opened = false;
    Array<SegmentEntry> segments;  // the list once open
};
