/*
 * Follows an error from the message tables to the thrown object: the tables themselves, the lookup
 * by id and language, the filling in of arguments, and the Toplevel functions that throw. The
 * class manifest and the u30 reader, which reports bad input through the same errors, are tested
 * at the end. Fixtures swap the core made by VMTest for one whose messages suit the test, and must
 * delete the old core before making the new one. Calls that throw run inside catchScriptError,
 * which turns the jump into a CaughtError to compare. A TestToplevelHolder has to be destroyed
 * before the core it was made with.
 */
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vm/core/ErrorIds.h"
#include "vm/core/ErrorMessages.h"
#include "vm/core/tests/TestDebugger.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/Multiname.h"

namespace corvex {
namespace {

// Shows the localized text without a debugger, as an embedder's own message lookup
// may; lets the error family's formatted messages be seen.
class MessageCore : public TestCore {
public:
    explicit MessageCore(GC* gc) : TestCore(gc) {}
    String* getErrorMessage(int32_t id) override {
        // The head is built first because it is the whole answer for an id without text: 1036
        // gives "Error #1036".
        String* head = String::concat(this, newStringLatin1("Error #"), internInt(id));
        // The text array is passed from its start, where the English block lies, so the expected
        // messages of the family cases are English.
        String* text = errorTextFromTable(id, kErrorIdIndexPairs, kErrorMessageTexts, kErrorMessageCount);
        return text ? String::concat(this, String::concat(this, head, newStringLatin1(": ")), text) : head;
    }
};

// Answers a fixed template for every id.
class TemplateCore : public TestCore {
public:
    explicit TemplateCore(GC* gc) : TestCore(gc) {}
    // The id plays no part. A null templateText yields a null message, which is how a test reaches
    // the formatter's path for a missing template.
    String* getErrorMessage(int32_t) override { return templateText ? newStringUTF8(templateText) : nullptr; }
    const char* templateText = nullptr;
};

// Death tests match their pattern against the stderr of the child process, so console output has
// to be sent there to be seen.
class StderrStream : public OutputStream {
public:
    void write(const char* text) override { std::fputs(text, stderr); }
    void write(const char* text, size_t length) override { std::fwrite(text, 1, length, stderr); }
};

// Finds a text without going through the core's lookup, so the tables can be checked on their own.
// The pairs lie flat as id, index, id, index, and the index is used without a language offset
// because English is the first block. An unknown id gives an empty string.
std::string englishText(int32_t id) {
    for (int32_t i = 0; i < kErrorMessageCount; i++)
        if (kErrorIdIndexPairs[2 * i] == id) return kErrorMessageTexts[kErrorIdIndexPairs[2 * i + 1]];
    return "";
}

// Collects each % together with the character after it. A multiset keeps repeats but not order, so
// a translation may move its placeholders but not lose or double one: "%2 %1 %1" equals "%1 %2
// %1". A % at the very end is not collected.
std::multiset<std::string> placeholders(const char* text) {
    std::multiset<std::string> found;
    for (const char* p = text; *p; p++)
        if (p[0] == '%' && p[1]) found.insert(std::string(p, 2));
    return found;
}

// ---- the tables

TEST(ErrorMessagesTest, IdsSortedUniqueAndIndexesCoverEveryText) {
    // Each index lies in 0 to count - 1, and the set ends up with count members, so together the
    // checks prove that every text belongs to exactly one id.
    std::set<int32_t> indexes;
    for (int32_t i = 0; i < kErrorMessageCount; i++) {
        if (i > 0) {
            // Strictly less, so a duplicate id fails as well as one out of order.
            EXPECT_LT(kErrorIdIndexPairs[2 * (i - 1)], kErrorIdIndexPairs[2 * i]) << "pair " << i;
        }
        int32_t index = kErrorIdIndexPairs[2 * i + 1];
        EXPECT_GE(index, 0);
        EXPECT_LT(index, kErrorMessageCount);
        indexes.insert(index);
    }
    EXPECT_EQ(indexes.size(), size_t(kErrorMessageCount));
    // The first and last ids are fixed here; the lookup tests use 999 and 3808 as the nearest ids
    // outside the table.
    EXPECT_EQ(kErrorIdIndexPairs[0], 1000);
    EXPECT_EQ(kErrorIdIndexPairs[2 * (kErrorMessageCount - 1)], 3807);
}

TEST(ErrorMessagesTest, EveryIdHasItsNameAndEveryNameItsId) {
    std::vector<int32_t> named;
// The id list is a macro that applies its argument to each (name, id) entry; this one appends the
// value of the constant and ignores the listed number, so the constants themselves are compared.
#define CORVEX_COLLECT_ERROR_ID(name, id) named.push_back(ErrorId::name);
    CORVEX_ERROR_IDS(CORVEX_COLLECT_ERROR_ID)
#undef CORVEX_COLLECT_ERROR_ID
    ASSERT_EQ(named.size(), size_t(kErrorMessageCount));
    // Compared by position, so the id list must stay in the same ascending order as the table. The
    // size assertion before it keeps named[i] within the vector.
    for (int32_t i = 0; i < kErrorMessageCount; i++) EXPECT_EQ(named[i], kErrorIdIndexPairs[2 * i]) << "pair " << i;
    EXPECT_EQ(ErrorId::kNullObjectAccess, 1009);
    EXPECT_EQ(ErrorId::kTypeCoercionFailed, 1034);
}

TEST(ErrorMessagesTest, EveryLanguageHasEveryTextWithTheEnglishPlaceholders) {
    for (int32_t language = 0; language < AvmCore::kErrorLanguages; language++) {
        for (int32_t i = 0; i < kErrorMessageCount; i++) {
            // All languages share one array, one block of kErrorMessageCount texts after another,
            // so text i of language 2 is at 2 x count + i.
            const char* text = kErrorMessageTexts[language * kErrorMessageCount + i];
            ASSERT_NE(text, nullptr) << "language " << language << " index " << i;
            EXPECT_GT(std::strlen(text), 0u);
            // The same three arguments are filled in whatever the language, so a placeholder
            // missing from a translation would silently drop an argument.
            EXPECT_EQ(placeholders(text), placeholders(kErrorMessageTexts[i]))
                << "language " << language << ": " << text;
            // Language 0 is the English block itself and would always equal its own text.
            if (language > 0) {
                EXPECT_STRNE(text, kErrorMessageTexts[i]) << "untranslated: " << text;
            }
        }
    }
}

TEST(ErrorMessagesTest, EnglishTextsAsPublished) {
    // The comparison is exact: the double space in 1042 and the closing quote at the end of 1513
    // belong to the expected text.
    EXPECT_EQ(englishText(1009), "Cannot access a property or method of a null object reference.");
    EXPECT_EQ(englishText(1042), "Not an ABC file.  major_version=%1 minor_version=%2.");
    EXPECT_EQ(englishText(1083), "The prefix \"%1\" for element \"%2\" is not bound.");
    EXPECT_EQ(englishText(1513), "Worker has terminated.\"");
    EXPECT_EQ(englishText(2007), "Parameter %1 must be non-null.");
    EXPECT_EQ(englishText(1036), "");  // no such id
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // text is left open.
    EXPECT_EQ(englishText(3806).rfind("ByteArray.shareable is no longer supported. Learn more at http", 0), 0u);
    EXPECT_EQ(englishText(3807).rfind("Worker.start has been disabled by the user. Learn more at http", 0), 0u);
}

// ---- message lookup

class ErrorMessageTest : public VMTest {
protected:
    std::string message(int32_t id) { return text(core->getErrorMessage(id)); }
};

TEST_F(ErrorMessageTest, WithoutDebuggerOnlyTheNumber) {
    // A language other than English is set to show that the language alone brings no text; a
    // debugger must be attached too.
    core->setLanguage(1);
    EXPECT_EQ(message(1009), "Error #1009");
    EXPECT_EQ(message(2007), "Error #2007");
    EXPECT_EQ(message(-5), "Error #-5");
}

TEST_F(ErrorMessageTest, WithDebuggerTheTextOfTheLanguageFollows) {
    core->debugger = TestDebugger::create(core);
    // Pair 9 occupies elements 18 (the id) and 19 (the text index). The assertion that follows
    // confirms that its id is 1009, on which the rest of the test depends.
    const std::string english = kErrorMessageTexts[kErrorIdIndexPairs[2 * 9 + 1]];  // 1009
    ASSERT_EQ(kErrorIdIndexPairs[2 * 9], 1009);
    for (int32_t language = 0; language < AvmCore::kErrorLanguages; language++) {
        core->setLanguage(language);
        // The text index is the same for every language; only the start of the block changes.
        const char* expected = kErrorMessageTexts[language * kErrorMessageCount + kErrorIdIndexPairs[2 * 9 + 1]];
        EXPECT_EQ(message(1009), std::string("Error #1009: ") + expected) << "language " << language;
    }
    core->setLanguage(2);
    EXPECT_EQ(message(1009), "Error #1009: null のオブジェクト参照のプロパティまたはメソッドにアクセスすることはできません。");
    core->setLanguage(1);
    EXPECT_EQ(message(1009).rfind("Error #1009: Impossible d'acc", 0), 0u);
    // A language outside the tables reads English rather than past them.
    core->setLanguage(7);
    EXPECT_EQ(message(1009), "Error #1009: " + english);
    core->debugger = nullptr;
}

TEST_F(ErrorMessageTest, IdOutsideTheTableGetsOnlyTheNumberEvenWithDebugger) {
    core->debugger = TestDebugger::create(core);
    // 1036 is a gap between ids that exist, while 999 and 3808 lie just outside both ends. The ids
    // at the ends, 1000 and 3807, must still find their text.
    EXPECT_EQ(message(1036), "Error #1036");
    EXPECT_EQ(message(999), "Error #999");
    EXPECT_EQ(message(3808), "Error #3808");
    EXPECT_EQ(message(1000), "Error #1000: The system is out of memory.");
    EXPECT_EQ(message(3807).rfind("Error #3807: Worker.start", 0), 0u);
    core->debugger = nullptr;
}

TEST_F(ErrorMessageTest, DetermineLanguageStoresEnglishWhenNoneWasSet) {
    // -1 stands for no language chosen yet. determineLanguage not only answers 0 but stores it,
    // which the next storedLanguage call shows; a language set later is returned unchanged.
    EXPECT_EQ(core->storedLanguage(), -1);
    EXPECT_EQ(core->determineLanguage(), 0);
    EXPECT_EQ(core->storedLanguage(), 0);
    core->setLanguage(3);
    EXPECT_EQ(core->determineLanguage(), 3);
}

TEST_F(ErrorMessageTest, TextFromTableSearchesTheGivenPairs) {
    // Ids 5, 9 and 40 point to texts 2, 0 and 1, so a lookup that returned the position of the
    // pair instead of its index would give the wrong text for each.
    static const int32_t pairs[] = {5, 2, 9, 0, 40, 1};
    static const char* const texts[] = {"nine", "forty", "f\xC3\xBCnf"};
    EXPECT_EQ(text(core->errorTextFromTable(5, pairs, texts, 3)), "f\xC3\xBCnf");
    EXPECT_EQ(text(core->errorTextFromTable(9, pairs, texts, 3)), "nine");
    EXPECT_EQ(text(core->errorTextFromTable(40, pairs, texts, 3)), "forty");
    // The misses fall before the first id, between two ids and after the last.
    EXPECT_EQ(core->errorTextFromTable(4, pairs, texts, 3), nullptr);
    EXPECT_EQ(core->errorTextFromTable(10, pairs, texts, 3), nullptr);
    EXPECT_EQ(core->errorTextFromTable(41, pairs, texts, 3), nullptr);
    // With a count of 0 nothing may be found, although the arrays hold a pair for id 5.
    EXPECT_EQ(core->errorTextFromTable(5, pairs, texts, 0), nullptr);
}

TEST_F(ErrorMessageTest, MultinameToString) {
    // A null name prints as an empty string, whereas a null namespace set prints as "null" in the
    // test after this one.
    EXPECT_EQ(text(core->multinameToString(nullptr)), "");
    Multiname pub(core->getPublicNamespace(), str("x"));
    // The public namespace adds no prefix; a namespace with a URI is joined to the name with "::".
    EXPECT_EQ(text(core->multinameToString(&pub)), "x");
    Namespace* ns = core->internNamespace(Namespace::create(gc.get(), undefinedAtom, core->internString(str("a.b")),
                                                            Namespace::NS_Public, 0));
    Multiname qualified(ns, str("y"));
    EXPECT_EQ(text(core->multinameToString(&qualified)), "a.b::y");
}

TEST_F(ErrorMessageTest, NamespaceSetToString) {
    Namespace* ns = core->internNamespace(Namespace::create(gc.get(), undefinedAtom, core->internString(str("a.b")),
                                                            Namespace::NS_Public, 0));
    NamespaceSet* set = NamespaceSet::create(gc.get(), 2);
    set->setNsAt(0, core->getPublicNamespace());
    set->setNsAt(1, ns);
    // Inside a set the public namespace is spelled out as "public", unlike in a multiname, so that
    // its entry stays visible.
    EXPECT_EQ(text(core->namespaceSetToString(set)), "{public,a.b}");
    EXPECT_EQ(text(core->namespaceSetToString(nullptr)), "null");
}

class FormatMessageTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        // The base fixture has already made a core on this collector; it has to go before
        // TemplateCore takes its place.
        delete core;
        templateCore = new TemplateCore(gc.get());
        // Both pointers name the same object. templateCore only keeps the derived type, so that
        // tests can set templateText.
        core = templateCore;
    }
    TemplateCore* templateCore = nullptr;
};

