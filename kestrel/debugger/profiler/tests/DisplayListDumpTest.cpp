/*
 * Builds small display trees by hand and compares the XML that DumpDisplayList writes for them,
 * mostly as exact text. The cases cover node attributes, the elements for fills, surfaces and
 * video, the escaping of movie texts, and the limit on depth. Most nodes, characters and bitmaps
 * are locals, so each larger test takes its tree apart before they are destroyed.
 */
#include "kestrel/debugger/profiler/DisplayListDump.h"

#include "core/tests/CoreHeapFixture.h"

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/RenderObject.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/shape/FillStyle.h"
#include "kestrel/render/video/SorensonVideoDecompressor.h"
#include "kestrel/swf/CharacterDef.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class TextSink : public ProfilerClientSink {
public:
    bool Send(const char* bytes, size_t count) override {
        text.append(bytes, count);
        ++pieces;
        return false;  // failures do not stop the dump
    }
    std::string text;
    int pieces = 0;
};

std::string Dump(const SObject& root) {
    TextSink sink;
    DumpDisplayList(&root, 0, &sink);
    return sink.text;
}

TEST(DisplayListDump, AnEmptyStageIsTheRootAlone) {
    SObject root;
    // Without kVisible the element would carry a visible attribute of "false", as the sprite in
    // the next test does.
    root.flags = SObject::kVisible;
    EXPECT_EQ(Dump(root), "<displaylist><none></none>\n</displaylist>");
}

TEST(DisplayListDump, NodesShowTheirCharacterDepthBoundsAndState) {
    CharacterDef shape, sprite, special, labels;
    shape.Init(nullptr, 7, kCharShape, 2);
    // Bounds are in twentieths of a pixel: 2000 by 1000 is expected as 100 by 50. A position of 0
    // is not printed.
    shape.edgeBounds = SRECT::Make(0, 2000, 0, 1000);
    sprite.Init(nullptr, 0, kCharSprite, 39);
    // -50 is -2.5 pixels and shows as -2, so fractions are cut toward zero. 400 gives y 20, the
    // width is 200 / 20 = 10, and the zero height is left out, as is the tag of character 0.
    sprite.edgeBounds = SRECT::Make(-50, 150, 400, 400);
    // This character is expected as a DisplayRoot element, without the tag attribute that ids 7
    // and 9 show.
    special.Init(nullptr, 0xFFF5, 105, 0);
    special.edgeBounds = SRECT::Make(0, 0, 0, 0);
    labels.Init(nullptr, 9, kCharBinaryData, 86);
    labels.edgeBounds = SRECT::Make(0, 0, 0, 0);

    SObject root, a, b, c, d;
    a.depth = 1;
    b.depth = 2;
    c.depth = 3;
    d.depth = 1;
    root.InsertChild(&a);
    root.InsertChild(&b);
    root.InsertChild(&c);
    b.InsertChild(&d);
    // Linking marks nodes changed; each state is set afterwards.
    root.flags = SObject::kVisible;
    a.SetCharacter(&shape);
    // Depth 1 is not printed: the box and the binaryData element show no depth, while 2 and 3
    // appear.
    a.depth = 1;
    a.name = "box";
    a.flags = SObject::kVisible;
    b.SetCharacter(&sprite);
    b.depth = 2;
    // kChanged without kVisible, so this one node shows both the visible and the dirty attribute.
    b.flags = SObject::kChanged;
    c.SetCharacter(&special);
    c.depth = 3;
    c.flags = SObject::kVisible;
    d.SetCharacter(&labels);
    d.depth = 1;
    d.flags = SObject::kVisible;
    EXPECT_EQ(Dump(root),
              "<displaylist><none>"
              "<shape name=\"box\" stag=\"stagDefineShape\" tag=\"7\" width=\"100\" height=\"50\"></shape>\n"
              "<sprite stag=\"stagDefineSprite\" depth=\"2\" x=\"-2\" y=\"20\" width=\"10\" visible =\"false\" "
              "dirty =\"true\">"
              "<binaryData stag=\"stagDefineSceneAndFrameLabelData\" tag=\"9\"></binaryData>\n"
              "</sprite>\n"
              "<DisplayRoot stag=\"DisplayRoot\" depth=\"3\"></DisplayRoot>\n"
              "</none>\n</displaylist>");
    // The nodes are locals, so the links go before they do. The inner child leaves first, then the
    // root's children.
    b.UnlinkChild(&d);
    root.UnlinkChild(&a);
    root.UnlinkChild(&b);
    root.UnlinkChild(&c);
}

