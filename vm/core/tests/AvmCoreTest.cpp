/*
 * Exercises the core's interning tables, constant table, namespace handling, API version mapping
 * and verbose flag parsing through googletest. Most tests share one pattern: build text or a
 * namespace by one route, intern it, then intern equal content by another route and compare the
 * returned pointers. The fixture supplies `core` and `gc`, and several tests run a collection in
 * between to see which entries stay. A few tests change state that outlives a single call, such as
 * the heap settings, a memory observer or a GC root, and put it back before they end. The two
 * AvmCoreStatics tests call static functions and need no core.
 */
#include <cstring>
#include <vector>

#include "gc/GCHeap.h"
#include "gc/MemoryObserver.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

// Adds nothing to VMTest; it names the suite and passes on the inherited `core`, `gc`, `str` and
// `text`. Googletest constructs a new fixture object for each TEST_F, so members changed in one
// test are not seen by the next.
class AvmCoreTest : public VMTest {};

TEST_F(AvmCoreTest, ConstantsAreInternedAndShared) {
    EXPECT_EQ(core->constantString(AvmCore::kZeroString), core->cachedCharString('0'));
    EXPECT_EQ(core->constantString(91), core->cachedCharString('*'));
    EXPECT_EQ(core->constantString(92), core->cachedCharString(':'));
    EXPECT_EQ(core->constantString(93), core->cachedCharString('_'));
    EXPECT_EQ(core->constantString(AvmCore::kTrueString), core->constantString(AvmCore::kConstTrue));
    EXPECT_TRUE(core->constantString(AvmCore::kTrueString)->equalsLatin1("true"));
    EXPECT_TRUE(core->constantString(41)->equalsLatin1("constructor"));
    EXPECT_TRUE(core->constantString(AvmCore::kLengthString)->equalsLatin1("length"));
    EXPECT_TRUE(core->constantString(100)->equalsLatin1("Vector.<*>"));
    EXPECT_TRUE(core->constantString(113)->equalsLatin1("OSR"));
    EXPECT_TRUE(core->constantString(102)->equalsLatin1("none"));
    // The NaN slot is skipped because it holds the bits of a number, not a String, so isInterned()
    // must not be called on it.
    for (int i = AvmCore::kFirstConstString; i < AvmCore::kConstantCount; i++) {
        if (i != AvmCore::kNaNAtom) {
            EXPECT_TRUE(core->constantString(i)->isInterned()) << i;
        }
    }
    uint64_t bits;
    // Compares the raw eight bytes because a NaN is unequal to itself, so comparing doubles would
    // fail even for the right value. Copying with memcpy also avoids reading the storage through
    // an unrelated pointer type.
    std::memcpy(&bits, atomPtr(core->nanAtom()), 8);
    EXPECT_EQ(bits, 0x7FFFFFFFE0000000ull);
    EXPECT_EQ(core->internInt(0), core->constantString(AvmCore::kZeroString));
}

// Entry 40 holds one interned public namespace per API version, each with the version
// of the core's column; the set knows it holds the public namespace, and survives a
// collection with its members.
TEST_F(AvmCoreTest, ThePublicNamespaceSetIsAConstant) {
    NamespaceSet* set = core->publicNamespaceSet();
    ASSERT_NE(set, nullptr);
    // The constant table hands out its entry as a String pointer although this one is a
    // NamespaceSet, so both sides go to void* and only the address is compared.
    EXPECT_EQ(static_cast<void*>(set), static_cast<void*>(core->constantString(AvmCore::kPublicNamespaceSet)));
    EXPECT_EQ(set->count(), AvmCore::kApiVersions);
    EXPECT_TRUE(set->containsPublic());
    gc->collect();
    for (int32_t v = 0; v < AvmCore::kApiVersions; v++) {
        Namespace* ns = set->nsAt(v);
        ASSERT_NE(ns, nullptr) << v;
        EXPECT_TRUE(ns->isPublic()) << v;
        EXPECT_EQ(ns->getApiVersion(), core->mapApiVersion(v)) << v;
        EXPECT_EQ(core->getPublicNamespace(v), ns) << v;
        // Builds a separate namespace with the same empty prefix, empty URI, type and mapped
        // version. Interning must return the member already in the set, which shows that set
        // members are the canonical instances.
        EXPECT_EQ(core->internNamespace(Namespace::create(gc.get(), core->emptyString()->toAtom(), core->emptyString(),
                                                          Namespace::NS_Public, core->mapApiVersion(v))),
                  ns)
            << v;
    }
    EXPECT_EQ(set->nsAt(0), core->getPublicNamespace());
}

