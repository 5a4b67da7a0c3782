#pragma once
// Nodes of a display list made the way scripts make them, for the tests of what scripts do
// with display objects.
#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace bmptest {

// A filled rectangle of the drawing, in pixels.
inline void FillRect(kshape::DrawCommandList& l, uint32_t rgb, double alphaPercent, int32_t x, int32_t y, int32_t w,
                     int32_t h)
{
    l.SolidFill(rgb, false, alphaPercent);
    l.MoveTo(x * 20, y * 20);
    l.LineTo((x + w) * 20, y * 20);
    l.LineTo((x + w) * 20, (y + h) * 20);
    l.LineTo(x * 20, (y + h) * 20);
    l.LineTo(x * 20, y * 20);
    l.EndFill();
}

// A node of the list drawing a solid square of `side` pixels at its origin, under `parent`
// (none: detached).
inline SObject* Square(DisplayList& list, SObject* parent, uint32_t rgb, int32_t side)
{
    SObject* n = list.CreateDetachedNode(nullptr);
    FillRect(*n->EnsureDrawCommandList(), rgb, 100, 0, 0, side, side);
    if (parent)
        list.InsertIntoParent(n, parent, int32_t(parent->childCount));
    return n;
}

// A square with a surface of its own: blurred (a filter output beside the surface) or cached
// as a bitmap.
inline SObject* SurfacedSquare(DisplayList& list, uint32_t rgb, int32_t side, bool filtered)
{
    SObject* square = Square(list, list.Root(), rgb, side);
    if (filtered) {
        FilterList blur;
        auto* f = new NativeBlurFilter();
        f->blurX = f->blurY = 4;
        blur.Append(f);
        list.SetFilters(square, blur);
    } else {
        list.SetCacheAsBitmap(square, true);
    }
    return square;
}

// A display list shown on a screen canvas of its own, one stage pixel a pixel at factor 4.
struct Stage {
    Stage(int32_t width, int32_t height, bool transparent = false)
        : renderer(&list), screen(nullptr, width, height, kCanvasPremultiplied32, 0)
    {
        list.transparent = transparent;
        ready = screen.CreateBacking();
        renderer.SetCanvas(&screen);
        renderer.SetStageCamera(SRECT::Make(0, width * 20, 0, height * 20), SRECT::Make(0, width, 0, height), 2,
                                StageRenderer::kNoScale);
    }
    DisplayList list;
    StageRenderer renderer;
    CGBitmapCanvas screen;
    bool ready = false;
};

// A whole movie loaded onto a stage of its own and drawn once.
struct ShownMovie {
    ShownMovie(int32_t width, int32_t height) : stage(width, height) {}
    void Load(const std::vector<uint8_t>& bytes)
    {
        movie = std::make_unique<ScriptPlayer>(&stage.list);
        stage.list.RegisterTimeline(movie.get());
        movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
        movie->FinishStreamData();
        movie->StreamComplete(true);
        stage.renderer.UpdateScreen();
    }
    Stage stage;
    std::unique_ptr<ScriptPlayer> movie;
};

} // namespace bmptest
