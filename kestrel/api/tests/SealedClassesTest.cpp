// Which player classes take properties they do not declare: the sealed ones refuse a store and
// a read of an undeclared name, the dynamic ones keep it, and AMF3 says which is which.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentMovie.h"
#include "kestrel/api/tests/support/DocumentSource.h"

using namespace kestrel_api_test;
using namespace kestrel_api_test::bitmap_script;

namespace {

struct ClassCase {
    const char* cls;   // the qualified name, as in a multiname
    const char* shown; // the name the errors give
    std::string args;  // constructor arguments
    int count;
};

std::string Make(const ClassCase& c) { return Store(2, Construct(c.cls, c.args, c.count)); }

std::string HasOwn(const char* name)
{
    return Local("getlocal", 2) + Str(name) + "        callproperty hasOwnProperty, 1\n";
}
std::string Enumerable(const char* name)
{
    return Local("getlocal", 2) + Str(name) + "        callproperty propertyIsEnumerable, 1\n";
}

const ClassCase kSealed[] = {
    {"\"kestrel.display\"::Sprite", "kestrel.display.Sprite", "", 0},
    {"\"kestrel.display\"::Shape", "kestrel.display.Shape", "", 0},
    {"\"kestrel.display\"::Loader", "kestrel.display.Loader", "", 0},
    {"\"kestrel.geom\"::Point", "kestrel.geom.Point", "", 0},
    {"\"kestrel.geom\"::Rectangle", "kestrel.geom.Rectangle", "", 0},
    {"\"kestrel.events\"::Event", "kestrel.events.Event", Str("x"), 1},
    {"\"kestrel.events\"::EventDispatcher", "kestrel.events.EventDispatcher", "", 0},
    {"\"kestrel.media\"::Sound", "kestrel.media.Sound", "", 0},
    {"\"kestrel.text\"::TextField", "kestrel.text.TextField", "", 0},
};

// (ShaderData, which needs a kernel to be made, shows its kernel's names in the shader tests.)
const ClassCase kDynamic[] = {
    {"\"kestrel.display\"::MovieClip", "", "", 0},
    {"\"kestrel.net\"::URLVariables", "", "", 0},
    {"\"kestrel.display\"::ShaderInput", "", "", 0},
    {"\"kestrel.display\"::ShaderParameter", "", "", 0},
    {"\"kestrel.media\"::ID3Info", "", "", 0},
};

TEST(SealedClasses, AnUndeclaredNameIsRefusedBySealedClasses)
{
    for (const ClassCase& c : kSealed) {
        const std::string body = Make(c) + TryErrorText(1, Set(2, "foo", Int(1))) +
                                 TryErrorText(2, Trace(Get(2, "foo"))) + Trace(HasOwn("foo")) +
                                 Trace(Enumerable("foo"));
        const std::string shown = c.shown;
        EXPECT_EQ(Play(body), (std::vector<std::string>{
                                  "ReferenceError: Error #1056: Cannot create property foo on " + shown + ".",
                                  "ReferenceError: Error #1069: Property foo not found on " + shown +
                                      " and there is no default value.",
                                  "false", "false"}))
            << c.cls;
    }
}

TEST(SealedClasses, DynamicClassesKeepAnUndeclaredName)
{
    for (const ClassCase& c : kDynamic) {
        const std::string body = Make(c) + Trace(Get(2, "foo")) + Set(2, "foo", Int(7)) + Trace(Get(2, "foo")) +
                                 Trace(HasOwn("foo")) + Trace(Enumerable("foo"));
        EXPECT_EQ(Play(body), (std::vector<std::string>{"undefined", "7", "true", "true"})) << c.cls;
    }
}

// new ByteArray in local 3 with the object in local 2 written to it, rewound.
std::string Written()
{
    return Store(3, Construct("\"kestrel.utils\"::ByteArray", "", 0)) +
           Void(3, "writeObject", Local("getlocal", 2), 1) + Set(3, "position", Int(0));
}
// The traits byte of the object written first: sealed count << 4 | dynamic << 3 | 3.
std::string TraitsByte()
{
    return Set(3, "position", Int(1)) + Call(3, "readUnsignedByte", "", 0) + Set(3, "position", Int(0));
}

TEST(SealedClasses, AMF3WritesNoDynamicPartForASealedPlayerClass)
{
    const std::string alias = "        findpropstrict \"kestrel.net\"::registerClassAlias\n" + Str("P") +
                              "        getlex \"kestrel.geom\"::Point\n"
                              "        callpropvoid \"kestrel.net\"::registerClassAlias, 2\n";
    const std::string readBack = Store(4, Call(3, "readObject", "", 0)) + Trace(Local("getlocal", 4)) +
                                 Trace(Local("getlocal", 4) + "        getlex \"kestrel.geom\"::Point\n"
                                                              "        istypelate\n");
    const std::string body =
        // Unregistered: two sealed names (x, y), no dynamic bit, an anonymous plain object back.
        Make(kSealed[3]) + Set(2, "x", Num(1)) + Set(2, "y", Num(2)) + Written() + Trace(TraitsByte()) + readBack +
        // Registered: the same traits, and a Point back.
        alias + Written() + Trace(TraitsByte()) + readBack +
        // A dynamic class for contrast: no sealed names, the dynamic bit, its one variable.
        Store(2, Construct("\"kestrel.net\"::URLVariables", Str("a=1"), 1)) + Written() + Trace(TraitsByte()) +
        Store(4, Call(3, "readObject", "", 0)) + Trace(Local("getlocal", 4) + "        getproperty a\n");
    EXPECT_EQ(Play(body), (std::vector<std::string>{"35", "[object Object]", "false", "35", "(x=1, y=2)", "true",
                                                    "11", "1"}));
}

} // namespace
