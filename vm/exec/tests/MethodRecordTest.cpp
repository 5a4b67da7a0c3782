// Method records beyond what the reader makes of them: the init methods the machine
// makes itself, activation traits and scopes, the debugger's per-method records, and the
// locals of a frame as atoms.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/Traits.h"
#include "vm/core/tests/TestDebugger.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/MethodDebugInfo.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/tests/AbcWriter.h"

namespace corvex {

class Debugger;

namespace {

using test::AbcWriter;

class MethodRecordTest : public VMTest {
protected:
    // Method 0: two parameters, a body of 5 locals, 3 code bytes and scope depths 1..3.
    // Method 1: no body.
    std::vector<uint8_t> block() {
        AbcWriter w;
        AbcWriter::Method twoParams;
        twoParams.params = {0, 0};
        w.addMethod(twoParams);
        w.addMethod(AbcWriter::Method());
        AbcWriter::Body body;
        body.method = 0;
        body.localCount = 5;
        body.initScopeDepth = 1;
        body.maxScopeDepth = 3;
        body.code = {0xD0, 0x30, 0x47};
        w.addBody(body);
        return w.finish();
    }
    PoolObject* decode(const std::vector<uint8_t>& bytes, bool withDebugger) {
        core->debugger = withDebugger ? TestDebugger::create(core) : nullptr;
        CodeBuffer* code = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
        PoolObject* pool = AbcParser::decodeAbc(core, code, nullptr, nullptr, nullptr, 0);
        core->debugger = nullptr;
        return pool;
    }
    String* undefined() { return core->constantString(AvmCore::kUndefinedString); }
};

TEST_F(MethodRecordTest, TrivialBodiesAndTheirCodeLength) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        uint8_t flags;
        bool debugger;
        bool trivial;
    } const cases[] = {
        // getlocal0 pushscope pushbyte 5 setlocal1 popscope returnvoid
        {"values moved about", {0xD0, 0x30, 0x24, 5, 0xD5, 0x1D, 0x47}, 0, false, true},
        {"a call", {0xD0, 0x46, 1, 0, 0x47}, 0, false, false},
        {"arithmetic", {0x24, 1, 0x24, 2, 0xA0, 0x29, 0x47}, 0, false, false},
        {"the arguments object", {0x47}, MethodInfo::NEED_ARGUMENTS, false, false},
        {"an activation", {0x47}, MethodInfo::NEED_ACTIVATION, false, false},
        {"a line number", {0xF0, 3, 0x47}, 0, false, true},
        {"a line number under a debugger", {0xF0, 3, 0x47}, 0, true, false},
        {"a breakpoint", {0x01, 0x47}, 0, false, true},
        {"a branch", {0x10, 0, 0, 0, 0x47}, 0, false, false},
    };
    for (const Case& c : cases) {
        AbcWriter w;
        AbcWriter::Method m;
        m.flags = c.flags;
        w.addMethod(m);
        AbcWriter::Body body;
        body.method = 0;
        body.maxStack = 4;
        body.localCount = 2;
        body.code = c.code;
        w.addBody(body);
        PoolObject* pool = decode(w.finish(), false);
        MethodInfo* method = pool->methods.get(0);
        EXPECT_EQ(method->codeLength(), int32_t(c.code.size())) << c.what;
        core->debugger = c.debugger ? TestDebugger::create(core) : nullptr;
        EXPECT_EQ(method->isTrivial(), c.trivial) << c.what;
        core->debugger = nullptr;
        // Worked out once: the answer stays when the debugger goes.
        EXPECT_EQ(method->isTrivial(), c.trivial) << c.what;
    }
}

TEST_F(MethodRecordTest, MachineMadeInitializer) {
    PoolObject* pool = decode(block(), true);
    Traits* traits = Traits::newTraits(pool, nullptr, Traits::kPlainObjectSize, Traits::kPlainObjectSize, nullptr,
                                       TRAITSTYPE_INSTANCE);
    MethodInfo* init = MethodInfo::createInitializer(traits);
    EXPECT_EQ(init->methodId(), -1);
    EXPECT_EQ(init->pool(), pool);
    EXPECT_EQ(init->declaringTraits(), traits);
    EXPECT_EQ(init->infoPosition(), nullptr);
    EXPECT_EQ(init->flags, uint32_t(MethodInfo::ABC_METHOD | MethodInfo::RESOLVED));
    EXPECT_EQ(init->activationTraits(), nullptr);
    EXPECT_EQ(init->signature, gc->emptyWeakRef());
    MethodSignature* sig = init->getMethodSignature();
    EXPECT_EQ(sig->paramCount, 0);
    EXPECT_EQ(sig->paramTraits(0), traits);

    // Id -1 names no debugger record, even in a pool that has them.
    EXPECT_EQ(init->debugInfo(), nullptr);
    EXPECT_EQ(init->sourceFile(), nullptr);
    EXPECT_EQ(init->firstSourceLine(), 0);
    EXPECT_EQ(init->lastSourceLine(), 0);
    EXPECT_EQ(init->firstLinePosition(), 0);
    EXPECT_EQ(init->localName(0), undefined());
    EXPECT_EQ(init->registerName(0), undefined());
    init->widenLineRange(3, 4);
    init->setLocalName(0, str("x"));
    EXPECT_EQ(init->firstSourceLine(), 0);
    EXPECT_EQ(init->localName(0), undefined());
}

