/*
 * Builds small bytecode blocks, whole or damaged, and checks that AbcParser either reads them into
 * a PoolObject or refuses them with the expected error id. Bytes come from AbcWriter, or from
 * ByteWriter where a layout must be wrong in a way spelled out by hand; they are copied into a
 * CodeBuffer, decoded inside catchScriptError, and judged by the caught id, with 0 meaning no
 * error. In these cases 1107 mostly marks cut or structurally bad data, 1032 an index outside its
 * pool and 1033 an unsuitable kind. Later tests go past decoding and use the pool or the parser
 * itself to resolve names, default values and ExecPolicy metadata.
 */
#include "vm/exec/AbcParser.h"

#include <string>
#include <vector>

#include "vm/core/tests/TestErrorClasses.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/tests/AbcWriter.h"
#include "vm/exec/tests/ToplevelVMTest.h"

namespace corvex {
namespace {

using test::AbcWriter;
using test::ByteWriter;

// The gc, core and holder used here come from ToplevelVMTest. Blocks passed to refusal get neither
// a domain nor native tables, so they are read as loaded code and not as the program's own.
class AbcParserTest : public ToplevelVMTest {
protected:
    // The id of the VerifyError that refuses the block; 0 when it is read.
    int32_t refusal(const std::vector<uint8_t>& bytes, int32_t api = 0) {
        // The size may be 0: VersionWord passes an empty vector and expects an ordinary refusal.
        CodeBuffer* code = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
        Toplevel* toplevel = holder->toplevel;
        CaughtError e = catchScriptError(core, [&] { AbcParser::decodeAbc(core, code, toplevel, nullptr, nullptr, api); });
        if (!e.thrown) return 0;
        // A non-fatal check is needed because ASSERT macros return without a value and so do not
        // compile in a function that returns int32_t.
        EXPECT_EQ(e.classNumber, Toplevel::kVerifyErrorClass);
        return e.id;
    }
    // The bytes up to the end of the string pool, with the given strings.
    static ByteWriter header(std::initializer_list<std::string> strings) {
        ByteWriter w;
        // Pool counts are stored as one more than the number of entries, since entry 0 is
        // implicit: header({"ab"}) writes 2 and then one string. A stored 0 means an empty pool,
        // as for the three number pools here.
        w.u16(16).u16(46).u30(0).u30(0).u30(0).u30(uint32_t(strings.size() + 1));
        for (const std::string& s : strings) w.str(s);
        return w;
    }
};

TEST_F(AbcParserTest, VersionWord) {
    // The version word takes four bytes, low byte first, so these three end before the major
    // version is complete. That is a cut block (1107), not an unsupported version (1042).
    EXPECT_EQ(refusal({0x10, 0x00, 0x2E}), 1107);
    EXPECT_EQ(refusal({}), 1107);
    std::vector<uint8_t> block = AbcWriter().finish();
    block[0] = 0x0F;  // 46.15
    EXPECT_EQ(refusal(block), 1042);
    // The lowest accepted minor version depends on the major one: 46 needs 16, while 47 is read
    // from 12 on and refused at 11.
    EXPECT_EQ(refusal(AbcWriter().finish(0x002F000C)), 0);
    EXPECT_EQ(refusal(AbcWriter().finish(0x002F000B)), 1042);
}

// Blocks that are malformed in one place each, next to the valid block they come from.
TEST_F(AbcParserTest, MalformedBlocksAreRefusedWithTheirIds) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t id;
    };
    std::vector<Case> cases;
    // Copies the bytes into the table, so the writer of each scope below may go away before the
    // loop at the end reads them.
    auto add = [&](const char* what, const std::vector<uint8_t>& bytes, int32_t id) { cases.push_back({what, bytes, id}); };

