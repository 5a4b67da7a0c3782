/*
 * Checks a path string that keeps one primary text, in UTF-8 or in the system code page, and
 * derives the other forms from it on request. The tests cover joining, splitting, the dropping of
 * derived forms when the text changes, and the ownership of buffers after copies. The fixture
 * fixes the locale before each test, since the expected native bytes depend on it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/KestrelFileString.h"
#include "core/tests/CoreHeapFixture.h"

namespace {

class KestrelFileStringTest : public CoreHeapFixture {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        setenv("LC_ALL", "C", 1);  // system code page: Mac Roman without windowsLatin
    }
};

// A null text gets a visible marker, because std::string cannot be built from null and must not be
// confused with an empty text.
std::string U8(KestrelFileString& s) {
    const char* t = s.GetUTF8();
    return t ? t : "<null>";
}

}  // namespace

TEST_F(KestrelFileStringTest, PathJoining) {
    for (const char* start : {"dir", "dir/"}) {
        KestrelFileString s = KestrelFileString::KestrelFileStringUTF8(start);
        s.AppendPathUTF8("file");
        EXPECT_EQ("dir/file", U8(s));
    }
    // An empty path has no trailing slash either, so joining adds one and the result is absolute.
    KestrelFileString empty;
    empty.AppendPathUTF8("file");
    EXPECT_EQ("/file", U8(empty));

    KestrelFileString s = KestrelFileString::KestrelFileStringUTF8("a");
    EXPECT_FALSE(s.EnsureTrailingChar(static_cast<char>(0xE9)));
    EXPECT_FALSE(s.EnsureTrailingChar(0));
    EXPECT_EQ("a", U8(s));
    KestrelFileString b = KestrelFileString::KestrelFileStringUTF8("b");
    s.AppendPath(b);
    EXPECT_EQ("a/b", U8(s));
}

TEST_F(KestrelFileStringTest, SplitAtLastSlash) {
    KestrelFileString s = KestrelFileString::KestrelFileStringUTF8("a/b/c");
    KestrelFileString leaf;
    EXPECT_TRUE(s.SplitAtLastSlash(&leaf));
    EXPECT_EQ("a/b", U8(s));
    EXPECT_EQ("c", U8(leaf));

    KestrelFileString name = KestrelFileString::KestrelFileStringUTF8("name");
    EXPECT_FALSE(name.SplitAtLastSlash(nullptr));
    EXPECT_EQ("name", U8(name));

    // The slash goes to neither part, so splitting at index 0 leaves an empty left side and the
    // root is lost.
    KestrelFileString root = KestrelFileString::KestrelFileStringUTF8("/x");
    EXPECT_TRUE(root.SplitAtLastSlash(&leaf));
    EXPECT_EQ("", U8(root));
    EXPECT_TRUE(root.IsEmpty());
    EXPECT_EQ("x", U8(leaf));
}

TEST_F(KestrelFileStringTest, FormsAreDerivedOnceAndDropped) {
    KestrelFileString s = KestrelFileString::KestrelFileStringUTF8("caf\xC3\xA9");
    char* native = s.GetNative();
    EXPECT_STREQ("caf\x8E", native);  // Mac Roman
    EXPECT_EQ(native, s.GetNative());
    uint16_t* u = s.GetUTF16();
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(0xE9, u[3]);
    s.SetUTF8("x");
    EXPECT_EQ(nullptr, s.native);
    EXPECT_EQ(nullptr, s.utf16);

    // Native primary: UTF-8 derived from it, and appending stays native.
    KestrelFileString n;
    // With the flag at 0 the primary bytes are read as Mac Roman: 0x8E becomes C3 A9 in UTF-8, and
    // an appended C3 A9 is stored as 0x8E.
    n.primaryIsUTF8 = 0;
    n.SetPrimaryText("r\x8Esum\x8E");
    EXPECT_EQ("r\xC3\xA9sum\xC3\xA9", U8(n));
    n.AppendPathUTF8("\xC3\xA9");
    EXPECT_STREQ("r\x8Esum\x8E/\x8E", n.native);
    EXPECT_EQ(0, n.primaryIsUTF8);
    KestrelFileString same = KestrelFileString::KestrelFileStringUTF8("r\xC3\xA9sum\xC3\xA9/\xC3\xA9");
    EXPECT_TRUE(n.Equals(same));

    KestrelFileString cleared = KestrelFileString::KestrelFileStringUTF8("x");
    cleared.Clear();
    EXPECT_EQ(nullptr, cleared.GetUTF8());
    cleared.Reset();
    EXPECT_TRUE(cleared.IsEmpty());
}

TEST_F(KestrelFileStringTest, CopiesOwnTheirEmptyForm) {
    KestrelFileString blank;
    EXPECT_TRUE(blank.UsesSharedEmpty());
    KestrelFileString copy(blank);
    EXPECT_FALSE(copy.UsesSharedEmpty());
    EXPECT_EQ("", U8(copy));
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wself-assign-overloaded"
#endif
    copy = copy;
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    KestrelFileString other = KestrelFileString::KestrelFileStringUTF8("p");
    // Deriving UTF-16 first gives the source a second buffer; if the copy shared it, both strings
    // would free the same block.
    other.GetUTF16();
    copy = other;
    EXPECT_EQ("p", U8(copy));
    EXPECT_NE(other.utf16, copy.utf16);

    struct Record {
        void* first;
        KestrelFileString path;
    } record{nullptr, KestrelFileString()};
    // OwnUTF8 gets the record, not the string, and finds the path behind one leading pointer.
    EXPECT_EQ(&record.path, KestrelFileString::OwnUTF8(&record));
    EXPECT_FALSE(record.path.UsesSharedEmpty());
}
