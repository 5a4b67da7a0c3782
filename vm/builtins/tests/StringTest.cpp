#include "vm/builtins/String.h"
#include "core/UnicodeCaseMapping.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class StringTest : public VMTest {};

TEST_F(StringTest, SharedEmptyAndSingleCharacterStrings) {
    String* s = str("abc");
    EXPECT_EQ(String::concat(core, core->emptyString(), s), s);
    EXPECT_EQ(String::concat(core, s, core->emptyString()), s);
    EXPECT_EQ(str(""), core->emptyString());
    EXPECT_EQ(str("x"), core->cachedCharString('x'));
    EXPECT_EQ(s->substring(core, 1, 2), core->cachedCharString('b'));
    EXPECT_EQ(s->substring(core, 0, 3), s);
    EXPECT_EQ(s->substring(core, 2, 2), core->emptyString());
    EXPECT_EQ(s->substring(core, -5, 99), s);
    // A copy for another core shares that core's strings the same way.
    EXPECT_EQ(str("")->cloneInto(core), core->emptyString());
    EXPECT_EQ(str("q")->cloneInto(core), core->cachedCharString('q'));
    String* copy = s->cloneInto(core);
    EXPECT_NE(copy, s);
    EXPECT_TRUE(copy->equals(s));
    EXPECT_EQ(copy->width(), s->width());
}

TEST_F(StringTest, AppendGrowsInPlaceOnlyAtTheUsedEnd) {
    String* a = str("a");
    auto owner = [](String* s) { return s->isDependent() ? s->getMaster() : s; };
    String* t1 = String::concat(core, a, str("x"));
    String* t2 = String::concat(core, a, str("y"));   // a no longer ends at the used end: a copy
    EXPECT_NE(owner(t2), owner(t1));
    String* t3 = String::concat(core, t1, str("z"));  // in place: shares t1's buffer
    EXPECT_TRUE(t3->isDependent());
    EXPECT_EQ(t3->getMaster(), owner(t1));
    String* t4 = String::concat(core, t1, str("w"));  // t1 no longer ends at the used end
    EXPECT_NE(owner(t4), owner(t1));
    String* t5 = String::concat(core, t3, str("q"));  // t3 does: in place again
    EXPECT_EQ(t5->getMaster(), owner(t1));
    // A static string has no room of its own.
    String* fixed = String::createLatin1(core, "st", 2, String::kAuto, true);
    EXPECT_EQ(String::concat(core, fixed, str("r"))->type(), String::kDynamic);
    EXPECT_EQ(text(a), "a");
    EXPECT_EQ(text(t1), "ax");
    EXPECT_EQ(text(t2), "ay");
    EXPECT_EQ(text(t3), "axz");
    EXPECT_EQ(text(t4), "axw");
    EXPECT_EQ(text(t5), "axzq");

    // A long chain built by appending to the last result stays linear and correct.
    String* r = core->emptyString();
    std::string expect;
    for (int i = 0; i < 2000; i++) {
        wchar16 c = wchar16(i % 3 == 0 ? 0x263A : 'a' + i % 26);
        r = String::appendChars(core, r, nullptr, &c, 1, String::k16);
        expect += i % 3 == 0 ? "\xE2\x98\xBA" : std::string(1, char('a' + i % 26));
    }
    EXPECT_EQ(text(r), expect);
    EXPECT_EQ(r->length(), 2000);
}

