// The bitmap-data core and its pixel operations, on small bitmaps whose expected pixels are
// worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "gc/GC.h"
#include "gc/MemoryObserver.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmapdata/BitmapDataOps.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/swf/CharacterDef.h"

using namespace bmptest;

namespace {

// A core with the given stored pixels.
BitmapDataCore* Core(Host& h, int32_t w, int32_t ht, bool transparent, const std::vector<uint32_t>& px) {
    auto* c = new BitmapDataCore(&h.host, w, ht, transparent, 0);
    Fill(c->GetCanvas(), px);
    return c;
}

// A heap image as a bitmap character keeps it: 32-bit pixels, with or without alpha.
PixelBuffer* Image(int32_t w, int32_t h, bool alpha, uint32_t value) {
    auto* b = new PixelBuffer;
    b->Init(kPixel32, w, h);
    b->SetHasAlpha(alpha);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(b->Bits() + int64_t(y) * b->RowBytes())[x] = value;
    return b;
}

// Puts the image in the cache as a movie's character keeps it, used at clock 0.
BitmapCacheItem* CacheImage(Host& h, PixelBuffer* image) {
    image->SetProvider(std::make_unique<CharacterBitsItem>(&h.cache, image));
    auto* item = static_cast<BitmapCacheItem*>(image->Provider());
    item->AddToCache();
    return item;
}

// ---- The core ----

TEST(BitmapDataCore, SizedConstruction) {
    Host h;
    struct Case {
        int32_t w, ht;
        bool transparent;
        uint32_t fill;
        bool pixels;
        uint32_t stored;
    };
    const Case cases[] = {
        {0, 5, true, 0xFFFFFFFF, false, 0},
        {5, 0, false, 0xFFFFFFFF, false, 0},
        {2, 2, true, 0x80FF0000, true, 0x80800000},
        {2, 2, true, 0x00FF0000, true, 0},
        {2, 2, true, 0xFF123456, true, 0xFF123456},
        {2, 2, false, 0x00FF0000, true, 0xFFFF0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.ht << " " << std::hex << c.fill);
        BitmapDataCore core(&h.host, c.w, c.ht, c.transparent, c.fill);
        EXPECT_EQ(c.pixels, core.HasPixels());
        EXPECT_EQ(c.pixels ? c.w : 0, core.GetWidth());
        EXPECT_EQ(c.pixels ? c.ht : 0, core.GetHeight());
        if (c.pixels) {
            EXPECT_EQ(std::vector<uint32_t>(size_t(c.w) * c.ht, c.stored), Pixels(core.GetCanvas()));
            // The base buffer reads the same pixels.
            EXPECT_EQ(c.stored, *reinterpret_cast<uint32_t*>(core.LockedBits()));
            EXPECT_EQ(1u, h.cache.Count(kCacheKindBitmapData));
        }
    }
    EXPECT_EQ(0u, h.cache.Count(kCacheKindBitmapData));
    // The movie's size rule refuses before any memory is taken.
    h.host.movieVersion = 9;
    BitmapDataCore big(&h.host, 2881, 1, true, 0);
    EXPECT_FALSE(big.HasPixels());
    EXPECT_EQ(nullptr, big.GetCanvas());
}

TEST(BitmapDataCore, SharedImageCloneEnsureCanvasAndDispose) {
    Host h;
    PixelBuffer* image = Image(3, 2, false, 0x00336699);  // no alpha: the alpha byte is junk
    PixelBufferHandle* handle = PixelBufferHandle::Share(image);  // the character's reference
    {
        BitmapDataCore core(&h.host, image);
        EXPECT_EQ(handle, core.SourceHandle());
        EXPECT_EQ(2, handle->refCount);
        EXPECT_EQ(1, image->PinCount());
        EXPECT_TRUE(core.HasPixels());
        EXPECT_EQ(3, core.GetWidth());
        EXPECT_EQ(nullptr, core.GetCanvas());
        // A clone of a sharing core shares too.
        BitmapDataCore clone(&h.host, &core, 0);
        EXPECT_EQ(handle, clone.SourceHandle());
        EXPECT_EQ(3, handle->refCount);
        EXPECT_EQ(2, image->PinCount());
        // Private pixels: opaque everywhere, the image handed back.
        core.EnsureCanvas();
        ASSERT_NE(nullptr, core.GetCanvas());
        EXPECT_EQ(nullptr, core.SourceHandle());
        EXPECT_EQ(std::vector<uint32_t>(6, 0xFF336699), Pixels(core.GetCanvas()));
        EXPECT_EQ(2, handle->refCount);
        EXPECT_EQ(0xFF336699u, core.GetPixel32(2, 1));
        core.EnsureCanvas();  // nothing more to do
        // Dispose while the image is still pinned by the clone keeps its pixels...
        core.Dispose();
        EXPECT_FALSE(core.HasPixels());
        EXPECT_NE(nullptr, image->Bits());
        // ... and the clone's dispose, the last pin, frees them.
        clone.Dispose();
        EXPECT_EQ(nullptr, image->Bits());
        EXPECT_EQ(1, handle->refCount);
    }
    handle->Release(false);
}

// A character's image handed back by a core that made pixels of its own counts as used
// then; one unused for longer than the cache keeps pixels loses them at once.
TEST(BitmapDataCore, AnImageHandedBackIsUsedNowOrFreedWhenTooOld) {
    struct Case {
        const char* name;
        uint32_t clock;  // the cache's clock when the core hands the image back
        bool kept;
    };
    const Case cases[] = {{"used a while ago", 100, true}, {"unused past the age limit", 301, false}};
    for (const Case& c : cases) {
        Host h;
        PixelBuffer* image = Image(2, 2, true, 0xFF102030);
        BitmapCacheItem* item = CacheImage(h, image);
        PixelBufferHandle* handle = PixelBufferHandle::Share(image);
        {
            BitmapDataCore core(&h.host, image);
            h.cache.SetClockForTest(c.clock);
            core.EnsureCanvas();
            EXPECT_EQ(0xFF102030u, core.GetPixel32(1, 1)) << c.name;
            EXPECT_EQ(c.kept, image->Bits() != nullptr) << c.name;
            if (c.kept) {
                EXPECT_EQ(c.clock, item->lastUse) << c.name;
                EXPECT_EQ(item, h.cache.Newest()) << c.name;
            }
        }
        handle->Release(false);
    }
}

TEST(BitmapDataCore, CloneCopiesCanvasAndConvertsIndexedImages) {
    Host h;
    BitmapDataCore* src = Core(h, 2, 1, true, {0x80400000, 0xFF00FF00});
    BitmapDataCore clone(&h.host, src, 0);
    EXPECT_EQ(Pixels(src->GetCanvas()), Pixels(clone.GetCanvas()));
    EXPECT_NE(src->GetCanvas(), clone.GetCanvas());
    EXPECT_EQ(1u, h.cache.Count(kCacheKindCopiedData));
    src->RemoveUser(nullptr);

    // An 8-bit image with a colour table becomes premultiplied 32-bit pixels.
    ColourTable table;
    table.count = 2;
    table.entries[0] = 0x80402000;
    table.entries[1] = 0xFF0000FF;
    auto* indexed = new PixelBuffer;
    indexed->Init(kPixel8, 2, 1, &table);
    indexed->SetHasAlpha(true);
    indexed->Bits()[0] = 1;
    indexed->Bits()[1] = 0;
    PixelBufferHandle* handle = PixelBufferHandle::Share(indexed);
    {
        BitmapDataCore core(&h.host, indexed);
        core.EnsureCanvas();
        EXPECT_EQ((std::vector<uint32_t>{0xFF0000FF, 0x80402000}), Pixels(core.GetCanvas()));
    }
    handle->Release(false);
}

TEST(BitmapDataCore, UsersLockingAndAccounting) {
    Host h;
    auto* core = new BitmapDataCore(&h.host, 10, 10, true, 0);
    SObject plain, sprite;
    CharacterDef imageSprite;
    imageSprite.type = kCharImageSprite;
    sprite.character = &imageSprite;
    BitmapDataRef ref;
    BitmapDataRef::Init(&ref, core, &sprite, &h.host);
    core->AddUser(&plain);
    EXPECT_EQ(3, core->RefCount());

    // While locked nobody hears of changes.
    core->Lock();
    core->SetPixel32(3, 4, 0xFFFFFFFF);
    EXPECT_EQ(0u, plain.flags & SObject::kChanged);
    EXPECT_TRUE(ref.bounds.IsEmpty());
    // Unlocking reports the rectangle: the image sprite's ref grows a pixel each way.
    SRECT changed = SRECT::Make(3, 4, 4, 5);
    core->Unlock(&changed);
    EXPECT_NE(0u, plain.flags & SObject::kChanged);
    EXPECT_NE(0u, sprite.flags & SObject::kBitmapChanged);
    EXPECT_EQ(0u, sprite.flags & SObject::kChanged);
    EXPECT_EQ(2, ref.bounds.xmin);
    EXPECT_EQ(5, ref.bounds.xmax);
    EXPECT_EQ(3, ref.bounds.ymin);
    EXPECT_EQ(6, ref.bounds.ymax);
    core->SetPixel32(8, 8, 0xFFFFFFFF);
    EXPECT_EQ(10, ref.bounds.xmax);
    EXPECT_EQ(2, ref.bounds.xmin);
    // A change of nothing (a draw that landed outside the clip) leaves the area as it was.
    core->InvalidateRect(SRECT());
    EXPECT_EQ(SRECT::Make(2, 10, 3, 10), ref.bounds);

    // Accounting follows the canvas and the script object's hold.
    EXPECT_EQ(0u, core->AccountedBytes());
    core->SetAccounted(true);
    EXPECT_EQ(uint64_t(core->GetCanvas()->GetByteSize()), core->AccountedBytes());
    core->Dispose();
    EXPECT_EQ(0u, core->AccountedBytes());

    core->RemoveUser(&plain);
    EXPECT_FALSE(core->HasUser(&plain));
    BitmapDataRef::Release(&ref);  // the ref's reference
    EXPECT_EQ(1, core->RefCount());
    core->RemoveUser(nullptr);  // the creator's: the core goes
}

// What a memory sampler hears of one core: a size change whenever its accounting is looked
// at again, and its end.
struct CoreObserver : corvex::MemoryObserver {
    const void* core = nullptr;
    int resized = 0, released = 0;
    int kind() override { return 2; }
    void onAllocation(const void*, size_t) override {}
    void onDeallocation(const void* item, size_t) override { released += item == core; }
    void onNewObject(const void*, uintptr_t) override {}
    void onTableResized(const void* subject) override { resized += subject == core; }
    void onTableAttached(const void*, const void*) override {}
    void onCategorizedAllocation(const void*, const char*, size_t) override {}
};

TEST(BitmapDataCore, TheCollectorCountsEveryCanvasAndItsObserverHearsOfEachChange) {
    corvex::GCHeap::enterLockAcquire();
    if (!corvex::GCHeap::instance()) corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    corvex::GCHeap::enterLockRelease();
    corvex::GC gc(corvex::GCHeap::instance(), corvex::GCConfig());
    CoreObserver observer;
    gc.setMemoryObserver(&observer);
    Host h;
    h.host.gc = &gc;
    auto* core = new BitmapDataCore(&h.host, 10, 10, true, 0);
    observer.core = core;
    const uint64_t before = gc.getDependentBytes(kDependentBitmapMemory);
    const uint64_t own = uint64_t(core->GetCanvas()->GetByteSize());
    core->SetAccounted(true);
    EXPECT_EQ(before + own, gc.getDependentBytes(kDependentBitmapMemory));
    EXPECT_EQ(1, observer.resized);
    Canvas* scaled = core->GetScaledCanvas(5, 5, 4);
    ASSERT_NE(nullptr, scaled);
    EXPECT_EQ(own + uint64_t(scaled->GetByteSize()), core->AccountedBytes());
    EXPECT_EQ(2, observer.resized);
    // A size no copy can have: the old copy goes, and so do its bytes.
    EXPECT_EQ(nullptr, core->GetScaledCanvas(0, 5, 4));
    EXPECT_EQ(own, core->AccountedBytes());
    EXPECT_EQ(before + own, gc.getDependentBytes(kDependentBitmapMemory));
    EXPECT_EQ(0, observer.released);
    core->RemoveUser(nullptr);
    EXPECT_EQ(before, gc.getDependentBytes(kDependentBitmapMemory));
    EXPECT_EQ(1, observer.released);
    gc.setMemoryObserver(nullptr);
}

// ---- Single pixels ----

TEST(BitmapDataPixels, SetAndGet) {
    Host h;
    struct Case {
        bool transparent;
        uint32_t before;
        bool rgbOnly;
        uint32_t value, stored, read;
    };
    const Case cases[] = {
        {true, 0, false, 0x80FF0000, 0x80800000, 0x80FF0000},
        {true, 0, true, 0x00FF00, 0, 0},                       // a clear pixel stays clear
        {true, 0x80800000, true, 0x0000FF, 0x80000080, 0x800000FF},  // keeps alpha 0x80
        {true, 0xFF000000, true, 0x123456, 0xFF123456, 0xFF123456},
        {false, 0xFF000000, false, 0x00FF0000, 0xFFFF0000, 0xFFFF0000},
        {false, 0xFF000000, true, 0x123456, 0xFF123456, 0xFF123456},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value);
        BitmapDataCore* core = Core(h, 2, 2, c.transparent, std::vector<uint32_t>(4, c.before));
        if (c.rgbOnly)
            core->SetPixel(1, 1, c.value);
        else
            core->SetPixel32(1, 1, c.value);
        EXPECT_EQ(c.stored, Px(core->GetCanvas(), 1, 1));
        EXPECT_EQ(c.read, core->GetPixel32(1, 1));
        // Outside: nothing written, 0 read.
        core->SetPixel32(2, 0, 0xFFFFFFFF);
        core->SetPixel32(-1, 0, 0xFFFFFFFF);
        EXPECT_EQ(0u, core->GetPixel32(0, 2));
        EXPECT_EQ(c.before, Px(core->GetCanvas(), 0, 0));
        core->RemoveUser(nullptr);
    }
    BitmapDataCore empty(&h.host);
    empty.SetPixel32(0, 0, 1);
    EXPECT_EQ(0u, empty.GetPixel32(0, 0));
}