TEST_F(AvmCoreTest, AttachesToItsCollectorForItsLifetime) {
    EXPECT_EQ(gc->getAttachedCore(), static_cast<GCAttachedCore*>(core));
    EXPECT_EQ(core->getStackBase(), 0u);
    // The core has to go while its collector is still alive, since the last check asks `gc` for
    // its attachment. Clearing the inherited pointer keeps it from dangling after the delete.
    delete core;
    core = nullptr;
    EXPECT_EQ(gc->getAttachedCore(), nullptr);
}

TEST_F(AvmCoreTest, InternedStringsCompareByPointer) {
    String* a = core->internStringLatin1("caf\xE9");
    const wchar16 units[] = {'c', 'a', 'f', 0xE9};
    EXPECT_EQ(core->internStringUTF16(units, 4), a);
    EXPECT_EQ(core->internString(core->newStringLatin1("caf\xE9")), a);
    // The same four characters stored in the k16 form must reach the same entry, so hashing and
    // comparison depend on the character values and not on how wide they are stored.
    EXPECT_EQ(core->internString(String::createLatin1(core, "caf\xE9", -1, String::k16)), a);
    EXPECT_EQ(core->internStringUTF8("caf\xC3\xA9"), a);
    EXPECT_EQ(core->findInternedStringUTF8("caf\xC3\xA9"), a);
    EXPECT_EQ(core->findInternedStringUTF8("nowhere"), nullptr);
    // The end index is exclusive: characters 1 to 4 of the six-character source are the four of
    // the interned word. The y after the escape is not a hex digit, so it stays a separate
    // character.
    EXPECT_EQ(core->internSubstring(core->newStringLatin1("xcaf\xE9y"), 1, 5), a);
    // C0 80 is an overlong encoding of U+0000, which standard UTF-8 forbids. With these arguments
    // the call reports it by returning null, so a caller passing them must check the result.
    EXPECT_EQ(core->internStringUTF8("\xC0\x80", -1, false, true), nullptr);

    String* n = core->internUint32(123456);
    EXPECT_EQ(core->internInt(123456), n);
    String* found = nullptr;
    EXPECT_TRUE(core->findInternedUint32(123456, &found));
    EXPECT_EQ(found, n);
    // 3000000000 is above the int32 maximum of 2147483647. Handled as signed it would become
    // -1294967296, so the text check proves the unsigned path is kept all the way through.
    String* big = core->internUint32(3000000000u);
    EXPECT_TRUE(big->equalsLatin1("3000000000"));
    EXPECT_TRUE(core->findInternedUint32(3000000000u, &found));
    EXPECT_EQ(found, big);
    // One above the interned value and never entered, so the find variant must report a miss.
    EXPECT_FALSE(core->findInternedUint32(3000000001u, &found));
    // A long text goes through the side stack.
    std::string longText(5000, 'k');
    String* l = core->internStringLatin1(longText.c_str());
    EXPECT_EQ(core->findInternedStringUTF8(longText.c_str()), l);
}

// Counts the strings the collector is told of.
struct NewStrings : MemoryObserver {
    int kind() override { return 1; }
    void onAllocation(const void*, size_t) override {}
    void onDeallocation(const void*, size_t) override {}
    // The comparison yields 0 or 1, so the count rises by one for a type word of 1 and other
    // objects leave it unchanged.
    void onNewObject(const void*, uintptr_t typeWord) override { count += typeWord == 1; }
    void onTableResized(const void*) override {}
    void onTableAttached(const void*, const void*) override {}
    void onCategorizedAllocation(const void*, const char*, size_t) override {}
    int count = 0;
};

