#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/tests/PlayMovie.h"
#include "kestrel/swf/PlaceInfo.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using playtest::Play;
using playtest::Tree;
using swftest::SwfBuilder;

namespace {

swftest::Matrix At(int32_t tx, int32_t ty = 0)
{
    swftest::Matrix m;
    m.tx = tx;
    m.ty = ty;
    return m;
}

// Each movie's tree after every frame, then after it has looped back to its first frame.
TEST(Placement, NodeTreeAfterEveryFrame)
{
    struct Movie {
        const char* name;
        SwfBuilder movie;
        std::vector<std::string> trees;
    };
    std::vector<Movie> movies;

    {
        // Place, move, replace, remove.
        swftest::Matrix m100 = At(100);
        SwfBuilder b(10);
        b.DefineShape(1, {0, 20, 0, 20})
            .DefineShape(2, {0, 40, 0, 40})
            .DefineShape(4, {0, 60, 0, 60})
            .PlaceObject2(1, 1)
            .PlaceObject2(3, 2)
            .ShowFrame()
            .PlaceObject2(1, -1, &m100, nullptr, true)
            .PlaceObject2(2, 4)
            .ShowFrame()
            .PlaceObject2(3, 4, nullptr, nullptr, true) // same kind: the character is replaced
            .RemoveObject2(1)
            .ShowFrame()
            .RemoveObject2(2)
            .RemoveObject2(3)
            .ShowFrame()
            .End();
        movies.push_back({"place-move-replace-remove", b, {"1:1 3:2", "1:1 2:4 3:2", "2:4 3:4", "", "1:1 3:2"}});
    }
    {
        // Sprites with timelines of their own, nested.
        SwfBuilder leaf;
        leaf.PlaceObject2(1, 1).ShowFrame().RemoveObject2(1).PlaceObject2(2, 2).ShowFrame().End();
        SwfBuilder middle;
        middle.PlaceObject2(5, 10).ShowFrame().PlaceObject2(6, 2).ShowFrame().ShowFrame().End();
        SwfBuilder b(10);
        b.DefineShape(1, {0, 20, 0, 20})
            .DefineShape(2, {0, 40, 0, 40})
            .DefineSprite(10, leaf)
            .DefineSprite(11, middle)
            .PlaceObject2(1, 11)
            .ShowFrame()
            .ShowFrame()
            .ShowFrame()
            .End();
        movies.push_back({"nested sprites",
                          b,
                          // The fourth: the movie and the middle clip have looped; the leaf
                          // clip, kept through both, goes on with its own frames.
                          {"1:11[5:10[1:1]]", "1:11[5:10[2:2] 6:2]", "1:11[5:10[1:1] 6:2]", "1:11[5:10[2:2]]"}});
    }
    {
        // Depth order: placed out of order, listed in order; a removed depth is taken again.
        SwfBuilder b(10);
        b.DefineShape(1, {0, 20, 0, 20})
            .DefineShape(2, {0, 20, 0, 20})
            .PlaceObject2(9, 1)
            .PlaceObject2(1, 2)
            .PlaceObject2(5, 1)
            .ShowFrame()
            .RemoveObject2(5)
            .PlaceObject2(5, 2)
            .PlaceObject2(9, 2) // taken: refused in a version 10 movie
            .ShowFrame()
            .End();
        movies.push_back({"depth order", b, {"1:2 5:1 9:1", "1:2 5:2 9:1", "1:2 5:1 9:1"}});
    }

    for (Movie& m : movies) {
        for (size_t frame = 1; frame <= m.trees.size(); ++frame) {
            auto p = Play(m.movie.Build(), int(frame));
            EXPECT_EQ(Tree(p->Root()), m.trees[frame - 1]) << m.name << ", frame " << frame;
            EXPECT_FALSE(p->list.IsHalted()) << m.name;
        }
    }
}

// One player stepping through every frame keeps the tree consistent with fresh plays.
TEST(Placement, SteppingMatchesFreshPlays)
{
    SwfBuilder leaf;
    leaf.PlaceObject2(1, 1).ShowFrame().RemoveObject2(1).PlaceObject2(2, 2).ShowFrame().End();
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20})
        .DefineShape(2, {0, 40, 0, 40})
        .DefineSprite(10, leaf)
        .PlaceObject2(1, 10)
        .PlaceObject2(2, 1)
        .ShowFrame()
        .RemoveObject2(2)
        .ShowFrame()
        .PlaceObject2(2, 2)
        .ShowFrame()
        .End();
    auto stepping = Play(b.Build(), 1);
    for (int frame = 1; frame <= 7; ++frame) {
        if (frame > 1)
            stepping->list.AdvanceFrame();
        int nodes = 0;
        std::string tree = Tree(stepping->Root());
        for (char ch : tree)
            nodes += ch == ':';
        EXPECT_EQ(stepping->list.NodeCount(), nodes + 1) << "frame " << frame; // and the root clip
    }
}

TEST(Placement, TakenDepthAndMissingCharacter)
{
    for (uint8_t version : {5, 6}) {
        SwfBuilder b(version);
        b.DefineShape(1, {0, 20, 0, 20}).DefineShape(2, {0, 20, 0, 20}).PlaceObject2(1, 1).PlaceObject2(5, 1).PlaceObject2(9, 1);
        b.PlaceObject2(5, 2).ShowFrame().End();
        auto p = Play(b.Build());
        // Version 5 holds both, the new node first; version 6 refuses the second.
        EXPECT_EQ(Tree(p->Root()), version == 5 ? "1:1 5:2 5:1 9:1" : "1:1 5:1 9:1");
        ASSERT_FALSE(p->list.messages.empty());
        EXPECT_EQ(p->list.messages.back().id, DisplayList::kMessageDepthTaken);
        EXPECT_EQ(p->list.messages.back().argument, 5);
    }
    DisplayList list;
    PlaceInfo info;
    info.depth = 3;
    EXPECT_EQ(list.PlaceObject(nullptr, info), nullptr);
    ASSERT_EQ(list.messages.size(), 1u);
    EXPECT_EQ(list.messages[0].id, DisplayList::kMessageNoCharacter);
    EXPECT_EQ(list.messages[0].category, DisplayList::kMessageCategoryPlacement);
}