TEST(BitmapDataPixels, Scroll) {
    Host h;
    const std::vector<uint32_t> start = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        int32_t dx, dy;
        std::vector<uint32_t> want;
    };
    const Case cases[] = {
        {3, 0, start},
        {0, -3, start},
        {0, 0, start},
        {1, 0, {1, 1, 2, 4, 4, 5, 7, 7, 8}},
        {-1, 0, {2, 3, 3, 5, 6, 6, 8, 9, 9}},
        {0, 1, {1, 2, 3, 1, 2, 3, 4, 5, 6}},
        {0, -1, {4, 5, 6, 7, 8, 9, 7, 8, 9}},
        {1, 1, {1, 2, 3, 4, 1, 2, 7, 4, 5}},
        {-2, -2, {9, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        BitmapDataCore* core = Core(h, 3, 3, true, start);
        core->Scroll(c.dx, c.dy);
        EXPECT_EQ(c.want, Pixels(core->GetCanvas()));
        core->RemoveUser(nullptr);
    }
}

// ---- Flood fill and colour bounds ----

std::vector<uint32_t> Grid(const char* rows, uint32_t dot, uint32_t hash) {
    std::vector<uint32_t> px;
    for (const char* p = rows; *p; ++p)
        if (*p == '.' || *p == '#') px.push_back(*p == '.' ? dot : hash);
    return px;
}

TEST(BitmapDataPixels, FloodFill) {
    const uint32_t W = 0xFFFFFFFF, B = 0xFF000000, F = 0xFF00FF00;
    struct Case {
        const char* name;
        const char* before;
        int32_t x, y;
        uint32_t colour;
        bool changed;
        const char* after;  // '#' = F where changed
        SRECT bounds;
    };
    const Case cases[] = {
        {"ring", "#####"
                 "#...#"
                 "#.#.#"
                 "#...#"
                 "#####",
         1, 1, F, true,
         "#####"
         "#####"
         "#####"
         "#####"
         "#####",
         SRECT::Make(1, 3, 1, 3)},
        {"one pixel", ".....",  // filled below from the ring fixture
         0, 0, F, true, nullptr, SRECT::Make(3, 3, 4, 4)},
        {"same colour", "#####", 0, 0, W, false, nullptr, SRECT()},
        {"u shape from below", "#.#.#"
                               "#.#.#"
                               "#.#.#"
                               "#...#"
                               "#####",
         2, 3, F, true,
         "#####"
         "#####"
         "#####"
         "#####"
         "#####",
         SRECT::Make(1, 3, 0, 3)},
    };
    Host h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> px = Grid(c.before, W, B);
        if (std::strcmp(c.name, "one pixel") == 0) {
            px.assign(36, B);
            px[size_t(4 * 6 + 3)] = W;
        }
        if (std::strcmp(c.name, "same colour") == 0) px.assign(25, W);
        int32_t side = px.size() == 36 ? 6 : 5;
        BitmapDataCore* core = Core(h, side, side, true, px);
        int32_t x = c.x, y = c.y;
        if (side == 6) x = 3, y = 4;
        SRECT bounds;
        EXPECT_EQ(c.changed, FloodFillCanvas(core->GetCanvas(), SRECT::Make(0, side, 0, side), x, y, c.colour, &bounds));
        EXPECT_EQ(c.bounds.xmin, bounds.xmin);
        EXPECT_EQ(c.bounds.xmax, bounds.xmax);
        EXPECT_EQ(c.bounds.ymin, bounds.ymin);
        EXPECT_EQ(c.bounds.ymax, bounds.ymax);
        if (c.after) {
            std::vector<uint32_t> want = Grid(c.after, 0, F);
            for (size_t i = 0; i < want.size(); ++i)
                if (px[i] == B) want[i] = B;
            EXPECT_EQ(want, Pixels(core->GetCanvas()));
        }
        core->RemoveUser(nullptr);
    }
    // Pixels differing from the seed only in alpha stop the fill.
    BitmapDataCore* core = Core(h, 3, 1, true, {0x80000000, 0x80000000, 0x7F000000});
    SRECT bounds;
    EXPECT_TRUE(FloodFillCanvas(core->GetCanvas(), SRECT::Make(0, 3, 0, 1), 0, 0, 0xFF0000FF, &bounds));
    EXPECT_EQ((std::vector<uint32_t>{0xFF0000FF, 0xFF0000FF, 0x7F000000}), Pixels(core->GetCanvas()));
    core->RemoveUser(nullptr);
    // A clip reaching past the canvas fills the canvas's pixels and nothing beside them.
    core = Core(h, 3, 3, true, std::vector<uint32_t>(9, 0x80000000));
    bounds = SRECT();
    EXPECT_TRUE(FloodFillCanvas(core->GetCanvas(), SRECT::Make(-5, 10, -5, 10), 1, 1, 0xFF0000FF, &bounds));
    EXPECT_EQ(std::vector<uint32_t>(9, 0xFF0000FF), Pixels(core->GetCanvas()));
    EXPECT_EQ(SRECT::Make(0, 2, 0, 2), bounds);
    EXPECT_FALSE(FloodFillCanvas(core->GetCanvas(), SRECT::Make(-5, 10, -5, 10), 3, 1, 0xFF00FF00, &bounds));
    core->RemoveUser(nullptr);
    // A large open area fills completely within the bounded stack.
    core = Core(h, 300, 200, false, std::vector<uint32_t>(60000, 0xFF000000));
    bounds = SRECT();
    EXPECT_TRUE(FloodFillCanvas(core->GetCanvas(), SRECT::Make(0, 300, 0, 200), 150, 100, 0xFFFFFFFF, &bounds));
    EXPECT_EQ(std::vector<uint32_t>(60000, 0xFFFFFFFF), Pixels(core->GetCanvas()));
    EXPECT_EQ(299, bounds.xmax);
    EXPECT_EQ(199, bounds.ymax);
    core->RemoveUser(nullptr);
}