TEST_F(AvmCoreTest, LookupsOfInternedTextMakeNoString) {
    String* word = core->internStringLatin1("word");
    const wchar16 wide[] = {0x3B1, 'w', 'o', 'r', 'd', 0x3B2};
    String* source8 = core->newStringLatin1("<word>");
    String* source16 = core->newStringUTF16(wide, 6);
    // Characters 1 to 5 of the source, which is the word plus the closing bracket. Taking 0 to 4
    // of it below then gives the plain word, so interning is also tried on a substring of a
    // substring.
    String* dependent = source8->substring(core, 1, 6);
    // Entered before the observer is attached, so that the later lookup of 77 is a hit and creates
    // nothing.
    core->internInt(77);
    NewStrings made;
    // Attached only after the sources exist; otherwise their own creation would be counted and the
    // expected zero would not hold.
    gc->setMemoryObserver(&made);
    EXPECT_EQ(core->internSubstring(source8, 1, 5), word);
    EXPECT_EQ(core->internSubstring(source16, 1, 5), word);
    EXPECT_EQ(core->internSubstring(dependent, 0, 4), word);
    EXPECT_EQ(core->internStringLatin1("word"), word);
    EXPECT_EQ(core->internStringUTF16(wide + 1, 4), word);
    EXPECT_TRUE(core->internInt(77)->equalsLatin1("77"));
    EXPECT_EQ(core->findInternedStringUTF8("word"), word);
    EXPECT_EQ(made.count, 0);
    // A miss enters one new string.
    String* fresh = core->internSubstring(source16, 0, 2);
    EXPECT_EQ(made.count, 1);
    EXPECT_TRUE(fresh->isInterned());
    EXPECT_EQ(fresh->length(), 2);
    EXPECT_EQ(fresh->charAt(0), 0x3B1);
    EXPECT_EQ(core->internStringUTF16(wide, 2), fresh);
    // The observer is a local object, so the collector must drop its pointer before the test
    // returns.
    gc->setMemoryObserver(nullptr);
}

TEST_F(AvmCoreTest, TableGrowthAndDeletedMarkers) {
    const int32_t before = core->internedStringCount();
    ASSERT_EQ(core->stringTableCapacity(), 1024);
    std::vector<String*> keep;
    // Fills the table to its load limit of four fifths, with deleted markers counted like live
    // entries. At 818 used slots the left side is 5 * 818 + 5 = 4095, so one more goes in; at 819
    // it is 4100, above 4096, and the loop stops. The numbers are distinct, so no call finds an
    // earlier one.
    for (int i = 0; 5 * (core->internedStringCount() + core->deletedStringCount()) + 5 <= 4 * 1024; i++)
        keep.push_back(core->internInt(1000000 + i));
    EXPECT_EQ(core->stringTableCapacity(), 1024);
    core->internInt(-1);  // the next lookup rebuilds at twice the size
    EXPECT_EQ(core->stringTableCapacity(), 2048);
    EXPECT_GT(core->internedStringCount(), before);
    // Growth moves entries to new slots but must not replace the strings: pointers handed out
    // before the rebuild have to stay the interned ones.
    for (size_t i = 0; i < keep.size(); i++) EXPECT_EQ(core->internInt(int32_t(1000000 + i)), keep[i]);
}

// Strings and namespaces reached only from the table go at a collection; the rest stay.
// The stack is not scanned, so only the root below keeps anything alive.
TEST_F(AvmCoreTest, InternTablesShedUnreferencedEntries) {
    constexpr int kN = 400;
    // The trailing parentheses zero the array. The root covers all of it from the start, so unused
    // slots must read as null and not as stray pointers.
    String** kept = new String*[kN]();
    GCRoot* root = new GCRoot(gc.get(), kept, sizeof(String*) * kN);
    std::vector<std::string> keptText, droppedText;
    const int32_t base = core->internedStringCount();
    for (int i = 0; i < kN; i++) {
        std::string t = "name" + std::to_string(i);
        String* s = core->internStringLatin1(t.c_str());
        // Odd indexes go into the rooted array and even ones are left without a root, giving 200
        // of each. Neighbouring names thus meet different fates.
        if (i % 2) {
            kept[i] = s;
            keptText.push_back(t);
        } else {
            droppedText.push_back(t);
        }
    }
    Namespace* keptNs = core->internNamespace(core->newPublicNamespace(core->newStringLatin1("kept.ns")));
    // Slot 0 is free because index 0 is even and the string loop never wrote it. The root only
    // needs the pointer value, so the cast is enough to keep the namespace alive.
    kept[0] = reinterpret_cast<String*>(keptNs);
    core->internNamespace(core->newPublicNamespace(core->newStringLatin1("dropped.ns")));
    const int32_t nsBefore = core->internedNamespaceCount();
    // 400 names plus the two namespace URIs, which interning a namespace enters as strings too.
    EXPECT_EQ(core->internedStringCount(), base + kN + 2);

    gc->collect(false);
    gc->collect(false);

    // 200 rooted names remain, plus the URI of the kept namespace, which is reachable through that
    // namespace. The dropped namespace takes its URI with it.
    EXPECT_EQ(core->internedStringCount(), base + kN / 2 + 1);
    EXPECT_EQ(core->internedNamespaceCount(), nsBefore - 1);
    for (const std::string& t : droppedText) EXPECT_EQ(core->findInternedStringUTF8(t.c_str()), nullptr) << t;
    // keptText holds only the odd names, so index i maps to i / 2: 1 gives 0, 3 gives 1, and 399
    // gives 199.
    for (int i = 1; i < kN; i += 2) EXPECT_EQ(core->internStringLatin1(keptText[size_t(i / 2)].c_str()), kept[i]);
    EXPECT_EQ(core->internNamespace(core->newPublicNamespace(core->newStringLatin1("kept.ns"))), keptNs);
    // Lookups still find entries that sit behind deleted slots; new ones reuse them.
    EXPECT_GT(core->deletedStringCount(), 0);
    String* fresh = core->internStringLatin1("brand new");
    EXPECT_EQ(core->internStringLatin1("brand new"), fresh);
    // The root goes first, because it refers to the array and must not outlive that memory.
    delete root;
    delete[] kept;
}

