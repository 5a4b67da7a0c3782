/*
 * Builds small ABC blocks in memory with AbcWriter, decodes them through AbcParser and checks what
 * the resulting PoolObject holds. Most tests follow one path: add entries to a writer, keep the
 * indices it returns, call finish() for the bytes, decode, then look the same indices up in the
 * pool. Index 0 is reserved in the constant pools, so added entries start at 1 and a zero index
 * means a default, a wildcard or no name. Other tests pass a NativeInitializer to get a builtin
 * pool, trace an AbcEnv, or drop a pool and collect garbage. The fixture's core and collector are
 * shared by all pools within a test, which is why interning, method numbering and the live pool
 * count can be compared across pools.
 */
#include "vm/exec/PoolObject.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gc/GCRoot.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/NativeInitializer.h"
#include "vm/exec/tests/AbcWriter.h"

namespace corvex {
namespace {

using test::AbcWriter;

// Kind codes in failure traces.
std::string printed_kind(uint8_t kind) { return "kind " + std::to_string(kind); }

class PoolObjectTest : public VMTest {
protected:
    // The bytes go into a CodeBuffer made with copyOf, so callers may pass the temporary vector
    // that finish() returns. Leaving natives null decodes an ordinary block; passing an
    // initializer yields a builtin pool, whose public namespaces get their versions by different
    // rules.
    PoolObject* decode(const std::vector<uint8_t>& bytes, int32_t api = 0, const NativeInitializer* natives = nullptr) {
        CodeBuffer* code = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
        return AbcParser::decodeAbc(core, code, nullptr, nullptr, natives, api);
    }
    // The return converts the builder's text to a std::string, so the result stays valid after the
    // local builder and writer are gone.
    std::string printed(const Multiname& m) {
        StringBuilder sb(gc.get());
        TextWriter w(core);
        w.setSink(&sb);
        m.print(w);
        return sb.c_str();
    }
};

TEST_F(PoolObjectTest, EmptyPoolsStillHaveEntryZero) {
    PoolObject* pool = decode(AbcWriter().finish());
    EXPECT_EQ(pool->intCount, 0);
    EXPECT_EQ(pool->uintCount, 0);
    EXPECT_EQ(pool->doubleCount, 0);
    // The string count is 1 even with nothing added, while the numeric counts stay 0. Entry 0 is
    // readable in all of these pools, so a count of 0 does not make index 0 invalid.
    EXPECT_EQ(pool->stringCount, 1);
    EXPECT_EQ(pool->ints.get(0), 0);
    EXPECT_EQ(pool->uints.get(0), 0u);
    // NaN compares unequal to itself, so the default double has to be tested with isnan rather
    // than EXPECT_EQ.
    EXPECT_TRUE(std::isnan(*pool->doubles.get(0)));
    EXPECT_EQ(pool->getString(0), core->emptyString());
    EXPECT_EQ(pool->namespaces.get(0), nullptr);
    EXPECT_EQ(pool->methods.length(), 0u);
    EXPECT_EQ(pool->version, AbcWriter::kVersion46_16);
    EXPECT_EQ(decode(AbcWriter().finish(AbcParser::kVersion47_12))->version, AbcParser::kVersion47_12);
}

TEST_F(PoolObjectTest, BlockEnvironmentsTraceTheirMethodsInSteps) {
    // gcTrace returns true while entries remain for a later cursor. The counts sit around a step
    // of 250: 250 methods finish in one call, 251 need a second, and 600 take three (250, 250,
    // 100). An empty table still answers its first call with false.
    const struct {
        uint32_t methods;
        std::vector<bool> results;
    } cases[] = {{0, {false}}, {250, {false}}, {251, {true, false}}, {600, {true, true, false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.methods);
        PoolObject* pool = decode(AbcWriter().finish());
        for (uint32_t i = 0; i < c.methods; i++) pool->methods.add(nullptr);
        // The environment's table gets its size here, from the methods the pool has at this
        // moment. If the trace followed the pool's current count instead, the 250 case would see
        // 550 methods after the next loop and its first call would return true.
        AbcEnv* env = AbcEnv::create(gc.get(), pool, nullptr);
        // Methods the pool gains later have no place in the table: the trace stays
        // within the table it has.
        for (uint32_t i = 0; i < 300; i++) pool->methods.add(nullptr);
        std::vector<bool> results;
        for (size_t cursor = 0; cursor < c.results.size(); cursor++) results.push_back(env->gcTrace(gc.get(), cursor));
        EXPECT_EQ(results, c.results);
        // A cursor one past the last step must also report that nothing is left, without reading
        // beyond the table.
        EXPECT_FALSE(env->gcTrace(gc.get(), c.results.size()));
    }
}

TEST_F(PoolObjectTest, NumbersReadBack) {
    AbcWriter w;
    w.addInt(127);
    w.addInt(-1);
    w.addInt(INT32_MIN);
    w.addUint(0xFFFFFFFFu);
    w.addUint(300);
    w.addDouble(3.5);
    w.addDouble(-0.0);
    // Offsets into the block: the version takes bytes 0 to 3, the int count is byte 4, and the
    // first int starts at byte 5. With 127 in a single byte, -1 fills bytes 6 to 10.
    std::vector<uint8_t> bytes = w.finish();
    // 127 takes the single byte 7F; -1 the five bytes FF FF FF FF 0F.
    EXPECT_EQ(bytes[5], 0x7F);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 6, bytes.begin() + 11),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
    PoolObject* pool = decode(bytes);
    // A non-empty pool's count includes the reserved entry 0, so three added ints give 4 and the
    // valid indices are 1 to 3.
    ASSERT_EQ(pool->intCount, 4);
    EXPECT_EQ(pool->ints.get(1), 127);
    EXPECT_EQ(pool->ints.get(2), -1);
    EXPECT_EQ(pool->ints.get(3), INT32_MIN);
    EXPECT_EQ(pool->uints.get(1), 0xFFFFFFFFu);
    EXPECT_EQ(pool->uints.get(2), 300u);
    EXPECT_EQ(*pool->doubles.get(1), 3.5);
    // -0.0 == 0.0 holds, so an equality check would miss a lost sign; signbit tells the two apart.
    EXPECT_TRUE(std::signbit(*pool->doubles.get(2)));
}

TEST_F(PoolObjectTest, StringsAreInternedOnFirstUseOnly) {
    AbcWriter w;
    uint32_t hello = w.addString("hello");
    uint32_t accented = w.addString("h\xC3\xA9llo");
    uint32_t empty = w.addString("");
    PoolObject* pool = decode(w.finish());
    ASSERT_EQ(pool->stringCount, 4);
    // An entry starts out raw, standing for bytes in the block. The first getString call replaces
    // it with a String, and later calls return that same object. The raw check must therefore come
    // before any lookup of this index.
    EXPECT_TRUE(pool->isRawString(pool->strings->entries[hello]));
    String* s = pool->getString(int32_t(hello));
    EXPECT_FALSE(pool->isRawString(pool->strings->entries[hello]));
    EXPECT_EQ(pool->getString(int32_t(hello)), s);
    // Comparing pointers shows that the pool's string and one interned from elsewhere are the same
    // object, not merely equal text.
    EXPECT_EQ(s, core->internStringLatin1("hello"));
    EXPECT_TRUE(s->isInterned());
    EXPECT_TRUE(s->isSticky());
    // ASCII text is not copied: the string reads the block's bytes.
    EXPECT_TRUE(s->isStatic());
    EXPECT_GE(s->chars8(), pool->code->data());
    EXPECT_LT(s->chars8(), pool->code->end());
    EXPECT_EQ(text(pool->getString(int32_t(accented))), "h\xC3\xA9llo");
    // The accented letter takes two bytes in UTF-8, so the six bytes in the block decode to five
    // characters.
    EXPECT_EQ(pool->getString(int32_t(accented))->length(), 5);
    EXPECT_EQ(pool->getString(int32_t(empty)), core->emptyString());
}

TEST_F(PoolObjectTest, NamespacesByKind) {
    AbcWriter w;
    uint32_t uri = w.addString("a.b");
    uint32_t priv1 = w.addNamespace(0x05, uri);
    uint32_t priv2 = w.addNamespace(0x05, uri);
    uint32_t pkg1 = w.addNamespace(0x16, uri);
    uint32_t pkg2 = w.addNamespace(0x08, uri);
    uint32_t internal = w.addNamespace(0x17, uri);
    uint32_t prot = w.addNamespace(0x18, uri);
    uint32_t expl = w.addNamespace(0x19, uri);
    uint32_t stat = w.addNamespace(0x1A, uri);
    uint32_t privNoName = w.addNamespace(0x05, 0);
    uint32_t pub = w.addNamespace(0x16, w.addString(""));
    PoolObject* pool = decode(w.finish(), 9);
    auto ns = [&](uint32_t i) { return pool->namespaces.get(i); };
    // Each private entry makes its own namespace, even when the URI is the same. The public kinds
    // 0x16 and 0x08 behave the opposite way: with the same URI and version they yield one shared
    // object, so pointer comparison works as an identity test.
    EXPECT_NE(ns(priv1), ns(priv2));
    EXPECT_EQ(ns(priv1)->getType(), Namespace::NS_Private);
    EXPECT_EQ(ns(priv1)->getPrefix(), nullStringAtom);
    EXPECT_EQ(ns(priv1)->getApiVersion(), 0);
    EXPECT_EQ(ns(pkg1), ns(pkg2));
    EXPECT_EQ(ns(pkg1)->getType(), Namespace::NS_Public);
    // A block without native tables puts its public namespaces in its own version.
    EXPECT_EQ(ns(pkg1)->getApiVersion(), core->mapApiVersion(9));
    EXPECT_EQ(ns(pkg1)->getPrefix(), undefinedAtom);
    EXPECT_EQ(ns(internal)->getType(), Namespace::NS_PackageInternal);
    EXPECT_EQ(ns(internal)->getApiVersion(), 0);
    EXPECT_EQ(ns(prot)->getType(), Namespace::NS_Protected);
    EXPECT_EQ(ns(expl)->getType(), Namespace::NS_Explicit);
    EXPECT_EQ(ns(stat)->getType(), Namespace::NS_StaticProtected);
    // URI index 0 on a private namespace reads back as the empty string, not as null.
    EXPECT_EQ(ns(privNoName)->getURI(), core->emptyString());
    EXPECT_TRUE(ns(pub)->isPublic());
    EXPECT_EQ(text(ns(pkg1)->getURI()), "a.b");
}

TEST_F(PoolObjectTest, VersionMarkersInBlocksWithNativeTables) {
    // A null-terminated list of URIs. A public namespace on it takes the block's own version, 76
    // here, when it carries no marker; an unlisted one such as "other" gets 0.
    static const char* const kVersioned[] = {"kestrel.v", nullptr};
    NativeInitializer natives(core, kVersioned, nullptr, 0, 0, 0);
    AbcWriter w;
    // U+E299 marks version 5.
    uint32_t marked = w.addNamespace(0x16, w.addString("kestrel.v\xEE\x8A\x99"));
    uint32_t versioned = w.addNamespace(0x16, w.addString("kestrel.v"));
    uint32_t plain = w.addNamespace(0x16, w.addString("other"));
    // A marker also counts on a package-internal namespace, and on a URI that is not in the list.
    uint32_t markedInternal = w.addNamespace(0x17, w.addString("q\xEE\x8A\x99"));
    PoolObject* pool = decode(w.finish(), 76, &natives);
    EXPECT_TRUE(pool->isBuiltin);
    EXPECT_EQ(text(pool->namespaces.get(marked)->getURI()), "kestrel.v");
    EXPECT_EQ(pool->namespaces.get(marked)->getApiVersion(), core->mapApiVersion(5));
    EXPECT_EQ(pool->namespaces.get(versioned)->getApiVersion(), 76);
    EXPECT_EQ(pool->namespaces.get(plain)->getApiVersion(), 0);
    EXPECT_EQ(text(pool->namespaces.get(markedInternal)->getURI()), "q");
    EXPECT_EQ(pool->namespaces.get(markedInternal)->getApiVersion(), core->mapApiVersion(5));
}

TEST_F(PoolObjectTest, MultinameKinds) {
    AbcWriter w;
    uint32_t x = w.addString("x");
    uint32_t a = w.addNamespace(0x16, w.addString("a"));
    uint32_t pub = w.addNamespace(0x16, w.addString(""));
    // The set's order is kept and shows in the printed form: public first, then a, giving
    // {public,a}.
    uint32_t set = w.addNamespaceSet({pub, a});
    struct Case {
        uint8_t kind;
        std::vector<uint32_t> fields;
        uint32_t flags;
        const char* printed;
    };
    // Field order depends on the kind: a qualified name lists namespace then name, while a
    // namespace-set name lists name then set. Kinds with a runtime part leave out the matching
    // field, and that part prints as []. In 0x07 with {0, 0} both zeros are wildcards, hence *::*.
    const std::vector<Case> cases = {
        {0x07, {a, x}, Multiname::QNAME, "a::x"},
        {0x0D, {a, x}, Multiname::QNAME | Multiname::ATTR, "a::@x"},
        {0x07, {0, 0}, Multiname::QNAME, "*::*"},
        {0x0F, {x}, Multiname::QNAME | Multiname::RTNS, "[]::x"},
        {0x10, {x}, Multiname::QNAME | Multiname::RTNS | Multiname::ATTR, "@[]::x"},
        {0x11, {}, Multiname::QNAME | Multiname::RTNS | Multiname::RTNAME, "[]::[]"},
        {0x12, {}, Multiname::QNAME | Multiname::RTNS | Multiname::RTNAME | Multiname::ATTR, "@[]::[]"},
        {0x09, {x, set}, Multiname::NSSET, "{public,a}::x"},
        {0x0E, {x, set}, Multiname::NSSET | Multiname::ATTR, "@{public,a}::x"},
        {0x1B, {set}, Multiname::NSSET | Multiname::RTNAME, "{public,a}::[]"},
        {0x1C, {set}, Multiname::NSSET | Multiname::RTNAME | Multiname::ATTR, "@{public,a}::[]"},
    };
    std::vector<uint32_t> index;
    // The writer's indices are collected in the order of the cases, so index[i] belongs to
    // cases[i] in the checking loop below.
    for (const Case& c : cases) index.push_back(w.addMultiname(c.kind, c.fields));
    uint32_t vector = w.qname(a, w.addString("Vector"));
    uint32_t typeName = w.typeName(vector, index[0]);
    PoolObject* pool = decode(w.finish());
    EXPECT_TRUE(pool->namespaceSets.get(set)->containsPublic());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(printed_kind(cases[i].kind));
        Multiname m;
        pool->parseMultiname(m, index[i]);
        EXPECT_EQ(m.flags, cases[i].flags);
        EXPECT_EQ(printed(m), cases[i].printed);
    }
    Multiname t;
    pool->parseMultiname(t, typeName);
    EXPECT_EQ(t.flags, Multiname::QNAME | Multiname::TYPEPARAM);
    // The type parameter stays a multiname index, here that of a::x, and is not resolved while
    // parsing. The name and the rest of the flags come from the base type, Vector.
    EXPECT_EQ(t.typeParameter, index[0]);
    EXPECT_EQ(text(t.name), "Vector");