// A comb of 20000 one-pixel teeth under a full first row: the second row alone needs a
// segment per tooth, more than the stack holds. The fill finishes that row and stops; the
// rows below stay as they were.
TEST(BitmapDataPixels, FloodFillStopsWhenItsStackIsFull) {
    const int32_t w = 40000, h = 3;
    auto c = MakeCanvas(w, h, false);
    c->LockBits(nullptr);
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(c->GetBits() + int64_t(y) * c->GetRowBytes());
        for (int32_t x = 0; x < w; ++x) row[x] = (y == 0 || x % 2 == 0) ? 0xFF000000 : 0xFFFFFFFF;
    }
    c->UnlockBits(false);
    SRECT bounds;
    EXPECT_TRUE(FloodFillCanvas(c.get(), SRECT::Make(0, w, 0, h), 0, 0, 0xFF0000FF, &bounds));
    int32_t filled[3] = {};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) filled[y] += Px(c.get(), x, y) == 0xFF0000FF;
    EXPECT_EQ(w, filled[0]);
    EXPECT_EQ(w / 2, filled[1]);
    EXPECT_EQ(0, filled[2]);
    EXPECT_EQ(1, bounds.ymax);
}

// On random mazes of two colours the fill changes exactly the 4-connected region of the seed's
// value, whatever shape its rows take, and reports that region's inclusive bounds.
TEST(BitmapDataPixels, FloodFillCoversTheSeedsRegion) {
    const uint32_t A = 0xFF102030, B = 0xFF405060, F = 0xFF00FF00;
    uint32_t state = 7;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const int32_t w = 1 + int32_t(next() % 24), h = 1 + int32_t(next() % 18);
        const uint32_t walls = 20 + next() % 40;
        std::vector<uint32_t> px(size_t(w * h));
        for (uint32_t& p : px) p = next() % 100 < walls ? B : A;
        const int32_t sx = int32_t(next() % uint32_t(w)), sy = int32_t(next() % uint32_t(h));
        // The region by a plain search.
        std::vector<uint32_t> want = px;
        const uint32_t old = px[size_t(sy * w + sx)];
        SRECT wantBounds;
        std::vector<std::pair<int32_t, int32_t>> todo{{sx, sy}};
        want[size_t(sy * w + sx)] = F;
        while (!todo.empty()) {
            auto [x, y] = todo.back();
            todo.pop_back();
            wantBounds = wantBounds.IsEmpty() ? SRECT::Make(x, x, y, y)
                                              : SRECT::Make(std::min(wantBounds.xmin, x), std::max(wantBounds.xmax, x),
                                                            std::min(wantBounds.ymin, y), std::max(wantBounds.ymax, y));
            const std::pair<int32_t, int32_t> around[4] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (auto [nx, ny] : around) {
                if (nx < 0 || ny < 0 || nx >= w || ny >= h || want[size_t(ny * w + nx)] != old) continue;
                want[size_t(ny * w + nx)] = F;
                todo.push_back({nx, ny});
            }
        }
        auto c = MakeCanvas(w, h, false);
        Fill(c.get(), px);
        SRECT bounds;
        EXPECT_TRUE(FloodFillCanvas(c.get(), SRECT::Make(0, w, 0, h), sx, sy, F, &bounds));
        EXPECT_EQ(want, Pixels(c.get()));
        EXPECT_EQ(wantBounds, bounds);
    }
}