// A collection that removes namespaces while no new table can be had keeps the old one; every
// namespace left in it is still the one interning finds, also those whose probe path ran
// through a removed entry.
TEST_F(AvmCoreTest, NamespacesSurvivingASweepWithoutMemoryAreStillFound) {
    constexpr int kN = 600;
    Namespace** kept = new Namespace*[kN]();
    GCRoot* root = new GCRoot(gc.get(), kept, sizeof(Namespace*) * kN);
    for (int i = 0; i < kN; i++) {
        const std::string uri = "sweep.ns" + std::to_string(i);
        Namespace* ns = core->internNamespace(core->newPublicNamespace(core->newStringLatin1(uri.c_str())));
        if (i % 2) kept[i] = ns;
    }
    const int32_t before = core->internedNamespaceCount();
    GCHeapSettings& settings = GCHeap::instance()->settings();
    const uint64_t softLimit = settings.heapSoftLimit;
    // Any allocation that may fail fails: the swept table cannot be rebuilt.
    settings.heapSoftLimit = 1;
    gc->collect(false);
    settings.heapSoftLimit = softLimit;
    // At least the 300 unrooted namespaces must be gone. The check is not exact, so other
    // unreferenced entries may go as well.
    ASSERT_LE(core->internedNamespaceCount(), before - kN / 2);
    for (int i = 1; i < kN; i += 2) {
        const std::string uri = "sweep.ns" + std::to_string(i);
        EXPECT_EQ(core->internNamespace(core->newPublicNamespace(core->newStringLatin1(uri.c_str()))), kept[i]) << uri;
    }
    delete root;
    delete[] kept;
}

TEST_F(AvmCoreTest, NamespaceInterningAndVersions) {
    String* uri = core->newStringLatin1("kestrel.display");
    Namespace* a = core->internNamespace(core->newNamespaceForVersion(uri, Namespace::NS_Public, 10));
    Namespace* b = core->internNamespace(core->newNamespaceForVersion(core->newStringLatin1("kestrel.display"),
                                                                        Namespace::NS_Public, 10));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->getApiVersion(), 11);  // series 0 maps 10 to 11
    Namespace* p1 = Namespace::create(gc.get(), nullStringAtom, core->internString(uri), Namespace::NS_Private, 0);
    Namespace* p2 = Namespace::create(gc.get(), nullStringAtom, core->internString(uri), Namespace::NS_Private, 0);
    // Two private namespaces with the same URI stay distinct, so equality here cannot rest on type
    // and URI alone.
    EXPECT_FALSE(p1->equals(p2));
    EXPECT_EQ(core->internNamespace(p1), p1);  // no prefix: never interned
    EXPECT_TRUE(core->getPublicNamespace()->isPublic());
    EXPECT_EQ(core->getPublicNamespace(), core->getPublicNamespace(0));

    // The last unit carries the version as an offset from 0xE294. That value gives version 0, and
    // 0xE2E0 gives 0x4C, or 76, the highest accepted; 0xE2E1 is refused. On success the name is
    // replaced through the pointer by the text without its marker.
    const wchar16 marked[] = {'a', 'b', 0xE294};
    String* name = core->newStringUTF16(marked, 3);
    int32_t api = -1;
    EXPECT_TRUE(core->stripVersionMarker(&name, &api));
    EXPECT_EQ(api, 0);
    EXPECT_TRUE(name->equalsLatin1("ab"));
    const wchar16 top[] = {0xE2E0};
    name = core->newStringUTF16(top, 1);
    EXPECT_TRUE(core->stripVersionMarker(&name, &api));
    EXPECT_EQ(api, 76);
    // A name made of nothing but a marker becomes the shared empty string, so comparing pointers
    // is enough.
    EXPECT_EQ(name, core->emptyString());
    const wchar16 outside[] = {'x', 0xE2E1};
    name = core->newStringUTF16(outside, 2);
    EXPECT_FALSE(core->stripVersionMarker(&name, &api));

    // The null entry ends the list, as no count is passed.
    static const char* const uris[] = {"kestrel.display", nullptr};
    core->addVersionedURIs(uris);
    EXPECT_TRUE(core->isVersionedURI(uri));
    // The empty URI counts as versioned although it is not in the list added here.
    EXPECT_TRUE(core->isVersionedURI(core->emptyString()));
    EXPECT_FALSE(core->isVersionedURI(core->newStringLatin1("other")));
    // The requested version goes through the same mapping as at creation: 12 becomes 13, as 10
    // became 11 above. The URI is kept, and asking again yields the same interned namespace.
    Namespace* v = core->getVersionedNamespace(a, 12);
    EXPECT_EQ(v->getApiVersion(), 13);
    EXPECT_EQ(v->getURI(), a->getURI());
    EXPECT_EQ(core->getVersionedNamespace(a, 12), v);
    // The private namespace comes back unchanged, even though its URI is one of the versioned
    // ones.
    EXPECT_EQ(core->getVersionedNamespace(p1, 12), p1);
}

