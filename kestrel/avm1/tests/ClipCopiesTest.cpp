/*
 * Copies, replaces and removes a placed clip and checks what the new clip takes over from the old.
 * SourceSpriteMovie builds the movie for each test: the sprite "src" stands at depth 1 from the
 * first frame, and the script under test runs on the second. The first four tests act through
 * ActionScript and read the traced text in p.out, and three of them also look at the player's
 * clips. The last two call ScriptThread directly, with no Frames call, because the first frame is
 * already on display once the Player is constructed.
 */
#include <gtest/gtest.h>

#include <memory>

#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/PlaceInfo.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1;
using swftest::ActionAssembler;
using swftest::Matrix;
using swftest::SwfBuilder;
using swftest::Writer;

using Player = MoviePlayer<>;

// PlaceObject2 of sprite `id` at `depth` named `name`, moved to (x, y) twips, red halved,
// with one clip-action record (its bytes are kept, not run here).
std::vector<uint8_t> PlaceWithEverything(uint16_t depth, uint16_t id, const std::string& name, int32_t x, int32_t y)
{
    Writer w;
    // Each flag bit announces a field written below: clip actions, name, color transform, matrix
    // and character id. The fields have to follow in the order the tag format fixes, so a new
    // field needs both its bit and its right place.
    w.U8(0x80 | 0x20 | 0x08 | 0x04 | 0x02).U16(depth).U16(id);
    Matrix m;
    m.tx = x;
    m.ty = y;
    w.MatrixRec(m);
    // Multipliers count in 1/256, so 128 halves red and 256 leaves a channel as it is.
    const int16_t mult[4] = {128, 256, 256, 256}, add[4] = {0, 0, 0, 0}; // red first
    w.CxformRec(mult, add, true);
    w.Str(name);
    // CLIPACTIONS: reserved, all events (version 6: u32), one record for Load, then the end.
    w.U16(0).U32(0x1).U32(0x1).U32(1).U8(0x00).U32(0);
    return w.bytes;
}

// Sprite 7 placed as "src" at depth 1, then the frame script.
std::vector<uint8_t> SourceSpriteMovie(uint8_t version, const ActionAssembler& script)
{
    SwfBuilder inner(version);
    inner.ShowFrame();
    SwfBuilder swf(version);
    swf.DefineSprite(7, inner);
    swf.Tag(26, PlaceWithEverything(1, 7, "src", 200, 400));
    swf.ShowFrame();
    swf.DoAction(script.Bytes()).ShowFrame();
    // The stop on the third frame keeps the timeline from looping back and running the script a
    // second time.
    ActionAssembler stop;
    stop.Op(kActionStop);
    swf.DoAction(stop.Bytes()).ShowFrame();
    return swf.Build();
}

// src.duplicateMovieClip(name, depth[, {v: 42}]) with the result traced as its type.
ActionAssembler& Duplicate(ActionAssembler& a, const std::string& name, int32_t depth, bool withInit)
{
    // Call arguments are pushed last to first, so the optional init object goes on the stack
    // before depth and name. The count pushed after them must match: 3 with the object, 2 without.
    if (withInit)
        a.Str("v").Int(42).Int(1).Op(kActionInitObject);
    a.Int(depth).Str(name).Int(withInit ? 3 : 2).GetVar("src").Str("duplicateMovieClip").Op(kActionCallMethod);
    return a.Op(kActionTypeOf).Trace();
}

TEST(ClipCopies, DuplicateMovieClipCopiesThePlacementAndTheInitObject)
{
    ActionAssembler a;
    // The method takes a script depth, which lies 0x4000 below the display depth: 5 here is found
    // at 0x4000 + 5 further down.
    Duplicate(a, "copy", 5, true);
    // _x is in pixels and the matrix in twips, 20 to the pixel, so the placement at 200 reads as
    // 10.
    a.GetVar("copy").Str("_x").Op(kActionGetMember).Trace();
    a.GetVar("copy").Str("v").Op(kActionGetMember).Trace();
    a.GetVar("copy").Str("_name").Op(kActionGetMember).Trace();
    Player p(SourceSpriteMovie(6, a));
    p.Frames(1);
    EXPECT_EQ(p.out, "movieclip\n10\n42\ncopy\n");

    SObject* src = p.At(1);
    SObject* copy = p.At(0x4000 + 5);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->character, src->character);
    EXPECT_EQ(copy->matrix.tx, 200);
    EXPECT_EQ(copy->matrix.ty, 400);
    EXPECT_EQ(copy->cxform.multiply[ColorTransform::kRed], 128);
    EXPECT_TRUE(copy->flags & SObject::kDuplicated);
    EXPECT_FALSE(src->flags & SObject::kDuplicated);
    // The clip actions go with the copy.
    ASSERT_NE(copy->ownThread, nullptr);
    const ScriptThread::ClipActions* from = src->ownThread->GetClipActions();
    const ScriptThread::ClipActions* to = copy->ownThread->GetClipActions();
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(to->offset, from->offset);
    EXPECT_EQ(to->length, from->length);
}