TEST(BitmapDataPixels, ColorBounds) {
    const uint32_t O = 0x00000000, X = 0xFF00FF00;
    struct Case {
        const char* name;
        bool transparent;
        std::vector<std::pair<int, int>> hits;
        uint32_t mask, colour;
        bool find;
        SRECT want;
    };
    const Case cases[] = {
        {"none", true, {}, 0xFFFFFFFF, X, true, SRECT::Make(0, 0, 0, 0)},
        {"corner only", true, {{0, 0}}, 0xFFFFFFFF, X, true, SRECT::Make(0, 0, 0, 0)},
        {"one at 5,2", true, {{5, 2}}, 0xFFFFFFFF, X, true, SRECT::Make(5, 6, 2, 3)},
        {"spread", true, {{4, 1}, {1, 2}, {6, 3}, {2, 4}}, 0xFFFFFFFF, X, true, SRECT::Make(1, 7, 1, 5)},
        {"not the colour", true, {{4, 1}, {1, 2}}, 0xFFFFFFFF, O, false, SRECT::Make(1, 5, 1, 3)},
        {"green mask", true, {{3, 3}}, 0x0000FF00, 0x0000FF00, true, SRECT::Make(3, 4, 3, 4)},
        {"opaque ignores alpha", false, {{2, 1}}, 0x00FFFFFF, 0x0000FF00, true, SRECT::Make(2, 3, 1, 2)},
    };
    Host h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> px(8 * 6, c.transparent ? O : 0xFF000000);
        for (auto [x, y] : c.hits) px[size_t(y * 8 + x)] = X;
        BitmapDataCore* core = Core(h, 8, 6, c.transparent, px);
        SRECT out;
        ASSERT_TRUE(GetColorBoundsCanvas(core->GetCanvas(), SRECT::Make(0, 8, 0, 6), c.mask, c.colour, &out, c.find));
        EXPECT_EQ(c.want.xmin, out.xmin);
        EXPECT_EQ(c.want.xmax, out.xmax);
        EXPECT_EQ(c.want.ymin, out.ymin);
        EXPECT_EQ(c.want.ymax, out.ymax);
        core->RemoveUser(nullptr);
    }
}

// ---- Noise, Perlin noise, dissolve ----

uint32_t Lehmer(uint32_t s) { return uint32_t(uint64_t(s) * 16807 % 2147483647); }

TEST(BitmapDataNoise, NoiseSequence) {
    Host h;
    auto run = [&](bool transparent, int32_t seed, uint32_t low, uint32_t high, uint32_t channels, bool grey) {
        BitmapDataCore core(&h.host, 3, 2, transparent, 0);
        core.Noise(SRECT::Make(0, 3, 0, 2), seed, low, high, channels, grey);
        return Pixels(core.GetCanvas());
    };
    EXPECT_EQ(run(true, 0, 0, 255, 15, false), run(true, 1, 0, 255, 15, false));
    EXPECT_EQ(run(true, -5, 0, 255, 15, false), run(true, 0x7FFFFFFF, 0, 255, 15, false));
    EXPECT_EQ(run(false, 9, 0, 255, 12, false), run(false, 9, 0, 255, 4, false));

    // Blue only: one draw per pixel, red and green 0.
    std::vector<uint32_t> want;
    uint32_t s = 42;
    for (int i = 0; i < 6; ++i) {
        s = Lehmer(s);
        want.push_back(0xFF000000 | (10 + s % 91));
    }
    EXPECT_EQ(want, run(false, 42, 10, 100, kChannelBlue, false));

    // Grey with alpha on a transparent bitmap: grey then alpha, stored premultiplied.
    want.clear();
    s = 7;
    for (int i = 0; i < 6; ++i) {
        uint32_t grey = (s = Lehmer(s)) % 256;
        uint32_t alpha = (s = Lehmer(s)) % 256;
        want.push_back(StoredPixel(alpha << 24 | grey << 16 | grey << 8 | grey, true));
    }
    EXPECT_EQ(want, run(true, 7, 0, 255, kChannelAlpha, true));
}

TEST(BitmapDataNoise, PerlinProperties) {
    Host h;
    const double offsets[4] = {0, 0, 0, 0};
    const double moved[4] = {3.5, -2, 7, 0};
    auto run = [&](bool transparent, int32_t octaves, int32_t seed, bool stitch, bool fractal, double bx, double by,
                   uint32_t channels, bool grey, const double* ox) {
        BitmapDataCore core(&h.host, 16, 12, transparent, 0);
        EXPECT_TRUE(core.PerlinNoise(SRECT::Make(0, 16, 0, 12), octaves, seed, stitch, fractal, bx, by, channels, grey,
                                     ox, offsets));
        return Pixels(core.GetCanvas());
    };
    // No octave: 127 in fractal mode, 0 in turbulence.
    EXPECT_EQ(std::vector<uint32_t>(192, 0xFF7F7F7F), run(false, 0, 1, false, true, 8, 8, 7, false, offsets));
    EXPECT_EQ(std::vector<uint32_t>(192, 0xFF000000), run(false, 0, 1, false, false, 8, 8, 7, false, offsets));
    // Blue alone uses the gradients red alone would.
    auto red = run(false, 3, 5, false, true, 6, 5, kChannelRed, false, moved);
    auto blue = run(false, 3, 5, false, true, 6, 5, kChannelBlue, false, moved);
    for (size_t i = 0; i < red.size(); ++i) EXPECT_EQ((red[i] >> 16) & 0xFF, blue[i] & 0xFF);
    // The sign of the base frequency does not matter; the seed does.
    EXPECT_EQ(red, run(false, 3, 5, false, true, -6, 5, kChannelRed, false, moved));
    EXPECT_NE(red, run(false, 3, 6, false, true, 6, 5, kChannelRed, false, moved));
    // Not every pixel alike, and colour never above alpha on a transparent bitmap.
    auto rgba = run(true, 4, 77, true, false, 5, 7, 15, false, moved);
    EXPECT_NE(std::vector<uint32_t>(192, rgba[0]), rgba);
    for (uint32_t p : rgba) {
        uint32_t a = p >> 24;
        EXPECT_LE((p >> 16) & 0xFF, a);
        EXPECT_LE((p >> 8) & 0xFF, a);
        EXPECT_LE(p & 0xFF, a);
    }
    // Grey: three equal channels.
    for (uint32_t p : run(false, 2, 3, false, true, 4, 4, 0, true, moved)) {
        EXPECT_EQ((p >> 16) & 0xFF, p & 0xFF);
        EXPECT_EQ((p >> 8) & 0xFF, p & 0xFF);
    }
}