// The fills a node was drawn with, the surfaces of a cached node and a video node's codec come
// after the start tag, one element each.
TEST(DisplayListDump, FillsSurfacesAndVideoFollowTheStartTag) {
    // The Sorenson Spark decompressor takes its decoder from the heap, as in a player.
    CoreHeapScope heap;
    CharacterDef shape, video;
    shape.Init(nullptr, 4, kCharShape, 32);
    // 200 twentieths, so 10 pixels each way for both nodes that use this shape.
    shape.edgeBounds = SRECT::Make(0, 200, 0, 200);
    video.Init(nullptr, 5, kCharVideo, 60);
    video.edgeBounds = SRECT::Make(0, 0, 0, 0);

    SObject root, cached, plain, clip;
    cached.depth = 1;
    plain.depth = 1;
    clip.depth = 1;
    root.InsertChild(&cached);
    cached.InsertChild(&plain);
    root.InsertChild(&clip);
    cached.SetCharacter(&shape);
    plain.SetCharacter(&shape);
    clip.SetCharacter(&video);
    // Done after linking and SetCharacter, so no node is left marked as changed, which would add a
    // dirty attribute to the expected text.
    for (SObject* n : {&root, &cached, &plain, &clip}) {
        n->flags = SObject::kVisible;
        n->depth = 1;
    }

    // Drawn with an opaque solid, a translucent solid and a smoothed bitmap (each new fill goes
    // to the head of the list).
    PixelBuffer bitmap;
    // 8 wide and 4 high, as the bitmap's rcolor element repeats.
    ASSERT_TRUE(bitmap.Init(5, 8, 4));
    cached.renderObject = std::make_unique<render::RenderObject>();
    RFillStyle** fills = &cached.renderObject->data.fills;
    // The top byte is the alpha: 0xFF is expected without a transparent attribute, 0x80 with it.
    // As later fills come first, the dump lists the bitmap, then the translucent solid, then the
    // opaque one.
    kshape::SetSolidArgb(kshape::NewFillStyle(fills, 0), 0xFF102030, ColorTransform{});
    kshape::SetSolidArgb(kshape::NewFillStyle(fills, 1), 0x80102030, ColorTransform{});
    kshape::NewFillStyle(fills, 2)->SetBitmap(nullptr, &bitmap, SMATRIX{}, false, true);

    // A cached-as-bitmap surface with its canvas; the child's target has only a scroll rectangle.
    DisplayList* noList = nullptr;
    auto* surface = new RenderTarget(nullptr, noList);
    // These two reasons appear as isBitmapSurface and hasFilters on the start tag.
    surface->cacheReasons = RenderTarget::kCacheAsBitmap | RenderTarget::kFilters;
    auto* pixels = new CGBitmapCanvas(nullptr, 30, 20, kCanvasPremultiplied32, Canvas::kFlagMayFail);
    ASSERT_TRUE(pixels->CreateBacking());
    surface->canvas = pixels;
    // One blur of 4 by 4 pixels, one pass, and the output it was run into.
    surface->filterRecords = {1, 1, 0, 4, 0, 0, 0, 4, 0, 0, 0x08};
    surface->RefreshFilters();
    ASSERT_TRUE(surface->HasFilters());
    // The size differs from the 30 by 20 surface, so mixing up the two canvases in the dump would
    // fail the test.
    auto* filtered = new CGBitmapCanvas(nullptr, 38, 28, kCanvasPremultiplied32, Canvas::kFlagMayFail);
    ASSERT_TRUE(filtered->CreateBacking());
    surface->filterOutput = filtered;
    cached.SetOwnRenderTarget(surface);
    auto* scrolled = new RenderTarget(nullptr, noList);
    // Neither cached as a bitmap nor given a canvas, so the child shows only isSurface and has no
    // canvas element.
    scrolled->cacheReasons = RenderTarget::kScrollRect;
    plain.SetOwnRenderTarget(scrolled);

    auto* decoder = new SorensonVideoDecompressor();
    clip.SetAttachedProducer(decoder);

    const std::string text = Dump(root);
    // The byte sizes are asked of the canvases, so the expected text does not depend on how their
    // rows are laid out.
    const std::string canvasSize = std::to_string(surface->canvas->GetByteSize());
    const std::string filterSize = std::to_string(filtered->GetByteSize());
    // The search covers the whole cached node at once, which also fixes the order: fills, canvas,
    // filter canvas, then the child. The full dump is printed on failure.
    EXPECT_NE(text.find("<shape stag=\"stagDefineShape3\" tag=\"4\" width=\"10\" height=\"10\" "
                        "isBitmapSurface =\"true\" hasFilters =\"true\">"
                        "<rcolor type=\"bitmap\" bmWidth =\"8\" bmHeight =\"4\" format=\"RGB\" smooth =\"true\"/>"
                        "<rcolor type=\"solid\" transparent =\"true\"/><rcolor type=\"solid\"/>"
                        "<canvas width =\"30\" height =\"20\" size =\"" + canvasSize + "\"/>"
                        "<filterCanvas width =\"38\" height =\"28\" size =\"" + filterSize + "\"/>"
                        "<shape stag=\"stagDefineShape3\" tag=\"4\" width=\"10\" height=\"10\" isSurface =\"true\">"
                        "</shape>\n</shape>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<video stag=\"stagDefineVideoStream\" tag=\"5\">"
                        "<codec type =\"Sorenson\" accelerated=\"none\"/>"
                        "</video>\n"),
              std::string::npos)
        << text;

    // The decoder and the render targets are detached while the nodes and the heap still exist.
    // The heap scope was declared first, so it is destroyed last.
    clip.SetAttachedProducer(nullptr);
    surface->FreeFilterOutput();
    cached.SetOwnRenderTarget(nullptr);
    plain.SetOwnRenderTarget(nullptr);
    cached.renderObject.reset();
    cached.UnlinkChild(&plain);
    root.UnlinkChild(&cached);
    root.UnlinkChild(&clip);
}