TEST(Placement, GeneratedNamesAndMoveRules)
{
    SwfBuilder inner;
    inner.ShowFrame().End();
    std::string given = "given";
    swftest::Matrix m = At(300, 40);
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20})
        .DefineSprite(2, inner)
        .DefineSprite(3, inner)
        .PlaceObject2(1, 1)
        .PlaceObject2(2, 2)
        .PlaceObject2(3, 2, nullptr, &given)
        .PlaceObject2(4, 3)
        .ShowFrame()
        .PlaceObject2(2, 1, &m, nullptr, true) // a sprite does not become a shape
        .PlaceObject2(4, 2, nullptr, nullptr, true) // a sprite may take another sprite
        .ShowFrame()
        .End();
    auto p = Play(b.Build(), 1);
    SObject* shape = p->Root()->ChildAtDepth(1);
    SObject* sprite = p->Root()->ChildAtDepth(2);
    SObject* named = p->Root()->ChildAtDepth(3);
    SObject* other = p->Root()->ChildAtDepth(4);
    ASSERT_TRUE(shape && sprite && named && other);
    EXPECT_FALSE(shape->hasName); // an unnamed shape of an ActionScript 1 and 2 movie
    EXPECT_EQ(sprite->name, "instance1");
    EXPECT_TRUE(sprite->flags & SObject::kGeneratedName);
    EXPECT_EQ(named->name, "given");
    EXPECT_EQ(other->name, "instance2");
    p->list.AdvanceFrame();
    EXPECT_EQ(sprite->kind, kCharSprite);
    EXPECT_EQ(sprite->character->id, 2);
    EXPECT_EQ(sprite->matrix.tx, 300);
    EXPECT_EQ(other->character->id, 2);

    // ActionScript 3 movies name every placed node.
    SwfBuilder as3(10);
    as3.FileAttributes(ScriptPlayer::kAttrActionScript3).DefineShape(1, {0, 20, 0, 20}).PlaceObject2(1, 1).ShowFrame().End();
    auto q = Play(as3.Build());
    ASSERT_NE(q->Root()->firstChild, nullptr);
    EXPECT_EQ(q->Root()->firstChild->name, "instance1");
}

TEST(Placement, MoveLeavesScriptControlledDepthsAlone)
{
    swftest::Matrix moved = At(60);
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20}).PlaceObject2(1, 1).ShowFrame().PlaceObject2(1, -1, &moved, nullptr, true).ShowFrame().End();
    auto p = Play(b.Build(), 1);
    SObject* node = p->Root()->firstChild;
    ASSERT_NE(node, nullptr);
    node->flags |= SObject::kScriptDepth;
    p->list.AdvanceFrame();
    EXPECT_EQ(node->matrix.tx, 0);
}

// Removal, depth swaps and script re-parenting on a hand-built tree.
struct Scene {
    DisplayList list;
    CharacterDef shape;
    SObject* clip = nullptr;

    Scene()
    {
        shape.type = kCharShape;
        shape.id = 1;
        PlaceInfo info;
        info.character = &shape;
        info.depth = 1;
        PlaceInfo::SetIdentity(info.matrix);
        clip = list.PlaceObject(nullptr, info);
    }
    SObject* Put(SObject* parent, int32_t depth)
    {
        PlaceInfo info;
        info.character = &shape;
        info.depth = depth;
        PlaceInfo::SetIdentity(info.matrix);
        return list.PlaceObject(parent, info);
    }
    static std::string Depths(const SObject* parent)
    {
        std::string out;
        for (const SObject* c = parent->firstChild; c; c = c->nextSibling)
            out += (out.empty() ? "" : " ") + std::to_string(c->depth);
        return out;
    }
};

TEST(Placement, RemoveChildAtDepth)
{
    Scene s;
    for (int32_t d : {1, 5, 9})
        s.Put(s.clip, d);
    SObject* nine = s.clip->ChildAtDepth(9);
    nine->flags |= SObject::kRemoving;
    struct Case {
        int32_t depth;
        bool removed;
        const char* left;
    } cases[] = {{4, false, "1 5 9"}, {5, true, "1 9"}, {5, false, "1 9"}, {9, false, "1 9"}, {1, true, "9"}};
    for (auto& c : cases) {
        EXPECT_EQ(s.list.RemoveChildAt(s.clip, c.depth) != nullptr, c.removed) << c.depth;
        EXPECT_EQ(Scene::Depths(s.clip), c.left) << c.depth;
    }
    EXPECT_EQ(s.list.NodeCount(), 2);
}

TEST(Placement, SwapDepths)
{
    struct Case {
        int32_t d1, d2;
        const char* after;
    } cases[] = {
        {1, 9, "1 5 9"},  // exchanged: same depths, other nodes
        {5, 7, "1 7 9"},  // moved to a free depth
        {3, 5, "1 5 9"},  // nothing at the first depth
        {5, 5, "1 5 9"},
        {1, 5, "1 5 9"},  // neighbours
    };
    for (auto& c : cases) {
        Scene s;
        SObject* a = s.Put(s.clip, 1);
        SObject* b = s.Put(s.clip, 5);
        SObject* z = s.Put(s.clip, 9);
        s.clip->RebuildChildArray();
        s.list.SwapDepths(s.clip, c.d1, s.clip, c.d2);
        EXPECT_EQ(Scene::Depths(s.clip), c.after) << c.d1 << "<->" << c.d2;
        EXPECT_EQ(bool(s.clip->flags & SObject::kChildArrayStale), c.d1 != c.d2); // equal depths: nothing
        if (c.d1 == 1 && c.d2 == 9) {
            EXPECT_EQ(a->depth, 9);
            EXPECT_EQ(z->depth, 1);
            EXPECT_EQ(s.clip->firstChild, z);
            EXPECT_TRUE(a->flags & SObject::kScriptDepth);
        }
        if (c.d1 == 1 && c.d2 == 5) {
            EXPECT_EQ(s.clip->firstChild, b);
            EXPECT_EQ(b->nextSibling, a);
        }
    }
    // A swap that would move a node below itself does nothing.
    {
        Scene s;
        SObject* a = s.Put(s.clip, 1);
        SObject* inner = s.Put(a, 3);
        s.list.SwapDepths(s.clip, 1, a, 3);
        s.list.SwapDepths(a, 3, s.clip, 1);
        s.list.SwapDepths(s.clip, 1, inner, 6);
        EXPECT_EQ(a->parent, s.clip);
        EXPECT_EQ(inner->parent, a);
        EXPECT_EQ(Tree(s.clip), "1:1[3:1]");
    }
    // Between two parents.
    Scene s;
    SObject* other = s.Put(nullptr, 2);
    SObject* a = s.Put(s.clip, 4);
    s.list.SwapDepths(s.clip, 4, other, 8);
    EXPECT_EQ(a->parent, other);
    EXPECT_EQ(Scene::Depths(other), "8");
    EXPECT_EQ(s.clip->firstChild, nullptr);
}