TEST(ClipCopies, CloneSpriteAndRemoveMovieClip)
{
    ActionAssembler a;
    // duplicateMovieClip("src", "twin", 16390): the global form passes the display depth.
    a.Str("src").Str("twin").Int(0x4000 + 6).Op(kActionCloneSprite);
    // This form adds no offset, so -1 is already a display depth below the list, and the name
    // "never" stays undefined.
    a.Str("src").Str("never").Int(-1).Op(kActionCloneSprite);
    a.GetVar("twin").Op(kActionTypeOf).Trace().GetVar("never").Op(kActionTypeOf).Trace();
    // The reference has to be stored while "twin" still resolves, since the name is gone after the
    // removal below.
    a.Str("kept").GetVar("twin").Op(kActionSetVariable);
    a.Int(0).GetVar("twin").Str("removeMovieClip").Op(kActionCallMethod).Op(kActionPop);
    a.Int(0).GetVar("src").Str("removeMovieClip").Op(kActionCallMethod).Op(kActionPop);
    a.GetVar("twin").Op(kActionTypeOf).Trace().GetVar("src").Op(kActionTypeOf).Trace();
    // A reference kept to the removed copy reaches nothing of it.
    a.GetVar("kept").Str("_x").Op(kActionGetMember).Op(kActionTypeOf).Trace();
    Player p(SourceSpriteMovie(6, a));
    p.Frames(1);
    // The copy goes; the timeline's own clip stays.
    EXPECT_EQ(p.out, "movieclip\nundefined\nundefined\nmovieclip\nundefined\n");
    EXPECT_EQ(p.At(0x4000 + 6), nullptr);
}

TEST(ClipCopies, RefusedDuplicationsAndVersionFiveResults)
{
    // Depths are script depths, and the limits apply after 0x4000 is added: the third case comes
    // to 0x7EFFFFFD, one past the last allowed, and the fourth to -1.
    struct Case {
        const char* name;
        uint8_t version;
        int32_t depth;
        const char* traced;
        bool made;
    } cases[] = {
        {"version 6 gets the copy", 6, 3, "movieclip\n", true},
        {"version 5 gets nothing back, though the copy is made", 5, 3, "undefined\n", true},
        {"a depth past the script range is refused", 6, 0x7EFFFFFC - 0x4000 + 1, "undefined\n", false},
        {"a depth below the display list is refused", 6, -0x4001, "undefined\n", false},
    };
    for (const Case& c : cases) {
        ActionAssembler a;
        Duplicate(a, "copy", c.depth, false);
        Player p(SourceSpriteMovie(c.version, a));
        p.Frames(1);
        EXPECT_EQ(p.out, c.traced) << c.name;
        // The clip is looked up apart from the traced result, because in version 5 the call yields
        // undefined even though the copy exists.
        EXPECT_EQ(p.Clip("copy") != nullptr, c.made) << c.name;
    }
    // A movie's main timeline is never duplicated.
    ActionAssembler root;
    root.Int(2).Str("other").Int(2).GetVar("_root").Str("duplicateMovieClip").Op(kActionCallMethod).Op(kActionTypeOf).Trace();
    Player p(SourceSpriteMovie(6, root));
    p.Frames(1);
    EXPECT_EQ(p.out, "undefined\n");
}

