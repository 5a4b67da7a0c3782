/*
 * Exercises script regular expressions from creation to result: exec, match, search, replace and
 * split, then the class that constructs and copies them. The tests pass UTF-8 literals in as VM
 * strings and turn the results into short texts that can be compared. Throughout, positions are
 * UTF-16 indexes, although matching works on bytes. Several tests depend on lastIndex carrying
 * over from one call to the next on the same object, so their statements cannot be reordered. A
 * pattern that fails to compile still gives an object, which then never matches.
 */
#include "vm/builtins/RegExpObject.h"

#include <functional>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "gc/GCRoot.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/CompiledRegExp.h"
#include "vm/builtins/RegExpClass.h"
#include "vm/builtins/String.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/core/tests/NativeTestVTable.h"
#include "vm/builtins/tests/ArrayWorldTest.h"

namespace corvex {
namespace {

// Marks an undefined element, so that it differs from an empty string when elements are joined.
const char* const kUndefined = "<u>";

// Adds the vtables and the class object that regular expressions need to the array fixture.
// Objects made by its helpers go through keep, so tests can hold them as plain pointers across a
// collection.
class RegExpObjectTest : public ArrayWorldTest {
protected:
    void SetUp() override {
        ArrayWorldTest::SetUp();
        Toplevel* t = holder->toplevel;
        regexpVT = keep(newNativeTestVTable(core, t, uint16_t(sizeof(RegExpObject)), "RegExp"));
        fnVT = keep(newNativeTestVTable(core, t, uint16_t(sizeof(Fn)), "Fn"));
        VTable* rcvt = keep(newNativeTestVTable(core, t, uint16_t(sizeof(RegExpClass)), "RegExp$"));
        // Links the class to the vtable of its instances, and is set before the class is
        // constructed.
        rcvt->ivtable = regexpVT;
        regexpClass = keep(new (gc.get(), RegExpClass::kAllocFlags) RegExpClass(rcvt));
    }
    // flags null: no flags string at all.
    RegExpObject* re(const char* source, const char* flags = "") {
        // u8 makes new strings on each call, so two calls with equal text do not share a compiled
        // pattern. Tests of the cache therefore call create with the same String objects.
        return keep(RegExpObject::create(regexpVT, nullptr, u8(source), flags ? u8(flags) : nullptr));
    }
    // f gets the receiver in argv[0] and its arguments in argv[1] to argv[argc].
    Fn* fn(std::function<Atom(int32_t, Atom*)> f) { return keep(new (gc.get(), Fn::kAllocFlags) Fn(fnVT, std::move(f))); }
    std::string show(Atom a) {
        if (a == undefinedAtom) return kUndefined;
        return text(core->string(a));
    }
    // "index:element,element,..." or "null".
    std::string result(Atom a) {
        // The null atom has to be caught here, because the next line dereferences the object.
        if (a == nullObjectAtom) return "null";
        ArrayObject* arr = static_cast<ScriptObject*>(atomPtr(a))->asArrayObject();
        std::string out = show(arr->getAtomProperty(core->internStringLatin1("index")->toAtom())) + ":";
        return out + elements(arr);
    }
    // An empty array and an array holding one empty string both give "", so a test that must tell
    // them apart also checks getLength.
    std::string elements(ArrayObject* arr) {
        std::string out;
        for (uint32_t i = 0; i < arr->getLength(); i++) out += (i ? "|" : "") + show(arr->getUintProperty(i));
        return out;
    }
    // The atom must hold an array; a null result has to go through result instead.
    ArrayObject* arrayOf(Atom a) { return static_cast<ScriptObject*>(atomPtr(a))->asArrayObject(); }