TEST(Placement, ReparentingByScript)
{
    Scene s;
    SObject* a = s.Put(s.clip, 1);
    SObject* b = s.Put(a, 1);
    // A node cannot go below its own child.
    EXPECT_EQ(s.list.InsertIntoParent(a, b, 0), DisplayList::kErrorAddedToOwnChild);
    EXPECT_EQ(a->parent, s.clip);
    EXPECT_EQ(s.list.InsertIntoParent(a, a, 0), DisplayList::kErrorAddedToOwnChild);

    // Appending to a valid child array keeps it valid; inserting before the end does not.
    SObject* c = s.Put(s.clip, 2);
    s.clip->RebuildChildArray();
    ASSERT_EQ(s.clip->childCount, 2u);
    EXPECT_EQ(s.list.InsertIntoParent(b, s.clip, 2), 0);
    EXPECT_FALSE(s.clip->flags & SObject::kChildArrayStale);
    EXPECT_EQ(s.clip->childCount, 3u);
    EXPECT_EQ(b->depth, SObject::kScriptParentedDepth);
    EXPECT_EQ(c->nextSibling, b);
    EXPECT_EQ(a->firstChild, nullptr);
    SObject* d = s.list.CreateDetachedNode(&s.shape);
    EXPECT_EQ(s.list.InsertIntoParent(d, s.clip, 0), 0);
    EXPECT_EQ(s.clip->firstChild, d);
    EXPECT_TRUE(s.clip->flags & SObject::kChildArrayStale);
    EXPECT_EQ(s.clip->childCount, 4u);
    EXPECT_EQ(d->renderTarget, s.clip->renderTarget);

    // A parent without an array keeps a count of 0.
    SObject* e = s.list.CreateDetachedNode(&s.shape);
    EXPECT_EQ(s.list.InsertIntoParent(e, a, 0), 0);
    EXPECT_EQ(a->childCount, 0u);
    EXPECT_TRUE(a->flags & SObject::kChildArrayStale);

    s.list.RemoveFromParent(b);
    EXPECT_EQ(b->parent, nullptr);
    EXPECT_TRUE(b->flags & SObject::kDetached);
    EXPECT_EQ(c->nextSibling, nullptr);
    s.list.DestroyDetached(b);
    EXPECT_EQ(s.list.NodeCount(), 5); // clip, a, c, d, e
}

// Going back to frame 1: what exists in both frames keeps its identity.
TEST(Placement, RewindKeepsWhatBothFramesHold)
{
    SwfBuilder counter;
    counter.ShowFrame().ShowFrame().ShowFrame().ShowFrame().End();
    swftest::Matrix m1 = At(10), m2 = At(20), shapeMoved = At(77);
    SwfBuilder b(10);
    b.DefineShape(1, {0, 20, 0, 20})
        .DefineSprite(2, counter)
        .PlaceObject2(2, 2, &m1)
        .PlaceObject2(3, 1)
        .ShowFrame()
        .PlaceObject2(2, -1, &m2, nullptr, true)
        .PlaceObject2(3, -1, &shapeMoved, nullptr, true)
        .PlaceObject2(4, 1)
        .ShowFrame()
        .ShowFrame()
        .End();
    auto p = Play(b.Build(), 2);
    SObject* clip = p->Root()->ChildAtDepth(2);
    SObject* shape = p->Root()->ChildAtDepth(3);
    ASSERT_TRUE(clip && shape && p->Root()->ChildAtDepth(4));
    int32_t clipFrame = clip->ownThread->currentFrame;
    EXPECT_EQ(clip->matrix.tx, 20);

    // A node of script at a depth beyond the timeline's survives too.
    PlaceInfo info;
    info.character = p->movie->FindCharacter(1);
    info.depth = 16384;
    info.flags = PlaceInfo::kHasCharacter;
    PlaceInfo::SetIdentity(info.matrix);
    SObject* scripted = p->list.PlaceObject(p->Root(), info);
    ASSERT_NE(scripted, nullptr);

    p->movie->GotoFrameAndStop(0);
    EXPECT_EQ(Tree(p->Root()), "2:2 3:1 16384:1");
    EXPECT_EQ(p->Root()->ChildAtDepth(2), clip); // the same clip, still at its own frame
    EXPECT_EQ(clip->ownThread->currentFrame, clipFrame);
    EXPECT_EQ(clip->matrix.tx, 10);                 // with the frame-1 placement
    EXPECT_NE(p->Root()->ChildAtDepth(3), shape);   // a shape moved since is made again
    EXPECT_EQ(p->Root()->ChildAtDepth(3)->matrix.tx, 0);
    EXPECT_EQ(p->Root()->ChildAtDepth(16384), scripted);
    EXPECT_EQ(p->list.NodeCount(), 4); // and the movie's root clip
    EXPECT_FALSE(p->list.RewindInProgress());
}

TEST(Placement, SamePlacementComparesBothForms)
{
    SMATRIX fixed{};
    fixed.SetIdentity(false);
    fixed.tx = 5;
    SMATRIX floating{};
    floating.SetIdentity(true);
    floating.tx = 5;
    ColorTransform none, tinted;
    tinted.flags = ColorTransform::kHasMultiply;
    tinted.multiply[ColorTransform::kRed] = 128;
    EXPECT_TRUE(DisplayList::SamePlacement(fixed, floating, none, none));
    EXPECT_FALSE(DisplayList::SamePlacement(fixed, floating, none, tinted));
    floating.fa = 1.5f;
    EXPECT_FALSE(DisplayList::SamePlacement(fixed, floating, none, none));
}

// Sprites nested far deeper than any movie needs: refused past the limit, never a crash.
TEST(Placement, DeepNestingStopsAtTheLimit)
{
    for (int levels : {DisplayList::kMaxNesting - 2, DisplayList::kMaxNesting + 40, 400}) {
        SwfBuilder b(10);
        for (int id = levels; id >= 1; --id) {
            SwfBuilder inner;
            if (id < levels)
                inner.PlaceObject2(1, id + 1);
            inner.ShowFrame().ShowFrame().End();
            b.DefineSprite(uint16_t(id), inner);
        }
        b.PlaceObject2(1, 1).ShowFrame().ShowFrame().End();
        auto p = Play(b.Build(), 3);
        int depth = 0;
        for (const SObject* n = p->Root()->firstChild; n; n = n->firstChild)
            ++depth;
        EXPECT_LE(depth, DisplayList::kMaxNesting + 1) << levels;
        if (levels < DisplayList::kMaxNesting) {
            EXPECT_EQ(depth, levels);
        }
        EXPECT_EQ(p->list.NodeCount(), depth + 1);
    }
}

} // namespace