// Pairs values with the expected verdict, covering the start character, later characters, the
// colon, the empty string and non-string atoms. The value true passes as a name while null and
// undefined do not, though all three spell as plain letters, so spelling alone does not decide.
TEST_F(AvmCoreTest, XMLNames) {
    const wchar16 greek[] = {0x03B1, 0x0300, 0x00B7, 0};  // letter, combining mark, extender
    const wchar16 digitFirst[] = {0x0661, 0x0041, 0};     // an Arabic-Indic digit cannot start
    const wchar16 ideograph[] = {0x4E00, 0x3007, 0};
    struct {
        Atom value;
        bool name;
    } cases[] = {
        {str("_a.1")->toAtom(), true},
        {str("abc-def")->toAtom(), true},
        {str("a:b")->toAtom(), false},
        {str("1a")->toAtom(), false},
        {str("-a")->toAtom(), false},
        {str("")->toAtom(), false},
        {str("a b")->toAtom(), false},
        {core->newStringUTF16(greek)->toAtom(), true},
        {core->newStringUTF16(digitFirst)->toAtom(), false},
        {core->newStringUTF16(ideograph)->toAtom(), true},
        {nullObjectAtom, false},
        {undefinedAtom, false},
        {core->intToAtom(5), false},
        {trueAtom, true},
    };
    for (const auto& c : cases) EXPECT_EQ(core->isXMLName(c.value), c.name) << text(core->string(c.value));
}

TEST_F(AvmCoreTest, TwoArgumentNamespaces) {
    const Atom uri = str("http://example.org/ns")->toAtom();
    const Atom empty = core->emptyString()->toAtom();
    Namespace* named = core->newNamespace(str("ex")->toAtom(), uri, Namespace::NS_Public);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->getPrefix(), core->internStringLatin1("ex")->toAtom());
    EXPECT_EQ(named->getURI(), core->internStringLatin1("http://example.org/ns"));
    // No version is passed in, so the namespace takes the core's current one.
    EXPECT_EQ(named->getApiVersion(), core->getAPI());
    // A prefix that is no name, or undefined, gives none; the empty prefix stays.
    EXPECT_EQ(core->newNamespace(str("not a name")->toAtom(), uri, Namespace::NS_Public)->getPrefix(), undefinedAtom);
    EXPECT_EQ(core->newNamespace(undefinedAtom, uri, Namespace::NS_Public)->getPrefix(), undefinedAtom);
    // A null prefix is treated like one that is no valid name: the namespace is still made, with
    // an undefined prefix.
    EXPECT_EQ(core->newNamespace(nullObjectAtom, uri, Namespace::NS_Public)->getPrefix(), undefinedAtom);
    EXPECT_EQ(core->newNamespace(empty, uri, Namespace::NS_Public)->getPrefix(), empty);
    // The empty URI takes only an empty or undefined prefix.
    EXPECT_EQ(core->newNamespace(str("ex")->toAtom(), empty, Namespace::NS_Public), nullptr);
    // With an empty URI an undefined prefix turns into the empty string, whereas with a non-empty
    // URI it stays undefined.
    Namespace* unnamed = core->newNamespace(undefinedAtom, empty, Namespace::NS_Explicit);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->getPrefix(), empty);
    EXPECT_EQ(unnamed->getType(), Namespace::NS_Explicit);
    EXPECT_EQ(core->newNamespace(empty, empty, Namespace::NS_Public)->getPrefix(), empty);
}