TEST_F(StringTest, Utf8DecodingWidthsAndStrictness) {
    struct Case {
        const char* bytes;
        bool strict;
        int width;  // -1: null result
        std::vector<wchar16> units;
    } cases[] = {
        {"\xC3\xA9", true, 0, {0xE9}},
        {"\xC3\xBF", true, 1, {0xFF}},
        {"\xF0\x9F\x98\x80", true, 1, {0xD83D, 0xDE00}},
        {"\xC0\x80", true, -1, {}},
        {"\x80", true, -1, {}},
        {"\xE0\x80\x80", true, -1, {}},
        {"\xF8\x88\x80\x80", true, -1, {}},
        {"\xC0\x80", false, 0, {0xC0, 0x80}},
        {"a\xE2\x82\xAC", false, 1, {'a', 0x20AC}},
    };
    for (const Case& c : cases) {
        String* s = String::createUTF8(core, c.bytes, -1, String::kAuto, false, c.strict);
        if (c.width < 0) {
            EXPECT_EQ(s, nullptr) << c.bytes;
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->width(), c.width) << c.bytes;
        ASSERT_EQ(s->length(), int32_t(c.units.size()));
        for (size_t i = 0; i < c.units.size(); i++) EXPECT_EQ(s->charAt(int32_t(i)), c.units[i]);
    }
    // Round trip back to UTF-8, with lone surrogates as U+FFFD.
    const wchar16 units[] = {'h', 0xE9, 0xD83D, 0xDE00, 0xDC00, 0xD800};
    EXPECT_EQ(text(core->newStringUTF16(units, 6)), "h\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
    const wchar16 badLead[] = {0xD800, 0x41};
    const wchar16 loneTrail[] = {0xDC00, 0x41};
    EXPECT_EQ(core->newStringUTF16(badLead, 2, true), nullptr);
    EXPECT_NE(core->newStringUTF16(loneTrail, 2, true), nullptr);
    EXPECT_EQ(String::createUTF16(core, units, 6, String::k8), nullptr);
}

TEST_F(StringTest, HashesAgreeAcrossWidthsAndNumbers) {
    EXPECT_EQ(core->emptyString()->hashCode(), 0);
    EXPECT_EQ(String::hashUInt(0), str("0")->hashCode());
    EXPECT_EQ(String::hashUInt(4294967295u), String::hashLatin1("4294967295", -1));
    String* narrow = str("caf\xE9");
    String* wide = String::createLatin1(core, "caf\xE9", -1, String::k16);
    EXPECT_TRUE(narrow->equals(wide));
    EXPECT_EQ(narrow->hashCode(), wide->hashCode());
    const wchar16 u[] = {'c', 'a', 'f', 0xE9};
    EXPECT_EQ(String::hashUTF16(u, 4), narrow->hashCode());
}

TEST_F(StringTest, NumericViews) {
    struct Case {
        const char* text;
        bool index;
        uint32_t value;
        bool isInt;
    } cases[] = {{"4294967295", false, 0, false}, {"4294967294", true, 4294967294u, false},
                 {"01", false, 0, false},         {"0", true, 0, true},
                 {"268435455", true, 268435455, true}, {"268435456", true, 268435456, false},
                 {"12a", false, 0, false},        {"", false, 0, false}};
    for (const Case& c : cases) {
        uint32_t v = 99;
        String* s = core->newStringLatin1(c.text);
        EXPECT_EQ(s->parseIndex(v), c.index) << c.text;
        if (c.index) {
            EXPECT_EQ(v, c.value);
        }
        String* t = core->newStringLatin1(c.text);  // a fresh one, so no cache from parseIndex
        Atom a = t->getIntAtom();
        EXPECT_EQ(a != 0, c.isInt) << c.text;
        if (c.isInt) {
            EXPECT_EQ(atomGetIntptr(a), int64_t(c.value));
            EXPECT_EQ(t->getIntAtom(), a);  // from the cache
        } else {
            EXPECT_TRUE(t->flags() & String::kNotInt);
        }
    }
}

TEST_F(StringTest, SearchingAndComparing) {
    String* s = str("abcabc");
    EXPECT_EQ(s->indexOf(str("ca")), 2);
    EXPECT_EQ(s->indexOf(str("bc"), 2), 4);
    EXPECT_EQ(str("abc")->indexOf(core->emptyString(), 5), 3);
    EXPECT_EQ(s->lastIndexOf(str("bc")), 4);
    EXPECT_EQ(s->lastIndexOf(str("a"), -1), -1);
    EXPECT_EQ(s->indexOf(nullptr), -1);
    EXPECT_EQ(s->indexOfLatin1("cab", 3, 0, 6), 2);
    EXPECT_EQ(s->indexOfCharCode('c', 3, 6), 5);
    EXPECT_TRUE(s->matchesLatin1("bca", 3, 1));
    EXPECT_TRUE(s->matchesLatin1IgnoreCase("BCA", 3, 1));
    EXPECT_FALSE(s->matchesLatin1("bcab", 4, 4));
    EXPECT_EQ(str("abc")->compareAt(str("xabd"), 1, 0), 'd' - 'c');
    EXPECT_EQ(str("ab")->compareAt(str("xabc"), 1, 0), 1);
    EXPECT_EQ(str("abc")->compareAt(str("xab"), 1, 0), -1);
    EXPECT_EQ(str("abc")->compareAt(str("x"), 5, 0), -1);
    EXPECT_TRUE(String_equals(nullptr, nullptr));
    EXPECT_FALSE(String_equals(s, nullptr));
    EXPECT_TRUE(str(" \t\r\n")->isWhitespace());
}

TEST_F(StringTest, CaseMappingAndSubstr) {
    String* y = str("\xFF");
    String* up = y->changeCase(core, unicodeToUpper);
    EXPECT_EQ(up->width(), 1);
    EXPECT_EQ(up->charAt(0), 0x178);
    String* already = str("ABC");
    EXPECT_EQ(already->changeCase(core, unicodeToUpper), already);
    EXPECT_EQ(text(str("Hello")->changeCase(core, unicodeToLower)), "hello");
    String* s = str("abcdef");
    EXPECT_EQ(text(s->substr(core, -3, 2)), "de");
    EXPECT_EQ(text(s->substr(core, 1, -4)), "bc");
}

TEST_F(StringTest, DetachingShortSubstringsOfLongMasters) {
    std::string big(100, 'q');
    String* master = core->newStringLatin1(big.c_str());
    String* shortSub = master->substring(core, 10, 15);
    String* longSub = master->substring(core, 0, 70);
    shortSub->detachFromMaster();
    longSub->detachFromMaster();
    EXPECT_EQ(shortSub->type(), String::kDynamic);
    EXPECT_TRUE(longSub->isDependent());
    EXPECT_EQ(text(shortSub), "qqqqq");
}

TEST_F(StringTest, IndexableUtf8Buffer) {
    const wchar16 units[] = {'a', 0xE9, 'b', 0xD83D, 0xDE00, 'c'};
    String* s = core->newStringUTF16(units, 6);
    IndexableUTF8Buffer b(s);
    EXPECT_EQ(b.toUtf8Index(0), 0);
    EXPECT_EQ(b.toUtf8Index(2), 3);
    EXPECT_EQ(b.toUtf8Index(5), 8);  // the four-byte sequence is a pair: two indexes
    EXPECT_EQ(b.toUtf8Index(4), 8);  // between the halves: past the pair
    EXPECT_EQ(b.toUtf8Index(3), 4);
    EXPECT_EQ(b.toUtf8Index(1), 1);  // backwards: from the start again
    EXPECT_EQ(b.toIndex(8), 5);
    EXPECT_EQ(b.toIndex(4), 3);
    EXPECT_EQ(b.toIndex(3), 2);
}

// A string made here and held by nothing once it is returned.
__attribute__((noinline)) String* unheldString(AvmCore* core, const char* a, const char* b, int32_t width) {
    return String::concat(core, String::createLatin1(core, a, -1, width), String::createLatin1(core, b, -1, width));
}
__attribute__((noinline)) std::string utf8OfUnheld(AvmCore* core, const char* a, const char* b, int32_t width) {
    StringUTF8Buffer utf8(unheldString(core, a, b, width));
    return std::string(utf8.c_str(), size_t(utf8.length()));
}
__attribute__((noinline)) std::u16string utf16OfUnheld(AvmCore* core, const char* a, const char* b, int32_t width) {
    StringUTF16Buffer utf16(unheldString(core, a, b, width));
    return std::u16string(reinterpret_cast<const char16_t*>(utf16.c_str()), size_t(utf16.length()));
}
__attribute__((noinline)) std::string concatOfUnheld(AvmCore* core, String* left, const char* a, const char* b) {
    StringUTF8Buffer utf8(String::concat(core, left, unheldString(core, a, b, String::k8)));
    return std::string(utf8.c_str(), size_t(utf8.length()));
}

// A string that only the conversion (or the concatenation) still refers to outlives the
// allocation it makes, though that allocation collects; its characters are copied whole.
TEST_F(StringTest, ConversionsKeepAStringHeldByNothingElseAcrossACollection) {
    GCConfig config;
    config.mode = GCConfig::kGreedy;
    make(config);
    for (int round = 0; round < 3; round++) {
        EXPECT_EQ(utf8OfUnheld(core, "Error #", "1132", String::k8), "Error #1132");
        EXPECT_EQ(utf8OfUnheld(core, "caf\xe9 ", "cr\xe8me", String::k8), "caf\xc3\xa9 cr\xc3\xa8me");
        EXPECT_EQ(utf8OfUnheld(core, "wide ", "text", String::k16), "wide text");
        EXPECT_EQ(utf16OfUnheld(core, "Error #", "1132", String::k8), u"Error #1132");
        EXPECT_EQ(concatOfUnheld(core, str("fixed "), "tail ", "part"), "fixed tail part");
    }
}

}  // namespace
}  // namespace corvex