namespace {

// A rewind that starts while another is rebuilding keeps both sets of children.
TEST(Placement, NestedRewindsKeepBothSetsOfChildren)
{
    Scene s;
    SObject* a = s.Put(s.clip, 1);
    SObject* b = s.Put(s.clip, 2);
    SObject* oldA = s.Put(a, 5);
    SObject* oldB = s.Put(b, 7);
    s.list.BeginRewind(a, 0);
    s.Put(a, 5); // the replay places the same again
    s.list.BeginRewind(b, 0);
    s.Put(b, 7);
    s.list.EndRewind(0);
    s.list.EndRewind(0);
    EXPECT_EQ(a->firstChild, oldA);
    EXPECT_EQ(b->firstChild, oldB);
    EXPECT_EQ(oldA->nextSibling, nullptr);
    EXPECT_EQ(s.list.NodeCount(), 5);
    EXPECT_FALSE(s.list.RewindInProgress());
}

// A field placed while a rewind rebuilds its clip shows its variable once the merge is done;
// one placed elsewhere meanwhile shows it at once, and a rewind nested in the first leaves
// its fields to the outer one.
TEST(Placement, FieldsPlacedByARewindShowTheirVariablesAfterTheMerge)
{
    // Outlives the list that holds its nodes.
    CharacterDef field;
    field.type = kCharEditText;
    field.id = 2;
    field.bounds = SRECT::Make(0, 400, 0, 400);
    std::vector<SObject*> shown;
    Scene s;
    s.list.textFieldPlaced = [&](SObject* n) { shown.push_back(n); };
    auto putField = [&](SObject* parent, int32_t depth) {
        PlaceInfo info;
        info.character = &field;
        info.depth = depth;
        PlaceInfo::SetIdentity(info.matrix);
        return s.list.PlaceObject(parent, info);
    };
    SObject* a = s.Put(s.clip, 1);
    SObject* b = s.Put(a, 2);
    SObject* old = putField(a, 5);
    EXPECT_EQ(shown, std::vector<SObject*>{old});
    shown.clear();

    s.list.BeginRewind(a, 0);
    s.Put(a, 2);
    SObject* fresh = putField(a, 6);
    SObject* elsewhere = putField(s.clip, 9);
    s.list.BeginRewind(b, 0);
    SObject* inner = putField(b, 3);
    s.list.EndRewind(0);
    EXPECT_EQ(shown, std::vector<SObject*>{elsewhere});
    s.list.EndRewind(0);
    EXPECT_EQ(a->ChildAtDepth(6), fresh);
    EXPECT_EQ(a->ChildAtDepth(5), nullptr); // not in the target frame
    EXPECT_EQ(shown, (std::vector<SObject*>{elsewhere, inner, fresh}));
}

// A node lives in its parent's timeline and is run by ActionScript 3 as that timeline's movie
// is, whichever timeline asked for the placement.
TEST(Placement, TheLanguageFlagFollowsTheParentsTimeline)
{
    Scene s;
    ScriptPlayer script3(&s.list), script2(&s.list);
    script3.isScript3 = true;
    PlaceInfo info;
    info.character = &s.shape;
    info.depth = 2;
    info.thread = &script3;
    PlaceInfo::SetIdentity(info.matrix);
    SObject* parent = s.list.PlaceObject(nullptr, info);
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(parent->flags & SObject::kScript3Thread);
    info.thread = &script2;
    info.depth = 1;
    SObject* child = s.list.PlaceObject(parent, info);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->thread, &script3);
    EXPECT_TRUE(child->flags & SObject::kScript3Thread);
    info.depth = 3;
    SObject* other = s.list.PlaceObject(nullptr, info);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->flags & SObject::kScript3Thread);
    // The nodes go before the movies they name.
    s.list.RemoveChildAtDepth(nullptr, 2);
    s.list.RemoveChildAtDepth(nullptr, 3);
}

// A node destroyed while its children are being rebuilt takes what it lent along.
TEST(Placement, RewindOfANodeThatGoes)
{
    Scene s;
    SObject* a = s.Put(s.clip, 1);
    s.Put(a, 5);
    s.list.BeginRewind(a, 0);
    s.list.RemoveChildAt(s.clip, 1);
    s.list.EndRewind(0);
    EXPECT_EQ(s.list.NodeCount(), 1);
    EXPECT_FALSE(s.list.RewindInProgress());
}

} // namespace

namespace {

// A clip with an unload handler waits at the complement of its depth until the purge.
TEST(Placement, ClipsWithUnloadWorkWaitForThePurge)
{
    for (bool handler : {false, true}) {
        SwfBuilder inner;
        inner.ShowFrame().ShowFrame().End();
        SwfBuilder b(6);
        b.DefineSprite(2, inner).PlaceObject2(3, 2).ShowFrame().RemoveObject2(3).ShowFrame().ShowFrame().End();
        auto p = Play(b.Build());
        if (handler)
            p->list.clipEventHandlers = [](ScriptThread*) { return uint32_t(kClipUnload); };
        SObject* clip = p->Root()->ChildAtDepth(3);
        ASSERT_NE(clip, nullptr);
        ScriptThread* timeline = clip->ownThread;
        p->list.AdvanceFrame();
        if (!handler) {
            EXPECT_EQ(Tree(p->Root()), "");
            continue;
        }
        EXPECT_EQ(Tree(p->Root()), "-4:2");
        EXPECT_TRUE(p->list.IsRemovalPending(timeline));
        // The unload handler's call is queued; removing the clip again does nothing.
        ASSERT_NE(p->list.frameActions.tail, nullptr);
        EXPECT_EQ(p->list.frameActions.tail->eventIndex, 2);
        EXPECT_EQ(p->list.frameActions.tail->target, timeline);
        EXPECT_EQ(p->list.RemoveChildAt(p->Root(), 3), nullptr);
        EXPECT_EQ(p->list.RemoveChildAt(p->Root(), -4), nullptr);
        EXPECT_EQ(Tree(p->Root()), "-4:2");
        p->list.PurgeRemovedClips();
        EXPECT_EQ(Tree(p->Root()), "");
        EXPECT_EQ(p->list.NodeCount(), 1);
        EXPECT_TRUE(p->list.frameActions.tail->IsNeutralised());
        p->list.AdvanceFrame(); // the next frame runs without the clip
        EXPECT_FALSE(p->list.IsHalted());
    }
}

// The timelines whose queued events of bit `event` wait in the frame's list, in order.
std::vector<ScriptThread*> QueuedEvents(DisplayList& list, int32_t event)
{
    std::vector<ScriptThread*> out;
    for (const ActionNode* n = list.frameActions.head; n; n = n->next)
        if (n->eventIndex == event && n->target)
            out.push_back(n->target);
    return out;
}

// Removing nested clips that all have unload work: each clip hears its unload after the clips
// inside it, the outermost last.
TEST(Placement, NestedClipsHearTheirUnloadInnermostFirst)
{
    SwfBuilder leaf;
    leaf.ShowFrame().ShowFrame().End();
    SwfBuilder middle;
    middle.PlaceObject2(1, 2).PlaceObject2(2, 2).ShowFrame().ShowFrame().End();
    SwfBuilder outer;
    outer.PlaceObject2(1, 4).ShowFrame().ShowFrame().End();
    SwfBuilder b(6);
    b.DefineSprite(2, leaf).DefineSprite(4, middle).DefineSprite(5, outer);
    b.PlaceObject2(3, 5).ShowFrame().RemoveObject2(3).ShowFrame().ShowFrame().End();
    auto p = Play(b.Build());
    p->list.clipEventHandlers = [](ScriptThread*) { return uint32_t(kClipUnload); };
    SObject* c = p->Root()->ChildAtDepth(3);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(Tree(c), "1:4[1:2 2:2]");
    SObject* m = c->firstChild;
    const std::vector<ScriptThread*> expected = {m->firstChild->ownThread, m->firstChild->nextSibling->ownThread,
                                                 m->ownThread, c->ownThread};
    p->list.AdvanceFrame();
    EXPECT_EQ(QueuedEvents(p->list, 2), expected);
}

// A clip without unload work inside one that waits for its unload handler: its queued events
// go, the waiting clip keeps its load and unload events.
TEST(Placement, AClipWithoutUnloadWorkLosesItsQueuedEvents)
{
    SwfBuilder leaf;
    leaf.ShowFrame().ShowFrame().End();
    SwfBuilder outer;
    outer.PlaceObject2(1, 2).ShowFrame().ShowFrame().End();
    SwfBuilder b(6);
    b.DefineSprite(2, leaf).DefineSprite(5, outer).PlaceObject2(3, 5).ShowFrame().ShowFrame().End();
    auto p = Play(b.Build());
    p->list.clipEventHandlers = [](ScriptThread* t) {
        const bool outerClip = t->rootObject && t->rootObject->character && t->rootObject->character->id == 5;
        return outerClip ? uint32_t(kClipUnload) : 0u;
    };
    SObject* c = p->Root()->ChildAtDepth(3);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->firstChild, nullptr);
    ScriptThread* inner = c->firstChild->ownThread;
    // Both load events wait, as the script layer queues them after a placement.
    p->list.QueueClipEvent(c->ownThread, 0, false);
    p->list.QueueClipEvent(inner, 0, false);
    EXPECT_EQ(p->list.RemoveChildAt(p->Root(), 3), nullptr);
    ASSERT_EQ(Tree(p->Root()), "-4:5[1:2]");
    const std::vector<ScriptThread*> loads = QueuedEvents(p->list, 0);
    EXPECT_EQ(std::count(loads.begin(), loads.end(), c->ownThread), 1);
    EXPECT_EQ(std::count(loads.begin(), loads.end(), inner), 0);
    EXPECT_EQ(QueuedEvents(p->list, 2), std::vector<ScriptThread*>{c->ownThread});
}

