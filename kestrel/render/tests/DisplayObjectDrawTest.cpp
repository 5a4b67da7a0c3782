// Drawing display objects into bitmap data: what is rendered, what is reported changed, what
// a refused access leaves, and that the drawn subtree is left as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Matrix44.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/filters/ShadowFilter.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"
#include "kestrel/render/video/DrawnVideoSource.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

using namespace bmptest;

namespace {

BitmapDrawTransform Translated(int32_t xPixels, int32_t yPixels)
{
    BitmapDrawTransform t;
    t.matrix.SetTranslate(xPixels * 20, yPixels * 20, true);
    return t;
}

// Tells the core's users what changed: a sprite showing the core records it.
struct Watcher {
    explicit Watcher(BitmapDataCore* core, Host& h)
    {
        sprite.character = &imageSprite;
        imageSprite.type = kCharImageSprite;
        BitmapDataRef::Init(&ref, core, &sprite, &h.host);
    }
    ~Watcher() { BitmapDataRef::Release(&ref); }
    SObject sprite;
    CharacterDef imageSprite;
    BitmapDataRef ref;
};

TEST(DisplayObjectDraw, RendersTheSubtreeAloneAndLeavesItAsItWas)
{
    Host h;
    DisplayList list;
    SObject* sprite = Square(list, list.Root(), 0xFF0000, 4);
    SObject* child = Square(list, sprite, 0x0000FF, 2);
    child->matrix.SetTranslate(4 * 20, 0, true);
    // Its own place, colour and visibility do not count.
    sprite->matrix.SetTranslate(500 * 20, 500 * 20, true);
    sprite->cxform.flags = ColorTransform::kHasMultiply;
    sprite->cxform.multiply[ColorTransform::kRed] = 0;
    sprite->flags &= ~uint32_t(SObject::kVisible);
    const SMATRIX matrix = sprite->matrix;
    const uint32_t flags = sprite->flags;
    const SRECT bounds = sprite->bounds;
    RenderTarget* target = sprite->renderTarget;

    BitmapDataCore bitmap(&h.host, 10, 4, true, 0);
    EXPECT_EQ(0, BitmapDataCore::DrawDisplayObject(&bitmap, DrawAccessQuery(), sprite, &list, Translated(1, 1),
                                                   SRECT::Make(0, 10, 0, 4), nullptr, DrawQuality()));
    EXPECT_EQ(0xFFFF0000u, bitmap.GetPixel32(1, 1));
    EXPECT_EQ(0xFFFF0000u, bitmap.GetPixel32(4, 3));
    EXPECT_EQ(0xFF0000FFu, bitmap.GetPixel32(5, 1));
    EXPECT_EQ(0xFF0000FFu, bitmap.GetPixel32(6, 2));
    EXPECT_EQ(0u, bitmap.GetPixel32(7, 1));
    EXPECT_EQ(0u, bitmap.GetPixel32(0, 0));

    EXPECT_TRUE(sprite->matrix.tx == matrix.tx && sprite->matrix.ty == matrix.ty);
    EXPECT_EQ(flags, sprite->flags);
    EXPECT_EQ(0, sprite->cxform.multiply[ColorTransform::kRed]);
    EXPECT_EQ(list.Root(), sprite->parent);
    EXPECT_EQ(bounds, sprite->bounds);
    EXPECT_EQ(target, sprite->renderTarget);
}

TEST(DisplayObjectDraw, ReportsTheChangedPixelsAtEveryFactor)
{
    Host h;
    DisplayList list;
    StageRenderer stage(&list);
    stage.SetStageCamera(SRECT::Make(0, 4000, 0, 4000), SRECT{}, 2, StageRenderer::kNoScale);
    ASSERT_EQ(4, list.GetSubpixelFactor());
    SObject* square = Square(list, list.Root(), 0x00FF00, 10);
    struct Case {
        const char* name;
        int32_t factor;
    } cases[] = {{"the list's own factor", -1}, {"factor 1", 1}, {"factor 16", 16}};
    for (const Case& c : cases) {
        BitmapDataCore bitmap(&h.host, 200, 200, true, 0);
        Watcher w(&bitmap, h);
        DrawQuality q;
        q.factor = c.factor;
        BitmapDataCore::DrawDisplayObject(&bitmap, DrawAccessQuery(), square, &list, Translated(100, 100),
                                          SRECT::Make(0, 200, 0, 200), nullptr, q);
        EXPECT_EQ(0xFF00FF00u, bitmap.GetPixel32(109, 109)) << c.name;
        EXPECT_EQ(0u, bitmap.GetPixel32(110, 110)) << c.name;
        // {100, 110, 100, 110}, which the sprite's reference holds a pixel wider.
        EXPECT_EQ(SRECT::Make(99, 111, 99, 111), w.ref.bounds) << c.name;
    }
}

TEST(DisplayObjectDraw, RefusedContentLeavesTheBitmapUntouched)
{
    Host h;
    DisplayList list;
    SObject* sprite = Square(list, list.Root(), 0xFF0000, 4);
    SObject* foreign = Square(list, sprite, 0x0000FF, 2);
    BitmapDataCore bitmap(&h.host, 8, 8, true, 0x40102030);
    const std::vector<uint32_t> before = Pixels(bitmap.GetCanvas());
    auto access = [foreign](const SObject* node, std::string* url) {
        if (node != foreign)
            return 1;
        *url = "http://elsewhere.example/movie.swf";
        return 4;
    };
    DrawAccessError error;
    EXPECT_EQ(BitmapDataCore::kDrawRefused,
              BitmapDataCore::DrawDisplayObject(&bitmap, access, sprite, &list, Translated(0, 0),
                                                SRECT::Make(0, 8, 0, 8), &error, DrawQuality()));
    EXPECT_EQ(4, error.code);
    EXPECT_EQ("http://elsewhere.example/movie.swf", error.url);
    EXPECT_EQ(before, Pixels(bitmap.GetCanvas()));
    // Every node asked in turn: the count of the subtree when all may be read.
    EXPECT_EQ(2, BitmapDataCore::CheckDrawAccess([](const SObject*, std::string*) { return 1; }, sprite, nullptr));
}

// Three movies of three domains in one display list: the caller's, another's and one that
// opened its content to every domain.
struct Sandboxes {
    struct Origin {
        explicit Origin(DisplayList& l) : movie(&l), timeline(&l) { timeline.movie = &movie; }
        ScriptPlayer movie;
        ScriptThread timeline;
    };
    Sandboxes()
    {
        table.Init(&config, &state);
        list.securityTable = &table;
        const std::pair<Origin*, const char*> urls[] = {{&caller, "http://a.example/caller.swf"},
                                                        {&other, "http://b.example/other.swf"},
                                                        {&opened, "http://c.example/opened.swf"}};
        for (const auto& [origin, url] : urls) {
            UrlResolution where;
            where.Set(url);
            origin->movie.url = url;
            origin->movie.securityContext =
                table.CreateContext(where, 10, true, SecurityContextTable::kLoadNormal, &origin->movie);
            ready = ready && origin->movie.securityContext;
        }
        if (ready)
            opened.movie.securityContext->AddWildcardGrant(false);
    }
    SecurityConfiguration config;
    SecurityPlayerState state;
    SecurityContextTable table;
    DisplayList list;
    Origin caller{list}, other{list}, opened{list};
    bool ready = true;
};

// The draw's security walk over the movies the drawn nodes come from: content of another
// sandbox refuses the draw with its context's answer and URL and leaves the bitmap as it was;
// content the caller may read (its own, a sandbox that allowed it, content of no movie) is
// drawn.
TEST(DisplayObjectDraw, ContentOfAnotherSandboxRefusesTheDraw)
{
    Sandboxes sandboxes;
    ASSERT_TRUE(sandboxes.ready);
    DisplayList& list = sandboxes.list;
    using Origin = Sandboxes::Origin;
    Origin &caller = sandboxes.caller, &other = sandboxes.other, &opened = sandboxes.opened;
    enum Child { kNoMovie, kOwn, kOther, kOpened };
    struct Case {
        const char* name;
        Child child;
        bool withCaller;
        int32_t code;
    };
    const Case cases[] = {
        {"content of no movie", kNoMovie, true, 0},
        {"the caller's own content", kOwn, true, 0},
        {"another sandbox's content", kOther, true, kContentAccessRefused},
        {"a sandbox that allowed every domain", kOpened, true, 0},
        {"no caller context", kOwn, false, kContentAccessRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host h;
        SObject* sprite = Square(list, list.Root(), 0xFF0000, 4);
        sprite->thread = &caller.timeline;
        SObject* child = Square(list, sprite, 0x0000FF, 2);
        Origin* from = c.child == kOwn ? &caller : c.child == kOther ? &other : c.child == kOpened ? &opened : nullptr;
        child->thread = from ? &from->timeline : nullptr;
        BitmapDataCore bitmap(&h.host, 8, 8, true, 0x40102030);
        const std::vector<uint32_t> before = Pixels(bitmap.GetCanvas());
        DrawAccessError error;
        const DrawAccessQuery access =
            ContentAccessQuery(c.withCaller ? caller.movie.securityContext : std::shared_ptr<SecurityContext>());
        const int32_t result = BitmapDataCore::DrawDisplayObject(&bitmap, access, sprite, &list, Translated(0, 0),
                                                                 SRECT::Make(0, 8, 0, 8), &error, DrawQuality());
        if (c.code == 0) {
            EXPECT_EQ(0, result);
            EXPECT_EQ(0xFF0000FFu, bitmap.GetPixel32(1, 1));
        } else {
            EXPECT_EQ(BitmapDataCore::kDrawRefused, result);
            EXPECT_EQ(c.code, error.code);
            EXPECT_EQ(c.withCaller ? "http://b.example/other.swf" : "http://a.example/caller.swf", error.url);
            EXPECT_EQ(before, Pixels(bitmap.GetCanvas()));
        }
        sprite->thread = child->thread = nullptr;
        list.RemoveFromParent(sprite);
    }
}

// A stream's pictures in a Video are read as the stream's content: a server's only once it
// granted that (else code 4 and the server's URL), a file's as its own sandbox allows; a
// camera's are not checked; what a stream that went left on the node refuses as "unknown URL",
// until a camera takes the node over.
TEST(DisplayObjectDraw, AVideoIsReadAsTheContentItsSourceShows)
{
    Sandboxes sandboxes;
    ASSERT_TRUE(sandboxes.ready);
    struct Source final : DrawnVideoSource {
        int32_t SourceKind() const override { return kind; }
        Content DrawnContent() const override { return content; }
        int32_t kind = kStreamSource;
        Content content;
    };
    enum Attached { kNothing, kStream, kStreamGone, kStreamGoneThenCamera, kCamera };
    struct Case {
        const char* name;
        Attached attached;
        const char* url;
        bool readable;
        Sandboxes::Origin* context;
        int32_t code;
        const char* refusedUrl;
    };
    const Case cases[] = {
        {"a server's stream without a grant", kStream, "rtmp://b.example/app", false, nullptr, 4,
         "rtmp://b.example/app"},
        {"a server's stream that granted its pictures", kStream, "rtmp://b.example/app", true, nullptr, 1, ""},
        {"a file of the caller's sandbox", kStream, "http://a.example/a.flv", false, &sandboxes.caller, 1, ""},
        {"a file of another sandbox", kStream, "http://b.example/b.flv", false, &sandboxes.other,
         kContentAccessRefused, "http://b.example/other.swf"},
        {"a file of a sandbox open to all", kStream, "http://c.example/c.flv", false, &sandboxes.opened, 1, ""},
        {"a camera", kCamera, "", false, nullptr, 1, ""},
        {"the pictures a stream that went left", kStreamGone, "", false, nullptr, 4, "unknown URL"},
        {"a camera after a stream that went", kStreamGoneThenCamera, "", false, nullptr, 1, ""},
        {"nothing attached", kNothing, "", false, nullptr, 1, ""},
    };
    CharacterDef videoCharacter;
    videoCharacter.type = kCharVideo;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SObject video;
        video.character = &videoCharacter;
        // The node's own timeline is the caller's: only its source decides.
        video.thread = &sandboxes.caller.timeline;
        auto source = std::make_shared<Source>();
        source->content.url = c.url;
        source->content.urlReadable = c.readable;
        if (c.context)
            source->content.context = c.context->movie.securityContext;
        if (c.attached == kCamera)
            video.SetVideoSource(CameraVideoSource(), false);
        else if (c.attached != kNothing)
            video.SetVideoSource(source, true);
        if (c.attached == kStreamGone || c.attached == kStreamGoneThenCamera)
            source.reset();
        if (c.attached == kStreamGoneThenCamera)
            video.SetVideoSource(CameraVideoSource(), false);
        DrawAccessError error;
        const int32_t count =
            BitmapDataCore::CheckDrawAccess(ContentAccessQuery(sandboxes.caller.movie.securityContext), &video, &error);
        if (c.code == 1) {
            EXPECT_EQ(1, count);
        } else {
            EXPECT_EQ(-1, count);
            EXPECT_EQ(c.code, error.code);
            EXPECT_EQ(c.refusedUrl, error.url);
        }
        video.character = nullptr;
        video.thread = nullptr;
    }
    // Letting go of a source that is not the node's own leaves the node's.
    SObject video;
    auto stream = std::make_shared<Source>();
    video.SetVideoSource(stream, true);
    video.ForgetVideoSource(CameraVideoSource().get());
    EXPECT_EQ(stream, video.Aux().videoSource.lock());
    video.ForgetVideoSource(stream.get());
    EXPECT_FALSE(video.Aux().videoSource.lock());
    EXPECT_TRUE(video.Aux().auxFlags & SObjectAuxiliaryData::kShowedStream);
}

TEST(DisplayObjectDraw, ACachedSurfaceIsDrawnThroughTheBitmapsTransform)
{
    Host h;
    Stage s(40, 40);
    ASSERT_TRUE(s.ready);
    DisplayList& list = s.list;
    StageRenderer& stage = s.renderer;
    CGBitmapCanvas& screen = s.screen;
    SObject* sprite = Square(list, list.Root(), 0xFF0000, 4);
    sprite->matrix.SetTranslate(20 * 20, 20 * 20, true);
    list.SetCacheAsBitmap(sprite, true);
    stage.UpdateScreen();
    ASSERT_TRUE(sprite->HasActiveCachedSurface());
    const std::vector<uint32_t> shown = Pixels(&screen);
    ASSERT_EQ(0xFFFF0000u, Px(&screen, 21, 21));

    BitmapDataCore bitmap(&h.host, 8, 8, true, 0);
    BitmapDataCore::DrawDisplayObject(&bitmap, DrawAccessQuery(), sprite, &list, Translated(2, 2),
                                      SRECT::Make(0, 8, 0, 8), nullptr, DrawQuality());
    EXPECT_EQ(0xFFFF0000u, bitmap.GetPixel32(2, 2));
    EXPECT_EQ(0xFFFF0000u, bitmap.GetPixel32(5, 5));
    EXPECT_EQ(0u, bitmap.GetPixel32(6, 6));
    // The surface stays as the stage laid it out.
    EXPECT_TRUE(sprite->HasActiveCachedSurface());
    stage.InvalidateAll();
    stage.UpdateScreen();
    EXPECT_EQ(shown, Pixels(&screen));
}

} // namespace