// The first argument is a version, the second a column. In column 0 a version without its own
// entry moves up to a later one, such as 2 to 3 and 5 to 6, while 3 and 76 map to themselves.
// Column 1 keeps 7 and 12 but sends 1 and 13 to 76.
TEST(AvmCoreStatics, ApiTableColumns) {
    EXPECT_EQ(AvmCore::apiTableValue(2, 0), 3);
    EXPECT_EQ(AvmCore::apiTableValue(3, 0), 3);
    EXPECT_EQ(AvmCore::apiTableValue(5, 0), 6);
    EXPECT_EQ(AvmCore::apiTableValue(74, 0), 75);
    EXPECT_EQ(AvmCore::apiTableValue(76, 0), 76);
    EXPECT_EQ(AvmCore::apiTableValue(1, 1), 76);
    EXPECT_EQ(AvmCore::apiTableValue(7, 1), 7);
    EXPECT_EQ(AvmCore::apiTableValue(12, 1), 12);
    EXPECT_EQ(AvmCore::apiTableValue(13, 1), 76);
}

TEST(AvmCoreStatics, VerboseFlagsAndBugCompatibility) {
    const char* bad = nullptr;
    const char* text = "jit,nonsense,interp";
    EXPECT_EQ(AvmCore::parseVerboseFlags(text, &bad), 0x18000014u);
    // The pointer marks the start of the unknown word inside the caller's text: the first word and
    // its comma take four characters. Parsing goes on after it, as the bit for interp, 0x10000000,
    // is in the result.
    EXPECT_EQ(bad, text + 4);
    EXPECT_EQ(AvmCore::parseVerboseFlags("lircfg", &bad), 0x08800000u);
    // The pointer still held the earlier bad word, so this shows that a successful parse resets it
    // to null.
    EXPECT_EQ(bad, nullptr);
    // The longer word is matched whole: it gives the bits of the shorter one plus 0x00400000, and
    // the suffix is not reported as unknown.
    EXPECT_EQ(AvmCore::parseVerboseFlags("lircfg-bb", &bad), 0x08C00000u);
    EXPECT_EQ(AvmCore::parseVerboseFlags("par", &bad), 0u);
    EXPECT_NE(bad, nullptr);
    EXPECT_EQ(BugCompatibility::flagsForVersion(3), 0xEEDFu);
    // Version 34 has the low 22 bits set. Version 3 has a subset of them, with bits 5, 8 and 12
    // clear and none above 15, and version 1 has none.
    EXPECT_EQ(BugCompatibility::flagsForVersion(34), 0x3FFFFFu);
    EXPECT_EQ(BugCompatibility::flagsForVersion(1), 0u);
}

// Parsing verbose words also changes the live heap settings as a side effect, so the test checks
// both the returned flags and those settings.
TEST_F(AvmCoreTest, VerboseWordsSwitchHeapReportsOn) {
    GCHeapSettings& live = GCHeap::instance()->settings();
    // A full copy, not a second reference, so the shared settings can be put back at the end for
    // whatever runs next in the process.
    const GCHeapSettings saved = live;
    const struct {
        const char* text;
        bool gcStats;
        bool verbose;
    } cases[] = {
        {"interp", false, false},
        {"memstats", true, false},
        {"sweep", true, false},
        {"occupancy", false, true},
        {"interp,occupancy,memstats", true, true},
    };
    for (const auto& c : cases) {
        // Words only switch reports on here, so both fields are cleared for each case. Otherwise
        // gcStats from the sweep case would still be set when the occupancy case expects it off.
        live.gcStats = false;
        live.verbose = false;
        const char* bad = nullptr;
        const uint32_t flags = AvmCore::parseVerboseFlags(c.text, &bad);
        EXPECT_EQ(bad, nullptr) << c.text;
        // The heap words add no bits of their own.
        EXPECT_EQ(flags, std::strstr(c.text, "interp") ? 0x10000000u : 0u) << c.text;
        EXPECT_EQ(live.gcStats, c.gcStats) << c.text;
        EXPECT_EQ(live.verbose, c.verbose) << c.text;
    }
    live = saved;
}

}  // namespace
}  // namespace corvex