TEST_F(FormatMessageTest, PlaceholdersFilledAndMissingOnesDropped) {
    templateCore->templateText = "a %1 b %2 c %3 d %1 \xE2\x82\xAC";
    // %1 appears twice and is filled both times, and the three UTF-8 bytes after it pass through
    // unchanged.
    EXPECT_EQ(text(core->formatErrorMessage(1, str("x"), str("y"), str("z"))), "a x b y c z d x \xE2\x82\xAC");
    // A null argument removes its placeholder but not the spaces around it.
    EXPECT_EQ(text(core->formatErrorMessage(1, str("x"), nullptr, nullptr)), "a x b  c  d x \xE2\x82\xAC");
    templateCore->templateText = nullptr;
    // A missing template gives an empty string, never null, so callers can use the result without
    // a check.
    String* s = core->formatErrorMessage(1, str("x"), nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length(), 0);
}

// ---- the error family

class ToplevelTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        delete core;
        core = new MessageCore(gc.get());
        // The holder makes its toplevel and error classes with the core it is given, so the core
        // must be replaced first.
        holder.reset(new TestToplevelHolder(core));
        toplevel = holder->toplevel;
    }
    void TearDown() override {
        // The holder is a collector root and has to be gone before the base fixture takes down the
        // core.
        holder.reset();
        VMTest::TearDown();
    }
    std::unique_ptr<TestToplevelHolder> holder;
    Toplevel* toplevel = nullptr;
};