namespace {

TEST(DisplayObjectDraw, TheDrawsBlendModeMeetsTheBitmapsPixels)
{
    Host h;
    DisplayList list;
    SObject* square = Square(list, list.Root(), 0x808080, 2);
    // The object's own mode does not count.
    square->blendMode = 8;
    struct Case {
        const char* name;
        uint8_t mode;
        uint32_t want;
    } cases[] = {
        {"normal", 1, 0xFF808080}, {"multiply", 3, 0xFF402010}, {"add", 8, 0xFFFFC0A0}, {"difference", 7, 0xFF004060},
    };
    for (const Case& c : cases) {
        BitmapDataCore bitmap(&h.host, 2, 2, false, 0xFF804020);
        BitmapDrawTransform t = Translated(0, 0);
        t.hasBlend = true;
        t.blendMode = c.mode;
        BitmapDataCore::DrawDisplayObject(&bitmap, DrawAccessQuery(), square, &list, t, SRECT::Make(0, 2, 0, 2),
                                          nullptr, DrawQuality());
        EXPECT_EQ(c.want, bitmap.GetPixel32(1, 1)) << c.name;
    }
}

} // namespace

namespace {

TEST(DisplayObjectDraw, FiltersApplyAndGrowTheChangedRectangle)
{
    Host h;
    DisplayList list;
    SObject* sprite = Square(list, list.Root(), 0x000000, 0);
    SObject* square = Square(list, sprite, 0xFF0000, 4);
    square->matrix.SetTranslate(10 * 20, 10 * 20, true);
    FilterList blur;
    auto* f = new NativeBlurFilter();
    f->blurX = f->blurY = 8;
    blur.Append(f);
    list.SetFilters(square, blur);

    BitmapDataCore through(&h.host, 24, 24, true, 0);
    BitmapDataCore::DrawDisplayObject(&through, DrawAccessQuery(), sprite, &list, Translated(0, 0),
                                      SRECT::Make(0, 24, 0, 24), nullptr, DrawQuality());
    // Blurred: colour beside the square, less than full inside it.
    EXPECT_NE(0u, through.GetPixel32(8, 12) >> 24);
    EXPECT_LT(through.GetPixel32(10, 10) >> 24, 0xFFu);

    // The drawn object's own filters apply too, and what they reach is reported changed.
    BitmapDataCore alone(&h.host, 24, 24, true, 0);
    Watcher w(&alone, h);
    BitmapDataCore::DrawDisplayObject(&alone, DrawAccessQuery(), square, &list, Translated(10, 10),
                                      SRECT::Make(0, 24, 0, 24), nullptr, DrawQuality());
    EXPECT_NE(0u, alone.GetPixel32(8, 12) >> 24);
    EXPECT_LT(w.ref.bounds.xmin, 9);
    EXPECT_GT(w.ref.bounds.xmax, 15);
}

// A shadow too far away to be placed: its filter cannot tell how far the drawing reaches, yet
// the pixels change, so the whole clip is reported and the object is still put back.
TEST(DisplayObjectDraw, AFilterOfUnknownReachReportsTheWholeClip)
{
    Host h;
    DisplayList list;
    SObject* square = Square(list, list.Root(), 0xFF0000, 4);
    FilterList far;
    auto* shadow = new NativeDropShadowFilter();
    shadow->distance = 1e12;
    far.Append(shadow);
    list.SetFilters(square, far);
    square->matrix.SetTranslate(7 * 20, 7 * 20, true);
    const SMATRIX matrix = square->matrix;
    const uint32_t flags = square->flags;

    BitmapDataCore bitmap(&h.host, 24, 24, true, 0);
    Watcher w(&bitmap, h);
    EXPECT_EQ(0, BitmapDataCore::DrawDisplayObject(&bitmap, DrawAccessQuery(), square, &list, Translated(2, 2),
                                                   SRECT::Make(0, 16, 0, 16), nullptr, DrawQuality()));
    EXPECT_EQ(0xFFFF0000u, bitmap.GetPixel32(3, 3));
    // The clip, which the sprite's reference holds a pixel wider.
    EXPECT_EQ(SRECT::Make(-1, 17, -1, 17), w.ref.bounds);
    EXPECT_TRUE(square->matrix.tx == matrix.tx && square->matrix.ty == matrix.ty);
    EXPECT_EQ(flags, square->flags);
    EXPECT_EQ(list.Root(), square->parent);
}

} // namespace