    {
        // A string whose text ends at the block's last byte.
        add("string at the very end", header({"ab"}).bytes, 1107);
        ByteWriter w = header({"ab"});
        // Eight zero counts complete the block: namespaces, namespace sets, multinames, methods,
        // metadata, classes, scripts and bodies. Without them the same string is refused, which
        // shows that the case above fails for what is missing after the text.
        w.u30(0).u30(0).u30(0).u30(0).u30(0).u30(0).u30(0).u30(0);
        add("string followed by the rest", w.bytes, 0);
    }
    {
        ByteWriter w;
        w.u16(16).u16(46).raw({0x80, 0x80, 0x80, 0x80, 0x04});  // an int count of 2^30
        add("u30 of 2^30", w.bytes, 1107);
    }
    {
        ByteWriter w;
        // The count promises 999 strings and one follows.
        w.u16(16).u16(46).u30(0).u30(0).u30(0).u30(1000).str("a");
        add("more strings than bytes", w.bytes, 1107);
    }
    {
        ByteWriter w;
        // A stored count of 2 means one double, which needs eight bytes; four are left.
        w.u16(16).u16(46).u30(0).u30(0).u30(2).raw({0, 0, 0, 0});
        add("a double cut short", w.bytes, 1107);
    }
    {
        ByteWriter w;
        w.u16(16).u16(46).u30(0).u30(0).u30(0).raw({0x80});
        // The high bit of 0x80 says that another byte follows, and there is none.
        add("a u30 that runs off the end", w.bytes, 1107);
    }
    {
        AbcWriter w;
        w.addNamespace(0x07, 0);
        add("namespace of a multiname kind", w.finish(), 1033);
    }
    {
        AbcWriter w;
        w.addNamespace(0x16, 5);
        add("namespace name past the strings", w.finish(), 1032);
    }
    {
        AbcWriter w;
        uint32_t ns = w.addNamespace(0x16, w.addString("a"));
        // A 0 inside a set has its own id, 1080, and is not reported as an index out of range,
        // although a qname may use namespace 0.
        w.addNamespaceSet({ns, 0});
        add("namespace set holding 0", w.finish(), 1080);
    }
    {
        AbcWriter w;
        w.addNamespace(0x16, w.addString("a"));
        // The one namespace has index 1, so 2 is the first index past the pool.
        w.addNamespaceSet({2});
        add("namespace set member past the namespaces", w.finish(), 1032);
    }
    for (uint8_t kind : {0x00, 0x06, 0x08, 0x0A, 0x13, 0x1A, 0x1E, 0xFF}) {
        AbcWriter w;
        w.addMultiname(kind, {0, 0});
        add("multiname of an unknown kind", w.finish(), 1033);
    }
    {
        AbcWriter w;
        w.qname(3, 0);
        add("qname namespace past the namespaces", w.finish(), 1032);
    }
    {
        AbcWriter w;
        // Set 0 is refused, unlike namespace 0 in a qname, which the Vector cases below rely on.
        w.multiname(0, 0);
        add("multiname with set 0", w.finish(), 1032);
    }
    {
        AbcWriter w;
        uint32_t base = w.qname(0, w.addString("Vector"));
        w.addMultiname(0x1D, {base, 2, base, base});
        add("type name with two parameters", w.finish(), 1107);
    }
    {
        AbcWriter w;
        uint32_t base = w.qname(0, w.addString("Vector"));
        // The qname sits at base, so this type name gets base + 1 and is its own parameter.
        w.typeName(base, base + 1);
        add("type name of itself", w.finish(), 1107);
    }
    {
        AbcWriter w;
        uint32_t base = w.qname(0, w.addString("Vector"));
        w.typeName(base, base + 2);
        w.typeName(base, base + 1);
        add("type names of each other", w.finish(), 1107);
    }
    {
        AbcWriter w;
        uint32_t base = w.qname(0, w.addString("Vector"));
        uint32_t inner = w.typeName(base, base);
        w.typeName(inner, base);
        add("type name on a type name", w.finish(), 1107);
        AbcWriter ok;
        uint32_t b = ok.qname(0, ok.addString("Vector"));
        // A parameter may point forward: this entry is base + 1 and names base + 2, which is added
        // next. Cycles therefore can't be refused merely by requiring smaller indexes.
        uint32_t later = ok.typeName(b, b + 2);
        ok.typeName(b, b);
        (void)later;
        add("type name of a later type name", ok.finish(), 0);
    }
    {
        AbcWriter w;
        w.typeName(7, 0);
        add("type name base past the multinames", w.finish(), 1032);
    }
    {
        AbcWriter w;
        AbcWriter::Method m;
        m.params = {0};
        m.flags = MethodInfo::HAS_OPTIONAL;
        w.addMethod(m);
        // The flag announces optional values but the list is empty. The second block reuses the
        // method with two values for its single parameter; the valid count here would be 1.
        add("no optional values", w.finish(), 1107);
        m.options = {{0, 0x0C}, {0, 0x0C}};
        AbcWriter w2;
        w2.addMethod(m);
        add("more optional values than parameters", w2.finish(), 1107);
    }
    {
        AbcWriter w;
        AbcWriter::Method m;
        m.params = {4};
        w.addMethod(m);
        add("parameter type past the multinames", w.finish(), 1032);
    }
    {
        AbcWriter w;
        AbcWriter::Method m;
        // Native methods need the native tables, and refusal passes none.
        m.flags = MethodInfo::NATIVE;
        w.addMethod(m);
        add("native method in loaded code", w.finish(), 1079);
    }
    {
        ByteWriter w;
        w.raw(AbcWriter().constantPool()).u30(0);
        add("no byte left for the method count's table", AbcWriter().constantPool(), 1107);
        add("nothing after the method count", w.bytes, 1107);
    }
    {
        AbcWriter w;
        w.addMetadata(0, {});
        add("metadata without a name", w.finish(), 1032);
        AbcWriter w2;
        w2.addMetadata(3, {});
        add("metadata name past the strings", w2.finish(), 1032);
    }
    {
        // A set counted past the block's end: its members are read in order first.
        ByteWriter zero = header({"a"});
        // One namespace of kind 0x16 named by string 1, then one set that claims 100 members, with
        // a single byte left for them. The bad member must be reported before the shortage, so the
        // id is 1080 and not 1107. The next two blocks differ only in that last byte: 7 is past
        // the namespaces, while 1 is valid and leaves only the shortage to report.
        zero.u30(2).u8(0x16).u30(1).u30(2).u30(100).u30(0);
        add("long namespace set holding 0", zero.bytes, 1080);
        ByteWriter past = header({"a"});
        past.u30(2).u8(0x16).u30(1).u30(2).u30(100).u30(7);
        add("long namespace set with a member past the namespaces", past.bytes, 1032);
        ByteWriter cut = header({"a"});
        cut.u30(2).u8(0x16).u30(1).u30(2).u30(100).u30(1);
        add("long namespace set of good members", cut.bytes, 1107);
    }
    for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes), c.id) << c.what;
}

