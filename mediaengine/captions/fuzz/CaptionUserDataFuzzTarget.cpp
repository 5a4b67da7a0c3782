// libFuzzer target for the caption component's way in: after a selector byte
// (bit 0: the rest is an H.264 SEI unit, else a T.35 payload; bit 1: CEA-708;
// bits 2 and 3: the sample's set marks; bits 6 and 7: the video's size) the input
// goes to the component, whose worker decodes it and draws the windows, and the
// frame it shows is drawn over a picture of the video.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mediaengine/captions/ClosedCaptions.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"

namespace {

// Draws every frame it is shown over a video picture of the size asked.
struct DrawingOutput : CaptionOutput {
    int32_t width = 320, height = 180;
    std::vector<uint32_t> picture;
    void GetVideoRect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) override {
        *x = *y = 0;
        *w = width;
        *h = height;
    }
    bool ShowCaptionFrame(CaptionFrame* frame) override {
        if (!frame) return true;
        picture.assign(size_t(width) * size_t(height), 0);
        VideoFrameBuffer target;
        target.pixels = reinterpret_cast<uint8_t*>(picture.data());
        target.stride = width * 4;
        target.width = width;
        target.height = height;
        target.copyMode = 0;
        frame->DrawInto(target);
        return true;
    }
    bool HasCaptionFrame() override { return true; }
    void InvalidateRegion(const DirtyRegion&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    // One component for the run: its worker thread stays.
    static DrawingOutput output;
    static ClosedCaptions* captions = [] {
        auto* c = new ClosedCaptions(Engine::Get());  // the engine brings the kernel its thread needs
        c->SetListener(&output);
        c->SetEnabled(true);
        return c;
    }();
    const uint8_t selector = data[0];
    static const int32_t kSizes[4][2] = {{320, 180}, {640, 360}, {400, 300}, {160, 90}};
    output.width = kSizes[selector >> 6][0];
    output.height = kSizes[selector >> 6][1];
    captions->OnTime(0);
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
