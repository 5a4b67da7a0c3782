// The tables generated at build time from tests/fixtures/natives.abs: they point at the
// C++ functions the source names, and the block reads back with them as one of the
// program's own blocks.
#include <gtest/gtest.h>

#include "tools/abcasm/SampleNatives.h"
#include "tools/abcasm/tests/SampleNativeFunctions.h"

#include <bit>

#include "tools/abcasm/Assembler.h"
#include "tools/abcasm/AsmError.h"
#include "tools/abcasm/NativeTableWriter.h"

namespace {

// The entry of native method id through the generated table.
corvex::NativeThunk thunkOf(int32_t id, bool debugger = false) {
    for (const corvex::NativeMethodInfo* m = SampleNatives_methodEntries; m->methodId >= 0; m++)
        if (m->methodId == id) return debugger ? m->debuggerThunk : m->thunk;
    return nullptr;
}
typedef double (*NumberThunk)(corvex::MethodEnv*, int32_t, uintptr_t*);
NumberThunk numberThunkOf(int32_t id) { return reinterpret_cast<NumberThunk>(reinterpret_cast<void (*)()>(thunkOf(id))); }
uintptr_t word(double d) { return std::bit_cast<uintptr_t>(d); }

// The method ids of the fixture's natives, in the order it declares them.
enum { kTwice = 2, kScale, kFlag, kLabel, kPick, kNote, kCount };

// Words as the native convention passes them, the receiver first. None of these calls
// needs the environment: no default here is made from the block's pool.
TEST(NativeTablesTest, ThunksUnboxArgumentsAndBoxResults) {
    uintptr_t twiceArgs[] = {corvex::nullObjectAtom, uintptr_t(uint32_t(-21))};
    EXPECT_EQ(thunkOf(kTwice)(nullptr, 1, twiceArgs), uintptr_t(uint32_t(-42)));  // int result: 32 bits
    EXPECT_EQ(thunkOf(kTwice, true)(nullptr, 1, twiceArgs), uintptr_t(uint32_t(-41)));

    uintptr_t scaleArgs[] = {0, word(4.0), word(3.0)};
    EXPECT_EQ(numberThunkOf(kScale)(nullptr, 2, scaleArgs), 12.0);
    EXPECT_EQ(numberThunkOf(kScale)(nullptr, 1, scaleArgs), 10.0);  // by = 2.5

    struct FlagCase {
        int32_t argc;
        uintptr_t b, u;
        uintptr_t expected;
    } flagCases[] = {{0, 0, 0, 1}, {1, 0, 0, 0}, {1, 1, 0, 1}, {2, 1, 8, 0}, {2, 1, 7, 1}};
    for (const FlagCase& c : flagCases) {
        uintptr_t args[] = {0, c.b, c.u};
        EXPECT_EQ(thunkOf(kFlag)(nullptr, c.argc, args), c.expected) << "argc " << c.argc << " b " << c.b;
    }

    uintptr_t labelArgs[] = {0, 0x1230, corvex::nullObjectAtom};
    EXPECT_EQ(thunkOf(kLabel)(nullptr, 2, labelArgs), 0x1230u);
    labelArgs[2] = corvex::undefinedAtom;  // an untyped parameter keeps undefined
    EXPECT_EQ(thunkOf(kLabel)(nullptr, 2, labelArgs), 0u);

    uintptr_t pickArgs[] = {0, 0x4560};
    EXPECT_EQ(thunkOf(kPick)(nullptr, 1, pickArgs), 0x4560u);  // Object's undefined default is null

    uintptr_t noteArgs[] = {0, corvex::trueAtom};
    EXPECT_EQ(thunkOf(kNote)(nullptr, 1, noteArgs), corvex::undefinedAtom);
    EXPECT_EQ(sample::lastNote, corvex::trueAtom);

    uintptr_t countArgs[] = {0, 5, 7, 9};
    EXPECT_EQ(thunkOf(kCount)(nullptr, 3, countArgs), 2057u);
    EXPECT_EQ(thunkOf(kCount)(nullptr, 1, countArgs), 50u);
}

std::string generated(const std::string& source, uint32_t* xIndex = nullptr) {
    abcasm::Assembly a = abcasm::assemble("t.abs", source);
    for (size_t i = 0; xIndex && i < a.block.strings.size(); i++)
        if (a.block.strings[i] == "x") *xIndex = uint32_t(i + 1);
    abcasm::NativeTableNames n{"T", "", "T.h", "t.abs"};
    return abcasm::nativeTablesSource(a, a.block.bytes(), n);
}

const char* kNativeClass = R"(
class Object native "c::create" instancetype "c::Obj" classtype "c::Cls" {
    iinit { returnvoid }
    cinit { returnvoid }
    %s
}
script { init { returnvoid } class Object }
)";

