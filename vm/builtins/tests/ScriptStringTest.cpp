// The player's strings taken from script strings: the UTF-8 form of either
// storage width, pairs of surrogates as one four-byte sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/KestrelFileString.h"
#include "core/KestrelString.h"
#include "core/tests/CoreHeapFixture.h"
#include "gc/EnterFrame.h"
#include "gc/GC.h"
#include "vm/builtins/String.h"
#include "vm/core/tests/VMTestCore.h"

namespace {

using corvex::String;

// Builds the least a script string needs: collector, enter frame, scope and core, each made after
// the ones it depends on.
class ScriptStringTest : public CoreHeapFixture {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        gc = new corvex::GC(corvex::GCHeap::instance(), corvex::GCConfig());
        // The frame is created with the heap's enter lock held, and the lock is released before
        // the scope is entered.
        corvex::GCHeap::enterLockAcquire();
        frame = new corvex::EnterFrame();
        corvex::GCHeap::enterLockRelease();
        scope = new corvex::GCEnterScope(gc);
        core = new corvex::TestCore(gc);
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp, so the core and the scope go while the
        // collector still exists.
        delete core;
        delete scope;
        delete frame;
        delete gc;
        CoreHeapFixture::TearDown();
    }
    String* utf16(std::vector<uint16_t> units) {
        return String::createUTF16(core, units.data(), int32_t(units.size()), String::k16);
    }

    corvex::GC* gc = nullptr;
    corvex::EnterFrame* frame = nullptr;
    corvex::GCEnterScope* scope = nullptr;
    corvex::TestCore* core = nullptr;
};

TEST_F(ScriptStringTest, UTF8FormsOfBothWidths) {
    struct Case {
        String* script;
        std::string utf8;
    };
    // The second and third rows hold the same text in 8-bit and 16-bit storage and must give the
    // same bytes.
    const Case cases[] = {
        {core->newStringLatin1("plain"), "plain"},
        {core->newStringLatin1("caf\xE9"), "caf\xC3\xA9"},
        {String::createLatin1(core, "caf\xE9", -1, String::k16), "caf\xC3\xA9"},
        // U+1F600 as a surrogate pair, then U+4E2D
        {utf16({'a', 0xD83D, 0xDE00, 0x4E2D}), "a\xF0\x9F\x98\x80\xE4\xB8\xAD"},
        // a lone surrogate becomes the replacement character
        {utf16({0xDBFF, 'x', 0xDC00}), "\xEF\xBF\xBD" "x" "\xEF\xBF\xBD"},
        {utf16({0xD800}), "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        ASSERT_NE(c.script, nullptr);
        KestrelString k = KestrelString::KestrelStringFromScript(c.script);
        EXPECT_EQ(c.utf8, std::string(k.buffer, size_t(k.length)));
        // The one extra byte is the terminator: "caf\xE9" has 4 characters but 5 bytes in UTF-8,
        // so length is 5 and capacity 6.
        EXPECT_EQ(k.capacity, k.length + 1);

        // Setting again reuses the block and drops the old text.
        k.Set("a much longer text than any of the cases", -1);
        k.SetFromScript(c.script);
        // Compared as a C string, so a missing terminator would show the tail of the longer text.
        EXPECT_EQ(c.utf8, k.c_str());

        // The caller owns the copy and releases it with StrFree.
        char* dup = ScriptStringToUTF8Dup(c.script);
        ASSERT_NE(dup, nullptr);
        EXPECT_EQ(c.utf8, dup);
        StrFree(dup);

        KestrelFileString f(c.script);
        EXPECT_EQ(f.primaryIsUTF8, 1);
        EXPECT_EQ(c.utf8, f.GetUTF8());
    }
}

TEST_F(ScriptStringTest, EmptyAndNullStrings) {
    // Covers the core's own empty string and a 16-bit one built from no units.
    for (String* empty : {core->emptyString(), utf16({})}) {
        ASSERT_NE(empty, nullptr);
        ASSERT_EQ(empty->length(), 0);
        KestrelString k = KestrelString::KestrelStringFromScript(empty);
        // An empty text uses the shared buffer, with a capacity of 1 for the terminator alone.
        EXPECT_EQ(k.buffer, KestrelString::SharedEmpty());
        EXPECT_EQ(k.length, 0);
        EXPECT_EQ(k.capacity, 1);

        char* dup = ScriptStringToUTF8Dup(empty);
        // Unlike the KestrelString above, the copy of an empty text is still a block to be freed,
        // not null.
        ASSERT_NE(dup, nullptr);
        EXPECT_STREQ("", dup);
        StrFree(dup);

        KestrelFileString f(empty);
        EXPECT_TRUE(f.UsesSharedEmpty());
        EXPECT_TRUE(f.IsEmpty());
    }
    // Starts with text, so the checks show that null empties the string and does not leave it as
    // it was.
    KestrelString k("old");
    k.SetFromScript(nullptr);
    EXPECT_EQ(k.buffer, KestrelString::SharedEmpty());
    EXPECT_EQ(k.length, 0);
}

TEST_F(ScriptStringTest, FileStringFromScriptDerivesUTF16Back) {
    const std::vector<uint16_t> units = {'d', '/', 0xD83D, 0xDE00, '/', 0xE9};
    KestrelFileString f(utf16(units));
    // Adds the separator itself, as the path does not end in one: 6 units plus "/leaf" make 11.
    f.AppendPathUTF8("leaf");
    // The append was made in UTF-8, so a 16-bit form that predates it would lack the leaf.
    const uint16_t* u = f.GetUTF16();
    ASSERT_NE(u, nullptr);
    std::vector<uint16_t> expected = units;
    for (char c : std::string("/leaf")) expected.push_back(uint16_t(c));
    std::vector<uint16_t> got;
    while (*u) got.push_back(*u++);
    EXPECT_EQ(expected, got);
}

}  // namespace