// A rewind that goes back past a clip's placement removes it as the timeline would: a clip
// with unload work waits for the purge, parked, and its unload handler is queued.
TEST(Placement, RewindRemovesClipsWithUnloadWorkLikeTheTimeline)
{
    for (bool handler : {false, true}) {
        SCOPED_TRACE(handler ? "unload handler" : "no handler");
        SwfBuilder inner;
        inner.ShowFrame().ShowFrame().End();
        SwfBuilder b(6);
        b.DefineShape(1, {0, 20, 0, 20})
            .DefineSprite(2, inner)
            .PlaceObject2(1, 1)
            .ShowFrame()
            .PlaceObject2(3, 2)
            .PlaceObject2(5, 1)
            .ShowFrame()
            .ShowFrame()
            .End();
        auto p = Play(b.Build(), 2);
        if (handler)
            p->list.clipEventHandlers = [](ScriptThread*) { return uint32_t(kClipUnload); };
        SObject* clip = p->Root()->ChildAtDepth(3);
        ASSERT_NE(clip, nullptr);
        ScriptThread* timeline = clip->ownThread;
        const int base = p->list.frameActions.Count();
        p->movie->GotoFrameAndStop(0);
        EXPECT_FALSE(p->list.RewindInProgress());
        if (!handler) {
            EXPECT_EQ(Tree(p->Root()), "1:1");
            EXPECT_EQ(p->list.NodeCount(), 2);
            continue;
        }
        EXPECT_EQ(Tree(p->Root()), "-4:2 1:1");
        EXPECT_TRUE(p->list.IsRemovalPending(timeline));
        ASSERT_GT(p->list.frameActions.Count(), base);
        EXPECT_EQ(p->list.frameActions.tail->eventIndex, 2);
        EXPECT_EQ(p->list.frameActions.tail->target, timeline);
        p->list.PurgeRemovedClips();
        EXPECT_EQ(Tree(p->Root()), "1:1");
        EXPECT_EQ(p->list.NodeCount(), 2);
    }
}

} // namespace

namespace {

// Count of nodes below (and with) `n`, checking each parent link on the way.
int CheckSubtree(const SObject* n, int& badLinks)
{
    int count = 1;
    for (const SObject* c = n->firstChild; c; c = c->nextSibling) {
        if (c->parent != n)
            ++badLinks;
        count += CheckSubtree(c, badLinks);
    }
    return count;
}

// Thousands of mixed operations from a fixed seed: the tree stays linked both ways, the
// node count matches, and nothing is touched after it went (the sanitizer build checks).
TEST(Placement, MixedOperationsKeepTheTreeSound)
{
    Scene s;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    std::vector<SObject*> live = {s.clip};
    auto pick = [&]() { return live[next(uint32_t(live.size()))]; };
    auto refresh = [&]() {
        live.clear();
        std::vector<SObject*> stack = {s.clip};
        while (!stack.empty()) {
            SObject* n = stack.back();
            stack.pop_back();
            live.push_back(n);
            for (SObject* c = n->firstChild; c; c = c->nextSibling)
                stack.push_back(c);
        }
    };
    int rewinds = 0;
    for (int step = 0; step < 4000; ++step) {
        SObject* a = pick();
        SObject* b = pick();
        switch (next(7)) {
        case 0:
        case 1:
            s.Put(a, int32_t(next(12)));
            break;
        case 2:
            if (a != s.clip && a->parent)
                s.list.RemoveChildAt(a->parent, a->depth);
            break;
        case 3:
            s.list.SwapDepths(a, int32_t(next(12)), b, int32_t(next(12)));
            break;
        case 4:
            if (a != s.clip)
                s.list.InsertIntoParent(a, b, int32_t(next(4)));
            break;
        case 5:
            if (a != s.clip) {
                s.list.RemoveFromParent(a);
                s.list.DestroyDetached(a);
            }
            break;
        case 6:
            // A rewind that places some of the same depths again.
            if (rewinds < 400) {
                ++rewinds;
                s.list.BeginRewind(a, 0);
                for (int i = 0, n = int(next(3)); i < n; ++i)
                    s.Put(a, int32_t(next(12)));
                s.list.EndRewind(0);
            }
            break;
        }
        refresh();
        int bad = 0;
        int count = CheckSubtree(s.list.Root(), bad) - 1;
        ASSERT_EQ(bad, 0) << "step " << step;
        ASSERT_EQ(count, s.list.NodeCount()) << "step " << step;
    }
    EXPECT_FALSE(s.list.RewindInProgress());
}

} // namespace