TEST_F(MethodRecordTest, ActivationTraitsOrTheTraitsOfTheActivationScope) {
    PoolObject* pool = decode(block(), false);
    MethodInfo* m = pool->methods.get(0);
    Traits* first = Traits::newTraits(pool, nullptr, Traits::kPlainObjectSize, Traits::kPlainObjectSize, nullptr,
                                      TRAITSTYPE_ACTIVATION);
    Traits* second = Traits::newTraits(pool, nullptr, Traits::kPlainObjectSize, Traits::kPlainObjectSize, nullptr,
                                       TRAITSTYPE_ACTIVATION);
    EXPECT_EQ(m->activationTraits(), nullptr);
    EXPECT_EQ(m->activationScope(), nullptr);
    m->setActivationTraits(first);
    EXPECT_EQ(m->activationTraits(), first);
    EXPECT_EQ(m->activationScope(), nullptr);

    Traits* const list[] = {second, nullptr};
    ScopeTypeChain* scope = ScopeTypeChain::createFromTraitsArray(gc.get(), second, list);
    m->setActivationScope(scope);
    EXPECT_EQ(m->activationScope(), scope);
    EXPECT_EQ(m->activationTraits(), second);

    // The tagged word keeps the chain alive.
    Keeper keep(gc.get());
    keep.object = pool;
    scope = nullptr;
    gc->collect(false);
    ASSERT_NE(m->activationScope(), nullptr);
    EXPECT_EQ(m->activationScope()->traits, second);
}

TEST_F(MethodRecordTest, ReaderMakesOneDebuggerRecordPerBody) {
    PoolObject* plain = decode(block(), false);
    EXPECT_EQ(plain->methodDebugInfos.length(), 0u);
    EXPECT_EQ(plain->methods.get(0)->debugInfo(), nullptr);
    EXPECT_EQ(plain->methods.get(0)->bytesUsed(), 112 + 2 * 16);

    PoolObject* pool = decode(block(), true);
    ASSERT_EQ(pool->methodDebugInfos.length(), 2u);
    MethodInfo* m = pool->methods.get(0);
    MethodDebugInfo* d = m->debugInfo();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(pool->methodDebugInfos.get(0), d);
    EXPECT_EQ(d->localCount, 5);
    EXPECT_EQ(d->codeLength, 3);
    EXPECT_EQ(d->scopeDepth, 2);
    EXPECT_EQ(m->bytesUsed(), 112 + 2 * 16 + 3);
    EXPECT_EQ(pool->methods.get(1)->debugInfo(), nullptr) << "no body, no record";
    EXPECT_EQ(m->sourceFile(), nullptr);
    EXPECT_EQ(m->firstSourceLine(), 0);
    EXPECT_EQ(m->lastSourceLine(), 0);
    for (int32_t i = -1; i <= 5; i++) EXPECT_EQ(m->localName(i), undefined()) << i;
}

TEST_F(MethodRecordTest, LocalNamesFirstNameWins) {
    PoolObject* pool = decode(block(), true);
    MethodInfo* m = pool->methods.get(0);
    m->setLocalName(1, str("first"));
    m->setLocalName(1, str("second"));
    EXPECT_EQ(text(m->localName(1)), "first");
    EXPECT_EQ(m->localName(1), core->internString(str("first"))) << "names are interned";
    m->setLocalName(5, str("outside"));
    m->setLocalName(-1, str("outside"));
    EXPECT_EQ(m->localName(5), undefined());

    // Registers count after the two parameters.
    m->setLocalName(3, str("r1"));
    EXPECT_EQ(text(m->registerName(1)), "r1");
    EXPECT_EQ(m->registerName(3), undefined()) << "slot 5 is past the locals";
    EXPECT_EQ(m->registerName(-3), undefined());

    // The names outlive a collection that finds them only through the pool.
    Keeper keep(gc.get());
    keep.object = pool;
    m = nullptr;
    gc->collect(false);
    EXPECT_EQ(text(pool->methods.get(0)->localName(1)), "first");
    EXPECT_EQ(text(pool->methods.get(0)->registerName(1)), "r1");
}