// Names and URLs come from the movie: whatever they hold, the tool still reads one attribute.
TEST(DisplayListDump, TextsFromTheMovieAreEscapedInTheirAttributes) {
    CoreHeapScope heap;
    CharacterDef video;
    video.Init(nullptr, 5, kCharVideo, 60);
    video.edgeBounds = SRECT::Make(0, 0, 0, 0);
    struct Case {
        const char* text;
        const char* escaped;
    };
    // The second text would end its attribute and begin another element if written as it is.
    // Quotes, "<" and "&" are replaced; ">" stays, as it has no special meaning inside a quoted
    // value.
    const Case cases[] = {
        {"plain", "plain"},
        {"a\"/><x y=\"", "a&quot;/>&lt;x y=&quot;"},
        {"v.flv?a=1&b=2", "v.flv?a=1&amp;b=2"},
    };
    for (const Case& c : cases) {
        SObject root;
        // The root has a character of its own here, so the dump opens with a video element instead
        // of none.
        root.SetCharacter(&video);
        root.flags = SObject::kVisible;
        root.name = c.text;
        auto* decoder = new SorensonVideoDecompressor();
        // The same text goes into the name and the stream address, so both attributes are checked
        // for escaping.
        decoder->SetStreamUrl(std::string("http://a.example/") + c.text);
        root.SetAttachedProducer(decoder);
        EXPECT_EQ(Dump(root), std::string("<displaylist><video name=\"") + c.escaped +
                                  "\" stag=\"stagDefineVideoStream\" tag=\"5\"><codec type =\"Sorenson\" "
                                  "accelerated=\"none\"/><stream url =\"http://a.example/" +
                                  c.escaped + "\"/></video>\n</displaylist>")
            << c.text;
        root.SetAttachedProducer(nullptr);
    }
}

TEST(DisplayListDump, AVeryDeepTreeIsCutInsteadOfTakingTheStack) {
    // Each node is the only child of the one before it, so the tree is 2000 levels deep.
    std::vector<SObject> chain(2000);
    for (size_t i = 1; i < chain.size(); ++i) chain[i - 1].InsertChild(&chain[i]);
    const std::string text = Dump(chain[0]);
    EXPECT_EQ(text.rfind("</none>\n</displaylist>"), text.size() - 22);
    size_t opened = 0;
    // End tags begin with "</", so only start tags are counted.
    for (size_t at = text.find("<none"); at != std::string::npos; at = text.find("<none", at + 1)) ++opened;
    // The root is dumped at depth 0, so 257 elements are depths 0 to 256; the other 1743 nodes are
    // left out.
    EXPECT_EQ(opened, 257u);
    // From the deepest node up, so each one has already lost its own child when it is unlinked.
    for (size_t i = chain.size() - 1; i > 0; --i) chain[i - 1].UnlinkChild(&chain[i]);
}

}  // namespace
