// What the player core asks of a node about its scripts and as an interactive object: the
// timeline that acts for it, script properties with their defaults, button behaviour and
// focus bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/Projection3D.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"
#include "kestrel/render/tests/PlayMovie.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using playtest::Play;
using swftest::ButtonRecord;
using swftest::SwfBuilder;

namespace {

constexpr uint8_t kUp = 0x1, kHit = 0x8;

// Shape 1 (1 by 1 pixel) shown by button 20 at depth 10, moved 100 twips right; its hit area
// is shape 2 (2 by 3 pixels) at record depth 3 unless `withHitArea` is false.
std::vector<uint8_t> ButtonMovie(bool trackAsMenu, bool withHitArea = true, uint16_t hitId = 2)
{
    std::vector<ButtonRecord> records = {{kUp, 1, 1, {}}};
    if (withHitArea)
        records.push_back({kHit, hitId, 3, {}});
    swftest::Matrix at;
    at.tx = 100;
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20}).DefineShape(2, {0, 40, 0, 60});
    b.DefineButton2(20, trackAsMenu, records, {});
    b.PlaceObject2(10, 20, &at).ShowFrame().End();
    return b.Build();
}

// A sprite (id 7, depth 1) holding shape 3 at depth 1, in a movie of `version`.
std::vector<uint8_t> SpriteMovie(uint8_t version)
{
    SwfBuilder inner(version);
    inner.PlaceObject2(1, 3).ShowFrame();
    SwfBuilder b(version);
    b.DefineShape(3, {0, 400, 0, 200}).DefineSprite(7, inner).PlaceObject2(1, 7).ShowFrame().End();
    return b.Build();
}

TEST(NodeQueries, ScriptingMovieOfANodeInsideASprite)
{
    for (uint8_t version : {5, 6}) {
        auto p = Play(SpriteMovie(version));
        SObject* sprite = p->Root()->ChildAtDepth(1);
        ASSERT_NE(sprite, nullptr);
        ASSERT_NE(sprite->thread, nullptr);
        SObject* shape = sprite->ChildAtDepth(1);
        ASSERT_NE(shape, nullptr);
        // A text field's own frameless timeline does not act for it from version 6 on; the
        // sprite's does.
        ScriptThread own(&p->list);
        own.movie = p->movie.get();
        CharacterDef textDef;
        textDef.type = kCharEditText;
        SObject text;
        text.SetCharacter(&textDef);
        text.depth = 2;
        own.rootObject = &text;
        // The node is marked as run by ActionScript 3 as its timeline's movie is.
        p->movie->isScript3 = true;
        text.SetThread(&own);
        EXPECT_TRUE(text.flags & SObject::kScript3Thread);
        // Without a timeline no movie runs it.
        text.SetThread(nullptr);
        EXPECT_FALSE(text.flags & SObject::kScript3Thread);
        text.SetThread(&own);
        p->movie->isScript3 = false;
        text.SetThread(&own);
        EXPECT_FALSE(text.flags & SObject::kScript3Thread);
        sprite->InsertChild(&text);
        if (version >= 6)
            EXPECT_EQ(text.GetScriptingMovie(), sprite->thread) << int(version);
        else
            EXPECT_EQ(text.GetScriptingMovie(), &own) << int(version);
        EXPECT_EQ(shape->GetScriptingMovie(), sprite->thread) << int(version);
        sprite->UnlinkChild(&text);
        text.SetThread(nullptr);
        text.SetCharacter(nullptr);
    }
}

TEST(NodeQueries, TrackAsMenuFromTheButtonAndItsScriptProperty)
{
    struct Case {
        bool flag;
        int32_t scriptValue; // -1: the script object has no such property
        bool expected;
    } cases[] = {{true, -1, true}, {false, -1, false}, {true, 0, false}, {false, 1, true}};
    for (const Case& c : cases) {
        auto p = Play(ButtonMovie(c.flag));
        SObject* button = p->Root()->ChildAtDepth(10);
        ASSERT_NE(button, nullptr);
        std::string asked;
        p->list.scriptBooleanProperty = [&](const SObject*, const char* name) {
            asked = name;
            return c.scriptValue;
        };
        EXPECT_EQ(button->GetTrackAsMenu(), c.expected) << c.flag << " " << c.scriptValue;
        EXPECT_EQ(asked, "trackAsMenu");
    }
    // Without a character nothing is asked.
    SObject loose;
    EXPECT_TRUE(loose.GetBooleanProperty("enabled", true));
    EXPECT_FALSE(loose.GetBooleanProperty("enabled", false));
}

TEST(NodeQueries, ButtonsAndButtonModeAncestors)
{
    auto p = Play(ButtonMovie(false));
    SObject* button = p->Root()->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->firstChild, nullptr);
    EXPECT_TRUE(button->firstChild->IsInButton());
    EXPECT_FALSE(button->IsInButton());
    // A shape is never a button; a sprite acts as one by its handlers or its button mode.
    EXPECT_FALSE(button->firstChild->ActsAsButton());
    EXPECT_FALSE(button->firstChild->HasButtonModeAncestor());
    p->list.inButtonMode = [&](const SObject* n) { return n == button; };
    EXPECT_TRUE(button->firstChild->HasButtonModeAncestor());
    EXPECT_FALSE(button->HasButtonModeAncestor());
}