TEST_F(MethodRecordTest, WidenLineRange) {
    PoolObject* pool = decode(block(), true);
    MethodInfo* m = pool->methods.get(0);
    struct Step {
        int32_t line, position;
        int32_t first, last, firstPosition;
    } const steps[] = {
        {10, 40, 10, 10, 40},  // unset fields take the first values
        {7, 50, 7, 10, 40},    // a lower line widens down; a later position is ignored
        {12, 30, 7, 12, 30},   // a higher line widens up; an earlier position is kept
        {9, 35, 7, 12, 30},    // inside the range: nothing changes
    };
    for (const Step& s : steps) {
        m->widenLineRange(s.line, s.position);
        EXPECT_EQ(m->firstSourceLine(), s.first) << s.line;
        EXPECT_EQ(m->lastSourceLine(), s.last) << s.line;
        EXPECT_EQ(m->firstLinePosition(), s.firstPosition) << s.line;
    }
    // Any collected object stands in for the debugger's ABC record.
    auto* record = static_cast<DebugAbcRecord*>(gc->alloc(16, 0));
    m->setSourceFile(record);
    EXPECT_EQ(m->sourceFile(), record);
}

TEST_F(MethodRecordTest, CorruptedRecordListEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PoolObject* pool = decode(block(), true);
    MethodInfo* m = pool->methods.get(0);
    EXPECT_DEATH(
        {
            pool->methodDebugInfos.storage()->guard ^= 1;
            m->debugInfo();
        },
        "Corrupt list storage: traced list");
}

// ---- frame locals

class FrameLocalsTest : public MethodRecordTest {
protected:
    void SetUp() override {
        MethodRecordTest::SetUp();
        method = decode(block(), false)->methods.get(0);
        method->flags |= MethodInfo::JIT_IMPL;
    }
    template <class T>
    static uint64_t word(T v) {
        uint64_t w = 0;
        std::memcpy(&w, &v, sizeof v);
        return w;
    }
    MethodInfo* method = nullptr;
};

TEST_F(FrameLocalsTest, BoxBySlotKind) {
    String* s = str("text");
    Namespace* ns = core->getPublicNamespace(0);
    void* object = gc->alloc(16, 0);
    const Atom three = core->intToAtom(3);
    struct Case {
        const char* what;
        uint8_t kind;
        uint64_t slot;
        Atom expected;
    } const cases[] = {
        {"atom", SLOT_atom, three, three},
        {"string", SLOT_string, uint64_t(uintptr_t(s)), s->toAtom()},
        {"null string", SLOT_string, 0, nullStringAtom},
        {"namespace", SLOT_namespace, uint64_t(uintptr_t(ns)), ns->toAtom()},
        {"object", SLOT_object, uint64_t(uintptr_t(object)), Atom(uintptr_t(object)) | kObjectType},
        {"null object", SLOT_object, 0, nullObjectAtom},
        {"int -1", SLOT_int, word(int32_t(-1)), core->intToAtom(-1)},
        {"int, high half ignored", SLOT_int, 0xFFFFFFFF00000005ull, core->intToAtom(5)},
        {"uint max", SLOT_uint, word(uint32_t(0xFFFFFFFFu)), core->uintToAtom(0xFFFFFFFFu)},
        {"false", SLOT_boolean, 0, falseAtom},
        {"true", SLOT_boolean, 2, trueAtom},
        {"integral double", SLOT_number, word(3.0), three},
        {"unknown kind", 9, 123, undefinedAtom},
    };
    for (const Case& c : cases) {
        uint64_t frame[2] = {0, c.slot};
        const uint8_t kinds[2] = {SLOT_atom, c.kind};
        EXPECT_EQ(method->boxOneLocal(frame, 1, kinds), c.expected) << c.what;
    }
    uint64_t frame[1] = {word(2.5)};
    const uint8_t kinds[1] = {SLOT_number};
    const Atom a = method->boxOneLocal(frame, 0, kinds);
    ASSERT_TRUE(atomIsDouble(a));
    EXPECT_EQ(atomGetDouble(a), 2.5);

    // An interpreted frame holds atoms: copied as they are, whatever the kinds say.
    method->flags &= ~MethodInfo::JIT_IMPL;
    uint64_t atoms[1] = {three};
    const uint8_t intKind[1] = {SLOT_int};
    EXPECT_EQ(method->boxOneLocal(atoms, 0, intKind), three);
}