TEST(ClipCopies, DuplicatingOntoTheSourcesDepthReplacesTheSource)
{
    ActionAssembler a;
    // Depth 1 is where "src" itself stands, so the copy pushes out its own source and must still
    // end up with the source's placement.
    a.Str("src").Str("self").Int(1).Op(kActionCloneSprite);
    a.GetVar("self").Op(kActionTypeOf).Trace().GetVar("src").Op(kActionTypeOf).Trace();
    Player p(SourceSpriteMovie(6, a));
    p.Frames(1);
    EXPECT_EQ(p.out, "movieclip\nundefined\n");
    ASSERT_NE(p.At(1), nullptr);
    EXPECT_EQ(p.At(1)->name, "self");
    EXPECT_EQ(p.At(1)->matrix.tx, 200);
}

TEST(ClipCopies, ReplacedClipKeepsItsPlaceAndACopyOfItGetsItsOwnCharacter)
{
    for (uint8_t version : {uint8_t(8), uint8_t(9)}) {
        Player p(SourceSpriteMovie(version, ActionAssembler()));
        SObject* old = p.At(1);
        ASSERT_NE(old, nullptr);
        // The flag and the bitmap caching are set by hand before the replacement, to see which of
        // them the new clip inherits.
        old->flags |= SObject::kScriptModified;
        p.list.SetCacheAsBitmap(old, true);
        ScriptThread* src = p.Clip("src");
        SObject* fresh = ScriptThread::ReplaceClip(p.movie.get(), src, true, false);
        ASSERT_NE(fresh, nullptr) << int(version);
        EXPECT_EQ(p.At(1), fresh);
        EXPECT_EQ(fresh->name, "src");
        EXPECT_EQ(fresh->matrix.tx, 200);
        EXPECT_EQ(fresh->cxform.multiply[ColorTransform::kRed], 128);
        EXPECT_TRUE(fresh->flags & SObject::kScriptModified);
        ASSERT_NE(fresh->character, nullptr);
        // The replacement does not share sprite 7: it gets a generated sprite character under a
        // reserved id.
        EXPECT_EQ(fresh->character->id, ScriptThread::kReplacementId);
        EXPECT_EQ(fresh->character->type, kCharSprite);
        EXPECT_TRUE(fresh->character->flags & CharacterDef::kFlagGenerated);
        // Cached surfaces carry over from version 9 on.
        const RenderTarget* own = fresh->Aux().ownRenderTarget;
        // A clip without a render target counts as not cached, which is the result expected for
        // version 8.
        EXPECT_EQ(own && (own->cacheReasons & RenderTarget::kCacheAsBitmap), version >= 9) << int(version);

        // The copy of a clip with a generated character gets a private record.
        ScriptThread* replaced = fresh->ownThread;
        ASSERT_NE(replaced, nullptr);
        // Called directly, DuplicateClip takes the display depth as it is, so the copy stands at
        // 0x4000 exactly.
        SObject* copy = ScriptThread::DuplicateClip(p.movie.get(), replaced, "twin", 0x4000);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy->character, fresh->character);
        // Both records carry the same id, so only the pointers tell the copy's character from the
        // one it was copied from.
        EXPECT_EQ(copy->character->id, ScriptThread::kReplacementId);

        // Without replace the clip is only removed.
        EXPECT_NE(ScriptThread::ReplaceClip(p.movie.get(), copy->ownThread, false, true), nullptr);
        // The call returns non-null even when it only removes, so the empty depth is the proof
        // that the clip is gone.
        EXPECT_EQ(p.At(0x4000), nullptr);
    }
}

TEST(ClipCopies, ACopyTakesTheDrawingAndFromVersionNineTheBlendMode)
{
    for (uint8_t version : {uint8_t(8), uint8_t(9)}) {
        Player p(SourceSpriteMovie(version, ActionAssembler()));
        SObject* src = p.At(1);
        // The drawing belongs to the placed object and not to its character, so sharing the
        // character would not bring it along.
        src->EnsureDrawCommandList()->LineTo(100, 100);
        src->SetBlendMode(3);
        SObject* copy = ScriptThread::DuplicateClip(p.movie.get(), p.Clip("src"), "copy", 9);
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(copy->DrawCommands(), nullptr);
        EXPECT_EQ(copy->DrawCommands()->count, src->DrawCommands()->count);
        // A version 8 copy has mode 1 although its source was set to 3.
        EXPECT_EQ(copy->blendMode, version >= 9 ? 3 : 1) << int(version);
    }
}

} // namespace