TEST(NodeQueries, FocusBoundsOfTheInteractiveKinds)
{
    // A button: its hit area at the record's place, in device units of the list.
    auto p = Play(ButtonMovie(false));
    SObject* button = p->Root()->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);
    // A drawn shape of version 9 on is measured half a pixel (2 sub-pixels) further right and
    // down, for its anti-aliased edge.
    EXPECT_EQ(button->GetFocusBounds(false), SRECT::Make(100, 142, 0, 62));
    EXPECT_EQ(button->GetFocusBounds(true), SRECT::Make(0, 40, 0, 60));
    // Its shown state is a shape: no focus bounds of its own.
    EXPECT_TRUE(button->firstChild->GetFocusBounds(false).IsEmpty());

    // Without a hit area, or with one naming a missing character, nothing.
    for (auto bytes : {ButtonMovie(false, false), ButtonMovie(false, true, 99)}) {
        auto q = Play(bytes);
        SObject* b = q->Root()->ChildAtDepth(10);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->GetFocusBounds(false).IsEmpty());
    }

    // A sprite: its bounds in the list.
    auto s = Play(SpriteMovie(10));
    SObject* sprite = s->Root()->ChildAtDepth(1);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->GetFocusBounds(false), sprite->GetBounds(true, false));
    EXPECT_EQ(sprite->GetFocusBounds(false), SRECT::Make(0, 400, 0, 200));
}

} // namespace

namespace {

// The area a grid divides in a button is its hit area; in a sprite that acts as a button, its
// whole subtree in its own space, wherever the sprite is placed.
TEST(NodeQueries, AButtonsGridDividesItsFocusBoundsInItsOwnSpace)
{
    auto p = Play(ButtonMovie(false));
    SObject* button = p->Root()->ChildAtDepth(10);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetScale9SourceBounds(), SRECT::Make(0, 40, 0, 60));

    auto s = Play(SpriteMovie(10));
    SObject* sprite = s->Root()->ChildAtDepth(1);
    ASSERT_NE(sprite, nullptr);
    sprite->matrix.SetTranslate(1000, 2000, true);
    EXPECT_EQ(sprite->GetFocusBounds(true), SRECT::Make(0, 400, 0, 200));
    sprite->flags |= SObject::kScript3Thread;
    s->list.inButtonMode = [&](const SObject* n) { return n == sprite; };
    ASSERT_TRUE(sprite->ActsAsButton());
    EXPECT_EQ(sprite->GetScale9SourceBounds(), SRECT::Make(0, 400, 0, 200));
}

} // namespace

namespace {

// The node drawn through a projected surface of its own, as a frame's layout leaves it.
void ShowProjected(SObject* n)
{
    SObject::PromoteTo3D(n);
    RenderTarget* own = n->Aux().ownRenderTarget;
    ASSERT_NE(own, nullptr);
    own->active = true;
    own->projection = std::make_unique<ProjectionState>(own);
    own->laidOutProjected = true;
    ASSERT_TRUE(n->HasProjectedSurface());
}

// Inside a projected surface the focus area is in that surface's pixels (twips times 0.05),
// also when the surface is the list root's own.
TEST(NodeQueries, FocusBoundsInsideAProjectedSurfaceAreInItsPixels)
{
    for (bool onRoot : {false, true}) {
        auto p = Play(ButtonMovie(false));
        SObject* button = p->Root()->ChildAtDepth(10);
        ASSERT_NE(button, nullptr);
        ShowProjected(onRoot ? p->list.Root() : button);
        // The hit shape's 40 by 60 twips as 2 by 3 pixels, with the edge a drawn shape is
        // measured with; on the root the button's 100 twips to the right as well.
        const int32_t x = onRoot ? 5 : 0;
        EXPECT_EQ(button->GetFocusBounds(false), SRECT::Make(x, x + 4, 0, 5)) << onRoot;
    }
}

} // namespace

namespace {

// A drawn square masked by another over the same place: a point in both hits it. Once the
// mask shows through a projected surface its flat shape no longer says where it lets the
// square show, and nothing it masks is hit.
TEST(NodeQueries, NothingAProjectedMaskMasksIsHit)
{
    bmptest::Stage s(40, 40);
    ASSERT_TRUE(s.ready);
    auto square = [&] {
        SObject* n = s.list.CreateDetachedNode(nullptr);
        bmptest::FillRect(*n->EnsureDrawCommandList(), 0x0000FF, 100, 0, 0, 20, 20);
        s.list.InsertIntoParent(n, s.list.Root(), 0);
        n->Modify();
        return n;
    };
    SObject* shown = square();
    SObject* mask = square();
    ASSERT_TRUE(shown->SetMask(mask));
    s.renderer.UpdateScreen();
    render::RenderState stage;
    stage.matrix = s.list.camera;
    const SPOINT at = stage.matrix.TransformPoint(SPOINT{10 * 20, 10 * 20});
    auto hit = [&] {
        SObject* found = nullptr;
        SObject::HitTestPoint(s.list.Root(), &found, &stage, at, false, false);
        return found == shown;
    };
    EXPECT_TRUE(hit());
    ShowProjected(mask);
    EXPECT_FALSE(hit());
}

} // namespace