// One call of the error family with everything expected from the object it throws.
struct FamilyCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table can capture nothing; the toplevel and
    // core come in as arguments.
    void (*raise)(Toplevel* t, AvmCore* c);
    int32_t classNumber;
    int32_t id;
    const char* message;
};

// Stands in for the fixture's str(), which lambdas without captures cannot reach.
String* s(AvmCore* c, const char* text) { return c->newStringUTF8(text); }

// Class numbers are written as literals rather than Toplevel constants, so a renumbered class
// shows up as a failure. Some rows cover edges: a null name or a left-out argument leaves a gap in
// the message ("Variable  is not defined", "got ."), "caf\xC3\xA9" checks that C string names are
// read as UTF-8, and the last row has an id without text.
const FamilyCase kFamilyCases[] = {
    {"throwError", [](Toplevel* t, AvmCore*) { t->throwError(1000); }, 17, 1000,
     "Error #1000: The system is out of memory."},
    {"throwError1", [](Toplevel* t, AvmCore* c) { t->throwError1(1001, s(c, "run")); }, 17, 1001,
     "Error #1001: The method run is not implemented."},
    {"throwTypeError", [](Toplevel* t, AvmCore*) { t->throwTypeError(1009); }, 24, 1009,
     "Error #1009: Cannot access a property or method of a null object reference."},
    {"throwTypeError1", [](Toplevel* t, AvmCore* c) { t->throwTypeError1(1006, s(c, "f")); }, 24, 1006,
     "Error #1006: f is not a function."},
    {"throwTypeError2", [](Toplevel* t, AvmCore* c) { t->throwTypeError2(1034, s(c, "a"), s(c, "B")); }, 24, 1034,
     "Error #1034: Type Coercion failed: cannot convert a to B."},
    {"throwTypeErrorName", [](Toplevel* t, AvmCore*) { t->throwTypeErrorName(1507, "listener"); }, 24, 1507,
     "Error #1507: Argument listener cannot be null."},
    {"throwNullArgumentError", [](Toplevel* t, AvmCore*) { t->throwNullArgumentError("value"); }, 24, 2007,
     "Error #2007: Parameter value must be non-null."},
    {"throwArgumentError", [](Toplevel* t, AvmCore*) { t->throwArgumentError(2004); }, 28, 2004,
     "Error #2004: One of the parameters is invalid."},
    {"throwArgumentError1", [](Toplevel* t, AvmCore* c) { t->throwArgumentError1(2012, s(c, "Math")); }, 28, 2012,
     "Error #2012: Math class cannot be instantiated."},
    {"throwArgumentError2", [](Toplevel* t, AvmCore* c) { t->throwArgumentError2(1068, s(c, "A"), s(c, "B")); },
     28, 1068, "Error #1068: A and B cannot be reconciled."},
    {"throwArgumentErrorName", [](Toplevel* t, AvmCore*) { t->throwArgumentErrorName(1508, "caf\xC3\xA9"); }, 28,
     1508, "Error #1508: The value specified for argument caf\xC3\xA9 is invalid."},
    {"throwRangeError", [](Toplevel* t, AvmCore*) { t->throwRangeError(1506); }, 20, 1506,
     "Error #1506: The specified range is invalid."},
    {"throwRangeError1", [](Toplevel* t, AvmCore* c) { t->throwRangeError1(1003, s(c, "40")); }, 20, 1003,
     "Error #1003: The radix argument must be between 2 and 36; got 40."},
    {"throwRangeError2", [](Toplevel* t, AvmCore* c) { t->throwRangeError2(1125, s(c, "5"), s(c, "3")); }, 20, 1125,
     "Error #1125: The index 5 is out of range 3."},
    {"throwRangeError3",
     [](Toplevel* t, AvmCore* c) { t->throwRangeError3(1505, s(c, "9"), s(c, "0"), s(c, "3")); }, 20, 1505,
     "Error #1505: The string index 9 is out of bounds; must be in range 0 to 3."},
    {"throwReferenceError null name", [](Toplevel* t, AvmCore*) { t->throwReferenceError(1065, nullptr); }, 21, 1065,
     "Error #1065: Variable  is not defined."},
    {"throwReferenceErrorName1", [](Toplevel* t, AvmCore* c) { t->throwReferenceErrorName1(1065, s(c, "zz")); },
     21, 1065, "Error #1065: Variable zz is not defined."},
    {"throwMemoryError", [](Toplevel* t, AvmCore*) { t->throwMemoryError(1000); }, 30, 1000,
     "Error #1000: The system is out of memory."},
    {"throwIOError", [](Toplevel* t, AvmCore*) { t->throwIOError(2058); }, 29, 2058,
     "Error #2058: There was an error decompressing the data."},
    {"throwEOFError", [](Toplevel* t, AvmCore*) { t->throwEOFError(2030); }, 32, 2030,
     "Error #2030: End of file was encountered."},
    {"throwIllegalOperationError", [](Toplevel* t, AvmCore*) { t->throwIllegalOperationError(3735); }, 31, 3735,
     "Error #3735: This API cannot accept shared ByteArrays."},
    {"throwVerifyError", [](Toplevel* t, AvmCore*) { t->throwVerifyError(1107); }, 26, 1107,
     "Error #1107: The ABC data is corrupt, attempt to read out of bounds."},
    {"throwVerifyError1", [](Toplevel* t, AvmCore* c) { t->throwVerifyError1(1014, s(c, "Foo")); }, 26, 1014,
     "Error #1014: Class Foo could not be found."},
    {"throwVerifyError2", [](Toplevel* t, AvmCore* c) { t->throwVerifyError2(1032, s(c, "7"), s(c, "3")); }, 26,
     1032, "Error #1032: Cpool index 7 is out of range 3."},
    {"throwVerifyError3",
     [](Toplevel* t, AvmCore* c) { t->throwVerifyError3(1011, s(c, "m"), s(c, "255"), s(c, "12")); }, 26, 1011,
     "Error #1011: Method m contained illegal opcode 255 at offset 12."},
    {"throwErrorOfClass", [](Toplevel* t, AvmCore* c) { t->throwErrorOfClass(25, 1052, s(c, "decodeURI")); }, 25,
     1052, "Error #1052: Invalid URI passed to decodeURI function."},
    {"throwErrorOfClass verify", [](Toplevel* t, AvmCore*) { t->throwErrorOfClass(26, 1047); }, 26, 1047,
     "Error #1047: No entry point was found."},
    {"ErrorClass::throwError",
     [](Toplevel* t, AvmCore* c) { ErrorClass::throwError(t->builtinClass(28), 1063, s(c, "f"), s(c, "2")); }, 28,
     1063, "Error #1063: Argument count mismatch on f. Expected 2, got ."},
    {"id without text", [](Toplevel* t, AvmCore*) { t->throwTypeError(1036); }, 24, 1036, "Error #1036"},
};