// A block with entries in every pool, a method with options and parameter names, and
// metadata.
AbcWriter everySection() {
    AbcWriter w;
    w.addInt(-1);
    w.addUint(0x80000000u);
    w.addDouble(2.5);
    uint32_t name = w.addString("name");
    uint32_t ns = w.addNamespace(0x16, w.addString("pkg"));
    uint32_t priv = w.addNamespace(0x05, name);
    uint32_t set = w.addNamespaceSet({ns, priv});
    uint32_t qn = w.qname(ns, name);
    w.multiname(name, set);
    w.addMultiname(0x1B, {set});
    w.addMultiname(0x0F, {name});
    w.typeName(qn, qn);
    AbcWriter::Method m;
    m.params = {qn, 0};
    m.name = name;
    m.flags = MethodInfo::HAS_OPTIONAL | MethodInfo::HAS_PARAM_NAMES;
    // Optional values belong to the last parameters, so one value for two parameters is valid. It
    // names int 1, the -1 added first; parameter names, in contrast, are given for both.
    m.options = {{1, CONSTANT_Int}};
    m.paramNames = {name, name};
    w.addMethod(m);
    w.addMetadata(name, {{name, name}});
    return w;
}

// Every cut of a block that uses each section refuses it cleanly.
TEST_F(AbcParserTest, EveryTruncationIsRefused) {
    AbcWriter w = everySection();
    std::vector<uint8_t> block = w.finish();
    // Must hold before the loop: if the whole block were refused, the refused cuts would prove
    // nothing.
    ASSERT_EQ(refusal(block), 0);
    for (size_t n = 0; n < block.size(); n++)
        EXPECT_EQ(refusal(std::vector<uint8_t>(block.begin(), block.begin() + long(n))), 1107) << "cut at " << n;
}

