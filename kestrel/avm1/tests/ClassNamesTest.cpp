// The class names the player shows for objects: by the built-in kind, "Function" for
// functions, and the dotted path of a script class's constructor through its holders.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"

namespace {

using namespace avm1;
using swftest::ActionAssembler;

class ClassNames : public ::testing::Test {
protected:
    avm1::Interpreter in{[](const std::string&) {}};
    avm1::Interpreter::Entry entry{in.Heap()};

    std::string NameOf(ScriptObject* o) { return o->GetCachedClassName().AsString()->ToUTF8(); }

    ScriptObject* GlobalObject(const char* name)
    {
        ScriptVariable* s = in.Global()->FindVariableByName(name);
        return s ? s->value.Get().Resolved().AsObject() : nullptr;
    }

    void Run(const ActionAssembler& a)
    {
        const std::vector<uint8_t> bytes = a.Bytes();
        ASSERT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), 8, nullptr));
    }
};

// _global.<path> = new <ctor>() for a path of members below _global.
void StoreNew(ActionAssembler& a, const std::vector<std::string>& holder, const std::string& name,
              const std::vector<std::string>& ctorPath)
{
    a.GetVar("_global");
    for (const std::string& h : holder)
        a.Str(h).Op(kActionGetMember);
    a.Str(name).Int(0);
    if (ctorPath.size() == 1) {
        a.Str(ctorPath[0]).Op(kActionNewObject);
    } else {
        a.GetVar("_global");
        for (size_t i = 0; i + 1 < ctorPath.size(); ++i)
            a.Str(ctorPath[i]).Op(kActionGetMember);
        a.Str(ctorPath.back()).Op(kActionNewMethod);
    }
    a.Op(kActionSetMember);
}

TEST_F(ClassNames, ScriptClassesAreNamedByTheirPackagePath) {
    // As compilers emit `class a.b.C`: the packages and the constructor on _global, then an
    // instance, an instance of an unregistered constructor, a plain object and a function.
    ActionAssembler a;
    StoreNew(a, {}, "a", {"Object"});
    StoreNew(a, {"a"}, "b", {"Object"});
    a.GetVar("_global").Str("a").Op(kActionGetMember).Str("b").Op(kActionGetMember).Str("C");
    a.DefineFunction("", {}, ActionAssembler()).Op(kActionSetMember);
    StoreNew(a, {}, "x", {"a", "b", "C"});
    // A constructor that nothing holds by name: new (function () {})().
    a.GetVar("_global").Str("y").Int(0).DefineFunction("", {}, ActionAssembler()).Str("").Op(kActionNewMethod);
    a.Op(kActionSetMember);
    StoreNew(a, {}, "plain", {"Object"});
    StoreNew(a, {}, "list", {"Array"});
    Run(a);

    ScriptObject* x = GlobalObject("x");
    ASSERT_TRUE(x);
    EXPECT_EQ(NameOf(x), "a.b.C");
    ASSERT_TRUE(GlobalObject("y"));
    EXPECT_EQ(NameOf(GlobalObject("y")), "Object");
    EXPECT_EQ(NameOf(GlobalObject("plain")), "Object");
    EXPECT_EQ(NameOf(GlobalObject("list")), "Array");
    ScriptObject* pkg = GlobalObject("a");
    ASSERT_TRUE(pkg);
    ScriptObject* b = pkg->FindVariableByName("b")->value.Get().AsObject();
    ScriptObject* c = b->FindVariableByName("C")->value.Get().AsObject();
    EXPECT_EQ(NameOf(c), "Function");
    EXPECT_EQ(c->GetOwner(), b);
    EXPECT_EQ(b->GetOwner(), pkg);
    EXPECT_EQ(pkg->GetOwner(), in.Global());
}