namespace {

// The row of pixels at y as a string: R for red, . for nothing, ? for anything else.
std::string Row(BitmapDataCore& b, int32_t y)
{
    std::string s;
    for (int32_t x = 0; x < b.GetWidth(); ++x) {
        const uint32_t p = b.GetPixel32(x, y);
        s += p == 0xFFFF0000u ? 'R' : p == 0 ? '.' : '?';
    }
    return s;
}

// The drawn object's own transform does not apply, its 3D matrix included.
TEST(DisplayObjectDraw, TheObjectsOwn3DMatrixIsLeftOut)
{
    Host h;
    DisplayList list;
    SObject* sprite = Square(list, list.Root(), 0xFF0000, 4);
    Matrix44 moved;
    moved.AppendTranslation(true, 5, 0, 0);
    list.SetMatrix3D(sprite, &moved);
    BitmapDataCore bitmap(&h.host, 16, 4, true, 0);
    EXPECT_EQ(0, BitmapDataCore::DrawDisplayObject(&bitmap, DrawAccessQuery(), sprite, &list, BitmapDrawTransform(),
                                                   SRECT::Make(0, 16, 0, 4), nullptr, DrawQuality()));
    EXPECT_EQ("RRRR............", Row(bitmap, 1));
    EXPECT_EQ(list.Root(), sprite->parent);
}

// 3D nodes below the drawn object are seen through the draw's perspective: on the stage the
// stage's, placed by the draw's matrix; off the stage one centred on the drawn area. At depth
// 0 a node lands where its matrix puts it, pixel for pixel.
TEST(DisplayObjectDraw, NodesIn3DBelowTheDrawnObjectAreProjected)
{
    Host h;
    struct Case {
        const char* name;
        bool onStage;
        float turnDegrees;  // about the y axis
        float dx, dz;       // pixels
        const char* row;    // row 1 of the bitmap, empty to check the shrinking only
    };
    const Case cases[] = {
        {"moved", true, 0, 5, 0, ".....RRRR......."},
        {"turned half round", true, 180, 8, 0, "....RRRR........"},
        {"moved off the stage", false, 0, 5, 0, ".....RRRR......."},
        {"twice as far off", false, 0, 0, 15, ""},
    };
    for (const Case& c : cases) {
        DisplayList list;
        SObject* parent = list.CreateDetachedNode(nullptr);
        if (c.onStage)
            list.InsertIntoParent(parent, list.Root(), int32_t(list.Root()->childCount));
        SObject* child = Square(list, parent, 0xFF0000, 4);
        Matrix44 m;
        m.SetDiagonal(1);
        const float y[3] = {0, 1, 0};
        if (c.turnDegrees != 0)
            m.RotateAboutAxis(y, true, c.turnDegrees * 3.14159265358979323846 / 180);
        m.AppendTranslation(false, c.dx, 0, c.dz);
        list.SetMatrix3D(child, &m);
        BitmapDataCore bitmap(&h.host, 16, 4, true, 0);
        EXPECT_EQ(0, BitmapDataCore::DrawDisplayObject(&bitmap, DrawAccessQuery(), parent, &list, BitmapDrawTransform(),
                                                       SRECT::Make(0, 16, 0, 4), nullptr, DrawQuality()))
            << c.name;
        if (*c.row) {
            EXPECT_EQ(c.row, Row(bitmap, 1)) << c.name;
            continue;
        }
        // Farther away it is smaller, drawn towards the middle of the bitmap.
        int32_t covered = 0, left = 16;
        for (int32_t yy = 0; yy < 4; ++yy)
            for (int32_t x = 0; x < 16; ++x)
                if (bitmap.GetPixel32(x, yy) >> 24) {
                    ++covered;
                    left = std::min(left, x);
                }
        EXPECT_GT(covered, 0) << c.name;
        EXPECT_LT(covered, 16) << c.name;
        EXPECT_GE(left, 3) << c.name;
    }
}

}  // namespace