// Long chains of type names are checked in one pass each way: a chain that ends in a
// plain name is read, one that leads back into itself is refused.
TEST_F(AbcParserTest, LongTypeNameChains) {
    for (bool cyclic : {false, true}) {
        AbcWriter w;
        uint32_t vector = w.qname(0, w.addString("Vector"));
        const uint32_t count = 50000;
        for (uint32_t k = 0; k < count; k++) {
            // The index that the typeName call below will be given, as type names follow the
            // Vector qname without gaps. With vector at 1, the entries are 2 to 50001 and each
            // names the next one.
            const uint32_t index = vector + 1 + k;
            // The last entry closes the chain. In the cyclic case it points to the middle, 25002
            // when vector is 1, so the first half leads into the loop without being part of it.
            // Walking the plain chain afresh from every entry would take about 1.25 billion steps.
            const uint32_t parameter = k + 1 < count ? index + 1 : (cyclic ? vector + 1 + count / 2 : vector);
            w.typeName(vector, parameter);
        }
        EXPECT_EQ(refusal(w.finish()), cyclic ? 1107 : 0);
    }
}

// Random damage to a block that uses every section: each result is a clean refusal or
// a pool whose every constant can be read.
TEST_F(AbcParserTest, DamagedBlocksNeverCrash) {
    // Collection work every few allocations: a refused block's tables are traced while
    // the reader is still failing.
    gc->policy.setStressStep(16);
    AbcWriter w = everySection();
    const std::vector<uint8_t> block = w.finish();
    // A fixed seed makes every run damage the same bytes, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&]() {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after very short periods, the lowest one simply
        // alternating, so eight are dropped.
        return seed >> 8;
    };
    int accepted = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> bytes = block;
        const int damage = 1 + int(next() % 3);
        // Offsets start at 4 to spare the version word; damage there would end many rounds before
        // any pool is read. Two writes may hit the same byte, or store the value already there, so
        // a round can leave the block unchanged.
        for (int k = 0; k < damage; k++) bytes[4 + next() % (bytes.size() - 4)] = uint8_t(next());
        CodeBuffer* code = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
        PoolObject* pool = nullptr;
        Toplevel* toplevel = holder->toplevel;
        CaughtError e = catchScriptError(core, [&] { pool = AbcParser::decodeAbc(core, code, toplevel, nullptr, nullptr, 0); });
        if (e.thrown) {
            EXPECT_EQ(e.classNumber, Toplevel::kVerifyErrorClass);
            // The pool is still null after a refusal, so nothing below may run.
            continue;
        }
        accepted++;
        // These reads stand outside catchScriptError: once a block has been accepted, its strings,
        // multinames and method names must be available without an error.
        for (int32_t i = 0; i < pool->stringCount; i++) pool->getString(i);
        pool->precomputeMultinames();
        for (uint32_t i = 0; i < pool->methods.length(); i++) pool->methods.get(i)->getMethodName();
    }
    // Without an accepted block the reads above would never have run.
    EXPECT_GT(accepted, 0);
}

TEST_F(AbcParserTest, MethodIndexes) {
    AbcWriter w;
    w.addMethod(AbcWriter::Method());
    w.tail = {0, 0, 0, 0, 3};  // empty type and body sections, then two string indexes for the index readers
    std::vector<uint8_t> bytes = w.finish();
    CodeBuffer* code = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
    // A parser object is kept, instead of calling decodeAbc, because its index readers are used
    // after parse has filled the pool.
    AbcParser parser(core, code, holder->toplevel, nullptr, nullptr);
    PoolObject* pool = parser.parse(0, AbcWriter::kVersion46_16);
    EXPECT_EQ(parser.getMethodInfo(0), pool->methods.get(0));
    CaughtError e = catchScriptError(core, [&] { parser.getMethodInfo(1); });
    EXPECT_EQ(e.id, 1027);
    // resolveString advances p, even when it refuses the index. The three calls thus read the 0
    // (the null string), then the 3 (past the empty string pool), and last find p at the block's
    // end.
    const uint8_t* p = code->end() - 2;
    EXPECT_EQ(parser.resolveString(p), nullptr);
    e = catchScriptError(core, [&] { parser.resolveString(p); });
    EXPECT_EQ(e.id, 1032);
    // Past the block's end is refused before a byte is read.
    e = catchScriptError(core, [&] { parser.resolveString(p); });
    EXPECT_EQ(e.id, 1107);
}

