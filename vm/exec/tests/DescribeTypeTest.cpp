// Reflection end to end: qualified class and superclass names of values, and the
// description objects of builtin and script classes.
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/XMLObject.h"
#include "vm/exec/tests/BootedWorld.h"

namespace corvex {
namespace {

// Each test assembles a small script, runs it in a booted VM and compares what the reflection
// functions return with literal expectations. callEach turns a list of instruction snippets into
// one program and hands back one atom per snippet; elements, member and field then walk the
// returned object tree by property name. kSubClass supplies the script class under description and
// kDefineSub the instructions that create it, so a test passes both together. A test has to call
// boot before callEach, and check the size of the result before it indexes into it.
class DescribeTypeTest : public BootedWorldTest {
protected:
    // Runs one call of a reflection function per case; the results in case order.
    std::vector<Atom> callEach(const char* function, const std::vector<std::string>& pushes,
                               const std::string& classes = "", const std::string& defineClasses = "",
                               const std::string& scriptTraits = "") {
        // Each case leaves two values on the operand stack, its key and the call's result. Nothing
        // pops them until the single newobject after the last case, so a snippet must leave just
        // the arguments of its own call.
        std::string body;
        for (size_t i = 0; i < pushes.size(); i++) {
            body += "        pushstring \"r" + std::to_string(i) + "\"\n";
            body += std::string("        findpropstrict ") + function + "\n" + pushes[i] + "\n";
            // The argument count is read off the snippet's text: one that contains pushuint passes
            // a flags word after the value, so it makes a call with 2 arguments, and any other
            // makes a call with 1.
            body += std::string("        callproperty ") + function + ", " +
                    (pushes[i].find("pushuint") != std::string::npos ? "2" : "1") + "\n";
        }
        // The order matters on the stack: classes are defined first, then findproperty puts the
        // target object below all the key and value pairs, so that setproperty finds it under the
        // finished object. When classes is not empty, the script also declares a Sub trait tagged
        // @classMeta, so that text has to define both.
        std::string source = "namespace internal = PackageInternalNs(\"corvex\")\n" + classes +
                             "\nscript {\n    init {\n        getlocal0\n        pushscope\n" + defineClasses +
                             "        findproperty result\n" + body + "        newobject " +
                             std::to_string(pushes.size()) +
                             "\n        setproperty result\n        returnvoid\n    }\n    var result\n" +
                             (classes.empty() ? "" : "    class Sub meta @classMeta\n") + scriptTraits + "}\n";
        Atom result = 0;
        Atom thrown = runProgram(source, &result);
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        std::vector<Atom> out;
        // A script that threw yields an empty vector and not a short one, which is why callers
        // assert the size first.
        if (thrown) return out;
        // Case i is read back under the key r followed by i, so the order does not depend on how
        // the object stores its properties.
        for (size_t i = 0; i < pushes.size(); i++) out.push_back(property(result, ("r" + std::to_string(i)).c_str()));
        return out;
    }
    std::string textOrNull(Atom a) { return isNull(a) ? "null" : textOf(a); }
    // An atom that is not an object, or an object that is not an array, comes back as an empty
    // list, so a caller cannot tell an absent list from an empty one here. The entries themselves
    // must be objects, since each goes through objectOf unchecked.
    std::vector<ScriptObject*> elements(Atom array) {
        std::vector<ScriptObject*> out;
        if (!isObjectAtom(array)) return out;
        ArrayObject* a = objectOf(array)->asArrayObject();
        for (uint32_t i = 0; a && i < a->getLength(); i++) out.push_back(objectOf(a->getUintProperty(i)));
        return out;
    }
    // The member of a list by name; null when absent.
    ScriptObject* member(Atom list, const char* name) {
        // A linear search that stops at the first match; the position in the list does not matter
        // to the tests.
        for (ScriptObject* m : elements(list))
            if (textOf(property(m->toAtom(), "name")) == name) return m;
        return nullptr;
    }
    // A missing member reads as (none) and a null property as null, so a comparison fails with a
    // readable message in either case and no null pointer is followed.
    std::string field(ScriptObject* o, const char* name) { return o ? textOrNull(property(o->toAtom(), name)) : "(none)"; }
};

TEST_F(DescribeTypeTest, QualifiedClassAndSuperclassNames) {
    boot();
    // The two pushint rows sit on either side of the int limit: 268435456 is 2 to the 28th and is
    // reported as Number, while its negative still fits and is reported as int. The two Dictionary
    // rows expect the same names for an instance and for the class object itself. A null
    // superclass is expected for undefined, null and a plain Object.
    const struct {
        const char* push;
        const char* className;
        const char* superName;
    } cases[] = {
        {"pushundefined", "void", "null"},
        {"pushnull", "null", "null"},
        {"pushbyte 1", "int", "Object"},
        {"pushdouble 1.5", "Number", "Object"},
        {"pushint 268435456", "Number", "Object"},
        {"pushint -268435456", "int", "Object"},
        {"pushstring \"a\"", "String", "Object"},
        {"pushtrue", "Boolean", "Object"},
        {"getlex Object\nconstruct 0", "Object", "null"},
        {"getlex \"kestrel.utils\"::Dictionary\nconstruct 0", "kestrel.utils::Dictionary", "Object"},
        {"getlex \"kestrel.utils\"::Dictionary", "kestrel.utils::Dictionary", "Object"},
    };
    std::vector<std::string> pushes;
    for (const auto& c : cases) pushes.push_back(c.push);
    // Both functions run over the same snippets in separate programs, so index i means the same
    // case in names, in supers and in the table.
    std::vector<Atom> names = callEach("\"corvex\"::getQualifiedClassName", pushes);
    std::vector<Atom> supers = callEach("\"corvex\"::getQualifiedSuperclassName", pushes);
    ASSERT_EQ(names.size(), std::size(cases));
    ASSERT_EQ(supers.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(textOrNull(names[i]), cases[i].className) << cases[i].push;
        EXPECT_EQ(textOrNull(supers[i]), cases[i].superName) << cases[i].push;
    }
}

// A class with a constructor of two parameters (the second optional), a variable, a
// constant, a getter-only and a setter-only property, a method, private and
// custom-namespace members and metadata.
constexpr const char* kSubClass = R"(
namespace priv = PrivateNamespace("Sub")
namespace custom = Namespace("urn:custom")
metadata @classMeta "Meta" (k = "v")
metadata @memberMeta "Note" ("only")
class Sub extends Object {
    iinit (a:*, b:int = 0) {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    var v : String meta @memberMeta
    const c : int
    var priv::hidden : int
    var custom::tagged : int
    getter ro() : int {
        pushbyte 1
        returnvalue
    }
    setter wo(x:String) : void {
        returnvoid
    }
    method m(p:*, q:int = 3) : int {
        pushbyte 0
        returnvalue
    }
    static var count : int
}
)";

// The script's global object is pushed first and stays at the bottom until initproperty stores the
// class on it. Object is fetched twice: once for the scope stack, where newclass captures it as
// the scope of the class, and once as the base class operand that newclass pops. The popscope
// restores the scope stack for the instructions that follow.
constexpr const char* kDefineSub = R"(
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass Sub
        popscope
        initproperty Sub
)";

TEST_F(DescribeTypeTest, DescriptionsOfScriptClassesAndTheirInstances) {
    boot();
    // The snippet passes one argument, null for a, and leaves out b, which its default value of 0
    // allows.
    const std::string instance = "findpropstrict Sub\npushnull\nconstructprop Sub, 1\n";
    const std::string klass = "getlex Sub\n";
    // The flags differ by single bits. 2047 is 1535 plus 512, the USE_ITRAITS bit, and 1279 is
    // 1535 less 256, the traits bit. The calls are, in order: instance, class, class with
    // USE_ITRAITS, instance with USE_ITRAITS, instance without traits.
    std::vector<Atom> r = callEach("internal::describeTypeJSON",
                                   {instance + "pushuint 1535", klass + "pushuint 1535", klass + "pushuint 2047",
                                    instance + "pushuint 2047", instance + "pushuint 1279"},
                                   kSubClass, kDefineSub);
    ASSERT_EQ(r.size(), 5u);

    // The instance side, through an instance and through the class with USE_ITRAITS.
    for (Atom o : {r[0], r[2]}) {
        // Both descriptions go through identical checks, so the class with USE_ITRAITS has to give
        // the same answers as an instance, including isStatic false.
        ASSERT_TRUE(isObjectAtom(o));
        EXPECT_EQ(textOf(property(o, "name")), "Sub");
        EXPECT_EQ(property(o, "isStatic"), falseAtom);
        EXPECT_EQ(property(o, "isDynamic"), trueAtom);
        Atom traits = property(o, "traits");
        ASSERT_TRUE(isObjectAtom(traits));
        // The list holds the parameters of iinit in order: a is untyped, shown as an asterisk, and
        // required; b is an int with a default, hence optional.
        std::vector<ScriptObject*> ctor = elements(property(traits, "constructor"));
        ASSERT_EQ(ctor.size(), 2u);
        EXPECT_EQ(field(ctor[0], "type"), "*");
        EXPECT_EQ(property(ctor[0]->toAtom(), "optional"), falseAtom);
        EXPECT_EQ(field(ctor[1], "type"), "int");
        EXPECT_EQ(property(ctor[1]->toAtom(), "optional"), trueAtom);

        // Constants are listed together with variables and differ only in their access, so the
        // three entries are v, c and tagged.
        Atom variables = property(traits, "variables");
        // Neither the private nor the static one; the custom namespace's with its URI.
        EXPECT_EQ(elements(variables).size(), 3u);
        EXPECT_EQ(field(member(variables, "tagged"), "uri"), "urn:custom");
        EXPECT_EQ(field(member(variables, "v"), "access"), "readwrite");
        EXPECT_EQ(field(member(variables, "v"), "type"), "String");
        EXPECT_EQ(field(member(variables, "v"), "uri"), "null");
        EXPECT_EQ(field(member(variables, "c"), "access"), "readonly");
        EXPECT_EQ(field(member(variables, "c"), "type"), "int");
        // The Note entry comes from the meta clause on v itself, so it is looked for on the member
        // and not on the class.
        std::vector<ScriptObject*> md = elements(property(member(variables, "v")->toAtom(), "metadata"));
        ASSERT_EQ(md.size(), 1u);
        EXPECT_EQ(field(md[0], "name"), "Note");
        std::vector<ScriptObject*> items = elements(property(md[0]->toAtom(), "value"));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(field(items[0], "key"), "");
        EXPECT_EQ(field(items[0], "value"), "only");

        // An accessor with only one half takes its type from that half: ro from the return type of
        // its getter, wo from the parameter of its setter, hence String and not the setter's void.
        Atom accessors = property(traits, "accessors");
        EXPECT_EQ(field(member(accessors, "ro"), "access"), "readonly");
        EXPECT_EQ(field(member(accessors, "ro"), "type"), "int");
        EXPECT_EQ(field(member(accessors, "wo"), "access"), "writeonly");
        EXPECT_EQ(field(member(accessors, "wo"), "type"), "String");
        EXPECT_EQ(field(member(accessors, "wo"), "declaredBy"), "Sub");

        Atom methods = property(traits, "methods");
        ScriptObject* m = member(methods, "m");
        EXPECT_EQ(field(m, "returnType"), "int");
        EXPECT_EQ(field(m, "declaredBy"), "Sub");
        // If m is not listed, params stays empty and the size assertion ends the test before
        // params[0] is touched.
        std::vector<ScriptObject*> params = m ? elements(property(m->toAtom(), "parameters")) : std::vector<ScriptObject*>{};
        ASSERT_EQ(params.size(), 2u);
        EXPECT_EQ(property(params[0]->toAtom(), "optional"), falseAtom);
        EXPECT_EQ(property(params[1]->toAtom(), "optional"), trueAtom);
    }
    // The list names the superclasses without the class itself, so Sub, which extends Object
    // directly, has a single entry. The assertion also covers a value that is no array, before
    // getLength is used.
    ArrayObject* bases = objectOf(property(property(r[0], "traits"), "bases"))->asArrayObject();
    ASSERT_TRUE(bases && bases->getLength() == 1);
    EXPECT_EQ(textOf(bases->getUintProperty(0)), "Object");
    // Meta is attached to the class trait that callEach writes into the script, not to the class
    // body in kSubClass, and it still has to show up in the description of an instance.
    std::vector<ScriptObject*> classMeta = elements(property(property(r[0], "traits"), "metadata"));
    ASSERT_EQ(classMeta.size(), 1u);
    EXPECT_EQ(field(classMeta[0], "name"), "Meta");

    // The static side: the class's own variable, no constructor.
    ASSERT_TRUE(isObjectAtom(r[1]));
    // The class object is described under its own name, so isStatic is what tells this description
    // from that of an instance.
    EXPECT_EQ(textOf(property(r[1], "name")), "Sub");
    EXPECT_EQ(property(r[1], "isStatic"), trueAtom);
    Atom staticTraits = property(r[1], "traits");
    // The two checks are a pair: the static count appears here and the instance variable v does
    // not, the reverse of the instance side above.
    EXPECT_NE(member(property(staticTraits, "variables"), "count"), nullptr);
    EXPECT_EQ(member(property(staticTraits, "variables"), "v"), nullptr);

    // USE_ITRAITS of an instance: nothing to describe.
    EXPECT_EQ(r[3], nullObjectAtom);
    // Without the traits flag: only the top level.
    EXPECT_EQ(property(r[4], "traits"), nullObjectAtom);
    EXPECT_EQ(textOf(property(r[4], "name")), "Sub");
}

// A namespace with a URI that a base class uses hides the subclass's members in it
// when asked; the base's own members in it are hidden the same way.
TEST_F(DescribeTypeTest, NamespacesOfBasesHideMembersWhenAsked) {
    boot();
    // Derived has one variable in the custom namespace and one public one, and inherits tagged
    // from Sub in that same namespace. Its constructor passes a null because the first parameter
    // of Sub's constructor is required.
    const std::string derived = std::string(kSubClass) + R"(
class Derived extends Sub {
    iinit {
        getlocal0
        pushnull
        constructsuper 1
        returnvoid
    }
    cinit { returnvoid }
    var custom::more : int
    var plain : int
}
)";
    // Sub has to exist before this part runs, since getlex Sub looks it up. Object and Sub are
    // pushed as scopes in base to derived order; the third getlex supplies the base class operand
    // of newclass, and two popscope instructions undo the two pushes.
    const std::string define = std::string(kDefineSub) + R"(
        getscopeobject 0
        getlex Object
        pushscope
        getlex Sub
        pushscope
        getlex Sub
        newclass Derived
        popscope
        popscope
        initproperty Derived
)";
    const std::string instance = "findpropstrict Derived\nconstructprop Derived, 0\n";
    // 1534 is 1535 with the lowest bit cleared, and that bit is the request to hide. In the
    // earlier test 1535 still listed tagged for Sub, because there the namespace was used by Sub
    // itself and not by a base.
    std::vector<Atom> r = callEach("internal::describeTypeJSON", {instance + "pushuint 1535", instance + "pushuint 1534"},
                                   derived, define, "    class Derived\n");
    ASSERT_EQ(r.size(), 2u);
    const struct {
        Atom description;
        std::vector<const char*> listed, hidden;
    } cases[] = {
        {r[0], {"v", "c", "plain"}, {"tagged", "more"}},
        {r[1], {"v", "c", "plain", "tagged", "more"}, {}},
    };
    for (const auto& c : cases) {
        Atom variables = property(property(c.description, "traits"), "variables");
        // The count makes the name checks exact: with 3 entries and 3 listed names found, nothing
        // unexpected can be in the list.
        EXPECT_EQ(elements(variables).size(), c.listed.size());
        for (const char* name : c.listed) EXPECT_NE(member(variables, name), nullptr) << name;
        for (const char* name : c.hidden) EXPECT_EQ(member(variables, name), nullptr) << name;
    }
}

