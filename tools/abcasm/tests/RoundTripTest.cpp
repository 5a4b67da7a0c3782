// Assembled blocks read back by the block reader: the sample program becomes the
// classes, methods and traits it declares, and the natives sample reads back as one of
// the program's own blocks with its generated tables.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/abcasm/Assembler.h"
#include "tools/abcasm/SampleNatives.h"
#include "tools/abcasm/tests/SampleNativeFunctions.h"
#include "vm/core/Domain.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/NativeInitializer.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/tests/ToplevelVMTest.h"

namespace corvex {
namespace {

// Assembles the fixtures, decodes the bytes with the virtual machine's own parser and compares the
// resulting pool with what the assembler recorded. The fixture class does the decoding in read,
// which leaves its result in pool for the test to inspect. Method and class indexes from the
// assembled block are used directly as pool indexes, so the two must agree on numbering. The
// natives test takes its bytes and tables from the generated SampleNatives instead of assembling.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ABCASM_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class RoundTripTest : public ToplevelVMTest {
protected:
    // Reads the block as one of the program's own; the VerifyError id, 0 when read.
    int32_t read(const std::vector<uint8_t>& bytes, const NativeMethodInfo* methods = nullptr,
                 const NativeClassInfo* classes = nullptr) {
        // Cleared first, so a read that throws leaves null here and not the pool of an earlier
        // read.
        pool = nullptr;
        // The block declares its own Object class, so the core's entry for it is emptied before
        // decoding.
        core->setBuiltinTraits(BUILTIN_object, nullptr);
        Domain* domain = Domain::create(core, nullptr);
        CodeBuffer* code = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
        NativeInitializer natives(core, nullptr, bytes.data(), bytes.size(), 64, 16);
        // The tables must be in place before decodeAbc runs, since it receives the initializer. A
        // block without natives passes null and skips both steps.
        if (methods) natives.fillMethods(methods);
        if (classes) natives.fillClasses(classes);
        Toplevel* toplevel = holder->toplevel;
        PoolObject** out = &pool;
        CaughtError e = catchScriptError(core, [&] { *out = AbcParser::decodeAbc(core, code, toplevel, domain, &natives, 76); });
        if (!e.thrown) return 0;
        // This check is not fatal: an error of another class fails the test, and its id is still
        // returned.
        EXPECT_EQ(e.classNumber, Toplevel::kVerifyErrorClass);
        return e.id;
    }
    // Null traits and traits without a name both give "(none)", so a comparison fails with
    // readable text.
    std::string name(Traits* t) { return t && t->name() ? text(t->name()) : std::string("(none)"); }
    PoolObject* pool = nullptr;
};

TEST_F(RoundTripTest, SampleProgramReadsBackIntoItsClasses) {
    abcasm::Assembly a = abcasm::assemble("sample.abs", fixture("sample.abs"));
    ASSERT_EQ(read(a.block.bytes()), 0);
    ASSERT_EQ(pool->classes.length(), 3u);
    ASSERT_EQ(pool->scripts.length(), 1u);
    // Equal counts matter below, where method indexes from the assembler's block are looked up in
    // the pool.
    ASSERT_EQ(pool->methods.length(), a.block.methods.size());

    Traits* object = pool->classes.get(0)->itraits();
    Traits* shapeIface = pool->classes.get(1)->itraits();
    Traits* shape = pool->classes.get(2)->itraits();
    EXPECT_EQ(name(object), "Object");
    EXPECT_EQ(name(shapeIface), "IShape");
    EXPECT_EQ(shapeIface->kind, TRAITSTYPE_INTERFACE);
    EXPECT_EQ(name(shape), "Shape");
    // The entry in pool->classes is the class side, named with a trailing $. Its itraits() is the
    // instance side, named plainly.
    EXPECT_EQ(name(pool->classes.get(2)), "Shape$");
    EXPECT_EQ(shape->base(), object);
    EXPECT_FALSE(shape->isDynamic());

    // The methods are bound where the source declares them.
    const abcasm::ClassEntry& shapeEntry = a.block.classes[2];
    MethodInfo* iinit = pool->methods.get(shapeEntry.iinit);
    EXPECT_EQ(iinit->declaringTraits(), shape);
    // The 3 is a position in the instance trait list, not a method id; the id is the trait's index
    // field. A trait added before area in the fixture shifts this position.
    MethodInfo* area = pool->methods.get(shapeEntry.instanceTraits[3].index);
    EXPECT_EQ(area->declaringTraits(), shape);
    MethodInfo* describe = pool->methods.get(shapeEntry.classTraits[1].index);
    // A static method belongs to the class side, so its declaring traits are the pool entry itself
    // and not shape.
    EXPECT_EQ(describe->declaringTraits(), pool->classes.get(2));
    EXPECT_TRUE(describe->flags & MethodInfo::HAS_EXCEPTIONS);
    EXPECT_TRUE(describe->flags & MethodInfo::NEED_ACTIVATION);
    EXPECT_EQ(pool->scripts.get(0)->init(), pool->methods.get(a.block.scripts[0].init));

    // The traits lists give the bindings their kinds.
    TraitsBindings* b = nullptr;
    Toplevel* toplevel = holder->toplevel;
    // A script error during the build is caught here and leaves b null, so the test can report its
    // id and message.
    CaughtError e = catchScriptError(core, [&] { b = TraitsBindings::build(shape, toplevel, TraitsBindings::kLight); });
    ASSERT_FALSE(e.thrown) << e.id << " " << e.message;
    ASSERT_NE(b, nullptr);
    // Bindings are looked up by interned string, so the plain name is interned first.
    auto kind = [&](const char* n) { return bindingKind(b->findBinding(core->internStringLatin1(n))); };
    EXPECT_EQ(kind("width"), uint32_t(BKIND_VAR));
    EXPECT_EQ(kind("kind"), uint32_t(BKIND_CONST));
    EXPECT_EQ(kind("area"), uint32_t(BKIND_METHOD));
    EXPECT_EQ(kind("sides"), uint32_t(BKIND_GET));
}

TEST_F(RoundTripTest, ComputedSizesOfTheSampleBodies) {
    abcasm::Assembly a = abcasm::assemble("sample.abs", fixture("sample.abs"));
    const abcasm::ClassEntry& shape = a.block.classes[2];
    // A body's position in the list is not its method's index, so the body is found by its method
    // field. When none matches, the failure is recorded and the first body returned, because a
    // reference has to refer to something.
    auto bodyOf = [&](uint32_t method) -> const abcasm::BodyEntry& {
        for (const abcasm::BodyEntry& b : a.block.bodies)
            if (b.method == method) return b;
        ADD_FAILURE() << "no body for method " << method;
        return a.block.bodies[0];
    };
    const abcasm::BodyEntry& iinit = bodyOf(shape.iinit);
    EXPECT_EQ(iinit.maxStack, 2u);
    EXPECT_EQ(iinit.localCount, 3u);  // this, w, h
    EXPECT_EQ(iinit.initScopeDepth, 0u);
    EXPECT_EQ(iinit.maxScopeDepth, 1u);
    const abcasm::BodyEntry& describe = bodyOf(shape.classTraits[1].index);
    EXPECT_EQ(describe.maxStack, 2u);
    EXPECT_EQ(describe.localCount, 2u);
    EXPECT_EQ(describe.maxScopeDepth, 1u);
    ASSERT_EQ(describe.exceptions.size(), 1u);
    // Both instructions are one byte long, at offsets 0 and 1, so the covered range starts at 2.
    EXPECT_EQ(describe.exceptions[0].from, 2u);  // after newactivation and pushscope
    // The handler's code starts exactly where the covered range ends.
    EXPECT_EQ(describe.exceptions[0].to, describe.exceptions[0].target);
    ASSERT_EQ(describe.traits.size(), 1u);
}

TEST_F(RoundTripTest, NativesSampleReadsBackWithItsGeneratedTables) {
    std::vector<uint8_t> bytes(SampleNatives_abcData, SampleNatives_abcData + SampleNatives_abcLength);
    ASSERT_EQ(read(bytes, SampleNatives_methodEntries, SampleNatives_classEntries), 0);
    ASSERT_EQ(pool->methods.length(), SampleNatives_methodCount);
    MethodInfo* twice = pool->methods.get(2);
    EXPECT_TRUE(twice->isNative());
    ASSERT_NE(twice->nativeInfo(), nullptr);
    // Addresses are compared: the method must point into the generated table itself. Natives start
    // at method 2, so method id n uses entry n - 2, and method 8 below uses entry 6.
    EXPECT_EQ(twice->nativeInfo(), &SampleNatives_methodEntries[0]);
    EXPECT_EQ(pool->methods.get(8)->nativeInfo(), &SampleNatives_methodEntries[6]);
    Traits* object = pool->classes.get(SampleNatives_class_Object)->itraits();
    EXPECT_EQ(object->sizeofInstance, sizeof(sample::ObjectLayout));
    EXPECT_TRUE(object->flags & Traits::kRestricted);
    // Custom construction is flagged on the class side, while the restricted flag above is on the
    // instance side.
    EXPECT_TRUE(pool->classes.get(SampleNatives_class_Object)->flags & Traits::kCustomConstruct);
    EXPECT_EQ(pool->classes.get(SampleNatives_class_Helper)->itraits()->base(), object);
}

}  // namespace
}  // namespace corvex