TEST_F(AbcParserTest, QualifiedNames) {
    AbcWriter w;
    uint32_t x = w.addString("x");
    uint32_t a = w.addNamespace(0x16, w.addString("a"));
    uint32_t set = w.addNamespaceSet({a});
    uint32_t good = w.qname(a, x);
    // Same namespace and name as the good qname; only the kind differs, and that alone makes it
    // unsuitable.
    uint32_t attr = w.addMultiname(0x0D, {a, x});
    uint32_t runtime = w.addMultiname(0x0F, {x});
    uint32_t anyName = w.qname(a, 0);
    uint32_t inSet = w.multiname(x, set);
    std::vector<uint8_t> bytes = w.finish();
    CodeBuffer* code = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
    PoolObject* pool = AbcParser::decodeAbc(core, code, holder->toplevel, nullptr, nullptr, 0);
    auto resolve = [&](uint32_t index) {
        Multiname m;
        return catchScriptError(core, [&] { pool->resolveQName(index, m, holder->toplevel); }).id;
    };
    EXPECT_EQ(resolve(good), 0);
    // Index 0 is refused like one past the pool, while entries that exist but are not a full
    // qualified name give 1033.
    EXPECT_EQ(resolve(0), 1032);
    EXPECT_EQ(resolve(99), 1032);
    EXPECT_EQ(resolve(attr), 1033);
    EXPECT_EQ(resolve(runtime), 1033);
    // A qname by kind, but its name is 0, so it names no single definition.
    EXPECT_EQ(resolve(anyName), 1033);
    // A name in a set counts as qualified only in the program's own blocks.
    EXPECT_EQ(resolve(inSet), 1033);
    // The flag is consulted at each resolution, so the same pool changes its answer without being
    // read again.
    pool->isBuiltin = true;
    EXPECT_EQ(resolve(inSet), 0);
}

TEST_F(AbcParserTest, DefaultValuesThatDoNotSuitTheirType) {
    AbcWriter w;
    uint32_t half = w.addDouble(3.5);
    uint32_t negative = w.addInt(-1);
    uint32_t str = w.addString("s");
    std::vector<uint8_t> bytes = w.finish();
    CodeBuffer* code = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
    PoolObject* pool = AbcParser::decodeAbc(core, code, holder->toplevel, nullptr, nullptr, 0);
    String* typeName = core->newStringLatin1("T");
    auto dv = [&](uint32_t index, uint32_t kind, int32_t type) {
        return catchScriptError(core, [&] {
                   pool->getDefaultValueForBuiltinType(holder->toplevel, index, kind, type, typeName);
               }).id;
    };
    // 3.5 is no int, though the next line accepts the same constant as a Number. A value that does
    // not fit the type gives 1102, whereas an index past its constant pool gives 1032, as in the
    // last two checks.
    EXPECT_EQ(dv(half, CONSTANT_Double, BUILTIN_int), 1102);
    EXPECT_EQ(dv(half, CONSTANT_Double, BUILTIN_number), 0);
    EXPECT_EQ(dv(negative, CONSTANT_Int, BUILTIN_uint), 1102);
    EXPECT_EQ(dv(str, CONSTANT_Utf8, BUILTIN_number), 1102);
    EXPECT_EQ(dv(str, CONSTANT_Utf8, BUILTIN_none), 1102);
    EXPECT_EQ(dv(1, CONSTANT_True, BUILTIN_string), 1102);
    EXPECT_EQ(dv(1, 0x02, BUILTIN_object), 1102);
    EXPECT_EQ(dv(9, CONSTANT_Int, BUILTIN_int), 1032);
    EXPECT_EQ(dv(str + 1, CONSTANT_Utf8, BUILTIN_string), 1032);
    // Without a type only an illegal kind can fail.
    auto anyType = [&](uint32_t kind) {
        return catchScriptError(core, [&] {
                   pool->getDefaultValueForBuiltinType(holder->toplevel, 1, kind, BUILTIN_any, nullptr);
               }).id;
    };
    EXPECT_EQ(anyType(0x02), 1107);
    EXPECT_EQ(anyType(CONSTANT_Utf8), 0);
}