namespace {

// A child draws into its parent's active cached surface, unless the parent is a mask layer,
// whose children draw where the mask does.
TEST(Placement, ChildRenderTargetFollowsTheParentsSurface)
{
    struct Case {
        bool cached, active;
        uint16_t clipDepth;
        bool intoSurface;
    } cases[] = {
        {false, false, 0, false}, {true, false, 0, false}, {true, true, 0, true}, {true, true, 3, false},
    };
    for (auto& c : cases) {
        Scene s;
        if (c.cached) {
            s.list.SetCacheAsBitmap(s.clip, true);
            s.clip->Aux().ownRenderTarget->active = c.active;
        }
        s.clip->clipDepth = c.clipDepth;
        SObject* child = s.Put(s.clip, 2);
        ASSERT_NE(child, nullptr);
        RenderTarget* expected = c.intoSurface ? s.clip->Aux().ownRenderTarget : s.clip->renderTarget;
        EXPECT_EQ(child->renderTarget, expected) << c.cached << c.active << " clip depth " << c.clipDepth;
        EXPECT_NE(child->renderTarget, nullptr);
    }
}

TEST(Placement, CacheSettingsOfTheRecord)
{
    struct Case {
        uint32_t flags;
        uint8_t cache;
        uint32_t background;
        int32_t version;
        bool ownTarget;
        uint32_t reasons, colour;
    } cases[] = {
        {0, 0, 0, 11, false, 0, 0},
        {PlaceInfo::kHasCacheAsBitmap, 1, 0, 8, true, RenderTarget::kCacheAsBitmap, 0},
        {PlaceInfo::kHasCacheAsBitmap, 0, 0, 8, true, 0, 0},
        {PlaceInfo::kHasOpaqueBackground, 0, 0x80112233, 11, true, RenderTarget::kOpaqueBackground, 0xFF112233},
        {PlaceInfo::kHasOpaqueBackground, 0, 0x00112233, 11, true, 0, 0},
        {PlaceInfo::kHasOpaqueBackground, 0, 0x80112233, 10, false, 0, 0}, // taken from version 11
        {PlaceInfo::kHasCacheAsBitmap | PlaceInfo::kHasOpaqueBackground, 1, 0xFF000001, 12, true,
         RenderTarget::kCacheAsBitmap | RenderTarget::kOpaqueBackground, 0xFF000001},
    };
    for (auto& c : cases) {
        Scene s;
        PlaceInfo info;
        info.character = &s.shape;
        info.depth = 4;
        info.flags = PlaceInfo::kHasCharacter | c.flags;
        info.cacheAsBitmap = c.cache;
        info.opaqueBackground = c.background;
        info.version = c.version;
        PlaceInfo::SetIdentity(info.matrix);
        SObject* node = s.list.PlaceObject(s.clip, info);
        ASSERT_NE(node, nullptr);
        RenderTarget* own = node->Aux().ownRenderTarget;
        ASSERT_EQ(own != nullptr, c.ownTarget) << c.flags;
        if (!own)
            continue;
        EXPECT_EQ(own->cacheReasons, c.reasons) << c.flags;
        if (c.reasons & RenderTarget::kOpaqueBackground) {
            EXPECT_EQ(own->opaqueBackground, c.colour);
        }
        EXPECT_EQ(own->displayList, &s.list);
        EXPECT_TRUE(s.list.renderTargetsChanged);
        // A move record turns caching off again.
        PlaceInfo move;
        move.depth = 4;
        move.flags = PlaceInfo::kMove | PlaceInfo::kHasCacheAsBitmap;
        move.cacheAsBitmap = 0;
        ASSERT_EQ(s.list.MoveObject(s.clip, move), node);
        EXPECT_FALSE(own->cacheReasons & RenderTarget::kCacheAsBitmap);
    }
}

} // namespace

namespace {

// Which character a move record may swap in: text fields, buttons and sprites keep theirs.
TEST(Placement, MoveSwapsCharactersOfCompatibleKinds)
{
    struct Case {
        int32_t from, to;
        bool swapped;
    } cases[] = {
        {kCharShape, kCharShape, true},       {kCharShape, kCharMorph, true},   {kCharShape, kCharText, true},
        {kCharMorph, kCharBits, true},         {kCharShape, kCharEditText, false}, {kCharEditText, kCharShape, false},
        {kCharNewText, kCharText, false},      {kCharButton, kCharShape, false}, {kCharShape, kCharSprite, false},
        {kCharEditText, kCharEditText, true},  {kCharButton, kCharButton, true},
    };
    for (auto& c : cases) {
        CharacterDef a, b; // outlive the list, whose nodes point at them
        DisplayList list;
        a.type = c.from;
        a.id = 1;
        b.type = c.to;
        b.id = 2;
        PlaceInfo place;
        place.character = &a;
        place.depth = 1;
        PlaceInfo::SetIdentity(place.matrix);
        SObject* node = list.PlaceObject(nullptr, place);
        ASSERT_NE(node, nullptr);
        PlaceInfo move;
        move.flags = PlaceInfo::kMove | PlaceInfo::kHasCharacter | PlaceInfo::kHasMatrix;
        move.character = &b;
        move.depth = 1;
        PlaceInfo::SetIdentity(move.matrix);
        move.matrix.tx = 9;
        ASSERT_EQ(list.MoveObject(nullptr, move), node);
        EXPECT_EQ(node->character == &b, c.swapped) << c.from << " -> " << c.to;
        EXPECT_EQ(node->kind, node->character->type);
        EXPECT_EQ(node->matrix.tx, 9);
    }
}

} // namespace

namespace {

// Videos (and buttons and text fields from version 6) get a frameless timeline of their own.
TEST(Placement, VideoNodesHaveShownNoFrame)
{
    SwfBuilder b(10);
    swftest::Writer video;
    video.U16(7).U16(3).U16(160).U16(120).U8(0).U8(2); // id, frames, size, flags, codec
    b.Tag(60, video.bytes).PlaceObject2(2, 7).ShowFrame().ShowFrame().End();
    auto p = Play(b.Build());
    SObject* node = p->Root()->ChildAtDepth(2);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->kind, kCharVideo);
    EXPECT_EQ(node->Aux().lastVideoFrame, SObject::kNoVideoFrame);
    ASSERT_NE(node->ownThread, nullptr);
    EXPECT_EQ(node->ownThread->rootObject, node);
    EXPECT_FALSE(p->list.Timelines().Contains(node->ownThread));
    p->list.AdvanceFrame();
    p->list.AdvanceFrame(); // looped: the same node stays
    EXPECT_EQ(p->Root()->ChildAtDepth(2), node);
}

} // namespace