TEST_F(ToplevelTest, ErrorFamilyRaisesItsClassWithTheFormattedMessage) {
    for (const FamilyCase& fc : kFamilyCases) {
        // The throw is a jump that skips destructors, so the raising lambdas make only raw
        // pointers to collected strings.
        CaughtError e = catchScriptError(core, [&] { fc.raise(toplevel, core); });
        EXPECT_TRUE(e.thrown) << fc.what;
        EXPECT_EQ(e.classNumber, fc.classNumber) << fc.what;
        EXPECT_EQ(e.id, fc.id) << fc.what;
        EXPECT_EQ(e.message, fc.message) << fc.what;
        // Catching must unlink the frame. A frame left in the chain would point into a call that
        // has returned, and the next throw could jump there.
        EXPECT_EQ(core->exceptionFrame, nullptr) << fc.what;
    }
}

TEST_F(ToplevelTest, ReferenceErrorPrintsTheQualifiedName) {
    Namespace* ns = core->internNamespace(
        Namespace::create(gc.get(), undefinedAtom, core->internString(str("pkg")), Namespace::NS_Public, 0));
    // Declared outside the guarded lambda, so the name outlives the jump.
    Multiname name(ns, str("thing"));
    CaughtError e = catchScriptError(core, [&] { toplevel->throwReferenceError(1008, &name); });
    EXPECT_EQ(e.classNumber, Toplevel::kReferenceErrorClass);
    EXPECT_EQ(e.message, "Error #1008: pkg::thing is ambiguous; Found more than one matching binding.");
}