TEST_F(AbcParserTest, ExecPolicyMetadataArmsOnStackReplacement) {
    AbcWriter w;
    uint32_t policy = w.addString("ExecPolicy");
    uint32_t osr = w.addString("OSR");
    uint32_t ten = w.addString("10");
    uint32_t zero = w.addString("0");
    uint32_t bad = w.addString("1x");
    uint32_t other = w.addString("Other");
    uint32_t huge = w.addString("3000000000");
    w.addMethod(AbcWriter::Method());
    w.addMethod(AbcWriter::Method());
    // The unknown key comes first with a value that is no number. It must be skipped without
    // parsing that value, so that OSR=10 still takes effect.
    w.addMetadata(policy, {{other, bad}, {osr, ten}});
    w.addMetadata(policy, {{osr, zero}});
    w.addMetadata(policy, {{osr, bad}});
    // String index 99 does not exist; here that is reported as 1107, not as the 1032 used for
    // other bad indexes.
    w.addMetadata(policy, {{osr, 99}});
    w.addMetadata(policy, {{osr, huge}});
    std::vector<uint8_t> bytes = w.finish();
    CodeBuffer* code = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
    AbcParser parser(core, code, holder->toplevel, nullptr, nullptr);
    PoolObject* pool = parser.parse(0, AbcWriter::kVersion46_16);
    MethodInfo* m = pool->methods.get(0);
    auto apply = [&](uint32_t metadata, MethodInfo* method) {
        return catchScriptError(core, [&] { parser.parseExecPolicyMetadata(pool->metadataPositions.get(metadata), method); })
            .id;
    };
    StringBuilder sb(gc.get());
    core->console.setSink(&sb);
    core->config.verbose = 0x02000000;
    EXPECT_EQ(apply(0, m), 0);
    EXPECT_EQ(m->osrCountdown, 10);
    EXPECT_TRUE(m->extraFlags & MethodInfo::OSR_ARMED);
    // Compares the whole sink, so it has to come before further calls that may print.
    EXPECT_STREQ(sb.c_str(), "execpolicy OSR=10 (0) MethodInfo-0()\n");
    MethodInfo* m1 = pool->methods.get(1);
    EXPECT_EQ(apply(1, m1), 0);
    // This method was never armed, so the check shows only that 0 does not arm it; disarming is
    // tested further down.
    EXPECT_EQ(m1->osrCountdown, 0);
    EXPECT_FALSE(m1->extraFlags & MethodInfo::OSR_ARMED);
    EXPECT_EQ(apply(2, m1), 1107);
    EXPECT_EQ(apply(3, m1), 1107);
    // An unsigned count past the signed countdown's range saturates.
    EXPECT_EQ(apply(4, m1), 0);
    // 3000000000 fits in 32 unsigned bits but exceeds 2147483647; a plain conversion would give a
    // negative countdown, -1294967296.
    EXPECT_EQ(m1->osrCountdown, INT32_MAX);
    EXPECT_TRUE(m1->extraFlags & MethodInfo::OSR_ARMED);
    // A count of 0 disarms a method that the configured threshold armed: armed with nothing
    // to count, it would neither be compiled at its first call nor ever be promoted.
    core->config.osrThreshold = 5;
    // Arming by threshold happens in create, so the threshold must be set first.
    MethodInfo* armed = MethodInfo::create(gc.get(), 6, pool, nullptr, 0, nullptr);
    ASSERT_TRUE(armed->extraFlags & MethodInfo::OSR_ARMED);
    EXPECT_EQ(apply(1, armed), 0);
    EXPECT_EQ(armed->osrCountdown, 0);
    EXPECT_FALSE(armed->extraFlags & MethodInfo::OSR_ARMED);
    core->config.osrThreshold = 0;
    // With replacement disabled, the same metadata that set 10 above is accepted but leaves the
    // countdown at 0. The threshold is cleared first so that it cannot arm the new method.
    core->config.osrEnabled = false;
    MethodInfo* fresh = MethodInfo::create(gc.get(), 5, pool, nullptr, 0, nullptr);
    EXPECT_EQ(apply(0, fresh), 0);
    EXPECT_EQ(fresh->osrCountdown, 0);
}

TEST_F(AbcParserTest, WithoutAToplevelAMalformedBlockStopsTheProcess) {
    // Too short for a version word, so decoding fails at once. With no toplevel given, the
    // expected result is the end of the process with the id in its error output; EXPECT_DEATH runs
    // the statement in a child process, so the test itself survives.
    std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_DEATH(
        {
            CodeBuffer* code = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
            AbcParser::decodeAbc(core, code, nullptr, nullptr, nullptr, 76);
        },
        "VerifyError 1107");
}

}  // namespace
}  // namespace corvex