    VTable* regexpVT = nullptr;
    VTable* fnVT = nullptr;
    RegExpClass* regexpClass = nullptr;
};

TEST_F(RegExpObjectTest, ExecFindsGroupsAtUtf16Indexes) {
    struct Case {
        const char* pattern;
        const char* flags;
        const char* subject;
        const char* expected;
    };
    // A character outside the basic plane counts as two, so x after two of them is at 4, though it
    // is at byte 8. It is still one character to the pattern: "(.)x" captures the whole pair. Case
    // folding and \w reach beyond ASCII, so É matches é and ÿ is a word character while ¿ is not.
    // In "(a)|b\1" the reference to the unset group matches nothing and does not fail.
    const Case cases[] = {
        {"b(c)?", "", "abd", "1:b|<u>"},
        {"(\\d+)-(\\d+)", "", "tel 12-345", "4:12-345|12|345"},
        {"é+", "", "caféé!", "3:éé"},
        {"x", "", "😀😀x", "4:x"},
        {"😀(.)", "", "a😀b", "1:😀b|b"},
        {"(.)x", "", "😀x", "0:😀x|😀"},
        {"ABC", "i", "xabc", "1:abc"},
        {"ÉCOLE", "i", "une école", "4:école"},
        {"^b", "m", "a\nb", "2:b"},
        {"^b", "", "a\nb", "null"},
        {"a.b", "s", "a\nb", "0:a\nb"},
        {"a.b", "", "a\nb", "null"},
        {"a b # note", "x", "ab", "0:ab"},
        {"\\u0041\\x42", "", "zAB", "1:AB"},
        {"\\w+", "", "¿ÿüß?", "1:ÿüß"},
        {"(a)|b\\1", "", "b", "0:b|<u>"},
        {"", "", "", "0:"},
        {"$", "", "ab", "2:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
        EXPECT_EQ(result(re(c.pattern, c.flags)->exec(u8(c.subject))), c.expected);
    }
}

TEST_F(RegExpObjectTest, ExecResultCarriesInputAndNamedGroups) {
    String* subject = u8("in 2024-05");
    Atom a = re("(?P<year>\\d{4})-(?P<month>\\d\\d)(?P<day>-\\d\\d)?")->exec(subject);
    ArrayObject* arr = arrayOf(a);
    EXPECT_EQ(result(a), "3:2024-05|2024|05|<u>");
    // Comparing atoms shows that input is the very string passed in, not a copy of its text.
    EXPECT_EQ(arr->getAtomProperty(core->internStringLatin1("input")->toAtom()), subject->toAtom());
    EXPECT_EQ(show(arr->getAtomProperty(core->internStringLatin1("year")->toAtom())), "2024");
    EXPECT_EQ(show(arr->getAtomProperty(core->internStringLatin1("month")->toAtom())), "05");
    // A group that took no part is undefined as an element but an empty string as a named
    // property; show would print <u> for undefined.
    EXPECT_EQ(show(arr->getAtomProperty(core->internStringLatin1("day")->toAtom())), "");
    // The (?<name> syntax names the group for PCRE2 but sets no property.
    RegExpObject* plain = re("(?<year>\\d{4})");
    EXPECT_FALSE(plain->hasNamedGroups());
    Atom b = plain->exec(subject);
    EXPECT_EQ(result(b), "3:2024|2024");
    EXPECT_FALSE(arrayOf(b)->hasAtomProperty(core->internStringLatin1("year")->toAtom()));
    // A named group numbered 49 or more makes the pattern never match.
    std::string many;
    // 48 plain groups make the named one number 49. Below, substr(3) drops one "(a)", which makes
    // it number 48, and the same kind of pattern matches.
    for (int i = 0; i < 48; i++) many += "(a)";
    EXPECT_EQ(result(re((many + "(?P<n>b)").c_str())->exec(u8((std::string(48, 'a') + "b").c_str()))),
              "null");
    EXPECT_NE(result(re((many.substr(3) + "(?P<n>b)").c_str())->exec(u8((std::string(47, 'a') + "b").c_str()))),
              "null");
    // A null subject reads as "null".
    EXPECT_EQ(result(re("u(l+)")->exec(nullptr)), "1:ull|ll");
}

TEST_F(RegExpObjectTest, FlagsAndSourceSlashes) {
    // y is not a known flag and is passed over, as the second object shows with "yq", which sets
    // nothing.
    RegExpObject* all = re("a", "gimsxy");
    EXPECT_TRUE(all->get_global());
    EXPECT_TRUE(all->get_ignoreCase());
    EXPECT_TRUE(all->get_multiline());
    EXPECT_TRUE(all->get_dotall());
    EXPECT_TRUE(all->get_extended());
    RegExpObject* none = re("a", "yq");
    EXPECT_FALSE(none->get_global() || none->get_ignoreCase() || none->get_multiline() || none->get_dotall() ||
                 none->get_extended());
    // Without a flags string, letters after the second unescaped slash are flags.
    RegExpObject* slashes = re("a/b/gi", nullptr);
    EXPECT_TRUE(slashes->get_global());
    EXPECT_TRUE(slashes->get_ignoreCase());
    // The flag letters also stay in the source, and in the pattern: the match below needs the text
    // "/GI" in the subject.
    EXPECT_EQ(text(slashes->get_source()), "a/b/gi");
    EXPECT_EQ(result(slashes->exec(u8("xA/B/GI"))), "1:A/B/GI");
    // An escaped slash does not count, so this source has a single separator and its g is no flag.
    EXPECT_FALSE(re("a\\/b/g", nullptr)->get_global());
    // Each later unescaped slash moves the flags behind it.
    RegExpObject* third = re("a/b/g/i", nullptr);
    EXPECT_FALSE(third->get_global());
    EXPECT_TRUE(third->get_ignoreCase());
    RegExpObject* escapedThird = re("a/b/g\\/i", nullptr);
    // The escaped slash here does not move the flags on, so both g and i lie behind the second
    // slash and both count.
    EXPECT_TRUE(escapedThird->get_global());
    EXPECT_TRUE(escapedThird->get_ignoreCase());
    // An empty flags string is still a flags string, so the slashes are not examined.
    EXPECT_FALSE(re("a/b/g", "")->get_global());
    // No source at all: the empty pattern, matching at 0.
    RegExpObject* empty = keep(RegExpObject::create(regexpVT, nullptr, nullptr, nullptr));
    EXPECT_EQ(text(empty->get_source()), "");
    EXPECT_EQ(result(empty->exec(u8(""))), "0:");
}

TEST_F(RegExpObjectTest, LastIndexForGlobalAndNonGlobal) {
    RegExpObject* g = re("\\d", "g");
    // In "a1b2" the digits are at 1 and 3. Each match leaves lastIndex just past itself, at 2 and
    // then 4, and the search that fails from 4 puts it back to 0.
    String* s = u8("a1b2");
    EXPECT_EQ(result(g->exec(s)), "1:1");
    EXPECT_EQ(g->get_lastIndex(), 2);
    EXPECT_EQ(result(g->exec(s)), "3:2");
    EXPECT_EQ(g->get_lastIndex(), 4);
    EXPECT_EQ(result(g->exec(s)), "null");
    EXPECT_EQ(g->get_lastIndex(), 0);
    // A lastIndex beyond either end is a failed match, not clamped: exec gives null and resets it
    // to 0.
    g->set_lastIndex(99);
    EXPECT_EQ(result(g->exec(s)), "null");
    EXPECT_EQ(g->get_lastIndex(), 0);
    g->set_lastIndex(-1);
    EXPECT_EQ(result(g->exec(s)), "null");
    EXPECT_EQ(g->get_lastIndex(), 0);

    // Indexes count UTF-16 units: a surrogate pair is two.
    RegExpObject* x = re("x", "g");
    // The units are a pair at 0 and 1, x at 2, a pair at 3 and 4, and x at 5.
    String* pairs = u8("😀x😀x");
    EXPECT_EQ(result(x->exec(pairs)), "2:x");
    EXPECT_EQ(x->get_lastIndex(), 3);
    EXPECT_EQ(result(x->exec(pairs)), "5:x");
    EXPECT_EQ(x->get_lastIndex(), 6);
    x->set_lastIndex(1);  // between the halves of a pair: matching starts after it
    EXPECT_EQ(result(x->exec(pairs)), "2:x");
    // 4 is the second half of the second pair, so matching goes on at 5.
    x->set_lastIndex(4);
    EXPECT_EQ(result(x->exec(pairs)), "5:x");

    RegExpObject* once = re("\\d");
    // Without the g flag lastIndex is neither used as the start nor changed, whether the match
    // succeeds or fails.
    once->set_lastIndex(3);
    EXPECT_EQ(result(once->exec(s)), "1:1");
    EXPECT_EQ(once->get_lastIndex(), 3);
    EXPECT_EQ(result(once->exec(u8("none"))), "null");
    EXPECT_EQ(once->get_lastIndex(), 3);
}

TEST_F(RegExpObjectTest, MatchAndSearch) {
    RegExpObject* b = re("b", "g");
    EXPECT_EQ(elements(arrayOf(b->match(u8("abc")))), "b");
    EXPECT_EQ(b->get_lastIndex(), 1);  // 0 before and after the loop
    // x* matches the empty string at each of four places, yet those are not collected: four empty
    // elements would read "|||".
    EXPECT_EQ(elements(arrayOf(re("x*", "g")->match(u8("abc")))), "");
    EXPECT_EQ(elements(arrayOf(re("\\d+", "g")->match(u8("1 22 😀 333")))), "1|22|333");
    RegExpObject* g = re("\\d+", "g");
    // match starts from 0 whatever lastIndex holds, so the 7 at index 0 is found. Having started
    // at 5, lastIndex ends at 0, unlike the case above that started at 0 and ended at 1.
    g->set_lastIndex(5);
    EXPECT_EQ(elements(arrayOf(g->match(u8("7 8")))), "7|8");
    EXPECT_EQ(g->get_lastIndex(), 0);
    RegExpObject* once = re("(\\d)(\\d)");
    once->set_lastIndex(2);
    // Without g, match gives what exec gives, with index and groups.
    EXPECT_EQ(result(once->match(u8("a12"))), "1:12|1|2");
    EXPECT_EQ(once->get_lastIndex(), 2);
    EXPECT_EQ(result(re("z")->match(u8("abc"))), "null");

    RegExpObject* c = re("c", "g");
    // search neither starts from lastIndex nor changes it, even with the g flag: it still finds c
    // at 4 and leaves the 7.
    c->set_lastIndex(7);
    EXPECT_EQ(c->search(u8("😀abc")), 4);
    EXPECT_EQ(c->search(u8("éabc")), 3);
    EXPECT_EQ(c->search(u8("xyz")), -1);
    EXPECT_EQ(c->get_lastIndex(), 7);
}

TEST_F(RegExpObjectTest, ReplaceWithDollarForms) {
    struct Case {
        const char* pattern;
        const char* flags;
        const char* subject;
        const char* replacement;
        const char* expected;
    };
    // A two-digit reference is used only if that group exists: with eleven groups $11 is the
    // eleventh, but $12 is $1 followed by "2", and with one group $10 is $1 and "0". $0 and
    // numbers without a group stay as written, while a group that exists but took no part gives
    // nothing. $` is taken from the original subject, not from the text built so far, as the
    // second match in "a😀b😀" shows.
    const Case cases[] = {
        {"x*", "g", "abc", "-", "-a-b-c-"},
        {"", "g", "😀é", "-", "-😀-é-"},
        {"(b)", "", "abc", "[$1]", "a[b]c"},
        {"b", "g", "abcb", "$&$&", "abbcbb"},
        {"b", "", "abcb", "X", "aXcb"},
        {"b", "", "abc", "$`", "aac"},
        {"b", "", "abc", "$'", "acc"},
        {"b", "", "abc", "$$", "a$c"},
        {"(b)", "", "abc", "$10", "ab0c"},
        {"(b)", "", "abc", "$0", "a$0c"},
        {"(b)", "", "abc", "$01", "ab1c"},
        {"(b)", "", "abc", "$2", "a$2c"},
        {"b", "", "abc", "$1", "a$1c"},
        {"(b)|(z)", "", "abc", "[$2]", "a[]c"},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", "", "abcdefghijk", "$11-$10-$1-$12", "k-j-a-a2"},
        {"b", "", "abc", "$x$", "a$x$c"},
        {"é", "g", "éaé", "$&E", "éEaéE"},
        {"😀", "g", "a😀b😀", "<$`>", "a<a>b<a😀b>"},
        {"(", "g", "a(b", "X", "a(b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject + " by " + c.replacement);
        EXPECT_EQ(text(re(c.pattern, c.flags)->replace(u8(c.subject), u8(c.replacement))), c.expected);
    }
    RegExpObject* g = re("b", "g");
    // replace with g covers the whole subject and leaves lastIndex as it found it.
    g->set_lastIndex(2);
    g->replace(u8("abc"), u8("x"));
    EXPECT_EQ(g->get_lastIndex(), 2);
}

TEST_F(RegExpObjectTest, ReplaceWithFunction) {
    Fn* dash = fn([this](int32_t, Atom*) { return u8("-")->toAtom(); });
    // The string form gives "-a-b-c-" for this pattern; with a function the empty match at the end
    // is not replaced after earlier matches. A pattern whose first match is at the end, as on the
    // next line, still is.
    EXPECT_EQ(text(re("x*", "g")->replace(u8("abc"), dash)), "-a-b-c");
    EXPECT_EQ(text(re("$", "g")->replace(u8("ab"), dash)), "ab-");

    std::vector<std::string> calls;
    // Logs the receiver and each argument, and returns the number of calls so far. The arguments
    // are the match, one per group, the position and the subject.
    Fn* record = fn([this, &calls](int32_t argc, Atom* argv) {
        std::string line = argv[0] == undefinedAtom ? "u" : "?";
        for (int32_t i = 1; i <= argc; i++) line += "," + show(argv[i]);
        calls.push_back(line);
        return core->intToAtom(int32_t(calls.size()));
    });
    // The result equals the subject because the function returns 1 for the "1" and 2 for the "2";
    // the log is what shows that it ran.
    EXPECT_EQ(text(re("(\\d)(z)?", "g")->replace(u8("😀1a2"), record)), "😀1a2");
    ASSERT_EQ(calls.size(), 2u);
    // The position is the match's string index, not its byte offset.
    EXPECT_EQ(calls[0], "u,1,1,,2,😀1a2");
    EXPECT_EQ(calls[1], "u,2,2,,4,😀1a2");
    calls.clear();
    EXPECT_EQ(text(re("\\d")->replace(u8("a1b2"), record)), "a1b2");
    EXPECT_EQ(calls.size(), 1u);

    // A collection while the function runs leaves its arguments alive.
    calls.clear();
    Fn* collecting = fn([this, &calls](int32_t argc, Atom* argv) {
        gc->collect();
        std::string line;
        for (int32_t i = 1; i <= argc; i++) line += show(argv[i]) + ";";
        calls.push_back(line);
        // Returning group 1 after the collection proves that it is still intact: "ab" becomes "a",
        // "cd" becomes "c", and the single é cannot match two characters.
        return argv[2];
    });
    EXPECT_EQ(text(re("(\\w)\\w", "g")->replace(u8("abcdé"), collecting)), "acé");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "ab;a;0;abcdé;");
    EXPECT_EQ(calls[1], "cd;c;2;abcdé;");

    // The function runs with the thread's toplevel recorded; an error of the function
    // passes through, and the earlier record comes back.
    Toplevel* seen = nullptr;
    Fn* recording = fn([&](int32_t, Atom* argv) -> Atom {
        seen = AvmCore::currentThreadToplevel();
        return argv[1];
    });
    re("b")->replace(u8("abc"), recording);
    EXPECT_EQ(seen, holder->toplevel);
    // Taken just before the throwing call, so the check afterwards compares with whatever was
    // recorded then.
    Toplevel* before = AvmCore::currentThreadToplevel();
    Fn* thrower = fn([this](int32_t, Atom*) -> Atom { holder->toplevel->throwTypeError(1034); });
    RegExpObject* r = re("b", "g");
    CaughtError e = catchScriptError(core, [&] { r->replace(u8("abc"), thrower); });
    EXPECT_TRUE(e.thrown);
    EXPECT_EQ(e.id, 1034);
    EXPECT_EQ(AvmCore::currentThreadToplevel(), before);
    // The error leaves the object usable: the same expression replaces again.
    EXPECT_EQ(text(r->replace(u8("abc"), dash)), "a-c");
}

TEST_F(RegExpObjectTest, StackCheckForCurrentThreadUsesTheRecordedToplevel) {
    const uintptr_t limit = core->realStackLimit();
    // The check compares a stack position with this limit, and no position lies above an address
    // so near the top. The real limit is saved first and must be put back at the end.
    core->setStackLimit(~uintptr_t(0) - 64);  // every check fails
    // Cleared explicitly, so the first check does not depend on what an earlier test recorded.
    AvmCore::setCurrentThreadToplevel(nullptr);
    AvmCore::stackCheckForCurrentThread();  // none recorded: nothing happens
    EXPECT_EQ(core->stackOverflows, 0);
    AvmCore::setCurrentThreadToplevel(holder->toplevel);
    EXPECT_EQ(AvmCore::currentThreadCore(), core);
    AvmCore::stackCheckForCurrentThread();
    EXPECT_EQ(core->stackOverflows, 1);
    EXPECT_EQ(core->lastToplevel, holder->toplevel);
    // The record belongs to the thread that made it.
    Toplevel* elsewhere = holder->toplevel;
    // elsewhere starts as a real toplevel, so finding null afterwards shows that the thread wrote
    // its own empty record. join comes before the values are read.
    std::thread([&] {
        elsewhere = AvmCore::currentThreadToplevel();
        AvmCore::stackCheckForCurrentThread();
    }).join();
    EXPECT_EQ(elsewhere, nullptr);
    EXPECT_EQ(core->stackOverflows, 1);
    AvmCore::setCurrentThreadToplevel(nullptr);
    core->setStackLimit(limit);
}

TEST_F(RegExpObjectTest, Split) {
    struct Case {
        const char* pattern;
        const char* subject;
        uint32_t limit;
        const char* expected;
    };
    const uint32_t all = 0xFFFFFFFF;
    // Only an empty source splits between characters, keeping surrogate pairs whole; patterns that
    // merely match the empty string, such as x* and (?:), leave the subject in one piece. Groups
    // are inserted between the parts, undefined if they took no part, and count towards the limit:
    // "(,)" on "a,b,c" with limit 2 ends after the comma.
    const Case cases[] = {
        {"", "abc", all, "a|b|c"},
        {"", "a😀é", all, "a|😀|é"},
        {"", "abc", 2, "a|b"},
        {"x*", "abc", all, "abc"},
        {"(?:)", "abc", all, "abc"},
        {",", "a,b,,c", all, "a|b||c"},
        {",", "a,b,", all, "a|b|"},
        {",", ",a", all, "|a"},
        {"(,)", "a,b", all, "a|,|b"},
        {"(,)|(;)", "a;b", all, "a|<u>|;|b"},
        {",", "a,b,c", 2, "a|b"},
        {"(,)", "a,b,c", 2, "a|,"},
        {"(,)", "a,b,c", 3, "a|,|b"},
        {"é", "1é2é3", all, "1|2|3"},
        {"😀", "x😀y", all, "x|y"},
        {"(", "a(b", all, "a(b"},
        {",", "", all, ""},
        {",", "a,b", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject + " limit " + std::to_string(c.limit));
        ArrayObject* arr = re(c.pattern)->split(u8(c.subject), c.limit);
        EXPECT_EQ(elements(arr), c.expected);
        // elements gives "" for one empty string as well, so the length has to show that a limit
        // of 0 leaves no element at all.
        if (c.limit == 0) {
            EXPECT_EQ(arr->getLength(), 0u);
        }
    }
    // Splitting an empty subject by a separator gives one empty element, not an empty array.
    EXPECT_EQ(re(",")->split(u8(""), all)->getLength(), 1u);
    EXPECT_EQ(re("")->split(u8("😀"), all)->getLength(), 1u);
}

TEST_F(RegExpObjectTest, MalformedPatternsNeverMatchNorThrow) {
    const char* const patterns[] = {"(", "[a", "a{2,1}", "\\", "(?P<a>x)(?P<a>y)", "*", "a)", "(?<", "\\p{Nope}"};
    for (const char* p : patterns) {
        SCOPED_TRACE(p);
        // Creating the object happens inside the guarded call too, so an error from compiling
        // would be noticed as well as one from matching.
        CaughtError e = catchScriptError(core, [&] {
            RegExpObject* r = re(p);
            EXPECT_FALSE(r->isValid());
            EXPECT_EQ(result(r->exec(u8("a(b[a\\"))), "null");
            EXPECT_EQ(r->search(u8("a(b")), -1);
            EXPECT_EQ(result(r->match(u8("a(b"))), "null");
            // With nothing matched, replace returns the subject unchanged and split, below,
            // returns it as the only element.
            EXPECT_EQ(text(r->replace(u8("a(b"), u8("x"))), "a(b");
            EXPECT_EQ(elements(r->split(u8("a(b"), 0xFFFFFFFF)), "a(b");
            RegExpObject* g = re(p, "g");
            // With g a failed match gives an empty array where the form without g gives null, so
            // arrayOf can be used here.
            EXPECT_EQ(elements(arrayOf(g->match(u8("a(b")))), "");
        });
        EXPECT_FALSE(e.thrown);
    }
}

TEST_F(RegExpObjectTest, CopiesAndCacheShareTheCompiledPattern) {
    // The same two String objects are passed to both creations, since the cache goes by the
    // objects and not by their text.
    String* source = u8("a+");
    String* flags = u8("gi");
    RegExpObject* first = keep(RegExpObject::create(regexpVT, nullptr, source, flags));
    RegExpObject* second = keep(RegExpObject::create(regexpVT, nullptr, source, flags));
    EXPECT_EQ(first->compiled(), second->compiled());
    EXPECT_TRUE(second->get_global());
    EXPECT_TRUE(second->get_ignoreCase());
    // Equal text in other string objects is compiled again.
    RegExpObject* third = re("a+", "gi");
    EXPECT_NE(third->compiled(), first->compiled());

    first->set_lastIndex(3);
    // The copy shares the compiled pattern, source and options but not the position: first is at 3
    // and the copy starts at 0.
    RegExpObject* copy = keep(RegExpObject::copy(first, regexpVT, nullptr));
    EXPECT_EQ(copy->compiled(), first->compiled());
    EXPECT_EQ(copy->get_lastIndex(), 0);
    EXPECT_EQ(copy->get_source(), source);
    EXPECT_EQ(copy->options(), first->options());
    EXPECT_TRUE(copy->get_global());

    // Called as a function: exec of the argument's text.
    Atom argv[2] = {undefinedAtom, u8("xAAy")->toAtom()};
    EXPECT_EQ(result(copy->call(1, argv)), "1:AA");

    // The holders outlive a collection that empties the cache.
    gc->collect(false);
    // lastIndex is still 3, which is the length of "baa"; without the reset the global match would
    // start at the end and find nothing.
    first->set_lastIndex(0);
    EXPECT_EQ(result(first->exec(u8("baa"))), "1:aa");
    EXPECT_EQ(result(third->exec(u8("caaa"))), "1:aaa");
}

TEST_F(RegExpObjectTest, DeepCompilationReportsStackOverflow) {
    TestCore* tc = static_cast<TestCore*>(core);
    const uintptr_t saved = core->stackLimit();
    // Every native stack position is below this limit: the guard fires at once.
    String* source = u8("((a))");
    String* flags = u8("g");
    core->setStackLimit(~uintptr_t(0));
    RegExpObject* r = keep(RegExpObject::create(regexpVT, nullptr, source, flags));
    // Restored straight after the creation, so that later checks do not report again and the count
    // stays at 1.
    core->setStackLimit(saved);
    EXPECT_EQ(tc->stackOverflows, 1);
    EXPECT_EQ(tc->lastToplevel, holder->toplevel);
    // The failed creation still returned an object; it is marked invalid, like one with a
    // malformed pattern.
    EXPECT_FALSE(r->isValid());
    // The failure is not cached: the same strings compile once the stack allows it.
    RegExpObject* again = keep(RegExpObject::create(regexpVT, nullptr, source, flags));
    EXPECT_TRUE(again->isValid());
    EXPECT_EQ(tc->stackOverflows, 1);
}

TEST_F(RegExpObjectTest, ClassConstructsCopiesAndPassesThrough) {
    // The prototype is a regular expression itself, with source "(?:)", whereas constructing
    // without arguments gives an empty source.
    auto* proto = static_cast<RegExpObject*>(regexpClass->prototypePtr());
    EXPECT_EQ(text(proto->get_source()), "(?:)");
    EXPECT_FALSE(proto->get_global() || proto->get_ignoreCase());
    EXPECT_EQ(RegExpClass::asRegExp(proto->toAtom()), proto);
    EXPECT_EQ(RegExpClass::asRegExp(u8("x")->toAtom()), nullptr);

    // Keeps a constructed object alive. A value that is not a regular expression comes back as
    // null, for the caller to check.
    auto made = [&](Atom a) {
        RegExpObject* r = RegExpClass::asRegExp(a);
        if (r) keep(r);
        return r;
    };
    Atom none[1] = {undefinedAtom};
    RegExpObject* empty = made(regexpClass->construct(0, none));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(text(empty->get_source()), "");
    EXPECT_EQ(empty->getDelegate(), proto);
    EXPECT_EQ(result(empty->exec(u8(""))), "0:");

    Atom args[3] = {undefinedAtom, u8("a+")->toAtom(), u8("gi")->toAtom()};
    RegExpObject* ag = made(regexpClass->construct(2, args));
    EXPECT_TRUE(ag->get_global() && ag->get_ignoreCase());
    // An undefined flags argument counts as no flags string, so the letters behind the second
    // slash are read as flags.
    Atom slashArgs[3] = {undefinedAtom, u8("a/b/g")->toAtom(), undefinedAtom};
    EXPECT_TRUE(made(regexpClass->construct(2, slashArgs))->get_global());
    Atom nullArgs[2] = {undefinedAtom, nullObjectAtom};
    // null is converted to text, unlike a missing argument, so the pattern is the four letters
    // "null".
    EXPECT_EQ(text(made(regexpClass->construct(1, nullArgs))->get_source()), "null");

    // From another RegExp: a copy sharing the compiled pattern, lastIndex 0.
    ag->set_lastIndex(4);
    Atom fromOther[3] = {undefinedAtom, ag->toAtom(), undefinedAtom};
    RegExpObject* copy = made(regexpClass->construct(2, fromOther));
    EXPECT_NE(copy, ag);
    EXPECT_EQ(copy->compiled(), ag->compiled());
    EXPECT_EQ(copy->get_lastIndex(), 0);
    EXPECT_TRUE(copy->get_global() && copy->get_ignoreCase());
    // A source that is already a regular expression brings its own flags, so giving others is a
    // TypeError; undefined, as above, is accepted.
    Atom withFlags[3] = {undefinedAtom, ag->toAtom(), u8("g")->toAtom()};
    CaughtError e = catchScriptError(core, [&] { regexpClass->construct(2, withFlags); });
    EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
    EXPECT_EQ(e.id, 1100);
    EXPECT_EQ(e.message, "Error #1100");

    // Called: a RegExp alone comes back as itself; anything else constructs.
    EXPECT_EQ(regexpClass->call(1, fromOther), ag->toAtom());
    // An undefined second argument does not turn the call into a construction: the same object
    // comes back, where construct makes a copy from the same arguments.
    EXPECT_EQ(regexpClass->call(2, fromOther), ag->toAtom());
    CaughtError e2 = catchScriptError(core, [&] { regexpClass->call(2, withFlags); });
    EXPECT_EQ(e2.id, 1100);
    // With a string as the pattern, calling builds a new object just as construct does.
    RegExpObject* called = made(regexpClass->call(2, args));
    EXPECT_NE(called, ag);
    EXPECT_EQ(text(called->get_source()), "a+");
}

}  // namespace
}  // namespace corvex