TEST_F(ToplevelTest, WithoutMessageTextsTheArgumentsAreNotVisible) {
    // The base lookup with no debugger attached.
    holder.reset();
    // The holder went first because its classes belong to the old core. The fixture's toplevel
    // pointer is stale from here on, so this test goes through holder->toplevel.
    delete core;
    core = new TestCore(gc.get());
    holder.reset(new TestToplevelHolder(core));
    CaughtError e = catchScriptError(core, [&] { holder->toplevel->throwNullArgumentError("value"); });
    EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
    EXPECT_EQ(e.id, 2007);
    EXPECT_EQ(e.message, "Error #2007");
    core->debugger = TestDebugger::create(core);
    core->setLanguage(1);
    // Nothing is thrown here: the formatter is called directly to show that, with a debugger
    // attached, the same id takes its text from the chosen language and has the argument filled
    // in.
    EXPECT_EQ(text(core->formatErrorMessage(2007, str("value"), nullptr, nullptr)), "Error #2007: Le param\xC3\xA8tre value ne doit pas \xC3\xAAtre nul.");
    core->debugger = nullptr;
}

TEST_F(ToplevelTest, ClassesSurviveCollections) {
    // The holder marks the toplevel when the collector traces it, and the classes live on through
    // the toplevel. Throwing afterwards makes a new error object from one of them, so a class lost
    // in a collection would show.
    gc->collect();
    gc->collect();
    CaughtError e = catchScriptError(core, [&] { toplevel->throwRangeError(1506); });
    EXPECT_EQ(e.classNumber, Toplevel::kRangeErrorClass);
    EXPECT_EQ(e.id, 1506);
}