TEST(BitmapDataNoise, PixelDissolve) {
    Host h;
    const uint32_t C = 0xFF0000FF;
    struct Case {
        const char* name;
        int32_t w, ht;
        uint32_t seed;
        int32_t numPixels;
        uint32_t returned;
        std::vector<int> written;  // indices painted
    };
    // 4 x 4: two state bits per axis, mask 0xC; from 1: 1, 0xC, 6, 3, 0xD, 0xA, 5, 0xE, 7, 0xF, ...
    const Case cases[] = {
        {"zero pixels: the corner only", 4, 4, 5, 0, 5, {0}},
        {"zero seed starts at the mask", 4, 4, 0, 0, 0xC, {0}},
        {"three steps", 4, 4, 1, 3, 3, {0, 1, 12, 6}},
        {"whole cycle", 4, 4, 1, 15, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"one row", 5, 1, 3, 4, 3, {}},
        // 3 x 3: four bits, positions with x or y of 3 are skipped without counting.
        {"skips outside", 3, 3, 1, 2, 3, {0, 1, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapDataCore core(&h.host, c.w, c.ht, false, 0xFF000000);
        uint32_t next = PixelDissolveCanvas(&h.host, core.GetCanvas(), SRECT::Make(0, c.w, 0, c.ht), core.GetCanvas(),
                                            SPOINT{}, c.seed, c.numPixels, C);
        EXPECT_EQ(c.returned, next);
        std::vector<uint32_t> want(size_t(c.w) * c.ht, 0xFF000000);
        for (int i : c.written) {
            // Register values are x + y * 4 (two x bits); on the 3 x 3 area y * 3 + x.
            int x = i & 3, y = i >> 2;
            want[size_t(y * c.w + x)] = C;
        }
        EXPECT_EQ(want, Pixels(core.GetCanvas()));
    }
    // Copying from an opaque source into a transparent destination goes through a copy of
    // the destination's kind: the pixels arrive opaque.
    BitmapDataCore src(&h.host, 4, 4, false, 0x00123456);
    BitmapDataCore dst(&h.host, 4, 4, true, 0);
    PixelDissolveCanvas(&h.host, src.GetCanvas(), SRECT::Make(0, 4, 0, 4), dst.GetCanvas(), SPOINT{}, 1, 15, 0);
    EXPECT_EQ(std::vector<uint32_t>(16, 0xFF123456), Pixels(dst.GetCanvas()));
}

// ---- Threshold, palette map, merge, copy channel ----

TEST(BitmapDataChannels, Threshold) {
    Host h;
    struct Case {
        const char* name;
        uint32_t op, threshold, mask;
        bool copySource;
        uint32_t expectCount;
        std::vector<uint32_t> want;
    };
    const std::vector<uint32_t> src = {0xFF000000, 0x7F000000, 0x80000000, 0x00000000};
    const uint32_t C = 0xFF00FF00, D = 0x11111111;
    const Case cases[] = {
        {"less, unsigned", kThresholdLess, 0x80000000, 0xFF000000, false, 2, {D, C, D, C}},
        {"greater", kThresholdGreater, 0x80000000, 0xFF000000, false, 1, {C, D, D, D}},
        {"equal, copy source", kThresholdEqual, 0x80000000, 0xFF000000, true, 1, {0xFF000000, 0x7F000000, C, 0}},
        {"not equal", kThresholdNotEqual, 0x80000000, 0xFF000000, false, 3, {C, C, D, C}},
        {"less or equal", kThresholdLessEqual, 0x7F000000, 0xFF000000, false, 2, {D, C, D, C}},
        {"greater or equal", kThresholdGreaterEqual, 0x80000000, 0xFF000000, false, 2, {C, D, C, D}},
        {"unknown op", 6, 0, 0, false, 0, {D, D, D, D}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapDataCore s(&h.host, 4, 1, true, 0), d(&h.host, 4, 1, true, 0);
        Fill(s.GetCanvas(), src);
        Fill(d.GetCanvas(), std::vector<uint32_t>(4, D));
        EXPECT_EQ(c.expectCount, ThresholdCanvas(s.GetCanvas(), d.GetCanvas(), SRECT::Make(0, 4, 0, 1), SPOINT{},
                                                 c.threshold, C, c.mask, c.op, c.copySource));
        EXPECT_EQ(c.want, Pixels(d.GetCanvas()));
    }
    // On itself with the threshold as colour: nothing changes, the matches still count.
    BitmapDataCore same(&h.host, 4, 1, true, 0);
    Fill(same.GetCanvas(), src);
    EXPECT_EQ(1u, ThresholdCanvas(same.GetCanvas(), same.GetCanvas(), SRECT::Make(0, 4, 0, 1), SPOINT{}, 0x80000000,
                                  0x80000000, 0xFFFFFFFF, kThresholdEqual, false));
    EXPECT_EQ(src, Pixels(same.GetCanvas()));
    // Shifted onto itself: every pixel is tested as it was before the call.
    Fill(same.GetCanvas(), {1, 2, 3, 4});
    ThresholdCanvas(same.GetCanvas(), same.GetCanvas(), SRECT::Make(0, 3, 0, 1), SPOINT{1, 0}, 0, 9, 0xFFFFFFFF,
                    kThresholdEqual, true);
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 2, 3}), Pixels(same.GetCanvas()));
}

