// Dictionary end to end: object keys by identity next to string and number keys,
// delete, in, for-in, the prototype's toJSON, and weak keys across a collection.
#include "vm/builtins/DictionaryObject.h"
#include "vm/exec/tests/BootedWorld.h"

namespace corvex {
namespace {

// Scripts fill and query dictionaries through run-time names, then hand the outcome back in their
// result variable, where the tests check it. Most checks compare values the script computed; some
// also take the DictionaryObject out of the result and question it directly, so script and native
// views of one table are compared. The names helper lists the keys through the same index protocol
// that a for-in walk uses. The weak key test depends on what stays reachable from the result
// object while the collector runs.
class DictionaryTest : public BootedWorldTest {
protected:
    // The entries a for-in walk reaches on d itself.
    std::vector<Atom> names(ScriptObject* d) {
        // Index 0 both starts the walk and signals its end, so an empty dictionary gives an empty
        // vector. Names are collected as raw atoms, which keeps object keys distinguishable from
        // strings.
        std::vector<Atom> out;
        for (int32_t i = d->nextNameIndex(0); i; i = d->nextNameIndex(i)) out.push_back(d->nextName(i));
        return out;
    }
};

TEST_F(DictionaryTest, ObjectKeysByIdentityBesideStringAndNumberKeys) {
    boot();
    Atom result = 0;
    // Local 1 is the dictionary, locals 2 and 3 are two separate plain objects with the same text
    // form. MultinameL takes the name from the stack at run time, which is how an object gets to
    // be a key. The loops use local 5 as counter, 6 as index and 7 as the object walked; hasnext2
    // may overwrite its object register, so the dictionary is copied there and local 1 stays
    // intact. Each loop jumps to its test first, so an empty dictionary counts 0. The final
    // newobject consumes 11 pairs.
    Atom thrown = runProgram(R"(
script {
    init {
        getlocal0
        pushscope
        getlex "kestrel.utils"::Dictionary
        construct 0
        setlocal1
        getlex Object
        construct 0
        setlocal2
        getlex Object
        construct 0
        setlocal3
        getlocal1
        getlocal2
        pushstring "first"
        setproperty MultinameL([PackageNamespace("")])
        getlocal1
        getlocal3
        pushstring "second"
        setproperty MultinameL([PackageNamespace("")])
        getlocal1
        getlocal3
        pushstring "again"
        setproperty MultinameL([PackageNamespace("")])
        getlocal1
        pushbyte 1
        pushstring "one"
        setproperty MultinameL([PackageNamespace("")])
        getlocal1
        pushstring "two"
        pushbyte 2
        setproperty MultinameL([PackageNamespace("")])

        findproperty result
        pushstring "first"
        getlocal1
        getlocal2
        getproperty MultinameL([PackageNamespace("")])
        pushstring "second"
        getlocal1
        getlocal3
        getproperty MultinameL([PackageNamespace("")])
        pushstring "textOne"
        getlocal1
        pushstring "1"
        getproperty MultinameL([PackageNamespace("")])
        pushstring "byText"
        getlocal1
        pushstring "[object Object]"
        getproperty MultinameL([PackageNamespace("")])
        pushstring "deleted"
        getlocal1
        getlocal2
        deleteproperty MultinameL([PackageNamespace("")])
        pushstring "firstKey"
        getlocal2
        pushstring "secondIn"
        getlocal3
        getlocal1
        in
        pushstring "firstAfter"
        getlocal1
        getlocal2
        getproperty MultinameL([PackageNamespace("")])

        pushbyte 0
        setlocal 5
        pushbyte 0
        setlocal 6
        getlocal1
        setlocal 7
        jump check1
      loop1:
        label
        inclocal_i 5
      check1:
        hasnext2 7, 6
        iftrue loop1
        pushstring "count"
        getlocal 5

        pushbyte 0
        setlocal 5
        pushbyte 0
        setlocal 6
        getlex "kestrel.utils"::Dictionary
        construct 0
        setlocal 7
        jump check2
      loop2:
        label
        inclocal_i 5
      check2:
        hasnext2 7, 6
        iftrue loop2
        pushstring "emptyCount"
        getlocal 5

        pushstring "dict"
        getlocal1
        newobject 11
        setproperty result
        returnvoid
    }
    var result slot 1
}
)", &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    ASSERT_TRUE(isObjectAtom(result));
    EXPECT_EQ(textOf(property(result, "first")), "first");
    EXPECT_EQ(textOf(property(result, "second")), "again");  // one object, one key
    EXPECT_EQ(textOf(property(result, "textOne")), "one");   // 1 and "1" are one key
    EXPECT_EQ(property(result, "byText"), undefinedAtom);    // no object key under its text
    // The delete runs after the reads of first and second but before the in test and the count, so
    // the later results describe the dictionary without its first key.
    EXPECT_EQ(property(result, "deleted"), trueAtom);
    EXPECT_EQ(property(result, "secondIn"), trueAtom);
    EXPECT_EQ(property(result, "firstAfter"), undefinedAtom);
    // Four distinct keys were stored: the two objects, 1 and two. One object was deleted before
    // the loop, which leaves 3; the second write to local 3 replaced a value and added no key.
    EXPECT_EQ(property(result, "count"), atomFromIntptr(3));
    EXPECT_EQ(property(result, "emptyCount"), atomFromIntptr(0));  // toJSON does not enumerate
    auto* d = dynamic_cast<DictionaryObject*>(objectOf(property(result, "dict")));
    ASSERT_NE(d, nullptr);
    // The constructor was called without an argument, which has to mean strong keys.
    EXPECT_FALSE(d->weakKeys());
    // The native lookup gets the very object that served as the key, so it confirms the deletion
    // by identity and not through a text form.
    EXPECT_FALSE(d->hasAtomProperty(property(result, "firstKey")));
    EXPECT_TRUE(d->hasAtomProperty(core->internStringLatin1("two")->toAtom()));
}

// A subclass whose constructor never reaches Dictionary's still keys objects by
// identity: its table is made on first use.
TEST_F(DictionaryTest, SubclassThatSkipsTheConstructorGetsAPlainTable) {
    boot();
    Atom result = 0;
    // The constructor of Skipper returns without constructsuper, so no Dictionary constructor code
    // runs for this instance. The first setproperty with an object key is then the first use of
    // the table. Object and Dictionary are pushed as scopes before newclass, following the chain
    // of base classes.
    Atom thrown = runProgram(R"(
class Skipper extends "kestrel.utils"::Dictionary {
    iinit { returnvoid }
    cinit { returnvoid }
}
script {
    init {
        getlocal0
        pushscope
        getscopeobject 0
        getlex Object
        pushscope
        getlex "kestrel.utils"::Dictionary
        pushscope
        getlex "kestrel.utils"::Dictionary
        newclass Skipper
        popscope
        popscope
        initproperty Skipper
        findpropstrict Skipper
        constructprop Skipper, 0
        setlocal1
        getlex Object
        construct 0
        setlocal2
        getlocal1
        getlocal2
        pushstring "found"
        setproperty MultinameL([PackageNamespace("")])
        findproperty result
        pushstring "value"
        getlocal1
        getlocal2
        getproperty MultinameL([PackageNamespace("")])
        pushstring "dict"
        getlocal1
        newobject 2
        setproperty result
        returnvoid
    }
    class Skipper
    var result
}
)", &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    EXPECT_EQ(textOf(property(result, "value")), "found");
    auto* d = dynamic_cast<DictionaryObject*>(objectOf(property(result, "dict")));
    ASSERT_NE(d, nullptr);
    // Without a constructor argument to go by, the table made on first use has strong keys.
    EXPECT_FALSE(d->weakKeys());
    ASSERT_EQ(names(d).size(), 1u);
    // The one name handed back is the key object itself; a key stored under its text would come
    // back as a string atom.
    EXPECT_TRUE(isObjectAtom(names(d)[0]));
}

// An object key the dictionary lacks is looked for on its prototypes by its text.
TEST_F(DictionaryTest, InFallsBackToTheKeysTextOnThePrototype) {
    boot();
    Atom result = 0;
    // Both in tests use a fresh object that was never stored, so identity cannot match in either.
    // Between them the script sets a property on the prototype under the text that a plain object
    // converts to, and only that changes the answer. The two booleans wait on the stack until
    // newarray joins them; swap then puts the target object below the text, as setproperty
    // expects.
    Atom thrown = runProgram(R"(
script {
    init {
        getlocal0
        pushscope
        getlex "kestrel.utils"::Dictionary
        construct 0
        setlocal1
        newobject 0
        getlocal1
        in
        getlex "kestrel.utils"::Dictionary
        getproperty prototype
        pushstring "[object Object]"
        pushtrue
        setproperty MultinameL([PackageNamespace("")])
        newobject 0
        getlocal1
        in
        newarray 2
        convert_s
        findproperty result
        swap
        setproperty result
        returnvoid
    }
    var result slot 1
}
)", &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    // The array text keeps the order of evaluation: false before the prototype had the property,
    // true after.
    EXPECT_EQ(textOf(result), "false,true");
}

// A QName names a property by the name inside it, for in as for get and set.
TEST_F(DictionaryTest, InGoesByTheNameInsideAQNameAsGetAndSetDo) {
    boot();
    Atom result = 0;
    // The value 1 is stored through a QName for x. The script then asks four things in order: in
    // with that QName, in with the plain string, a get through the QName, and in with a QName for
    // y, which was not stored.
    Atom thrown = runProgram(R"(
script {
    init {
        getlocal0
        pushscope
        getlex "kestrel.utils"::Dictionary
        construct 0
        setlocal1
        getlex QName
        pushstring "x"
        construct 1
        setlocal2
        getlocal1
        getlocal2
        pushbyte 1
        setproperty MultinameL([PackageNamespace("")])
        getlocal2
        getlocal1
        in
        pushstring "x"
        getlocal1
        in
        getlocal1
        getlocal2
        getproperty MultinameL([PackageNamespace("")])
        getlex QName
        pushstring "y"
        construct 1
        getlocal1
        in
        newarray 4
        convert_s
        findproperty result
        swap
        setproperty result
        returnvoid
    }
    var result slot 1
}
)", &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    // The second true shows that the entry sits under the string x and not under the QName object.
    // The closing false shows that in really compares the name and does not accept just any QName.
    EXPECT_EQ(textOf(result), "true,true,1,false");
}

// The prototype's toJSON, which a for-in over a dictionary never reaches (above).
TEST_F(DictionaryTest, PrototypeToJSONAnswersDictionary) {
    boot();
    Atom result = 0;
    // The method is called on an instance that has no entry of that name, so the call has to find
    // it through the prototype.
    Atom thrown = runProgram(R"(
script {
    init {
        getlocal0
        pushscope
        findproperty result
        getlex "kestrel.utils"::Dictionary
        construct 0
        callproperty toJSON, 0
        setproperty result
        returnvoid
    }
    var result slot 1
}
)", &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    EXPECT_EQ(textOf(result), "Dictionary");
}

// A weak-keyed dictionary lets a key object go once nothing else holds it; a plain one
// keeps it. The collections below do not scan the stack.
TEST_F(DictionaryTest, WeakKeysLetTheirObjectsGo) {
    boot();
    Atom result = 0;
    // The weak dictionary gets three keys: the object in local 3, an object that nothing but the
    // dictionary refers to, and a string. The strong one gets a single object that likewise has no
    // other holder. The result object then holds both dictionaries and the object from local 3,
    // which keeps these three reachable after the script returns.
    Atom thrown = runProgram(R"(
script {
    init {
        getlocal0
        pushscope
        getlex "kestrel.utils"::Dictionary
        pushtrue
        construct 1
        setlocal1
        getlex "kestrel.utils"::Dictionary
        pushfalse
        construct 1
        setlocal2
        getlex Object
        construct 0
        setlocal3
        getlocal1
        getlocal3
        pushbyte 1
        setproperty MultinameL([PackageNamespace("")])
        getlocal1
        getlex Object
        construct 0
        pushbyte 2
        setproperty MultinameL([PackageNamespace("")])
        getlocal1
        pushstring "text"
        pushbyte 3
        setproperty MultinameL([PackageNamespace("")])
        getlocal2
        getlex Object
        construct 0
        pushbyte 4
        setproperty MultinameL([PackageNamespace("")])
        findproperty result
        pushstring "weak"
        getlocal1
        pushstring "strong"
        getlocal2
        pushstring "kept"
        getlocal3
        newobject 3
        setproperty result
        returnvoid
    }
    var result slot 1
}
)", &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    auto* weak = dynamic_cast<DictionaryObject*>(objectOf(property(result, "weak")));
    auto* strong = dynamic_cast<DictionaryObject*>(objectOf(property(result, "strong")));
    // The atom is taken before the collections so that the surviving key can be compared with it
    // by identity afterwards.
    const Atom kept = property(result, "kept");
    ASSERT_TRUE(weak && strong);
    EXPECT_TRUE(weak->weakKeys());
    // All three keys have to be there before the collector runs, otherwise the drop to 2 below
    // would prove nothing.
    EXPECT_EQ(names(weak).size(), 3u);
    // The raw pointers in this function do not keep anything alive during these calls; the
    // dictionaries survive because the script's result variable still refers to them.
    gc->collect(false);
    gc->collect(false);
    std::vector<Atom> left = names(weak);
    // Of the three keys, the object stored with 2 is gone. The kept object remains because the
    // result object holds it, and the string key remains although the dictionary is weak.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_NE(std::find(left.begin(), left.end(), kept), left.end());
    // The entry must survive with its value, not only its key, so the 1 stored by the script is
    // read back.
    EXPECT_EQ(weak->getAtomProperty(kept), atomFromIntptr(1));
    // This key was reachable through the dictionary alone, just like the one that the weak
    // dictionary dropped, so the two differ only in the constructor argument.
    ASSERT_EQ(names(strong).size(), 1u);
    EXPECT_TRUE(isObjectAtom(names(strong)[0]));
}

}  // namespace
}  // namespace corvex