std::string withMember(const std::string& member) {
    std::string s = kNativeClass;
    return s.replace(s.find("%s"), 2, member);
}

// Defaults made at run time: strings through the block's own string pool, numbers of
// untyped parameters through the core.
TEST(NativeTablesTest, DefaultsAndReceiversInGeneratedSource) {
    uint32_t x = 0;
    std::string src = generated(withMember(R"(method m(a:String = "x", b:* = 3, c:Object = 1.5) : String native "c::m"
    static method s(o:Object) : Object native "c::s")"), &x);
    EXPECT_NE(src.find("c::m(env, corvex::Atom(argv[0])"), std::string::npos) << src;  // Object's instances: atoms
    EXPECT_NE(src.find("env->method()->pool()->getString(" + std::to_string(x) + ")"), std::string::npos) << src;
    EXPECT_NE(src.find("env->core()->intToAtom(3)"), std::string::npos) << src;
    EXPECT_NE(src.find("env->core()->doubleToAtom(0x1.8p+0)"), std::string::npos) << src;
    EXPECT_NE(src.find("c::s(env, reinterpret_cast<c::Cls*>(argv[0])"), std::string::npos) << src;
}

TEST(NativeTablesTest, DefaultThatDoesNotFitIsRefused) {
    for (const char* member : {R"(method m(a:int = "text") native "c::m")", R"(method m(a:Object2 = 1) native "c::m")",
                               R"(method m(a:String = 5) native "c::m")"}) {
        try {
            generated(withMember(member));
            ADD_FAILURE() << member;
        } catch (const abcasm::AsmError& e) {
            EXPECT_NE(e.message.find("cannot be given to the native function"), std::string::npos) << e.what();
            EXPECT_EQ(e.line, 5) << member;
        }
    }
}

TEST(NativeTablesTest, TablesNameTheSourcesFunctions) {
    EXPECT_EQ(SampleNatives_classCount, 2u);
    EXPECT_EQ(SampleNatives_methodCount, 12u);
    EXPECT_EQ(SampleNatives_class_Object, 0);
    EXPECT_EQ(SampleNatives_class_Helper, 1);
    ASSERT_GT(SampleNatives_abcLength, 4u);
    EXPECT_EQ(SampleNatives_abcData[2], 46);  // major version, low byte

    const corvex::NativeMethodInfo* m = SampleNatives_methodEntries;
    ASSERT_EQ(m[0].methodId, 2);
    EXPECT_NE(m[0].thunk, m[0].debuggerThunk);  // the debugger's function has a thunk of its own
    EXPECT_EQ(m[1].thunk, m[1].debuggerThunk);
    EXPECT_EQ(m[7].methodId, -1);

    const corvex::NativeClassInfo* c = SampleNatives_classEntries;
    EXPECT_EQ(c[0].createClassClosure, &sample::createObjectClass);
    EXPECT_EQ(c[0].classId, 0);
    EXPECT_EQ(c[0].instanceSize, sizeof(sample::ObjectLayout));
    EXPECT_EQ(c[0].instanceSlotsOffset, sizeof(sample::ObjectLayout));
    EXPECT_EQ(c[0].classSize, 0);
    EXPECT_EQ(c[0].hasCustomConstruct, 1);
    EXPECT_EQ(c[0].isRestricted, 1);
    EXPECT_EQ(c[0].isAbstract, 0);
    EXPECT_EQ(c[1].createClassClosure, &sample::createHelperClass);
    EXPECT_EQ(c[2].classId, -1);

    EXPECT_STREQ(SampleNatives_versionedURIs[0], "http://example.com/sample/2");
    EXPECT_EQ(SampleNatives_versionedURIs[1], nullptr);
}

}  // namespace