TEST_F(ToplevelTest, CountedClassFieldsHoldTheirClass) {
    // 99 is only a label stored in the object; this class never enters the manifest.
    TestErrorClass* c = newTestErrorClass(core, toplevel, 99);
    toplevel->setObjectClass(c);
    toplevel->setClassClass(c);
    // Each of the two fields adds one count, and the local pointer c adds none. Clearing one field
    // takes back only its own count.
    EXPECT_EQ(c->refCount(), 2u);
    toplevel->setClassClass(nullptr);
    EXPECT_EQ(c->refCount(), 1u);
    EXPECT_EQ(toplevel->objectClass(), c);
    EXPECT_EQ(toplevel->functionClass(), nullptr);
}

TEST_F(ToplevelTest, BaseOperationsOfTheEmbedder) {
    // TestToplevel overrides none of these three, so the values are Toplevel's own defaults: 0 for
    // a named charset and null for platform text.
    EXPECT_TRUE(toplevel->isTrustedCaller());
    EXPECT_EQ(toplevel->codePageForCharset(str("shift_jis")), 0);
    EXPECT_EQ(toplevel->convertPlatformText("text"), nullptr);
}

// ---- the class manifest

TEST_F(ToplevelTest, ManifestKeepsTheFirstClassStored) {
    ClassManifest* m = toplevel->builtinClasses();
    EXPECT_EQ(m->count(), TestToplevelHolder::kBuiltinClassCount);
    EXPECT_EQ(m->scriptEnv(), nullptr);
    ClassClosure* first = m->lazyInitClass(Toplevel::kErrorClass);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(toplevel->builtinClass(Toplevel::kErrorClass), first);
    TestErrorClass* other = newTestErrorClass(core, toplevel, Toplevel::kErrorClass);
    // setClass returns the class that the slot holds after the call. Here the slot was filled, so
    // the first class comes back and the new one is not stored.
    EXPECT_EQ(m->setClass(Toplevel::kErrorClass, other), first);
    EXPECT_EQ(m->lazyInitClass(Toplevel::kErrorClass), first);
    // Slot 40 was left empty by the holder, so the same call stores the class and returns it. The
    // slot follows the argument, not the class's own number.
    EXPECT_EQ(m->setClass(40, other), other);
    EXPECT_EQ(m->lazyInitClass(40), other);
}

