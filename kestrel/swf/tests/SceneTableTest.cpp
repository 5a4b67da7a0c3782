/*
 * Checks a movie's table of scenes and frame labels in two ways: built directly from arrays of
 * entries, and read from a scene tag in a small built movie. The direct cases compare the computed
 * scene lengths and labels with hand-worked values, then use weak references to see what a
 * collection keeps and frees. The movie case loads the tag through a host and checks that the
 * table's storage belongs to that host's collector and still reads correctly after collecting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "gc/GCRoot.h"
#include "kestrel/swf/SceneTable.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

// Collections here leave the machine stack out: what the table holds is what its root holds.
class SceneTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The heap is shared by the process and outlives each test, so it is created only when
        // absent, with the enter lock held around the check and the creation. The collector is per
        // test.
        corvex::GCHeap::enterLockAcquire();
        if (!corvex::GCHeap::instance()) corvex::GCHeap::createInstance(corvex::GCHeapSettings());
        corvex::GCHeap::enterLockRelease();
        gc = new corvex::GC(corvex::GCHeap::instance(), corvex::GCConfig());
    }
    void TearDown() override { delete gc; }
    corvex::GC* gc = nullptr;
};

TEST_F(SceneTableTest, ScenesLastUpToTheNextSceneAndTheLastUpToTheFrameCount) {
    const SceneTable::ReadEntry scenes[] = {{0, "intro"}, {3, "main"}, {10, "end"}};
    const SceneTable::ReadEntry labels[] = {{1, "a"}, {12, "b"}};
    auto* table = new SceneTable(gc, scenes, 3, labels, 2, 15);
    ASSERT_EQ(table->scenes.size(), 3u);
    // Each length is the next scene's offset less its own: 3 - 0 and 10 - 3. The last scene runs
    // to the frame count, 15 - 10.
    const int32_t counts[] = {3, 7, 5};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(table->scenes[i].frameOffset, scenes[i].frame);
        EXPECT_EQ(table->scenes[i].name, scenes[i].name);
        EXPECT_EQ(table->scenes[i].frameCount, counts[i]);
    }
    std::vector<std::string> names;
    // Number and name are joined, so one comparison covers both as well as the order.
    for (const SceneTable::Label& l : table->labels) names.push_back(std::to_string(l.frame) + l.name.c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"1a", "12b"}));
    EXPECT_EQ(table->scenes.back().name, "end");
    delete table;
}

// A thousand labels take the marker four steps; every name lives while the table does and
// goes after it.
TEST_F(SceneTableTest, ACollectionKeepsEveryNameOfTheTableAndFreesThemAfterIt) {
    corvex::GCEnterScope enter(gc);
    std::vector<std::string> texts;
    for (int i = 0; i < 1000; ++i) texts.push_back("label" + std::to_string(i));
    std::vector<SceneTable::ReadEntry> labels;
    // Entries borrow pointers into the strings, so texts is filled completely first; growing it
    // later could move the characters.
    for (int i = 0; i < 1000; ++i) labels.push_back({i, texts[size_t(i)].c_str()});
    const SceneTable::ReadEntry scene = {0, "only"};
    auto* table = new SceneTable(gc, &scene, 1, labels.data(), 1000, 1000);
    std::vector<corvex::GCWeakReference*> weak;
    weak.push_back(gc->getWeakReference(table->labels.Array()));
    weak.push_back(gc->getWeakReference(table->scenes.Array()));
    for (const SceneTable::Label& l : table->labels) weak.push_back(gc->getWeakReference(l.name.c_str()));
    // The weak references are collected objects themselves, and the vector's buffer is ordinary
    // memory, so this root keeps them alive to be queried. It covers the buffer as it is now: the
    // vector must not grow afterwards.
    corvex::GCRoot weakRoot(gc, weak.data(), weak.size() * sizeof(weak[0]));
    gc->collect(false);
    gc->collect(false);
    for (size_t i = 0; i < weak.size(); ++i) ASSERT_NE(weak[i]->get(), nullptr) << i;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(table->labels[size_t(i)].name, texts[size_t(i)].c_str());
    delete table;
    gc->collect(false);
    gc->collect(false);
    size_t alive = 0;
    for (corvex::GCWeakReference* w : weak) alive += w->get() != nullptr;
    EXPECT_EQ(alive, 0u);
}

// The movie's table is made on its host's collector and held by the timeline across
// collections.
TEST(SceneTableOfAMovie, LivesOnTheHostsCollectorWhileTheTimelineHoldsIt) {
    swftest::Writer scenes;
    // Two scenes as offset and name (0 A, 1 B), then one label as frame and name (1 lbl), each
    // list led by its count.
    scenes.EncodedU32(2).EncodedU32(0).Str("A").EncodedU32(1).Str("B").EncodedU32(1).EncodedU32(1).Str("lbl");
    swftest::SwfBuilder b(10);
    b.FileAttributes(ScriptPlayer::kAttrActionScript3)
        .Tag(stagDefineSceneAndFrameLabelData, scenes.bytes)
        .ShowFrame()
        .ShowFrame()
        .End();
    auto l = Load(b.Build(), 0);
    ASSERT_NE(l->movie->sceneTable, nullptr);
    corvex::GC* gc = l->host.Collector();
    corvex::GCEnterScope enter(gc);
    EXPECT_EQ(corvex::GC::getGC(l->movie->sceneTable->scenes.Array()), gc);
    gc->collect(false);
    gc->collect(false);
    const SceneTable* table = l->movie->sceneTable;
    ASSERT_EQ(table->scenes.size(), 2u);
    EXPECT_EQ(table->scenes[0].name, "A");
    EXPECT_EQ(table->scenes[1].name, "B");
    ASSERT_EQ(table->labels.size(), 1u);
    EXPECT_EQ(table->labels[0].name, "lbl");
}

}  // namespace