TEST_F(FrameLocalsTest, UnboxBySlotKind) {
    String* s = str("12");
    Namespace* ns = core->getPublicNamespace(0);
    const double nan = std::nan("");
    struct Case {
        const char* what;
        uint8_t kind;
        Atom in;
        uint64_t expected;
    } const cases[] = {
        {"atom", SLOT_atom, s->toAtom(), s->toAtom()},
        {"int from int", SLOT_int, core->intToAtom(-7), word(int32_t(-7)) & 0xFFFFFFFFu},
        {"int from 2.9", SLOT_int, core->allocDouble(2.9), 2},
        {"int from -2.9", SLOT_int, core->allocDouble(-2.9), word(int32_t(-2)) & 0xFFFFFFFFu},
        {"int from NaN", SLOT_int, core->allocDouble(nan), 0x80000000u},
        {"int from a string", SLOT_int, s->toAtom(), 12},
        {"uint from -1.0", SLOT_uint, core->allocDouble(-1.0), 0xFFFFFFFFu},
        {"uint from 3e9", SLOT_uint, core->allocDouble(3e9), 3000000000u},
        {"uint from int", SLOT_uint, core->intToAtom(5), 5},
        {"true", SLOT_boolean, trueAtom, 1},
        {"false", SLOT_boolean, falseAtom, 0},
        {"int 0", SLOT_boolean, core->intToAtom(0), 0},
        {"int 3", SLOT_boolean, core->intToAtom(3), 1},
        {"a string", SLOT_boolean, s->toAtom(), 1},
        {"undefined", SLOT_boolean, undefinedAtom, 0},
        {"double from int", SLOT_number, core->intToAtom(4), word(4.0)},
        {"double", SLOT_number, core->allocDouble(2.5), word(2.5)},
        {"double from a string", SLOT_number, s->toAtom(), word(12.0)},
        {"string", SLOT_string, s->toAtom(), uint64_t(uintptr_t(s))},
        {"null string", SLOT_string, nullStringAtom, 0},
        {"string slot, int atom", SLOT_string, core->intToAtom(8), 0},
        {"namespace", SLOT_namespace, ns->toAtom(), uint64_t(uintptr_t(ns))},
        {"namespace slot, string atom", SLOT_namespace, s->toAtom(), 0},
        {"object slot, undefined", SLOT_object, undefinedAtom, 0},
        {"object slot, null", SLOT_object, nullObjectAtom, 0},
    };
    for (const Case& c : cases) {
        uint64_t frame[2] = {0x5555, 0xAAAAAAAAAAAAAAAAull};
        const uint8_t kinds[2] = {SLOT_atom, c.kind};
        method->unboxLocals(&c.in, 0, kinds, frame, 1, 1);
        EXPECT_EQ(frame[1], c.expected) << c.what;
        EXPECT_EQ(frame[0], 0x5555u) << c.what << ": a neighbouring slot changed";
    }
    uint64_t frame[1] = {0};
    const uint8_t kinds[1] = {SLOT_number};
    const Atom undef = undefinedAtom;
    method->unboxLocals(&undef, 0, kinds, frame, 0, 1);
    double d;
    std::memcpy(&d, &frame[0], sizeof d);
    EXPECT_TRUE(std::isnan(d));

    // An interpreted frame takes atoms as they are.
    method->flags &= ~MethodInfo::JIT_IMPL;
    const Atom two = core->allocDouble(2.9);
    const uint8_t intKind[1] = {SLOT_int};
    method->unboxLocals(&two, 0, intKind, frame, 0, 1);
    EXPECT_EQ(frame[0], two);
}

TEST_F(FrameLocalsTest, RangesRoundTrip) {
    String* s = str("abc");
    const uint8_t kinds[6] = {SLOT_atom, SLOT_int, SLOT_uint, SLOT_boolean, SLOT_number, SLOT_string};
    const Atom in[7] = {undefinedAtom, core->intToAtom(-1), core->uintToAtom(7), trueAtom, core->allocDouble(0.5),
                        s->toAtom(), undefinedAtom};
    uint64_t frame[6] = {};
    // Atoms 1..5 into locals 1..5.
    method->unboxLocals(in, 1, kinds, frame, 1, 5);
    EXPECT_EQ(frame[0], 0u) << "local 0 untouched";
    Atom out[8] = {};
    method->boxLocals(frame, 1, kinds, out, 2, 5);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], core->intToAtom(-1));
    EXPECT_EQ(out[3], core->uintToAtom(7));
    EXPECT_EQ(out[4], trueAtom);
    ASSERT_TRUE(atomIsDouble(out[5]));
    EXPECT_EQ(atomGetDouble(out[5]), 0.5);
    EXPECT_EQ(out[6], s->toAtom());
    EXPECT_EQ(out[7], 0u);
}

}  // namespace
}  // namespace corvex