TEST(BitmapDataChannels, PaletteMapMergeAndCopyChannel) {
    Host h;
    // Red moved into green by the red array alone.
    int32_t toGreen[256];
    for (int32_t& v : toGreen) v = 0x0000FF00;
    BitmapDataCore s(&h.host, 1, 1, false, 0xFF400000), d(&h.host, 1, 1, false, 0);
    PaletteMapCanvas(s.GetCanvas(), d.GetCanvas(), SRECT::Make(0, 1, 0, 1), SPOINT{}, toGreen, nullptr, nullptr,
                     nullptr);
    EXPECT_EQ(0xFF00FF00u, Px(d.GetCanvas(), 0, 0));
    // Entries carry into other channels; a transparent result is stored premultiplied.
    int32_t carry[256];
    for (int i = 0; i < 256; ++i) carry[i] = i == 0x80 ? 0x000000FF : 0;
    int32_t alphaHalf[256];
    for (int i = 0; i < 256; ++i) alphaHalf[i] = int32_t(0x80000000u);
    BitmapDataCore ts(&h.host, 1, 1, true, 0xFF000080), td(&h.host, 1, 1, true, 0);
    PaletteMapCanvas(ts.GetCanvas(), td.GetCanvas(), SRECT::Make(0, 1, 0, 1), SPOINT{}, nullptr, nullptr, carry,
                     alphaHalf);
    EXPECT_EQ(StoredPixel(0x800000FF, true), Px(td.GetCanvas(), 0, 0));

    struct MergeCase {
        const char* name;
        bool transparent;
        uint32_t src, dst;
        int32_t mul;
        uint32_t want;
    };
    const MergeCase merges[] = {
        {"all source", true, 0x80FF0000, 0xFF0000FF, 256, StoredPixel(0x80FF0000, true)},
        {"all destination", true, 0x80FF0000, 0x80400000, 0, StoredPixel(UnpremultiplyPixel(0x80400000), true)},
        {"half, opaque", false, 0xFF000000, 0xFFFFFFFF, 128, 0xFF7F7F7F},
        {"all source, opaque keeps alpha", false, 0x00FF0000, 0xFF0000FF, 256, 0xFFFF0000},
    };
    for (const MergeCase& c : merges) {
        SCOPED_TRACE(c.name);
        BitmapDataCore ms(&h.host, 1, 1, c.transparent, 0), md(&h.host, 1, 1, c.transparent, 0);
        Fill(ms.GetCanvas(), {c.src});
        Fill(md.GetCanvas(), {c.dst});
        MergeCanvas(md.GetCanvas(), ms.GetCanvas(), SRECT::Make(0, 1, 0, 1), SPOINT{}, c.mul, c.mul, c.mul, c.mul);
        EXPECT_EQ(c.want, Px(md.GetCanvas(), 0, 0));
    }

    struct CopyCase {
        const char* name;
        bool srcTransparent, dstTransparent;
        uint32_t src, dst, from, to, want;
    };
    const CopyCase copies[] = {
        {"alpha into red, opaque", true, false, 0x80000000, 0xFF000000, kChannelAlpha, kChannelRed, 0xFF800000},
        {"red into alpha of opaque: nothing", false, false, 0xFF120000, 0xFF345678, kChannelRed, kChannelAlpha,
         0xFF345678},
        {"code 3 rewrites unchanged", true, true, 0, 0x80402010, kChannelRed, 3,
         StoredPixel(UnpremultiplyPixel(0x80402010), true)},
        {"alpha 0 clears", true, true, 0, 0x80402010, kChannelAlpha, kChannelAlpha, 0},
        {"green into blue", false, true, 0xFF00AB00, 0xFF000000, kChannelGreen, kChannelBlue, 0xFF0000AB},
        {"unknown source reads 0", false, true, 0xFF00AB00, 0xFF0000FF, 16, kChannelBlue, 0xFF000000},
    };
    for (const CopyCase& c : copies) {
        SCOPED_TRACE(c.name);
        BitmapDataCore cs(&h.host, 1, 1, c.srcTransparent, 0), cd(&h.host, 1, 1, c.dstTransparent, 0);
        Fill(cs.GetCanvas(), {c.src});
        Fill(cd.GetCanvas(), {c.dst});
        CopyChannelCanvas(cd.GetCanvas(), cs.GetCanvas(), SRECT::Make(0, 1, 0, 1), SPOINT{}, c.from, c.to);
        EXPECT_EQ(c.want, Px(cd.GetCanvas(), 0, 0));
    }
}

// A host that counts the canvases it makes (the cores' own and any temporary ones).
struct CountingHost : BitmapDataHost {
    int made = 0;
    Canvas* CreateCanvas(int32_t width, int32_t height, bool transparent, uint32_t flags) override {
        ++made;
        return BitmapDataHost::CreateCanvas(width, height, transparent, flags);
    }
};

