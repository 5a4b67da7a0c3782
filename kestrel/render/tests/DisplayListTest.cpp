/*
 * Builds small movies in memory, plays them for a given number of frames and inspects the display
 * tree that results. The builder's bytes go through Play, the player's timeline places, moves and
 * removes nodes, and the tests read them back through the root's linked children, advancing the
 * list by hand where a later frame matters. The tests cover looping, nested timelines, reloading,
 * refused recursion and nodes changed by script. The last ones compare the linked children with
 * the filtered child array that script indexes refer to.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/tests/CoreHeapFixture.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/tests/PlayMovie.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using swftest::SwfBuilder;

namespace {

using playtest::Play;
using playtest::Playing;

// The root clip's children.
const SObject* MovieRoot(Playing& p)
{
    return p.Root();
}

TEST(DisplayList, TimelinePlacesMovesAndRemoves)
{
    swftest::Matrix moved;
    moved.tx = 100;
    SwfBuilder b(10);
    // A PlaceObject2 with character -1 and a final true moves what already stands at that depth.
    // The shape at depth 1 therefore keeps id 1 in frame 2 and changes just its matrix.
    b.DefineShape(1, {0, 20, 0, 20})
        .DefineShape(2, {0, 40, 0, 40})
        .PlaceObject2(1, 1)
        .PlaceObject2(3, 2)
        .ShowFrame()
        .PlaceObject2(1, -1, &moved, nullptr, true)
        .ShowFrame()
        .RemoveObject2(3)
        .ShowFrame()
        .End();
    struct Case {
        // Matrix values are printed as raw integers: 1065353216 is the bit pattern of 1.0f, while
        // 65536 is 1.0 in 16.16 fixed point, the form a matrix read from the tag keeps. The string
        // thus also shows which form a node holds.
        int frames;
        const char* tree;
    } cases[] = {
        // Placed without a matrix: the floating-point identity of a version 10 movie.
        {1, "depth=1 kind=0 id=1 m=[1065353216 0 0 1065353216 0 0]|depth=3 kind=0 id=2 m=[1065353216 0 0 1065353216 0 0]|"},
        {2, "depth=1 kind=0 id=1 m=[65536 0 0 65536 100 0]|depth=3 kind=0 id=2 m=[1065353216 0 0 1065353216 0 0]|"},
        {3, "depth=1 kind=0 id=1 m=[65536 0 0 65536 100 0]|"},
        {4, "depth=1 kind=0 id=1 m=[1065353216 0 0 1065353216 0 0]|depth=3 kind=0 id=2 m=[1065353216 0 0 1065353216 0 0]|"}, // looped
    };
    for (auto& c : cases) {
        // Each case plays a new instance from the start, so the frame count is absolute: 4 frames
        // of this three-frame movie end on its first frame again.
        auto p = Play(b.Build(), c.frames);
        std::string tree;
        for (const SObject* n = MovieRoot(*p)->firstChild; n; n = n->nextSibling) {
            char line[120];
            std::snprintf(line, sizeof line, "depth=%d kind=%d id=%u m=[%d %d %d %d %d %d]|", n->depth, n->kind,
                          n->character->id, n->matrix.a, n->matrix.b, n->matrix.c, n->matrix.d, n->matrix.tx,
                          n->matrix.ty);
            tree += line;
        }
        EXPECT_EQ(tree, c.tree) << "after " << c.frames << " frames";
        EXPECT_FALSE(p->list.IsHalted());
    }
}

TEST(DisplayList, SpritesRunTheirOwnTimelines)
{
    SwfBuilder inner;
    inner.PlaceObject2(1, 1).ShowFrame().RemoveObject2(1).PlaceObject2(2, 1).ShowFrame().End();
    SwfBuilder b(10);
    // The movie has three frames and the test plays exactly three, so the main timeline never
    // loops. The change back to depth 1 at the end can come from the sprite's own two-frame loop
    // alone.
    b.DefineShape(1, {0, 20, 0, 20}).DefineSprite(5, inner).PlaceObject2(1, 5).ShowFrame().ShowFrame().ShowFrame().End();
    auto p = Play(b.Build(), 1);
    const SObject* sprite = MovieRoot(*p)->firstChild;
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->kind, kCharSprite);
    ASSERT_NE(sprite->ownThread, nullptr);
    EXPECT_EQ(sprite->ownThread->frameCount, 2);
    ASSERT_NE(sprite->firstChild, nullptr);
    EXPECT_EQ(sprite->firstChild->depth, 1);
    p->list.AdvanceFrame();
    ASSERT_NE(sprite->firstChild, nullptr);
    EXPECT_EQ(sprite->firstChild->depth, 2);
    EXPECT_EQ(sprite->ownThread->currentFrame, 1);
    p->list.AdvanceFrame(); // the sprite loops back to its first frame
    ASSERT_NE(sprite->firstChild, nullptr);
    EXPECT_EQ(sprite->firstChild->depth, 1);
    // Looping has to take away the child at depth 2 as well as bring back the one at depth 1.
    EXPECT_EQ(sprite->CountChildren(), 1);
}

TEST(DisplayList, ChildrenPlacedAgainAfterALoopKeepTheirTimelines)
{
    SwfBuilder inner;
    // Five frames are more than the three played, so the sprite cannot wrap by itself. Its frame
    // index then tells the cases apart: 2 if the node survived the movie's loop, 0 if the loop had
    // placed a new one.
    inner.ShowFrame().ShowFrame().ShowFrame().ShowFrame().ShowFrame().End();
    swftest::Matrix m;
    m.tx = 7;
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20})
        .DefineSprite(2, inner)
        .PlaceObject2(1, 2, &m)
        .PlaceObject2(2, 1)
        .ShowFrame()
        .RemoveObject2(2)
        .ShowFrame()
        .End();
    auto p = Play(b.Build(), 3); // the movie has looped back to its first frame
    ASSERT_EQ(p->movie->currentFrame, 0);
    const SObject* sprite = MovieRoot(*p)->firstChild;
    ASSERT_NE(sprite, nullptr);
    ASSERT_NE(sprite->ownThread, nullptr);
    EXPECT_EQ(sprite->ownThread->currentFrame, 2); // not restarted by the loop
    EXPECT_EQ(sprite->matrix.tx, 7);
    ASSERT_NE(sprite->nextSibling, nullptr); // the shape removed in frame 2 is back
    EXPECT_EQ(sprite->nextSibling->depth, 2);
    // The root counts as a node too: root, sprite and shape, with no duplicate left by the loop.
    EXPECT_EQ(p->list.NodeCount(), 3);
}

TEST(DisplayList, RootClipOfActionScript3Movies)
{
    for (bool as3 : {false, true}) {
        SwfBuilder b(10);
        b.FileAttributes(as3 ? ScriptPlayer::kAttrActionScript3 : 0).ShowFrame().End();
        auto p = Play(b.Build(), 1);
        const SObject* root = MovieRoot(*p);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->kind, kCharRoot);
        EXPECT_EQ(root->thread, p->movie.get());
        EXPECT_EQ(bool(root->flags & SObject::kScript3Root), as3);
        EXPECT_EQ(bool(root->flags & SObject::kScript3Thread), as3);
        EXPECT_EQ(root->hasName ? root->name : "", as3 ? "root1" : "");
    }
}

TEST(DisplayList, AMovieClearedAndLoadedAgainShowsOnlyTheNewContent)
{
    SwfBuilder inner;
    inner.ShowFrame().End();
    SwfBuilder first(10);
    first.DefineShape(1, {0, 20, 0, 20}).DefineSprite(2, inner).PlaceObject2(1, 1).PlaceObject2(2, 2).ShowFrame().End();
    SwfBuilder second(10);
    second.DefineShape(7, {0, 20, 0, 20}).PlaceObject2(5, 7).ShowFrame().End();
    auto p = Play(first.Build(), 2);
    EXPECT_EQ(p->list.NodeCount(), 3);
    p->movie->ClearMovie();
    // Clearing removes the root clip along with its children, and the character dictionary with
    // them. Node pointers taken earlier are dead from here on, which is why the root is looked up
    // again after the reload.
    EXPECT_EQ(p->list.NodeCount(), 0);
    EXPECT_EQ(p->movie->FindCharacter(1), nullptr);
    std::vector<uint8_t> bytes = second.Build();
    p->movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
    p->list.AdvanceFrame();
    const SObject* root = MovieRoot(*p);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->firstChild, nullptr);
    EXPECT_EQ(root->firstChild->depth, 5);
    EXPECT_EQ(root->firstChild->character->id, 7);
    EXPECT_EQ(p->list.NodeCount(), 2);
}

TEST(DisplayList, RecursiveSpritesStop)
{
    // Sprite 1 places itself twice; sprite 2 and 3 place each other.
    SwfBuilder self;
    self.PlaceObject2(1, 1).PlaceObject2(2, 1).ShowFrame().ShowFrame().End();
    SwfBuilder two;
    two.PlaceObject2(1, 3).ShowFrame().End();
    SwfBuilder three;
    three.PlaceObject2(1, 2).ShowFrame().End();
    SwfBuilder b(10);
    b.DefineSprite(1, self).DefineSprite(2, two).DefineSprite(3, three).PlaceObject2(1, 1).PlaceObject2(2, 2).ShowFrame().ShowFrame().End();
    auto p = Play(b.Build(), 6);
    EXPECT_FALSE(p->list.IsHalted());
    // Four nodes are expected at the least: the root, sprites 1 and 2, and sprite 3 inside 2.
    // Refused are both copies of 1 inside itself and the 2 inside 3, which makes three; later
    // frames may try again, so the checks are limits and not exact counts. A refusal skips the
    // placement without halting the list.
    EXPECT_LE(p->list.NodeCount(), 10);
    EXPECT_GE(p->list.refusedPlacements, 3);
    const SObject* s1 = MovieRoot(*p)->firstChild;
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1->firstChild, nullptr);
}

TEST(DisplayList, MoveLeavesScriptModifiedNodesAlone)
{
    swftest::Matrix moved;
    moved.tx = 60;
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20}).PlaceObject2(1, 1).ShowFrame().PlaceObject2(1, -1, &moved, nullptr, true).ShowFrame().End();
    auto p = Play(b.Build(), 1);
    SObject* node = MovieRoot(*p)->firstChild;
    ASSERT_NE(node, nullptr);
    // Set between the two frames, so the move tag of frame 2 meets a node that a script has
    // claimed and its tx of 60 must not arrive.
    node->flags |= SObject::kScriptModified;
    p->list.AdvanceFrame();
    EXPECT_EQ(node->matrix.tx, 0);
}

// The ids of the child array's nodes, in order.
std::string ChildArrayIds(SObject* parent) {
    // Rebuilding first means the ids never come from a stale array. It also leaves the array
    // valid, which one caller below relies on while ignoring the string.
    parent->RebuildChildArray();
    std::string out;
    for (const SObject* c : parent->childArray)
        out += (out.empty() ? "" : " ") + std::to_string(c->character ? c->character->id : 0);
    // A mismatch between the stored count and the array's length is written into the string, so
    // the comparisons of ids catch it as well.
    return out + (parent->childCount == parent->childArray.size() ? "" : " (count differs)");
}

// A video that a stage-video plane may show (flag 0x40 of its stream's flags) is not one of the
// children the child array lists from version 13 on, in a sprite or in the movie's root clip;
// other videos are.
TEST(DisplayList, VideosForStageVideoPlanesStayOutOfTheChildArrayFromVersion13) {
    // The Sorenson Spark videos placed take their decoders from the heap, as in a player.
    CoreHeapScope heap;
    for (int version : {12, 13}) {
        SCOPED_TRACE(version);
        SwfBuilder inner;
        inner.PlaceObject2(1, 1).PlaceObject2(2, 2).PlaceObject2(3, 4).PlaceObject2(4, 1).ShowFrame().End();
        SwfBuilder b(version);
        // Both streams are alike but for the id and the flags: video 2 has bit 0x40 set (0x41),
        // video 4 does not (0x01).
        b.DefineShape(1, {0, 20, 0, 20})
            .Tag(stagDefineVideoStream, swftest::Writer().U16(2).U16(1).U16(2).U16(2).U8(0x41).U8(2).bytes)
            .Tag(stagDefineVideoStream, swftest::Writer().U16(4).U16(1).U16(2).U16(2).U8(0x01).U8(2).bytes)
            .DefineSprite(3, inner)
            .PlaceObject2(1, 3)
            .PlaceObject2(2, 2)
            .ShowFrame()
            .End();
        auto p = Play(b.Build(), 1);
        SObject* root = p->Root();
        ASSERT_NE(root, nullptr);
        SObject* sprite = root->firstChild;
        ASSERT_NE(sprite, nullptr);
        // The linked list holds all four children in both versions; the filter applies to the
        // child array alone.
        ASSERT_EQ(sprite->CountChildren(), 4);
        EXPECT_EQ(ChildArrayIds(sprite), version == 12 ? "1 2 4 1" : "1 4 1");
        EXPECT_EQ(ChildArrayIds(root), version == 12 ? "3 2" : "3");

        // A script's index counts the children of the array: index 3 of "1 4 1" is its end.
        if (version == 13) {
            SObject* added = p->list.CreateDetachedNode(sprite->firstChild->character);
            // Made stale on purpose: the insert has to resolve index 3 against the filtered
            // children. Counted over the linked ones, 3 would put the node before the last shape
            // instead of after it.
            sprite->InvalidateChildArray();
            ASSERT_EQ(p->list.InsertIntoParent(added, sprite, 3), 0);
            EXPECT_EQ(added->nextSibling, nullptr);
            EXPECT_EQ(ChildArrayIds(sprite), "1 4 1 1");
            // Appended to a valid array, such a video leaves it as it was.
            SObject* video = sprite->firstChild->nextSibling;
            ASSERT_EQ(video->kind, kCharVideo);
            p->list.RemoveFromParent(video);
            // Called for its rebuild. The removal may have left the array stale, and the check
            // below needs a valid one to show that inserting the video does not spoil it.
            ChildArrayIds(sprite);
            ASSERT_EQ(p->list.InsertIntoParent(video, sprite, 4), 0);
            EXPECT_FALSE(sprite->flags & SObject::kChildArrayStale);
            // Four listed against five linked: the video is in the tree but not in the array.
            EXPECT_EQ(sprite->childCount, 4u);
            EXPECT_EQ(sprite->CountChildren(), 5);
        }
    }
}

// Below a node without a timeline such a video is left out; a timeline that belongs to no movie
// keeps it.
TEST(DisplayList, StageVideoChildrenOfNodesWithoutAMovie) {
    CharacterDef video;
    // Made by hand with no owning player, so no movie version can be found through the character.
    video.Init(nullptr, 9, kCharVideo, stagDefineVideoStream);
    video.video.flags = CharacterDef::Video::kStageVideo;
    SObject parent, child;
    child.SetCharacter(&video);
    parent.InsertChild(&child);
    EXPECT_FALSE(parent.ListsInChildArray(&child));
    parent.RebuildChildArray();
    EXPECT_EQ(parent.childCount, 0u);
    ScriptThread noMovie(nullptr);
    parent.thread = &noMovie;
    EXPECT_TRUE(parent.ListsInChildArray(&child));
    // Assigning the thread directly refreshes nothing, so the array is rebuilt to take in the new
    // answer.
    parent.RebuildChildArray();
    EXPECT_EQ(parent.childCount, 1u);
    // The thread and the child are declared after the parent and are destroyed before it, so the
    // parent must let go of both first.
    parent.thread = nullptr;
    parent.UnlinkChild(&child);
    child.SetCharacter(nullptr);
}

} // namespace