namespace {

// A blur filter list of one filter as a placement record carries it.
std::vector<uint8_t> BlurList(uint8_t blurX)
{
    return {1, 1, 0, 0, blurX, 0, 0, 0, blurX, 0, 0x08};
}

// PlaceObject3 of `id` (or a move with id -1) at `depth` with a filter list and a cache flag.
std::vector<uint8_t> PlaceObject3(uint16_t depth, int32_t id, const std::vector<uint8_t>& filters, int cache)
{
    uint8_t f1 = id < 0 ? 0x01 : 0x02;
    uint8_t f2 = uint8_t((filters.empty() ? 0 : 0x01) | (cache >= 0 ? 0x04 : 0));
    std::vector<uint8_t> b = {f1, f2, uint8_t(depth), uint8_t(depth >> 8)};
    if (id >= 0) {
        b.push_back(uint8_t(id));
        b.push_back(uint8_t(id >> 8));
    }
    b.insert(b.end(), filters.begin(), filters.end());
    if (cache >= 0)
        b.push_back(uint8_t(cache));
    return b;
}

// Filter lists of placement and move records: the list is kept with the node's surface, and
// filters are the only cache reason of content placed before version 11 or moved before 12.
TEST(Placement, FilterListsOfTheRecord)
{
    const std::vector<uint8_t> blur4 = BlurList(4), blur8 = BlurList(8), none = {0};
    struct Case {
        const char* name;
        int32_t placeVersion, moveVersion;
        const std::vector<uint8_t>* moved; // the move's list, or null for a move without one
        uint32_t placedReasons, movedReasons;
        const std::vector<uint8_t>* after;
        bool changedByMove;
    };
    const uint32_t cab = RenderTarget::kCacheAsBitmap, fil = RenderTarget::kFilters;
    const Case cases[] = {
        {"version 10: filters replace other reasons", 10, 10, &blur8, fil, fil, &blur8, true},
        {"version 11 placement adds the reason", 11, 11, &blur4, cab | fil, fil, &blur4, false},
        {"version 12 move adds the reason", 11, 12, &blur8, cab | fil, cab | fil, &blur8, true},
        {"a move's empty list clears the filters", 12, 12, &none, cab | fil, cab | fil, nullptr, true},
        {"a move without a list keeps them", 12, 12, nullptr, cab | fil, cab | fil, &blur4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = blur4;
        if (c.moved)
            data.insert(data.end(), c.moved->begin(), c.moved->end());
        DisplayList host;
        ScriptThread placing(&host);
        placing.reader.Attach(data.data(), 0, int32_t(data.size()));
        Scene s;
        PlaceInfo info;
        info.character = &s.shape;
        info.depth = 4;
        info.thread = &placing;
        info.flags = PlaceInfo::kHasCharacter | PlaceInfo::kHasCacheAsBitmap | PlaceInfo::kHasFilterList;
        info.cacheAsBitmap = 1;
        info.filterListOffset = 0;
        info.filterListLength = int32_t(blur4.size());
        info.version = c.placeVersion;
        PlaceInfo::SetIdentity(info.matrix);
        SObject* node = s.list.PlaceObject(s.clip, info);
        ASSERT_NE(node, nullptr);
        RenderTarget* own = node->Aux().ownRenderTarget;
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->cacheReasons, c.placedReasons);
        EXPECT_EQ(own->filterRecords, blur4);
        EXPECT_TRUE(own->filtersChanged);
        own->filtersChanged = false;

        PlaceInfo move;
        move.depth = 4;
        move.thread = &placing;
        move.flags = PlaceInfo::kMove | (c.moved ? uint32_t(PlaceInfo::kHasFilterList) : 0u);
        move.filterListOffset = int32_t(blur4.size());
        move.filterListLength = c.moved ? int32_t(c.moved->size()) : 0;
        move.version = c.moveVersion;
        ASSERT_EQ(s.list.MoveObject(s.clip, move), node);
        EXPECT_EQ(own->cacheReasons, c.movedReasons);
        EXPECT_EQ(own->filterRecords, c.after ? *c.after : std::vector<uint8_t>{});
        EXPECT_EQ(own->filtersChanged, c.changedByMove);
        node->thread = nullptr;
    }
}

// A rewind that keeps a clip gives it the cache settings and filters of the frame it returns to.
TEST(Placement, RewindCopiesCacheSettingsAndFilters)
{
    SwfBuilder counter;
    counter.ShowFrame().ShowFrame().End();
    SwfBuilder b(10);
    b.DefineSprite(2, counter)
        .Tag(70, PlaceObject3(2, 2, {}, 1))
        .ShowFrame()
        .Tag(70, PlaceObject3(2, -1, BlurList(8), 0))
        .ShowFrame()
        .End();
    auto p = Play(b.Build(), 2);
    SObject* clip = p->Root()->ChildAtDepth(2);
    ASSERT_NE(clip, nullptr);
    RenderTarget* own = clip->Aux().ownRenderTarget;
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->cacheReasons, uint32_t(RenderTarget::kFilters));
    EXPECT_EQ(own->filterRecords, BlurList(8));
    own->filtersChanged = false;

    p->movie->GotoFrameAndStop(0);
    ASSERT_EQ(p->Root()->ChildAtDepth(2), clip); // kept
    EXPECT_EQ(own->cacheReasons, uint32_t(RenderTarget::kCacheAsBitmap));
    EXPECT_TRUE(own->filterRecords.empty());
    EXPECT_TRUE(own->filtersChanged);
}

} // namespace

namespace {

// A character's scaling grid reaches every node placed from it; a record cut short gives none.
TEST(Placement, NodesTakeTheCharactersScalingGrid)
{
    struct Case {
        const char* name;
        bool truncated;
        SRECT expected;
    };
    const Case cases[] = {
        {"whole record", false, SRECT::Make(100, 900, 200, 800)},
        {"record cut short", true, SRECT()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        swftest::Writer grid;
        grid.U16(1).RectRec({100, 900, 200, 800});
        if (c.truncated)
            grid.bytes.resize(4);
        SwfBuilder b(10);
        b.DefineShape(1, {0, 1000, 0, 1000}).Tag(78, grid.bytes).PlaceObject2(1, 1).PlaceObject2(2, 1).ShowFrame().End();
        auto p = Play(b.Build(), 1);
        for (int32_t depth : {1, 2}) {
            SObject* n = p->Root()->ChildAtDepth(depth);
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->Aux().scale9Grid, c.expected);
        }
    }
}

} // namespace