// copyPixels within one bitmap gives what a copy from a clone gives. It goes through a
// temporary copy of the source area when it would write pixels still to be read along a row,
// or when a large overlapping copy could run in bands on other cores; else it copies in place.
TEST(BitmapDataChannels, CopyPixelsWithinOneBitmap) {
    const int banded = std::thread::hardware_concurrency() >= 2 ? 1 : 0;
    struct Case {
        const char* name;
        int32_t size;
        SRECT rect;
        SPOINT at;
        bool copyAlpha;
        int temporaries;
    };
    const Case cases[] = {
        {"onto its own place", 16, SRECT::Make(2, 11, 2, 11), SPOINT{2, 2}, true, 0},
        {"onto its own place, blended", 16, SRECT::Make(2, 11, 2, 11), SPOINT{2, 2}, false, 0},
        {"down and right", 16, SRECT::Make(0, 10, 0, 10), SPOINT{5, 5}, true, 1},
        {"right along the same rows", 16, SRECT::Make(0, 12, 3, 9), SPOINT{3, 3}, false, 1},
        {"left along the same rows", 16, SRECT::Make(4, 16, 3, 9), SPOINT{1, 3}, true, 0},
        {"down and left", 16, SRECT::Make(6, 14, 0, 8), SPOINT{1, 3}, true, 0},
        {"up and left", 16, SRECT::Make(5, 15, 5, 15), SPOINT{0, 0}, false, 0},
        {"beside it, touching nothing", 16, SRECT::Make(0, 4, 0, 4), SPOINT{8, 8}, true, 0},
        {"a large copy up and left", 300, SRECT::Make(10, 300, 10, 300), SPOINT{0, 0}, true, banded},
        {"a large copy onto its own place", 300, SRECT::Make(0, 257, 0, 256), SPOINT{0, 0}, true, banded},
        {"a copy of 65536 pixels up and left", 300, SRECT::Make(10, 266, 10, 266), SPOINT{0, 0}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapCache cache;
        CountingHost host;
        host.cache = &cache;
        std::vector<uint32_t> px;
        uint32_t state = 7;
        for (int32_t i = 0; i < c.size * c.size; ++i) px.push_back(RandomPremultiplied(state));
        auto* core = new BitmapDataCore(&host, c.size, c.size, true, 0);
        Fill(core->GetCanvas(), px);
        auto* clone = new BitmapDataCore(&host, core, 0);
        auto* expected = new BitmapDataCore(&host, core, 0);
        CopyBitmapDataPixels(&host, expected, clone, c.rect, c.at, nullptr, SPOINT{}, c.copyAlpha);
        host.made = 0;
        CopyBitmapDataPixels(&host, core, core, c.rect, c.at, nullptr, SPOINT{}, c.copyAlpha);
        EXPECT_EQ(c.temporaries, host.made);
        EXPECT_EQ(Pixels(expected->GetCanvas()), Pixels(core->GetCanvas()));
        for (BitmapDataCore* b : {core, clone, expected}) b->RemoveUser(nullptr);
    }
}

// ---- Hit tests and compare ----

TEST(BitmapDataHitTest, Cases) {
    Host h;
    BitmapDataCore opaque(&h.host, 10, 10, false, 0xFF000000);
    BitmapDataCore clear(&h.host, 10, 10, true, 0xFF000000);
    BitmapDataCore opaque2(&h.host, 10, 10, false, 0xFF000000);
    BitmapDataCore clear2(&h.host, 10, 10, true, 0xFF000000);
    BitmapDataCore faint(&h.host, 10, 10, true, 0x40FFFFFF);
    using B = BitmapDataCore;
    SPOINT o{0, 0};
    // Points: edges inclusive for opaque bitmaps; transparent ones test the pixel above the threshold.
    EXPECT_TRUE(B::HitTestPoint(&opaque, 0, o, SPOINT{10, 10}));
    EXPECT_FALSE(B::HitTestPoint(&clear, 0, o, SPOINT{10, 10}));
    EXPECT_FALSE(B::HitTestPoint(&opaque, 0, o, SPOINT{11, 5}));
    EXPECT_FALSE(B::HitTestPoint(&clear, 255, o, SPOINT{3, 3}));
    EXPECT_TRUE(B::HitTestPoint(&clear, 254, o, SPOINT{3, 3}));
    EXPECT_TRUE(B::HitTestPoint(&faint, 0x3F, SPOINT{100, 100}, SPOINT{105, 105}));
    EXPECT_TRUE(B::HitTestPoint(&faint, 0x40, SPOINT{100, 100}, SPOINT{105, 105}));  // alpha = t, colour set
    EXPECT_FALSE(B::HitTestPoint(&faint, 0x41, SPOINT{100, 100}, SPOINT{105, 105}));
    EXPECT_FALSE(B::HitTestPoint(&opaque, 0, SPOINT{INT32_MAX - 5, 0}, SPOINT{INT32_MAX - 1, 0}));
    // Rectangles: alpha >= threshold hits; a touching rectangle misses.
    EXPECT_TRUE(B::HitTestRect(&clear, 255, o, SRECT::Make(2, 4, 2, 4)));
    EXPECT_FALSE(B::HitTestRect(&clear, 0, o, SRECT::Make(10, 14, 2, 4)));
    EXPECT_FALSE(B::HitTestRect(&opaque, 0, o, SRECT()));
    EXPECT_TRUE(B::HitTestRect(&faint, 0x40, o, SRECT::Make(9, 14, 9, 14)));
    EXPECT_FALSE(B::HitTestRect(&faint, 0x41, o, SRECT::Make(9, 14, 9, 14)));
    // Bitmaps.
    EXPECT_TRUE(B::HitTestBitmap(&opaque, 0, o, &opaque2, 0, SPOINT{10, 0}));
    EXPECT_FALSE(B::HitTestBitmap(&opaque, 0, o, &opaque2, 0, SPOINT{11, 0}));
    EXPECT_FALSE(B::HitTestBitmap(&clear, 0, o, &clear2, 0, SPOINT{10, 0}));
    EXPECT_TRUE(B::HitTestBitmap(&clear, 0, o, &clear2, 0, SPOINT{9, 9}));
    EXPECT_TRUE(B::HitTestBitmap(&clear, 0, o, &faint, 0x40, SPOINT{5, 5}));
    EXPECT_FALSE(B::HitTestBitmap(&clear, 0, o, &faint, 0x41, SPOINT{5, 5}));
    EXPECT_TRUE(B::HitTestBitmap(&faint, 0x40, o, &opaque, 0, SPOINT{9, 0}));
    EXPECT_FALSE(B::HitTestBitmap(&opaque, 0, o, &faint, 0x41, SPOINT{9, 0}));
}

TEST(BitmapDataHitTest, Compare) {
    Host h;
    struct Case {
        const char* name;
        bool transparent;
        uint32_t a, b;
        uint32_t read;  // 0: no difference bitmap
    };
    const Case cases[] = {
        {"identical", false, 0xFF102030, 0xFF102030, 0},
        {"colours", false, 0xFF102030, 0xFF0A1040, 0xFF0610F0},
        {"alpha only", true, 0xFFFFFFFF, 0x80808080, 0x7FFFFFFF},
        {"opaque alpha bytes ignored", false, 0x00102030, 0xFF102030, 0},
        // Nothing to divide by: the colour of a clear pixel is compared as it is stored.
        {"clear pixel with colour", true, 0x00102030, 0x00000000, 0xFF102030},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapDataCore a(&h.host, 2, 1, c.transparent, 0), b(&h.host, 2, 1, c.transparent, 0);
        Fill(a.GetCanvas(), {c.a, 0xFF000000});
        Fill(b.GetCanvas(), {c.b, 0xFF000000});
        BitmapDataCore* diff = BitmapDataCore::Compare(&a, &b);
        if (!c.read) {
            EXPECT_EQ(nullptr, diff);
            continue;
        }
        ASSERT_NE(nullptr, diff);
        EXPECT_TRUE(diff->IsTransparent());
        EXPECT_EQ(c.read, diff->GetPixel32(0, 0));
        EXPECT_EQ(0u, diff->GetPixel32(1, 0));
        diff->RemoveUser(nullptr);
    }
    BitmapDataCore small(&h.host, 1, 1, false, 0);
    BitmapDataCore wide(&h.host, 2, 1, false, 0);
    EXPECT_EQ(nullptr, BitmapDataCore::Compare(&small, &wide));
}

}  // namespace

