// libFuzzer target for the caption component's way in: after a selector byte
// (bit 0: the rest is an H.264 SEI unit, else a T.35 payload; bit 1: CEA-708;
// bits 2 and 3: the sample's set marks) the input goes to the component, whose
// worker decodes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mediaengine/captions/ClosedCaptions.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    // One component for the run: its worker thread stays.
    static ClosedCaptions* captions = [] {
        auto* c = new ClosedCaptions(Engine::Get());  // the engine brings the kernel its thread needs
        c->SetEnabled(true);
        return c;
    }();
    const uint8_t selector = data[0];
    captions->SelectTrack(selector & 2 ? kCaptionsCEA708 : kCaptionsCEA608, (selector >> 4) & 3);
    if (selector & 1) {
        MediaSample* s = CreateMediaSample(nullptr, kMediaData, kSampleCaptionData, int64_t(size), data + 1,
                                           int32_t(size - 1));
        if (!s) return 0;
        s->flags = (selector & 0x0C) << 1;
        captions->OnSample(s);
        s->Release();
    } else {
        captions->FeedUserData(data + 1, int32_t(size - 1));
    }
    if (!captions->WaitForIdle(10000000000)) abort();
    for (const CaptionWindow& w : captions->Cea708().windows)
        if (w.cursorRow >= CaptionWindow::kRows || w.cursorColumn >= CaptionWindow::kColumns) abort();
    return 0;
}
