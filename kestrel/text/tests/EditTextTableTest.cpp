// The table of bound text fields: chains by path, newest first, unlinking wherever a field
// stands, and fields and table ending in either order.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/testing/ProcessHeap.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/EditTextTable.h"

namespace {

class EditTextTableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kestrel::testing::EnsureProcessHeap(); }
    std::vector<EditText*> Chain(const char* path)
    {
        std::vector<EditText*> out;
        for (EditText* f = table.Find(path); f; f = f->nextBound) out.push_back(f);
        return out;
    }
    EditTextTable table;
    EditText a{nullptr}, b{nullptr}, c{nullptr};
};

TEST_F(EditTextTableTest, FieldsChainUnderTheirPathNewestFirst)
{
    table.Add("_level0/form:name", &a);
    table.Add("_level0/form:name", &b);
    table.Add("_level0:other", &c);
    table.Add(nullptr, &c);
    EXPECT_EQ(Chain("_level0/form:name"), (std::vector<EditText*>{&b, &a}));
    EXPECT_EQ(Chain("_level0:other"), (std::vector<EditText*>{&c}));
    // Paths differing only in case share their fields.
    EXPECT_EQ(Chain("_LEVEL0/Form:Name"), (std::vector<EditText*>{&b, &a}));
    EXPECT_EQ(table.Find("_level0:none"), nullptr);
    EXPECT_EQ(a.boundPath, "_level0/form:name");
    EXPECT_EQ(a.boundTable, &table);
    EXPECT_EQ(table.count, 2);
}

// One record per path holds the stamp of the last store for every field of its chain; the
// stamp stays while fields come and go, and a path bound anew gets a stamp no store gave.
TEST_F(EditTextTableTest, AStoreMarksThePathsOneRecord)
{
    EXPECT_FALSE(table.MarkStored("p"));
    EXPECT_EQ(table.StoreStamp("p"), 0u);
    table.Add("p", &a);
    const uint64_t listed = table.StoreStamp("p");
    EXPECT_NE(listed, 0u);
    table.Add("p", &b);
    EXPECT_EQ(table.StoreStamp("p"), listed);
    ASSERT_TRUE(table.MarkStored("P"));
    const uint64_t stored = table.StoreStamp("p");
    EXPECT_NE(stored, listed);
    table.Remove("p", &b);
    EXPECT_EQ(table.StoreStamp("p"), stored) << "the head left, the record stays";
    table.Add("q", &c);
    EXPECT_NE(table.StoreStamp("q"), stored);
    table.Remove("p", &a);
    EXPECT_EQ(table.StoreStamp("p"), 0u);
    table.Add("p", &a);
    EXPECT_NE(table.StoreStamp("p"), stored);
    EXPECT_NE(table.StoreStamp("p"), table.StoreStamp("q"));
}

TEST_F(EditTextTableTest, RemovingUnlinksTheHeadTheMiddleOrNothing)
{
    table.Add("p", &a);
    table.Add("p", &b);
    table.Add("p", &c);
    table.Remove("p", &b);
    EXPECT_EQ(Chain("p"), (std::vector<EditText*>{&c, &a}));
    EXPECT_EQ(b.boundTable, nullptr);
    // A field not in the chain, or a path not in the table, leaves everything as it was.
    table.Remove("p", &b);
    table.Remove("q", &a);
    table.Remove(nullptr, &a);
    EXPECT_EQ(Chain("p"), (std::vector<EditText*>{&c, &a}));
    table.Remove("p", &c);
    EXPECT_EQ(Chain("p"), (std::vector<EditText*>{&a}));
    table.Remove("p", &a);
    EXPECT_EQ(table.Find("p"), nullptr);
    EXPECT_EQ(table.count, 0);
}

TEST_F(EditTextTableTest, AFieldListedAgainLeavesItsOldPath)
{
    table.Add("old", &a);
    table.Add("old", &b);
    table.Add("new", &a);
    EXPECT_EQ(Chain("old"), (std::vector<EditText*>{&b}));
    EXPECT_EQ(Chain("new"), (std::vector<EditText*>{&a}));
    EXPECT_EQ(a.boundPath, "new");
}

TEST_F(EditTextTableTest, FieldsAndTableEndInEitherOrder)
{
    {
        auto gone = std::make_unique<EditText>(nullptr);
        table.Add("p", &a);
        table.Add("p", gone.get());
        table.Add("p", &b);
    }
    EXPECT_EQ(Chain("p"), (std::vector<EditText*>{&b, &a}));
    auto early = std::make_unique<EditTextTable>();
    EditText kept(nullptr);
    early->Add("q", &kept);
    early.reset();
    EXPECT_EQ(kept.boundTable, nullptr);
    EXPECT_EQ(kept.nextBound, nullptr);
    EXPECT_TRUE(kept.boundPath.empty());
}

}  // namespace
