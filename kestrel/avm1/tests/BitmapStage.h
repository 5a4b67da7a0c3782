#pragma once
// A movie played onto a screen canvas of its own (one stage pixel a pixel) for the tests of
// what scripts draw with bitmaps and filters, and the script builders those tests share.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/StageRenderer.h"

namespace avm1test {

inline Code BitmapDataClass() { return Get(Get(Var("kestrel"), S("display")), S("BitmapData")); }
inline Code FilterClass(const char* name) { return Get(Get(Var("kestrel"), S("filters")), S(name)); }
// new kestrel.filters.<name>(args).
inline Code NewFilter(const char* name, std::vector<Code> args) {
    return Seq({Let("FC", FilterClass(name)), New("FC", std::move(args))});
}
inline Code Rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    return Obj({{"x", I(x)}, {"y", I(y)}, {"width", I(w)}, {"height", I(h)}});
}
inline Code Pt(int32_t x, int32_t y) { return Obj({{"x", I(x)}, {"y", I(y)}}); }
// A kestrel.geom.ColorTransform that multiplies red, green and blue by m.
inline Code ColorTransformOf(double m) {
    return Seq({Let("CTC", Get(Get(Var("kestrel"), S("geom")), S("ColorTransform"))),
                New("CTC", {D(m), D(m), D(m), I(1), I(0), I(0), I(0), I(0)})});
}
// The values joined by commas: a + "," + b + ...
inline Code List(std::vector<Code> parts) {
    return [parts](ActionAssembler& a) {
        for (size_t i = 0; i < parts.size(); ++i) {
            parts[i](a);
            if (i > 0) a.Op(kActionAdd2);
            if (i + 1 < parts.size()) a.Str(",").Op(kActionAdd2);
        }
    };
}

struct BitmapStage {
    BitmapStage(const std::vector<uint8_t>& movie, int32_t width, int32_t height)
        : player(movie), renderer(&player.list), screen(nullptr, width, height, kCanvasPremultiplied32, 0) {
        ready = screen.CreateBacking();
        renderer.SetCanvas(&screen);
        renderer.SetStageCamera(SRECT::Make(0, width * 20, 0, height * 20), SRECT::Make(0, width, 0, height), 2,
                                StageRenderer::kNoScale);
    }
    void Draw() { renderer.UpdateScreen(); }
    // The screen pixel, premultiplied ARGB.
    uint32_t At(int32_t x, int32_t y) {
        screen.LockBits(nullptr);
        const uint8_t* row = screen.GetBits() + int64_t(screen.GetRowBytes()) * y;
        const uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[x];
        screen.UnlockBits(false);
        return pixel;
    }
    // Runs more code on the main timeline, as a later frame's actions would.
    void Run(const Code& code) {
        ActionAssembler a;
        code(a);
        const std::vector<uint8_t> bytes = a.Bytes();
        player.runner.Interp().RunBlock(bytes.data(), int32_t(bytes.size()), 8, player.movie.get());
    }

    MoviePlayer<> player;
    StageRenderer renderer;
    CGBitmapCanvas screen;
    bool ready = false;
};

}  // namespace avm1test