    pool->precomputeMultinames();
    // The precomputed table can be read once precomputeMultinames has run. Its entries hold the
    // same interned string and namespace object that the pool returns for those indices.
    const Multiname* pre = pool->getPrecomputedMultiname(index[0]);
    EXPECT_EQ(pre->name, pool->getString(int32_t(x)));
    EXPECT_EQ(pre->getNamespace(), pool->namespaces.get(a));

    Multiname q;
    pool->resolveQName(index[0], q, nullptr);
    EXPECT_EQ(q.name, pool->getString(int32_t(x)));
}

TEST_F(PoolObjectTest, DefaultValuesByBuiltinType) {
    AbcWriter w;
    uint32_t three = w.addDouble(3.0);
    uint32_t seven = w.addInt(7);
    uint32_t big = w.addUint(0xFFFFFFFFu);
    uint32_t str = w.addString("s");
    uint32_t ns = w.addNamespace(0x16, str);
    PoolObject* pool = decode(w.finish());
    // Arguments run index, kind, type. A zero index means no explicit value, so the type's own
    // default is returned and the kind is ignored.
    auto dv = [&](uint32_t index, uint32_t kind, int32_t type) {
        return pool->getDefaultValueForBuiltinType(nullptr, index, kind, type, nullptr);
    };
    EXPECT_EQ(dv(0, 0, BUILTIN_any), undefinedAtom);
    EXPECT_EQ(dv(0, 0, BUILTIN_boolean), falseAtom);
    EXPECT_EQ(dv(0, 0, BUILTIN_int), zeroIntAtom);
    EXPECT_EQ(dv(0, 0, BUILTIN_uint), zeroIntAtom);
    EXPECT_EQ(dv(0, 0, BUILTIN_namespace), nullNsAtom);
    // This compares atoms, not numbers, so the default must be the core's own NaN atom; a numeric
    // comparison of NaN could not succeed.
    EXPECT_EQ(dv(0, 0, BUILTIN_number), core->nanAtom());
    EXPECT_EQ(dv(0, 0, BUILTIN_string), nullStringAtom);
    EXPECT_EQ(dv(0, 0, BUILTIN_object), nullObjectAtom);
    EXPECT_EQ(dv(0, 0, BUILTIN_none), nullObjectAtom);

    // An integral double suits int and stays a double.
    Atom d = dv(three, CONSTANT_Double, BUILTIN_int);
    ASSERT_TRUE(atomIsDouble(d));
    EXPECT_EQ(atomGetDouble(d), 3.0);
    EXPECT_EQ(dv(seven, CONSTANT_Int, BUILTIN_number), core->intToAtom(7));
    // 0xFFFFFFFF is beyond the signed 32-bit range, so this would expose a value that was turned
    // into -1 on the way.
    EXPECT_EQ(dv(big, CONSTANT_UInt, BUILTIN_uint), core->uintToAtom(0xFFFFFFFFu));
    EXPECT_EQ(dv(str, CONSTANT_Utf8, BUILTIN_string), pool->getString(int32_t(str))->toAtom());
    EXPECT_EQ(dv(ns, CONSTANT_PackageNamespace, BUILTIN_namespace), pool->namespaces.get(ns)->toAtom());
    EXPECT_EQ(dv(0, CONSTANT_True, BUILTIN_boolean), falseAtom) << "index 0 wins over the kind";
    EXPECT_EQ(dv(1, CONSTANT_True, BUILTIN_boolean), trueAtom);
    // An explicit null gives the object null atom even for a string type, unlike the default at
    // index 0, which is the string null atom.
    EXPECT_EQ(dv(1, CONSTANT_Null, BUILTIN_string), nullObjectAtom);
    EXPECT_EQ(dv(1, CONSTANT_Null, BUILTIN_none), nullObjectAtom);
    EXPECT_EQ(dv(seven, CONSTANT_Int, BUILTIN_object), core->intToAtom(7));
    EXPECT_EQ(dv(seven, CONSTANT_Int, BUILTIN_any), core->intToAtom(7));
}

TEST_F(PoolObjectTest, MethodNamesAndFlags) {
    AbcWriter w;
    uint32_t foo = w.addString("foo");
    uint32_t empty = w.addString("");
    AbcWriter::Method named;
    named.name = foo;
    named.params = {0, 0, 0};
    // These flags tell the reader which optional parts follow in the entry: default values for two
    // parameters, then a name for each of the three. ABC_METHOD is absent here because decoding
    // adds it.
    named.flags = MethodInfo::NEED_REST | MethodInfo::HAS_OPTIONAL | MethodInfo::HAS_PARAM_NAMES;
    named.options = {{0, CONSTANT_Null}, {0, CONSTANT_True}};
    named.paramNames = {foo, foo, foo};
    w.addMethod(named);
    AbcWriter::Method anonymous;
    anonymous.name = empty;
    w.addMethod(anonymous);
    w.addMethod(AbcWriter::Method());
    PoolObject* pool = decode(w.finish());
    ASSERT_EQ(pool->methods.length(), 3u);
    MethodInfo* m0 = pool->methods.get(0);
    EXPECT_EQ(m0->flags, MethodInfo::NEED_REST | MethodInfo::HAS_OPTIONAL | MethodInfo::HAS_PARAM_NAMES |
                             MethodInfo::ABC_METHOD);
    EXPECT_EQ(m0->methodId(), 0);
    EXPECT_EQ(m0->pool(), pool);
    EXPECT_EQ(m0->infoPosition()[0], 3) << "the entry starts with its parameter count";
    // The accounted size is a base of 112 bytes plus 16 for each of the three parameters: 160.
    EXPECT_EQ(m0->bytesUsed(), 112 + 3 * 16);
    EXPECT_EQ(text(pool->getMethodNameString(0)), "foo");
    EXPECT_EQ(text(m0->getMethodName()), "foo");
    // An empty name and a missing one differ. A name index pointing at "" prints <anonymous>,
    // while index 0 has no name string at all and falls back to MethodInfo- plus the number.
    EXPECT_EQ(text(pool->methods.get(1)->getMethodName()), "<anonymous>");
    EXPECT_EQ(pool->getMethodNameString(2), nullptr);
    EXPECT_EQ(text(pool->methods.get(2)->getMethodName()), "MethodInfo-2");
    // The block has methods 0 to 2, so 3 is out of range and gives null rather than a failure.
    EXPECT_EQ(pool->getMethodNameString(3), nullptr);

    StringBuilder sb(gc.get());
    TextWriter tw(core);
    tw.setSink(&sb);
    m0->print(tw);
    EXPECT_STREQ(sb.c_str(), "foo()");

    // The setting applies when a block is decoded: it has to be cleared before the second decode,
    // which then records no names for the same bytes.
    core->config.methodNames = false;
    PoolObject* unnamed = decode(w.finish());
    EXPECT_EQ(unnamed->getMethodNameString(0), nullptr);
    // The number in the fallback name is the method's index within its block. This method's pool
    // starts at id 3, yet the name still ends in 0.
    EXPECT_EQ(text(unnamed->methods.get(0)->getMethodName()), "MethodInfo-0");
    // Methods are numbered process-wide.
    EXPECT_EQ(pool->methodIdBase, 0);
    EXPECT_EQ(unnamed->methodIdBase, 3);
}

// A method named by its trait records the negated multiname: a package URI prints
// before the name, the public namespace does not.
TEST_F(PoolObjectTest, MethodNamesFromTraitNames) {
    AbcWriter w;
    uint32_t f = w.addString("f");
    uint32_t inPackage = w.qname(w.addNamespace(0x16, w.addString("p.q")), f);
    uint32_t inPublic = w.qname(w.addNamespace(0x16, w.addString("")), f);
    uint32_t inInternal = w.qname(w.addNamespace(0x17, w.addString("p.q")), f);
    for (int i = 0; i < 3; i++) w.addMethod(AbcWriter::Method());
    PoolObject* pool = decode(w.finish());
    // The sign tells the two uses of a slot apart: a negative value is a multiname index, as
    // opposed to the string index a method entry supplies. The slots are set by hand here because
    // the block has no traits to name its methods.
    pool->methodNames.set(0, -int32_t(inPackage));
    pool->methodNames.set(1, -int32_t(inPublic));
    pool->methodNames.set(2, -int32_t(inInternal));
    EXPECT_EQ(text(pool->getMethodNameString(0)), "p.q::f");
    EXPECT_EQ(text(pool->getMethodNameString(1)), "f");
    // The namespace's kind matters, not just its URI: this one also has p.q, but it is
    // package-internal, so the name prints without a prefix.
    EXPECT_EQ(text(pool->getMethodNameString(2)), "f");
    EXPECT_EQ(text(pool->methods.get(0)->getMethodName()), "p.q::f");
}

TEST_F(PoolObjectTest, NativeMethodsTakeTheirEntries) {
    // The third field is the method id, and an id of -1 ends the table. The method info points at
    // the matching entry itself instead of a copy, so the table must outlive the pool; static
    // storage ensures that.
    static const NativeMethodInfo kMethods[] = {{nullptr, nullptr, 1}, {nullptr, nullptr, -1}};
    NativeInitializer natives(core, nullptr, nullptr, 0, 2, 0);
    natives.fillMethods(kMethods);
    AbcWriter w;
    w.addMethod(AbcWriter::Method());
    AbcWriter::Method native;
    native.flags = MethodInfo::NATIVE;
    w.addMethod(native);
    PoolObject* pool = decode(w.finish(), 76, &natives);
    MethodInfo* m = pool->methods.get(1);
    EXPECT_EQ(m->nativeInfo(), &kMethods[0]);
    // Only NATIVE was set in the block. The two NEEDS flags are added when the method is decoded,
    // and ABC_METHOD is not, in contrast to method 0.
    EXPECT_EQ(m->flags, MethodInfo::NATIVE | MethodInfo::NEEDS_CODECONTEXT | MethodInfo::NEEDS_DXNS);
    EXPECT_EQ(pool->methods.get(0)->nativeInfo(), nullptr);
    EXPECT_TRUE(pool->methods.get(0)->flags & MethodInfo::ABC_METHOD);
}

TEST_F(PoolObjectTest, NativeTablesOfAbsurdSizeEndTheProcess) {
    // EXPECT_DEATH matches its pattern against the child process's stderr. The handler is
    // installed inside the tested expression, so it takes effect in the child and leaves the
    // parent's logging alone.
    const auto logToStderr = [] { setLogHandler([](const char* text) { fputs(text, stderr); }); };
    EXPECT_DEATH((logToStderr(), NativeInitializer(core, nullptr, nullptr, 0, 0x20000000, 0)), "too-large object");
    EXPECT_DEATH((logToStderr(), NativeInitializer(core, nullptr, nullptr, 0, 0, 0x20000000)), "too-large object");
    // The table is declared outside EXPECT_DEATH because braces do not protect commas from the
    // preprocessor. Id 3 is out of range for the two slots reserved below, which cover ids 0 and
    // 1.
    static const NativeMethodInfo kOutside[] = {{nullptr, nullptr, 3}, {nullptr, nullptr, -1}};
    EXPECT_DEATH(
        {
            NativeInitializer natives(core, nullptr, nullptr, 0, 2, 0);
            natives.fillMethods(kOutside);
        },
        "native method id 3 lies outside its table");
}

TEST_F(PoolObjectTest, BuiltinBlocksAreReadInPlace) {
    AbcWriter w;
    w.addString("builtin");
    // The pool reads these bytes where they are, without a copy, so they must not go away while a
    // pool can still refer to them. Static storage keeps the vector alive past the end of the
    // test.
    static std::vector<uint8_t> bytes;
    bytes = w.finish();
    NativeInitializer natives(core, nullptr, bytes.data(), bytes.size(), 0, 0);
    PoolObject* pool = natives.parseBuiltinAbc(nullptr);
    EXPECT_TRUE(pool->isBuiltin);
    EXPECT_EQ(pool->api, 76);
    EXPECT_EQ(pool->code->data(), bytes.data());
    EXPECT_EQ(text(pool->getString(1)), "builtin");
}

TEST_F(PoolObjectTest, MetadataNames) {
    AbcWriter w;
    uint32_t transient = w.addString("Transient");
    uint32_t other = w.addString("Other");
    uint32_t key = w.addString("k");
    w.addMetadata(other, {{key, key}});
    w.addMetadata(transient, {});
    PoolObject* pool = decode(w.finish());
    ASSERT_EQ(pool->metadataCount, 2);
    test::ByteWriter list;
    // The list is in the form the lookup reads: a count, then that many metadata indices. Here it
    // names entries 0 and 1, and the match is on the second.
    list.u30(2).u30(0).u30(1);
    EXPECT_TRUE(pool->hasMetadataName(list.bytes.data(), core->internStringLatin1("Transient")));
    // "k" occurs in entry 0 as a key and a value. The lookup compares metadata names alone, so it
    // is not found.
    EXPECT_FALSE(pool->hasMetadataName(list.bytes.data(), core->internStringLatin1("k")));
    test::ByteWriter pastEnd;
    pastEnd.u30(2).u30(5).u30(1);
    // Index 5 is beyond the two entries. The search gives up there with false, even though the
    // next index, 1, would have matched.
    EXPECT_FALSE(pool->hasMetadataName(pastEnd.bytes.data(), core->internStringLatin1("Transient")));
    // A recorded position points at the entry's name index, which fits in one byte here and can be
    // compared directly.
    EXPECT_EQ(pool->metadataPositions.get(1)[0], transient);
}

TEST_F(PoolObjectTest, ParseDump) {
    StringBuilder sb(gc.get());
    // The sink and the verbose flag must both be set before decode, because the dump is written
    // while the block is being parsed.
    core->console.setSink(&sb);
    core->config.verbose = AvmCore::kVerboseParse;
    AbcWriter w;
    w.addInt(-5);
    uint32_t name = w.addString("run");
    uint32_t ns = w.addNamespace(0x16, w.addString("p"));
    uint32_t qn = w.qname(ns, name);
    AbcWriter::Method m;
    m.name = name;
    m.params = {qn};
    w.addMethod(m);
    w.addMetadata(name, {{1, 2}});
    decode(w.finish());
    const std::string out = sb.c_str();
    // Each piece is searched for separately, so neither their order nor the text between them is
    // checked. Those that begin with a colon leave out the offset in front. Metadata keys and
    // values appear as string indices, hence run(1,2).
    for (const char* line :
         {"major=46 minor=16\n", "    0:cpool_int[1]=int -5\n", "    0:cpool_string[1]=utf8 run\n",
          ":cpool_ns[1]=namespace p\n", ":cpool_mn[1]=qname p::run\n", "method_count=1\n", "    0:method[0]\n",
          "        returnType=*\n", "        param_count=1\n", "            paramType[1]=p::run\n",
          "        name_index=1 \"run\"\n        flags=0\n", "metadata_count=1\n", "    run(1,2)\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
}

// Kept out of line so that the pool and buffer pointers live in a frame that is gone by the time
// the caller collects. Inlined, they could linger in the test's own frame and keep the pool alive.
// Just the string is handed back.
__attribute__((noinline)) String* stringOfDroppedPool(PoolObjectTest* t, AvmCore* core, int32_t* poolsBefore) {
    AbcWriter w;
    uint32_t s = w.addString("kept beyond its block");
    std::vector<uint8_t> bytes = w.finish();
    CodeBuffer* code = CodeBuffer::copyOf(core->getGC(), bytes.data(), bytes.size());
    PoolObject* pool = AbcParser::decodeAbc(core, code, nullptr, nullptr, nullptr, 0);
    *poolsBefore = core->livePoolCount();
    (void)t;
    return pool->getString(int32_t(s));
}

TEST_F(PoolObjectTest, DeadPoolLeavesTheListAndItsStringsKeepTheirText) {
    Keeper* keeper = new Keeper(gc.get());
    Keeper* liveKeeper = new Keeper(gc.get());
    PoolObject* live = decode(AbcWriter().finish());
    // Rooting this pool makes it the control: it must survive the collections that remove the
    // other one.
    liveKeeper->object = live;
    int32_t before = 0;
    String* s = stringOfDroppedPool(this, core, &before);
    keeper->object = s;
    EXPECT_TRUE(s->isStatic());
    // Both pools are still counted at this point: the rooted one and the one just dropped.
    EXPECT_EQ(before, 2);
    gc->collect(false);
    gc->collect(false);
    EXPECT_EQ(core->livePoolCount(), 1);
    // While its pool lived, the string read its characters straight from the block. Once the pool
    // is gone it no longer does, and the text must be intact, so it has to have its own characters
    // by then.
    EXPECT_FALSE(s->isStatic());
    EXPECT_EQ(text(s), "kept beyond its block");
    delete keeper;
    delete liveKeeper;
}

}  // namespace
}  // namespace corvex