// A builtin class: its block's "native" marks stay out of the description.
TEST_F(DescribeTypeTest, BuiltinClassDescription) {
    boot();
    // No class text is passed, so the script declares only its result variable and needs no Sub.
    std::vector<Atom> r = callEach("internal::describeTypeJSON",
                                   {"getlex \"kestrel.utils\"::Dictionary\nconstruct 0\npushuint 1535"});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(textOf(property(r[0], "name")), "kestrel.utils::Dictionary");
    EXPECT_EQ(property(r[0], "isDynamic"), trueAtom);
    EXPECT_EQ(property(r[0], "isFinal"), falseAtom);
    Atom traits = property(r[0], "traits");
    EXPECT_EQ(elements(property(traits, "metadata")).size(), 0u);
    std::vector<ScriptObject*> ctor = elements(property(traits, "constructor"));
    ASSERT_EQ(ctor.size(), 1u);
    EXPECT_EQ(field(ctor[0], "type"), "Boolean");
    EXPECT_EQ(property(ctor[0]->toAtom(), "optional"), trueAtom);
    // With no variables to list the property is null, not an empty array. It is compared directly
    // because elements would turn both into an empty list.
    EXPECT_EQ(property(traits, "variables"), nullObjectAtom);
}

}  // namespace
}  // namespace corvex