namespace {

// ---- Drawing bitmap data into bitmap data, scaled copies ----

BitmapDrawTransform Moved(double sx, double sy, int32_t txPixels, int32_t tyPixels) {
    BitmapDrawTransform t;
    t.matrix.kind = SMATRIX::kFloatMode;
    t.matrix.fa = float(sx);
    t.matrix.fd = float(sy);
    t.matrix.fb = t.matrix.fc = 0;
    t.matrix.tx = txPixels * 20;
    t.matrix.ty = tyPixels * 20;
    return t;
}

TEST(BitmapDataDraw, TranslatedScaledAndReported) {
    Host h;
    BitmapDataCore target(&h.host, 200, 200, true, 0);
    BitmapDataCore source(&h.host, 10, 10, false, 0xFF00FF00);
    SObject sprite;
    CharacterDef imageSprite;
    imageSprite.type = kCharImageSprite;
    sprite.character = &imageSprite;
    BitmapDataRef ref;
    BitmapDataRef::Init(&ref, &target, &sprite, &h.host);
    BitmapDataCore::DrawBitmapData(&target, &source, Moved(1, 1, 100, 100), SRECT::Make(0, 200, 0, 200), false, 4);
    for (auto [x, y, want] : {std::tuple{100, 100, 0xFF00FF00u}, {109, 109, 0xFF00FF00u}, {110, 105, 0u},
                              {99, 105, 0u}, {105, 110, 0u}})
        EXPECT_EQ(want, target.GetPixel32(x, y)) << x << "," << y;
    // {100, 110, 100, 110} reported; the sprite's ref holds it a pixel wider.
    EXPECT_EQ(99, ref.bounds.xmin);
    EXPECT_EQ(111, ref.bounds.xmax);
    EXPECT_EQ(99, ref.bounds.ymin);
    EXPECT_EQ(111, ref.bounds.ymax);
    BitmapDataRef::Release(&ref);

    // Scaled by 2 without smoothing: each texel becomes a 2 x 2 block.
    BitmapDataCore quad(&h.host, 2, 2, true, 0);
    Fill(quad.GetCanvas(), {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80808080});
    BitmapDataCore big(&h.host, 4, 4, true, 0);
    BitmapDataCore::DrawBitmapData(&big, &quad, Moved(2, 2, 0, 0), SRECT::Make(0, 4, 0, 4), false, 4);
    std::vector<uint32_t> want = {0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00, 0xFFFF0000, 0xFFFF0000,
                                  0xFF00FF00, 0xFF00FF00, 0xFF0000FF, 0xFF0000FF, 0x80808080, 0x80808080,
                                  0xFF0000FF, 0xFF0000FF, 0x80808080, 0x80808080};
    EXPECT_EQ(want, Pixels(big.GetCanvas()));
    // The clip keeps the rest as it was.
    BitmapDataCore clipped(&h.host, 4, 4, true, 0);
    BitmapDataCore::DrawBitmapData(&clipped, &quad, Moved(2, 2, 0, 0), SRECT::Make(0, 4, 0, 2), false, 4);
    want.assign(want.begin(), want.begin() + 8);
    want.resize(16, 0);
    EXPECT_EQ(want, Pixels(clipped.GetCanvas()));
    // A blend mode meets the pixels already there (half-transparent white multiplies to the
    // backdrop).
    BitmapDrawTransform multiply = Moved(1, 1, 0, 0);
    multiply.hasBlend = true;
    multiply.blendMode = 3;
    BitmapDataCore backdrop(&h.host, 2, 2, false, 0xFF804020);
    BitmapDataCore::DrawBitmapData(&backdrop, &quad, multiply, SRECT::Make(0, 2, 0, 2), false, 4);
    EXPECT_EQ((std::vector<uint32_t>{0xFF800000, 0xFF004000, 0xFF000020, 0xFF804020}), Pixels(backdrop.GetCanvas()));
}

// Drawn into itself one pixel down and right, the bitmap gives what drawing a copy gives.
TEST(BitmapDataDraw, IntoItselfReadsTheOldPixels) {
    Host h;
    std::vector<uint32_t> px;
    for (uint32_t i = 0; i < 16; ++i) px.push_back(0xFF000000 | i * 0x0F0F0F);
    BitmapDataCore* self = Core(h, 4, 4, false, px);
    BitmapDataCore* copy = Core(h, 4, 4, false, px);
    BitmapDataCore* expected = Core(h, 4, 4, false, px);
    BitmapDataCore::DrawBitmapData(expected, copy, Moved(1, 1, 1, 1), SRECT::Make(0, 4, 0, 4), false, 4);
    BitmapDataCore::DrawBitmapData(self, self, Moved(1, 1, 1, 1), SRECT::Make(0, 4, 0, 4), false, 4);
    EXPECT_EQ(Pixels(expected->GetCanvas()), Pixels(self->GetCanvas()));
    EXPECT_EQ(px[5], Px(self->GetCanvas(), 2, 2));
    for (BitmapDataCore* c : {self, copy, expected}) c->RemoveUser(nullptr);
}

// A smoothed draw that minifies a bitmap data's pixels averages them through half-size levels
// for newer content; older content samples the pixels themselves.
TEST(BitmapDataDraw, MinifiedThroughHalfLevelsOnlyWhenAllowed) {
    Host h;
    // Of every four columns the middle two are black, the outer two white: averaged the four
    // are grey; sampled at the centre of a quarter-size pixel they are black.
    std::vector<uint32_t> px;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) px.push_back(x % 4 == 1 || x % 4 == 2 ? 0xFF000000 : 0xFFFFFFFF);
    BitmapDataCore* source = Core(h, 8, 8, false, px);
    std::vector<uint32_t> got[2];
    for (bool levels : {false, true}) {
        BitmapDataCore* target = Core(h, 2, 2, false, std::vector<uint32_t>(4, 0xFF0000FF));
        BitmapDataCore::DrawBitmapData(target, source, Moved(0.25, 0.25, 0, 0), SRECT::Make(0, 2, 0, 2), 1, 4,
                                       levels);
        got[levels] = Pixels(target->GetCanvas());
        target->RemoveUser(nullptr);
    }
    EXPECT_EQ(std::vector<uint32_t>(4, 0xFF000000), got[false]);
    EXPECT_EQ(std::vector<uint32_t>(4, 0xFF7F7F7F), got[true]);
    source->RemoveUser(nullptr);
}

// A movie's image drawn into bitmap data counts as used then, however it is drawn: the cache
// keeps its pixels the longest.
TEST(BitmapDataDraw, ASharedImageDrawnIsUsedNow) {
    struct Case {
        const char* name;
        BitmapDrawTransform transform;
    } cases[] = {{"copied as it is", BitmapDrawTransform{}}, {"scaled", Moved(2, 2, 0, 0)}};
    for (const Case& c : cases) {
        Host h;
        PixelBuffer* image = Image(2, 2, true, 0xFF102030);
        BitmapCacheItem* item = CacheImage(h, image);
        PixelBufferHandle* handle = PixelBufferHandle::Share(image);
        {
            BitmapDataCore source(&h.host, image);
            BitmapDataCore target(&h.host, 2, 2, true, 0);  // newer in the cache than the image
            ASSERT_NE(item, h.cache.Newest()) << c.name;
            h.cache.SetClockForTest(7);
            BitmapDataCore::DrawBitmapData(&target, &source, c.transform, SRECT::Make(0, 2, 0, 2), false, 4);
            EXPECT_EQ(0xFF102030u, target.GetPixel32(0, 0)) << c.name;
            EXPECT_EQ(7u, item->lastUse) << c.name;
            EXPECT_EQ(item, h.cache.Newest()) << c.name;
        }
        handle->Release(false);
    }
}

TEST(BitmapDataDraw, ScaledCopyIsCachedUntilThePixelsChange) {
    Host h;
    std::vector<uint32_t> px;
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 100; ++x) px.push_back(0xFF000000 | x << 16);
    BitmapDataCore* core = Core(h, 100, 100, false, px);
    Canvas* scaled = core->GetScaledCanvas(50, 50, 4);
    ASSERT_NE(nullptr, scaled);
    EXPECT_EQ(1u, h.cache.Count(kCacheKindScaledCopy));
    // Scale 51/100: the last column samples texel 97 (49.5 / 0.51), not 99.
    EXPECT_EQ(97u, (Px(scaled, 49, 0) >> 16) & 0xFF);
    EXPECT_EQ(0u, (Px(scaled, 0, 0) >> 16) & 0xFF);
    // Asked again without a change: the same pixels, not drawn again.
    Px(scaled, 0, 0) = 0xFF123456;
    EXPECT_EQ(scaled, core->GetScaledCanvas(50, 50, 4));
    EXPECT_EQ(0xFF123456u, Px(scaled, 0, 0));
    // A change of the pixels makes it stale: redrawn in place.
    core->SetPixel32(0, 0, 0xFFFFFFFF);
    EXPECT_EQ(scaled, core->GetScaledCanvas(50, 50, 4));
    EXPECT_EQ(0xFFFFFFFFu, Px(scaled, 0, 0));
    // Another size replaces it.
    Canvas* other = core->GetScaledCanvas(20, 10, 4);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(20, other->Width());
    EXPECT_EQ(1u, h.cache.Count(kCacheKindScaledCopy));
    core->RemoveUser(nullptr);
    EXPECT_EQ(0u, h.cache.Count(kCacheKindScaledCopy));
}

}  // namespace