namespace {

// A node of an ActionScript 3 movie that leaves through a removal tells the script side, and
// goes at once only when the scripts let it; otherwise it stays detached, owned by the list.
TEST(Placement, Script3RemovalAsksTheScriptSide)
{
    struct Case {
        const char* name;
        bool hooks, mayDestroy;
        bool destroyed;
    };
    const Case cases[] = {
        {"no script side", false, false, true},
        {"unreferenced", true, true, true},
        {"still wanted", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwfBuilder b(10);
        b.FileAttributes(0x08).DefineShape(1, {0, 20, 0, 20}).PlaceObject2(1, 1).ShowFrame().RemoveObject2(1).ShowFrame().End();
        auto p = Play(b.Build(), 1);
        ASSERT_TRUE(p->movie->isScript3);
        SObject* shape = p->Root()->ChildAtDepth(1);
        ASSERT_NE(shape, nullptr);
        std::vector<std::string> calls;
        if (c.hooks) {
            auto& h = p->list.script3Removal;
            h.removed = [&](SObject* n) {
                EXPECT_EQ(n, shape);
                EXPECT_EQ(n->parent, nullptr);
                calls.push_back("removed");
            };
            h.mayDestroy = [&](SObject*) {
                calls.push_back("mayDestroy");
                return c.mayDestroy;
            };
            h.forget = [&](SObject*) { calls.push_back("forget"); };
        }
        int before = p->list.NodeCount();
        p->list.AdvanceFrame();
        EXPECT_EQ(p->Root()->ChildAtDepth(1), nullptr);
        EXPECT_EQ(p->list.NodeCount(), c.destroyed ? before - 1 : before);
        std::vector<std::string> expected;
        if (c.hooks)
            expected = c.mayDestroy ? std::vector<std::string>{"removed", "mayDestroy", "forget"}
                                    : std::vector<std::string>{"removed", "mayDestroy"};
        EXPECT_EQ(calls, expected);
        if (!c.destroyed) {
            EXPECT_TRUE(shape->flags & SObject::kDetached);
            p->list.DestroyDetached(shape);
            EXPECT_EQ(p->list.NodeCount(), before - 1);
        }
        p->list.script3Removal = {};
    }
}

} // namespace

namespace {

// Focus and the focus rectangle leave a node that is removed from its parent or destroyed,
// and so do the listener counts of a subtree that leaves the list.
// A subtree moved under a parent of another list has its cached surfaces bound to that list,
// whichever list carries out the move.
TEST(Placement, MovedSubtreeSurfacesFollowTheNewList)
{
    for (bool movedByTheOldList : {true, false}) {
        SCOPED_TRACE(movedByTheOldList ? "moved by the old list" : "moved by the new list");
        Scene from; // outlives `to`, whose nodes then show its characters
        Scene to;
        SObject* holder = from.Put(from.clip, 2);
        SObject* inner = from.Put(holder, 1);
        from.list.SetCacheAsBitmap(holder, true);
        from.list.SetCacheAsBitmap(inner, true);
        DisplayList& mover = movedByTheOldList ? from.list : to.list;
        ASSERT_EQ(mover.InsertIntoParent(holder, to.clip, 0), 0);
        EXPECT_EQ(holder->GetDisplayList(), &to.list);
        EXPECT_EQ(holder->Aux().ownRenderTarget->displayList, &to.list);
        EXPECT_EQ(inner->Aux().ownRenderTarget->displayList, &to.list);
    }
}

TEST(Placement, FocusAndListenerCountsFollowTheNodes)
{
    struct Case {
        const char* name;
        bool destroy; // else removed from its parent by script
        bool scriptSide;
    };
    const Case cases[] = {
        {"removed, no script side", false, false},
        {"removed, script side moves the focus", false, true},
        {"destroyed", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        SObject* holder = s.Put(s.clip, 2);
        SObject* inner = s.Put(holder, 1);
        SObject* other = s.Put(s.clip, 3);
        s.list.AddListenerCounts(inner, 2, 1);
        s.list.AddListenerCounts(other, 1, 0);
        EXPECT_EQ(s.list.touchListenerCount, 3);
        EXPECT_EQ(s.list.gestureListenerCount, 1);
        s.list.keyboardFocus = inner;
        s.list.focusRectNode = inner;
        s.list.focusRect = SRECT::Make(0, 40, 0, 40);
        std::vector<SObject*> lost;
        if (c.scriptSide)
            s.list.onFocusLost = [&](SObject* n) {
                lost.push_back(n);
                s.list.keyboardFocus = other;
            };
        if (c.destroy) {
            s.list.RemoveChildAt(s.clip, 2);
        } else {
            s.list.RemoveFromParent(holder);
            // Back into the list: the counts come back with it.
            EXPECT_EQ(s.list.touchListenerCount, 1);
            EXPECT_EQ(s.list.InsertIntoParent(holder, s.clip, 0), 0);
            EXPECT_EQ(s.list.touchListenerCount, 3);
            EXPECT_EQ(s.list.gestureListenerCount, 1);
            s.list.RemoveFromParent(holder);
        }
        EXPECT_EQ(s.list.touchListenerCount, 1);
        EXPECT_EQ(s.list.gestureListenerCount, 0);
        EXPECT_EQ(s.list.keyboardFocus, c.scriptSide ? other : nullptr);
        EXPECT_EQ(lost, c.scriptSide ? std::vector<SObject*>{inner} : std::vector<SObject*>{});
        EXPECT_EQ(s.list.focusRectNode, nullptr);
        EXPECT_TRUE(s.list.focusRect.IsEmpty());
        if (!c.destroy)
            s.list.DestroyDetached(holder);
        s.list.onFocusLost = nullptr;
    }
}

// The focus leaves a node as the node goes; what the script side places under that node then
// would be lost with it (and point at it after it went): such a placement is refused. Nodes
// that still stay, the parent of the one going included, take placements as ever.
TEST(Placement, NothingIsPlacedUnderANodeWhileTheFocusLeavesItAsItGoes)
{
    Scene s;
    SObject* holder = s.Put(s.clip, 2);
    SObject* inner = s.Put(holder, 1);
    s.list.keyboardFocus = inner;
    SObject* underGoing = inner;
    SObject* underStaying = nullptr;
    s.list.onFocusLost = [&](SObject* n) {
        underGoing = s.Put(n, 5);
        underStaying = s.Put(s.clip, 7);
    };
    s.list.RemoveChildAt(s.clip, 2);
    s.list.onFocusLost = nullptr;
    EXPECT_EQ(underGoing, nullptr);
    ASSERT_NE(underStaying, nullptr);
    EXPECT_EQ(Scene::Depths(s.clip), "7");
    EXPECT_EQ(s.list.keyboardFocus, nullptr);
    // Once the node has gone, placements go where they are asked to again.
    EXPECT_NE(s.Put(underStaying, 1), nullptr);
}

} // namespace