using ToplevelDeathTest = ToplevelTest;

TEST_F(ToplevelDeathTest, EmptyOrOutOfRangeManifestSlotEndsTheProcess) {
    // In this style the child process runs the test binary again from the start instead of
    // continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // This id is within range, but the holder fills only the error class slots.
    EXPECT_DEATH(toplevel->builtinClass(Toplevel::kArrayClass), "class manifest: no class object");
    // The table has 57 slots, 0 to 56, so 57 is the first id past its end.
    EXPECT_DEATH(toplevel->builtinClass(57), "class manifest: class id out of range");
    EXPECT_DEATH(toplevel->builtinClass(-1), "class manifest: class id out of range");
}

TEST_F(ToplevelDeathTest, VerifyOnlyModePrintsAndExitsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StderrStream err;
    core->setConsoleStream(&err);
    core->config.verifyOnly = true;
    // The statement runs in a child process, so the exit with status 1 ends only the child and the
    // parent goes on to the checks below.
    EXPECT_EXIT(toplevel->throwVerifyError1(1014, str("Foo")), ::testing::ExitedWithCode(1),
                "VERIFY FAILED: Error #1014: Class Foo could not be found.\n");
    EXPECT_EXIT(toplevel->throwErrorOfClass(Toplevel::kVerifyErrorClass, 1047), ::testing::ExitedWithCode(1),
                "VERIFY FAILED: Error #1047: No entry point was found.\n");
    // Other errors still throw.
    CaughtError e = catchScriptError(core, [&] { toplevel->throwTypeError(1009); });
    EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
    // err is a local object, so the core must let go of it before the test returns.
    core->setConsoleStream(nullptr);
}