TEST_F(ClassNames, AnInheritedConstructorNamesTheObject) {
    // An object whose prototype is an instance of a registered class has no constructor of
    // its own: the one it inherits names it.
    ActionAssembler a;
    StoreNew(a, {}, "a", {"Object"});
    a.GetVar("_global").Str("a").Op(kActionGetMember).Str("C");
    a.DefineFunction("", {}, ActionAssembler()).Op(kActionSetMember);
    StoreNew(a, {}, "x", {"a", "C"});
    a.GetVar("_global").Str("heir").Int(0).Op(kActionInitObject).Op(kActionSetMember);
    a.GetVar("_global").Str("heir").Op(kActionGetMember).Str("__proto__");
    a.GetVar("_global").Str("x").Op(kActionGetMember).Op(kActionSetMember);
    Run(a);
    ScriptObject* heir = GlobalObject("heir");
    ASSERT_TRUE(heir);
    EXPECT_EQ(NameOf(GlobalObject("x")), "a.C");
    EXPECT_EQ(NameOf(heir), "a.C");
}

TEST_F(ClassNames, ARegisteredClassOutlivesACollectionAndKeepsItsName) {
    // The only holder of the class is the registry: a full collection keeps it.
    ScriptObject* cls = in.NewNative([](NativeCall&) { return ScriptAtom(); });
    ASSERT_TRUE(in.RegisterClass(in.Name("sym"), cls));
    in.Collect();
    ScriptObject* found = in.RegisteredClass(in.Name("sym"));
    ASSERT_EQ(found, cls);
    ASSERT_TRUE(found->GetRegisteredName());
    EXPECT_STREQ(found->GetRegisteredName(), "sym");
    EXPECT_TRUE(in.RegisterClass(in.Name("sym"), nullptr));
    EXPECT_EQ(in.RegisteredClass(in.Name("sym")), nullptr);
    EXPECT_EQ(cls->GetRegisteredName(), nullptr);
}

TEST_F(ClassNames, KindsNameTheirBuiltInClass) {
    struct Case {
        ObjectKind kind;
        const char* name;
    } cases[] = {
        {ObjectKind::kXMLSocket, "XMLSocket"},     {ObjectKind::kXMLSocketPeer, "XMLSocket"},
        {ObjectKind::kScript3Peer, "Object"},      {ObjectKind(43), "Object"},
        {ObjectKind(44), "Object"},                {ObjectKind(47), "Object"},
        {ObjectKind::kTockPacket, "TockPacket"},   {ObjectKind::kLocalConnection, "LocalConnection"},
        {ObjectKind::kFileReference, "FileReference"}, {ObjectKind::kTransform, "Transform"},
        {ObjectKind::kSharedObjectData, "SharedObjectData"}, {ObjectKind::kDudAdazu, "DudAdazu"},
    };
    for (const Case& k : cases) {
        ScriptObject* o = in.NewObject(k.kind);
        EXPECT_EQ(NameOf(o), k.name) << int(k.kind);
    }
}

TEST_F(ClassNames, ACycleOfOwnersEndsAtTheFirstObjectMetTwice) {
    ScriptObject* p = in.NewObject();
    ScriptObject* q = in.NewObject();
    in.Global()->SetMemberByName("keepP", ScriptAtom::Object(p));
    q->SetMemberByName("P", ScriptAtom::Object(p));
    p->SetMemberByName("Q", ScriptAtom::Object(q));
    p->SetOwner(q);
    q->SetOwner(p);
    ScriptObject* inst = in.NewObject();
    in.Global()->SetMemberByName("keepI", ScriptAtom::Object(inst));
    inst->SetMemberByName("__constructor__", ScriptAtom::Object(p));
    EXPECT_EQ(NameOf(inst), "Q.P");
    // A constructor that nothing registered gives "Object": the instance's own link to it
    // registers nothing.
    ScriptObject* lone = in.NewObject();
    in.Global()->SetMemberByName("keepL", ScriptAtom::Object(lone));
    ScriptObject* ctor = in.NewObject();
    lone->SetMemberByName("__constructor__", ScriptAtom::Object(ctor));
    EXPECT_EQ(NameOf(lone), "Object");
}

} // namespace