namespace corvex {
namespace {

// The XML form: attributes and children as the description object gives them.
TEST_F(DescribeTypeTest, XMLDescriptions) {
    boot();
    const std::string instance = "findpropstrict Sub\npushnull\nconstructprop Sub, 1\n";
    const std::string klass = "getlex Sub\n";
    // The third case needs only Object, but shares the program with the other two, so Sub is
    // defined for all of them.
    std::vector<Atom> r =
        callEach("\"corvex\"::describeType",
                 {instance + "pushuint 1535", klass + "pushuint 1535", "getlex Object\nconstruct 0\npushuint 1535"},
                 kSubClass, kDefineSub);
    ASSERT_EQ(r.size(), 3u);
    std::string markup[3];
    for (int i = 0; i < 3; i++) {
        // A result that is not XML ends the test here, before toXMLString is called through a null
        // pointer.
        XMLObject* x = XMLObject::fromAtom(r[i]);
        ASSERT_NE(x, nullptr);
        markup[i] = text(x->toXMLString());
    }
    // The member order is the binding table's: each member is looked for on its own.
    const char* const members[] = {
        "  <extendsClass type=\"Object\"/>\n",
        "  <constructor>\n    <parameter index=\"1\" type=\"*\" optional=\"false\"/>\n"
        "    <parameter index=\"2\" type=\"int\" optional=\"true\"/>\n  </constructor>\n",
        "  <variable name=\"tagged\" type=\"int\" uri=\"urn:custom\"/>\n",
        "  <constant name=\"c\" type=\"int\"/>\n",
        "  <variable name=\"v\" type=\"String\">\n    <metadata name=\"Note\">\n      <arg key=\"\" value=\"only\"/>\n"
        "    </metadata>\n  </variable>\n",
        "  <accessor name=\"wo\" access=\"writeonly\" type=\"String\" declaredBy=\"Sub\"/>\n",
        "  <accessor name=\"ro\" access=\"readonly\" type=\"int\" declaredBy=\"Sub\"/>\n",
        "  <method name=\"m\" declaredBy=\"Sub\" returnType=\"int\">\n    <parameter index=\"1\" type=\"*\" "
        "optional=\"false\"/>\n    <parameter index=\"2\" type=\"int\" optional=\"true\"/>\n  </method>\n",
        "  <metadata name=\"Meta\">\n    <arg key=\"k\" value=\"v\"/>\n  </metadata>\n</",
    };
    // Searching backwards from position 0 can match only at position 0, so this is a prefix test:
    // the root element and its attributes must open the text in this order.
    EXPECT_EQ(markup[0].rfind("<type name=\"Sub\" base=\"Object\" isDynamic=\"true\" isFinal=\"false\" "
                              "isStatic=\"false\">\n", 0), 0u) << markup[0];
    EXPECT_EQ(markup[0].find("<factory"), std::string::npos);
    // The class object: its static side, then the instances' description in a factory.
    EXPECT_EQ(markup[1].rfind("<type name=\"Sub\" base=\"Class\" isDynamic=\"true\" isFinal=\"true\" "
                              "isStatic=\"true\">\n  <extendsClass type=\"Class\"/>\n  <extendsClass type=\"Object\"/>\n", 0),
              0u) << markup[1];
    EXPECT_NE(markup[1].find("  <variable name=\"count\" type=\"int\"/>\n"), std::string::npos);
    // The position is kept as the starting point of the searches below, so that a match in the
    // static part before it cannot stand in for one inside the factory.
    const size_t factory = markup[1].find("  <factory type=\"Sub\">\n");
    ASSERT_NE(factory, std::string::npos) << markup[1];
    for (const char* m : members) {
        // The last entry ends with the start of a closing tag, so it also requires the class
        // metadata to be the final child.
        EXPECT_NE(markup[0].find(m), std::string::npos) << m;
        // The same lines one level deeper inside the factory.
        std::string deeper = "  ";
        // Two spaces go in front of the text and after each line break except one that ends it. A
        // constant indented by 2 is thus expected at 4, and the closing tag that ends the last
        // entry moves to 2, where the factory closes.
        for (const char* c = m; *c; c++) deeper += *c == '\n' && c[1] ? std::string("\n  ") : std::string(1, *c);
        EXPECT_NE(markup[1].find(deeper, factory), std::string::npos) << deeper;
    }
    // Object with HIDE_OBJECT: no base, no constructor, no members.
    EXPECT_EQ(markup[2], "<type name=\"Object\" isDynamic=\"true\" isFinal=\"false\" isStatic=\"false\"/>");
}

}  // namespace
}  // namespace corvex