// ---- u30 operands

struct U30Case {
    // Seven bits per byte, lowest group first; a set high bit means that another byte follows.
    // 0x80 0x01 is 0 + (1 << 7) = 128.
    std::vector<uint8_t> bytes;
    // Left at 0 and not compared when the read is expected to fail.
    uint32_t value;
    size_t length;  // 0: VerifyError 1107
};

TEST_F(ToplevelTest, ReadU30) {
    // The accepted range ends at 2^30 - 1. The fifth byte is shifted by 28, so 0x03 there still
    // fits, while 0x04 makes 2^30 and is refused. 0x10 there makes 2^32, which would wrap to 0 in
    // 32 bits, yet it must be refused too.
    const U30Case cases[] = {
        {{0x00}, 0, 1},
        {{0x7F}, 127, 1},
        {{0x80, 0x01}, 128, 2},
        {{0x80, 0x00}, 0, 2},  // not minimal, still read
        {{0xFF, 0x7F}, 16383, 2},
        {{0x80, 0x80, 0x01}, 16384, 3},
        {{0xFF, 0xFF, 0x7F}, 0x1FFFFF, 3},
        {{0x80, 0x80, 0x80, 0x01}, 0x200000, 4},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF, 4},
        {{0x80, 0x80, 0x80, 0x80, 0x01}, 0x10000000, 5},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x03}, 0x3FFFFFFF, 5},
        // The fifth byte ends the number; its bits past bit 31 still count against the limit.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x83, 0x55}, 0, 0},
        {{0x80, 0x80, 0x80, 0x80, 0x10}, 0, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x13}, 0, 0},
        {{0x80, 0x80, 0x80, 0x80, 0x04}, 0, 0},  // 2^30
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0},
    };
    for (const U30Case& c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        // The padding lets the reader look past a short encoding without leaving the buffer. Its
        // bytes have the high bit set, so reading one too many changes the value or the length.
        bytes.resize(8, 0xEE);
        const uint8_t* p = bytes.data();
        uint32_t value = 0;
        // readU30 moves p past the bytes it used, which gives the length below. The vector lives
        // outside the lambda, so a throw skips no destructor.
        CaughtError e = catchScriptError(core, [&] { value = toplevel->readU30(p); });
        if (c.length == 0) {
            // Every failing case has at least five bytes, so index 4 exists; it is the byte that
            // decides the result.
            EXPECT_TRUE(e.thrown) << int(c.bytes[4]);
            EXPECT_EQ(e.classNumber, Toplevel::kVerifyErrorClass);
            EXPECT_EQ(e.id, 1107);
        } else {
            EXPECT_FALSE(e.thrown) << c.value;
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(size_t(p - bytes.data()), c.length) << c.value;
        }
    }
}

}  // namespace
}  // namespace corvex
