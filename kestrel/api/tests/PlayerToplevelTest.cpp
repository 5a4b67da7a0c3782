// The argument checks of the player's toplevel: which error class, id and message each
// failure throws, and what the good arguments give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerConstantStrings.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerErrorTexts.h"
#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/tests/support/BootedPlayerCore.h"
#include "kestrel/swf/SwfRecords.h"
#include "core/SMATRIX.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Traits.h"
#include "vm/exec/Namespace.h"
#include "vm/core/ClassClosure.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/PoolObject.h"

using namespace corvex;

namespace {

// Checks the player's toplevel and core against exact literals inside a core that has booted the
// player API. A test that expects a failure passes a callback to Thrown, which turns the error
// into "Class: message" text. A test that expects values does its work inside catchException,
// carries the results out in plain locals and compares them once it is known that nothing was
// thrown. The core and collector come from the fixture, while the error table tests and the test
// of player roles do without it. The later tests turn to state that outlasts one call, namely kept
// objects, interned strings, the console's unfinished line and the script timer, and there the
// order of the calls is part of what is checked.
class ToplevelChecks : public kestrel_api_test::BootedPlayerCore {
protected:
    // "Class: message" of what f threw, or "" when it threw nothing.
    std::string Thrown(const std::function<void(PlayerToplevel*)>& f)
    {
        // The base class's Thrown takes a callback without arguments and is hidden by this
        // overload, so it has to be named in full. An unqualified call would find this function
        // alone.
        PlayerToplevel* top = core_->playerToplevel();
        return BootedPlayerCore::Thrown([&] { f(top); });
    }
};

TEST_F(ToplevelChecks, FailuresThrowTheirClassIdAndMessage)
{
    // Shared by the cases that pass a number, a rectangle and a Bitmap without pixels, since all
    // three must fail with the same text.
    static const char* const kNotBitmapData =
        "ArgumentError: Error #2005: Parameter 0 is of the incorrect type. Should be type BitmapData.";
    // The row with the null name closes the table. Being static, the table can be named by lambdas
    // that capture nothing.
    static const PlayerToplevel::EnumRow kRows[] = {{"left", 1}, {"right", 2}, {nullptr, 0}};
    // These rows name their strings by constants of the player's string table instead of by text,
    // so the closing row has a zero where the table above has a null.
    static const PlayerToplevel::EnumConstantRow kConstantRows[] = {
        {kestrel_api::kConstWrap, 0}, {kestrel_api::kConstClamp, 1}, {0, 0}};
    // An empty thrown means that the call must succeed. The callback is a std::function because
    // some of the lambdas capture this to make strings with core_, which a plain function pointer
    // could not hold.
    struct Case {
        const char* what;
        std::function<void(PlayerToplevel*)> f;
        const char* thrown;
    } cases[] = {
        {"negative", [](PlayerToplevel* t) { t->checkNonNegative(-1, "index"); },
         "RangeError: Error #2027: Parameter index must be a non-negative number; got -1."},
        {"zero", [](PlayerToplevel* t) { t->checkNonNegative(0, "index"); }, ""},
        {"null", [](PlayerToplevel* t) { t->checkNull(nullptr, "child"); },
         "TypeError: Error #2007: Parameter child must be non-null."},
        {"too few", [](PlayerToplevel* t) { t->checkArgumentCount(1, 2); },
         "ArgumentError: Error #2001: Too few arguments were specified; got 1, 2 expected."},
        {"enough", [](PlayerToplevel* t) { t->checkArgumentCount(2, 2); }, ""},
        {"blend mode in the wrong case",
         [this](PlayerToplevel* t) { t->checkBlendMode(core_->newStringUTF8("Normal")); },
         "ArgumentError: Error #2008: Parameter blendMode must be one of the accepted values."},
        {"null enumeration value", [](PlayerToplevel* t) { t->checkEnumArgument(kRows, "align", nullptr); },
         "TypeError: Error #2007: Parameter align must be non-null."},
        {"unknown enumeration value", [](PlayerToplevel* t) { t->enumToString(kRows, "align", 7); },
         "ArgumentError: Error #2008: Parameter align must be one of the accepted values."},
        {"null constant enumeration value",
         [](PlayerToplevel* t) { t->checkEnumConstant(kConstantRows, "mode", nullptr); },
         "TypeError: Error #2007: Parameter mode must be non-null."},
        {"unknown constant enumeration value",
         [this](PlayerToplevel* t) { t->checkEnumConstant(kConstantRows, "mode", core_->newStringUTF8("Wrap")); },
         "ArgumentError: Error #2008: Parameter mode must be one of the accepted values."},
        {"null argument of an object",
         [](PlayerToplevel* t) { PlayerToplevel::checkNullArgumentOf(t->newRectangle(0, 0, 1, 1), nullptr, "rect"); },
         "TypeError: Error #2007: Parameter rect must be non-null."},
        {"numbers of no Array",
         [](PlayerToplevel* t) {
             // Just a destination to pass along; the case is about the value, which is a Rectangle
             // and so no Array.
             float out[2];
             t->readNumberArray(t->newRectangle(0, 0, 1, 1)->toAtom(), out, 2);
         },
         "TypeError: Error #2005: Parameter 0 is of the incorrect type. Should be type Array."},
        {"player error class",
         [](PlayerToplevel* t) { t->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, 2037); },
         "IllegalOperationError: Error #2037: Functions called in incorrect sequence, or earlier call was "
         "unsuccessful."},
        {"a number as bitmap data", [](PlayerToplevel* t) { t->checkBitmapData(t->core()->intToAtom(3)); },
         kNotBitmapData},
        {"a rectangle as bitmap data",
         [](PlayerToplevel* t) { t->checkBitmapData(t->newRectangle(0, 0, 1, 1)->toAtom()); }, kNotBitmapData},
        {"a bitmap showing nothing",
         [](PlayerToplevel* t) {
             // Slot 0 of the argument array is the receiver and is not counted, so a call without
             // arguments still passes one slot, with a count of 0.
             Atom argv[1] = {nullObjectAtom};
             t->checkBitmapData(t->findClassByName("kestrel.display.Bitmap")->construct(0, argv));
         },
         kNotBitmapData},
        {"a bitmap's pixels",
         [](PlayerToplevel* t) {
             // The good case: a BitmapData is wrapped in a Bitmap, and the check must give back
             // that very BitmapData and not the Bitmap.
             AvmCore* core = t->core();
             // Three slots for a count of 2: the receiver, then the width and height of a bitmap
             // of 2 by 2.
             Atom pixels[3] = {nullObjectAtom, core->intToAtom(2), core->intToAtom(2)};
             Atom data = t->findClassByName("kestrel.display.BitmapData")->construct(2, pixels);
             Atom bitmap[2] = {nullObjectAtom, data};
             // A mismatch is reported by throwing, because the table compares nothing but thrown
             // text. Any error makes the text differ from the expected empty string.
             if (t->checkBitmapData(t->findClassByName("kestrel.display.Bitmap")->construct(1, bitmap))->toAtom() != data)
                 t->throwArgumentError(0);
         },
         ""},
        // 2108 is the machine's too; the player's text wins.
        {"id of both tables",
         [this](PlayerToplevel* t) { t->throwArgumentError1(2108, core_->newStringUTF8("Intro")); },
         "ArgumentError: Error #2108: Scene Intro was not found."},
    };
    // The cases share one core, so a throw must leave it usable for the next case. EXPECT keeps
    // the loop going, so one failing case does not hide those after it.
    for (const Case& c : cases)
        EXPECT_EQ(Thrown(c.f), c.thrown) << c.what;
}

// The geometry objects made for natives: rectangles spanning bounds, matrices with the
// translation from twips, colour transforms of 8.8 multipliers; and arrays recognised.
TEST_F(ToplevelChecks, GeometryObjectsCarryTheirRecordsValues)
{
    PlayerToplevel* top = core_->playerToplevel();
    // Converting an object to a string can run script code and throw, so this is called from
    // inside the catchException block below and nowhere else.
    auto text = [&](ScriptObject* o) {
        return Utf8(core_->string(o->toAtom()));
    };
    // The identity supplies b=0, c=0 and d=1, and the fields set afterwards replace the rest. A
    // pixel has 20 twips, so tx 30 becomes 1.5 and ty -10 becomes -0.5, while the scale of 2 is
    // passed on unchanged.
    SMATRIX m;
    m.SetIdentity(true);
    m.fa = 2;
    m.tx = 30;
    m.ty = -10;
    // A multiplier of 256 stands for 1, so red's 128 reads as 0.5 and the channels left alone read
    // as 1. The added amounts are not scaled: 255 and -256 come out as they went in.
    ColorTransform c;
    c.multiply[ColorTransform::kRed] = 128;
    c.add[ColorTransform::kRed] = 255;
    c.add[ColorTransform::kBlue] = -256;
    std::string rect, matrix, cxform;
    bool arrays[2] = {};
    // The results leave the block as strings and flags, so a throw in any step shows up as one
    // failed assertion on e, before the values are compared.
    Exception* e = catchException(core_.get(), [&] {
        // The arguments are two corners, not a corner and a size: the width is 5 - 1 = 4 and the
        // height 7.5 - 2 = 5.5.
        rect = text(top->newRectangleFromBounds(1, 2, 5, 7.5));
        matrix = text(top->newMatrix(m));
        cxform = text(top->newColorTransform(c));
        auto* list = static_cast<ArrayClass*>(top->builtinClass(Toplevel::kArrayClass))->newArray(0);
        // asArray is a test and a cast in one. It must give the same object for an Array, and null
        // without throwing for anything else, here an integer.
        arrays[0] = top->asArray(list->toAtom()) == list;
        arrays[1] = top->asArray(core_->intToAtom(1)) == nullptr;
    });
    ASSERT_EQ(e, nullptr);
    EXPECT_EQ(rect, "(x=1, y=2, w=4, h=5.5)");
    EXPECT_EQ(matrix, "(a=2, b=0, c=0, d=1, tx=1.5, ty=-0.5)");
    EXPECT_EQ(cxform, "(redMultiplier=0.5, greenMultiplier=1, blueMultiplier=1, alphaMultiplier=1, redOffset=255, "
                      "greenOffset=0, blueOffset=-256, alphaOffset=0)");
    EXPECT_TRUE(arrays[0]);
    EXPECT_TRUE(arrays[1]);
}

// The points natives hand back: the player's Point, with whole coordinates as integers.
TEST_F(ToplevelChecks, PointsAreThePlayersOwnWithWholeCoordinatesAsIntegers)
{
    PlayerToplevel* top = core_->playerToplevel();
    std::string shown;
    bool players = false;
    int32_t kinds[2] = {};
    Exception* e = catchException(core_.get(), [&] {
        ScriptObject* p = top->constructPoint(1.5, -2);
        shown = Utf8(core_->string(p->toAtom()));
        // The printed text could come from any class with a similar toString, so the object's type
        // is also checked against the Point class that is asked for by number.
        players = top->playerClass(PlayerAvmCore::kPointClass)->isType(p->toAtom());
        // The kinds of the atoms are read because the text cannot tell them apart: -2 prints the
        // same as a double and as an integer. Here 1.5 has to stay a double, and -2 has to become
        // an integer.
        kinds[0] = int32_t(atomKind(top->getpublicproperty(p->toAtom(), core_->internConstantStringLatin1("x"))));
        kinds[1] = int32_t(atomKind(top->getpublicproperty(p->toAtom(), core_->internConstantStringLatin1("y"))));
    });
    ASSERT_EQ(e, nullptr);
    EXPECT_EQ(shown, "(x=1.5, y=-2)");
    EXPECT_TRUE(players);
    EXPECT_EQ(kinds[0], int32_t(kDoubleType));
    EXPECT_EQ(kinds[1], int32_t(kIntptrType));
}

// The classes the natives ask for by number, whether the boot made them or the first
// request does, are the classes movies find by name, and stay those after collections.
TEST_F(ToplevelChecks, ThePlayerClassesByNumberAreTheOnesMoviesFindByName)
{
    PlayerToplevel* top = core_->playerToplevel();
    // Raw pointers for comparing identities later. They are not meant to keep the classes alive.
    ClassClosure* made[PlayerToplevel::kPlayerClassSlots] = {};
    for (int32_t i = 0; i < PlayerToplevel::kPlayerClassSlots; ++i) {
        // One catchException per class lets a failed assertion name the class that could not be
        // made.
        Exception* e = catchException(core_.get(), [&] { made[i] = top->playerClass(i); });
        ASSERT_EQ(e, nullptr) << PlayerToplevel::kPlayerClassNames[i];
        ASSERT_NE(made[i], nullptr) << PlayerToplevel::kPlayerClassNames[i];
    }
    // With false the stack is not scanned, so the pointers in made hold nothing. A class that the
    // toplevel did not keep itself could be collected here, and the second loop would then find
    // another object or none.
    gc_->collect(false);
    for (int32_t i = 0; i < PlayerToplevel::kPlayerClassSlots; ++i) {
        ClassClosure* found = nullptr;
        Exception* e =
            catchException(core_.get(), [&] { found = top->findClassByName(PlayerToplevel::kPlayerClassNames[i]); });
        ASSERT_EQ(e, nullptr) << PlayerToplevel::kPlayerClassNames[i];
        EXPECT_EQ(found, made[i]) << PlayerToplevel::kPlayerClassNames[i];
        // Asking by number again must return the class of the first request, not make a second
        // one. Two class objects for one name would break type checks between natives and movies.
        EXPECT_EQ(top->playerClass(i), made[i]) << PlayerToplevel::kPlayerClassNames[i];
    }
    // The slots run from 0 to kPlayerClassSlots - 1. The first number past them gives null and
    // must not throw, as no catchException surrounds this call.
    EXPECT_EQ(top->playerClass(PlayerToplevel::kPlayerClassSlots), nullptr);
}

// A compiled boot sets properties of its own on class objects of the player API too, and
// extends their prototypes: every public class of the API takes them and reads a missing one
// as undefined, while the instances of a sealed class refuse them.
TEST_F(ToplevelChecks, EveryPlayerClassObjectAndPrototypeTakesPropertiesOfItsOwn)
{
    PlayerToplevel* top = core_->playerToplevel();
    PoolObject* pool = core_->playerPool();
    ASSERT_NE(pool, nullptr);
    // The names below are looked up in the public namespace of the last API version, whose index
    // is one less than the count.
    Namespace* publicNs = core_->getPublicNamespace(AvmCore::kApiVersions - 1);
    auto name = [&](const char* n) {
        return Multiname(publicNs, core_->internStringLatin1(n));
    };
    const Atom seven = core_->intToAtom(7);
    // Counts the classes that got through the filter, so that the test cannot pass by checking
    // none.
    int checked = 0;
    for (uint32_t i = 0; i < pool->classes.length(); ++i) {
        Traits* itraits = pool->classes.get(i)->itraits();
        // Classes without a namespace, or in one that is not public, are passed over; the promise
        // tested here covers public classes.
        Namespace* ns = itraits->ns();
        if (!ns || ns->getType() != Namespace::NS_Public)
            continue;
        std::string dotted = Utf8(ns->getURI());
        // Joins package and class as findClassByName wants them: "kestrel.display" and "Sprite"
        // give "kestrel.display.Sprite", and a class outside any package gets its bare name
        // without a leading dot.
        dotted = (dotted.empty() ? "" : dotted + ".") + Utf8(itraits->name());
        ClassClosure* cls = nullptr;
        Atom got = 0, missing = 0, protoGot = 0;
        Exception* e = catchException(core_.get(), [&] {
            cls = top->findClassByName(dotted.c_str());
            // zz is set and read back, while __isenum is never set, so reading it shows what a
            // missing property gives.
            Multiname zz = name("zz"), isenum = name("__isenum");
            // The vtable passed along is that of the class object itself, not of its instances,
            // since it is the class object that has to take the property.
            top->setproperty(cls->toAtom(), &zz, seven, cls->vtable());
            got = top->getproperty(cls->toAtom(), &zz, cls->vtable());
            // A missing property must read as undefined. On a sealed object the same read would
            // throw, and e would then not be null.
            missing = top->getproperty(cls->toAtom(), &isenum, cls->vtable());
            // The prototype is an object of its own with its own vtable, so it is written and read
            // separately. The value set on the class does not answer for it.
            if (ScriptObject* proto = cls->prototypePtr()) {
                top->setproperty(proto->toAtom(), &zz, seven, proto->vtable());
                protoGot = top->getproperty(proto->toAtom(), &zz, proto->vtable());
            } else {
                // A class without a prototype has nothing to test, so the expected value is filled
                // in and the shared comparison below passes.
                protoGot = seven;
            }
        });
        ASSERT_EQ(e, nullptr) << dotted;
        EXPECT_EQ(got, seven) << dotted;
        EXPECT_EQ(missing, undefinedAtom) << dotted;
        EXPECT_EQ(protoGot, seven) << dotted << ".prototype";
        ++checked;
    }
    // Guards against an empty pool or a filter that skips everything. The loop would then make no
    // comparison at all and still succeed.
    EXPECT_GT(checked, 100);
    // The counterpart of the loop: the write that the Sprite class takes is refused by an instance
    // of Sprite. Its vtable is read through atomPtr, which strips the type tag from the atom.
    EXPECT_EQ(Thrown([&](PlayerToplevel* t) {
                  ClassClosure* sprite = t->findClassByName("kestrel.display.Sprite");
                  Atom argv[1] = {nullObjectAtom};
                  Atom made = sprite->construct(0, argv);
                  Multiname zz = name("zz");
                  t->setproperty(made, &zz, seven, static_cast<ScriptObject*>(atomPtr(made))->vtable());
              }),
              "ReferenceError: Error #1056: Cannot create property zz on kestrel.display.Sprite.");
}

// Expands the whole error table through a macro, so a row added later is checked without touching
// this test. An id that is not in the player's table, such as 2004, gives null.
TEST(PlayerErrors, TableIsAscendingAndEveryIdHasItsText)
{
    // Starting from 0 makes the first id pass only if it is positive.
    int32_t last = 0;
// Compares with the previous id before storing the new one. The comparison is strict, so a
// duplicate id fails just like one out of order. The text is then looked up by id and must be that
// of the same row.
#define KESTREL_PLAYER_ERROR_CHECK(name, id, text) \
    EXPECT_LT(last, id) << #name;                  \
    last = id;                                     \
    EXPECT_STREQ(PlayerErrorText(PlayerErrorId::name), text) << #name;
    KESTREL_PLAYER_ERRORS(KESTREL_PLAYER_ERROR_CHECK)
#undef KESTREL_PLAYER_ERROR_CHECK
    EXPECT_EQ(PlayerErrorText(2004), nullptr);
}

// Goes both ways for a sample of blend modes, from name to number and from number back to name, so
// the two directions cannot drift apart.
TEST_F(ToplevelChecks, GoodEnumerationValuesGiveTheirRows)
{
    PlayerToplevel* top = core_->playerToplevel();
    struct Case {
        const char* name;
        int32_t mode;
    } cases[] = {{"opaque", 0}, {"normal", 1}, {"multiply", 3}, {"hardlight", 14}, {"shader", 15}};
    for (const Case& c : cases) {
        // Starts at -1, which none of the rows expects, so the 0 of "opaque" must really come from
        // the call.
        int32_t mode = -1;
        String* back = nullptr;
        EXPECT_EQ(catchException(core_.get(), [&] {
                      mode = top->checkBlendMode(core_->newStringUTF8(c.name));
                      back = top->blendModeName(c.mode);
                  }),
                  nullptr)
            << c.name;
        EXPECT_EQ(mode, c.mode) << c.name;
        // Stops before the conversion below would read through a null string.
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(Utf8(back), c.name);
    }
}

// Constant-string rows match the string by its text, whether or not it is interned yet.
TEST_F(ToplevelChecks, ConstantEnumerationValuesGiveTheirRows)
{
    // The values 5 and 6 differ from the zeros that found starts with, so a lookup that stored
    // nothing cannot pass as a match.
    static const PlayerToplevel::EnumConstantRow kRows[] = {
        {kestrel_api::kConstWrap, 5}, {kestrel_api::kConstClamp, 6}, {0, 0}};
    PlayerToplevel* top = core_->playerToplevel();
    int32_t found[3] = {};
    ASSERT_EQ(catchException(core_.get(), [&] {
                  // The three lookups take a fresh string, then an interned one, then a fresh
                  // string whose text has already been interned. Comparing pointers alone would
                  // find the second and could miss the others.
                  found[0] = top->checkEnumConstant(kRows, "mode", core_->newStringUTF8("clamp"));
                  found[1] = top->checkEnumConstant(kRows, "mode", core_->internConstantStringLatin1("wrap"));
                  found[2] = top->checkEnumConstant(kRows, "mode", core_->newStringUTF8("wrap"));
              }),
              nullptr);
    EXPECT_EQ(found[0], 6);
    EXPECT_EQ(found[1], 5);
    EXPECT_EQ(found[2], 5);
}

// An Array's numbers fill the floats, zeros past its end; numbers of other types convert.
TEST_F(ToplevelChecks, ArrayNumbersFillTheFloatsWithZerosPastTheEnd)
{
    PlayerToplevel* top = core_->playerToplevel();
    // The nines are none of the expected results, so a float that the call left alone would show.
    // The Array has three elements and five are asked for, so the last two must be overwritten
    // with 0.
    float out[5] = {9, 9, 9, 9, 9};
    // The opposite case: the Array is longer than the destination, and reading must stop after the
    // one float asked for.
    float shorter[1] = {9};
    ASSERT_EQ(catchException(core_.get(), [&] {
                  auto* list = static_cast<ArrayClass*>(top->builtinClass(Toplevel::kArrayClass))->newArray(0);
                  // The three elements are a double, a string and an integer, one for each way a
                  // number can arrive here. The string "2" must convert to 2.
                  list->setUintProperty(0, core_->doubleToAtom(1.5));
                  list->setUintProperty(1, core_->newStringUTF8("2")->toAtom());
                  list->setUintProperty(2, core_->intToAtom(-3));
                  top->readNumberArray(list->toAtom(), out, 5);
                  top->readNumberArray(list->toAtom(), shorter, 1);
              }),
              nullptr);
    EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{1.5f, 2, -3, 0, 0}));
    EXPECT_EQ(shorter[0], 1.5f);
}

// XML values are written as XML, anything else by the string conversion.
TEST_F(ToplevelChecks, AtomsAsStringsWriteXmlAsXml)
{
    PlayerToplevel* top = core_->playerToplevel();
    std::vector<std::string> texts;
    ASSERT_EQ(catchException(core_.get(), [&] {
                  // Slot 0 is again the receiver; the markup follows as the single argument, and
                  // both constructors below are given the same array.
                  Atom source[2] = {nullObjectAtom, core_->newStringUTF8("<a>b</a>")->toAtom()};
                  const Atom xml = top->findClassByName("XML")->construct(1, source);
                  const Atom list = top->findClassByName("XMLList")->construct(1, source);
                  // The plain string has the same text as the two XML values and must come back
                  // without escaping. Null and undefined give their names and must not throw.
                  for (Atom a : {xml, list, source[1], core_->doubleToAtom(1.5), nullObjectAtom, undefinedAtom})
                      texts.push_back(Utf8(top->atomToString(a)));
              }),
              nullptr)
        << trace_;
    EXPECT_EQ(texts, (std::vector<std::string>{"<a>b</a>", "<a>b</a>", "<a>b</a>", "1.5", "null", "undefined"}));
}

} // namespace

namespace {

// The placeholders of a message text, in order ("%1%2").
std::string PlaceholdersOf(const char* text)
{
    // Collects each percent sign followed by a digit from 1 to 9. A repeated placeholder is added
    // again, so the result also tells how often each one occurs.
    std::string found;
    // Looking one character ahead stays in range, because behind the last character there is still
    // the terminating zero.
    for (const char* p = text; *p; ++p)
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9')
            found += std::string(p, 2);
    // The sort moves single characters, so "%2 of %1" and "%1 of %2" both end as "%%12". A
    // translation may therefore use its placeholders in another order, but it must have the same
    // ones equally often.
    std::sort(found.begin(), found.end());
    return found;
}

// Walks the translated table by position and holds each entry against the English text of the same
// id. Language 0 is English itself, so the inner loop starts at 1.
TEST(PlayerErrors, TheTranslationsFollowTheEnglishTable)
{
    using namespace kestrel_api;
    int32_t last = 0;
    for (int32_t i = 0; i < PlayerTranslatedErrorCount(); ++i) {
        const int32_t id = PlayerTranslatedErrorId(i);
        // Strictly ascending, so an id cannot be listed twice.
        EXPECT_LT(last, id);
        last = id;
        const char* english = PlayerErrorText(id);
        // The comparisons that follow read the English text, so an id without one ends the test
        // here.
        ASSERT_NE(english, nullptr) << id;
        EXPECT_STREQ(PlayerErrorTextIn(id, 0), english) << id;
        for (int32_t language = 1; language < kPlayerErrorLanguages; ++language) {
            const char* text = PlayerErrorTextIn(id, language);
            ASSERT_NE(text, nullptr) << id;
            // A text equal to the English one counts as not translated and fails, even where a
            // language might happen to use the same words.
            EXPECT_STRNE(text, english) << id << " " << language;
            // A lost or extra placeholder would drop an argument from the message or leave a gap
            // in it.
            EXPECT_EQ(PlaceholdersOf(text), PlaceholdersOf(english)) << id << " " << language;
        }
    }
    // An id missing from the table gives null in a translated language too, with no fallback to
    // other text.
    EXPECT_EQ(PlayerErrorTextIn(2004, 1), nullptr);
}

TEST(PlayerErrors, TheLanguageCodeChoosesTheRow)
{
    // A region matters for Chinese: "zh-CN" has a row of its own, while "zh-TW" falls back to
    // English. Unknown codes and a null code fall back as well.
    const std::pair<const char*, int32_t> rows[] = {{"en", 0}, {"en-GB", 0}, {"pt-PT", 0}, {"de", 0}, {"fr", 1},
                                                    {"ja", 2},  {"zh-CN", 3}, {"zh-TW", 0}, {"xu", 0}, {nullptr, 0}};
    // A null code is printed as "null" because a null character pointer must not be streamed.
    for (const auto& [code, row] : rows)
        EXPECT_EQ(kestrel_api::PlayerErrorLanguageForCode(code), row) << (code ? code : "null");
}

TEST_F(ToplevelChecks, ErrorTextsAreInTheUsersLanguage)
{
    // The expected text includes the "Error #id: " prefix, which stays the same in every language.
    struct Row {
        int32_t language;
        int32_t id;
        const char* text;
    } rows[] = {
        {1, 2032, "Error #2032: Erreur de flux."},
        {2, 2032, "Error #2032: ストリームエラーです。"},
        {3, 2025, "Error #2025: 提供的 DisplayObject 必须是调用者的子级。"},
        // The machine's own ids follow the same language.
        {1, 1009, "Error #1009: Impossible d'accéder à la propriété ou à la méthode d'une référence d'objet nul."},
        {0, 2032, "Error #2032: Stream Error."},
        // In neither table: the number alone.
        {1, 4999, "Error #4999"},
    };
    for (const Row& r : rows) {
        // The language is a setting of the core and is read when a message is made, so it must be
        // set before each lookup.
        core_->setLanguage(r.language);
        EXPECT_EQ(Utf8(core_->getErrorMessage(r.id)), r.text) << r.language << " " << r.id;
    }
    // Set again so that the check below does not depend on which language the last row happened to
    // use.
    core_->setLanguage(1);
    // The arguments fill the placeholders by number, "a.swf" for the first and "b" for the second.
    // This text needs no third, so null is passed for it.
    EXPECT_EQ(Utf8(core_->formatErrorMessage(2048, core_->newStringUTF8("a.swf"), core_->newStringUTF8("b"), nullptr)),
              "Error #2048: Violation de la sécurité Sandbox : a.swf ne peut pas charger de données à partir de b.");
}

TEST_F(ToplevelChecks, PlayerMessagesFillEightArgumentsAndKeepAnEndingPercent)
{
    auto s = [&](const char* t) { return core_->newStringUTF8(t); };
    // The array behind an initializer_list declared like this lives as long as the variable, so
    // the same list can serve every row.
    std::initializer_list<String*> eight = {s("a"), s("b"), s("c"), s("d"), s("e"), s("f"), s("g"), s("h")};
    // In "x%9y%0z%%w" the pairs %9, %0 and %% name no argument from 1 to 8 and vanish with both
    // their characters, leaving "xyzw". A percent sign at the very end has no character after it
    // and is kept.
    struct Row {
        const char* format;
        const char* text;
    } rows[] = {
        {"%1%2%3%4%5%6%7%8", "abcdefgh"},
        {"x%9y%0z%%w", "xyzw"},
        {"100%", "100%"},
        {"%%", ""},
        // A dropped character goes whole, never half of its bytes.
        {"a%\xC3\xA9" "b", "ab"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Utf8(core_->formatMessageText(r.format, eight)), r.text) << r.format;
    // Arguments not given are left out.
    EXPECT_EQ(Utf8(core_->formatMessageText("[%1|%5|%8]", {s("a")})), "[a||]");
}

} // namespace

namespace {

TEST_F(ToplevelChecks, TheConstantStringsAreInternedInTheirFixedOrder) {
    // Samples from across the table. A row inserted or removed anywhere would shift the numbers
    // behind it, and native code that asks by number would then get the wrong string.
    const std::pair<uint32_t, const char*> rows[] = {
        {0, ""},    {1, "activate"},           {22, "enterFrame"}, {161, "kestrel"},      {210, "<"},
        {238, "*"}, {387, "source operand 1"}, {464, "4:4:4"},     {510, "deviceChange"},
    };
    for (const auto& [index, text] : rows) {
        String* s = core_->getConstantString(index);
        ASSERT_NE(s, nullptr) << index;
        EXPECT_EQ(Utf8(s), text) << index;
        // Compares pointers, not text: interning the same text must find the object that the table
        // already holds.
        EXPECT_EQ(s, core_->internStringLatin1(text)) << index;
    }
    // The samples pin down positions; this loop checks that every entry of the core's table is the
    // interned string of the text listed under the same number.
    for (uint32_t i = 0; i < kestrel_api::kPlayerConstantStringCount; ++i)
        EXPECT_EQ(core_->getConstantString(i), core_->internStringLatin1(kestrel_api::PlayerConstantStringText(i)))
            << i;
    // A text listed twice is one string.
    EXPECT_EQ(core_->getConstantString(67), core_->getConstantString(277));
    EXPECT_EQ(core_->getConstantString(96), core_->getConstantString(113));
    // The count is the first number out of range, and both the core's table and the list of texts
    // answer it with null.
    EXPECT_EQ(core_->getConstantString(kestrel_api::kPlayerConstantStringCount), nullptr);
    EXPECT_EQ(kestrel_api::PlayerConstantStringText(kestrel_api::kPlayerConstantStringCount), nullptr);
}

// The machine's console reaches the trace output a line at a time: a line is handed on at its
// line feed (an empty one too), and the rest waits for the next.
TEST_F(ToplevelChecks, TheConsoleHandsOnWholeLines) {
    // Clears what the boot or the set-up may have traced, since the comparisons below are with the
    // whole output.
    trace_.clear();
    core_->console.write("a\nb");
    EXPECT_EQ(trace_, "a\n");
    // The waiting "b" is completed to "bc", the second line feed hands on an empty line, and "d"
    // waits in turn. This overload takes the length of the text.
    core_->console.write("c\n\nd", 4);
    EXPECT_EQ(trace_, "a\nbc\n\n");
    // A lone line feed must still bring out the "d" left from the write before.
    core_->console.write("\n");
    EXPECT_EQ(trace_, "a\nbc\n\nd\n");
}

// Objects made where the stack scan does not find them later: their weak references only.
[[gnu::noinline]] void MakeArrays(PlayerAvmCore* core, GC* gc, GCWeakReference** weak, int count)
{
    // Only weak references leave this function. Not inlining it keeps the array pointers in a
    // frame that has ended when the collections run.
    auto* arrays = static_cast<ArrayClass*>(core->playerToplevel()->builtinClass(Toplevel::kArrayClass));
    for (int i = 0; i < count; ++i)
        weak[i] = gc->getWeakReference(arrays->newArray(0));
}

// The keep-alive list holds what it was given through collections: every keep is an entry and
// a release takes one away, so an object kept twice stays after one release; the players' own
// keeps (loads, timers) count once however often their work starts.
TEST_F(ToplevelChecks, TheKeepAliveListHoldsAnEntryPerKeep) {
    // A whole group for each case, because a stack scan may take a leftover value for a pointer
    // and keep single objects alive. A test with one object could fail by chance.
    constexpr int kEach = 16;
    // Kept twice and released once; kept once and released; kept running twice, stopped once.
    GCWeakReference* twice[kEach] = {};
    // This group should lose its only entry below and become free for the collector.
    GCWeakReference* once[kEach] = {};
    // This group goes through keepRunning, where starting twice adds one entry and a single stop
    // must be enough to remove it.
    GCWeakReference* running[kEach] = {};
    // A cycle the set-up left running would end among the arrays, before they are kept.
    gc_->collect();
    MakeArrays(core_.get(), gc_.get(), twice, kEach);
    MakeArrays(core_.get(), gc_.get(), once, kEach);
    MakeArrays(core_.get(), gc_.get(), running, kEach);
    // Reads the object through its weak reference each time, so the test itself does not store
    // strong pointers to the arrays.
    auto object = [](GCWeakReference* w) { return static_cast<ScriptObject*>(w->get()); };
    // For each index four entries are made, two for twice, one for once and one for running. That
    // is 64 entries for 48 objects.
    for (int i = 0; i < kEach; ++i) {
        core_->keepAlive(object(twice[i]));
        core_->keepAlive(object(twice[i]));
        core_->keepAlive(object(once[i]));
        core_->keepRunning(object(running[i]), true);
        core_->keepRunning(object(running[i]), true);
    }
    // Releasing null is allowed and changes nothing.
    core_->releaseKeepAlive(nullptr);
    // Never kept: nothing changes.
    core_->releaseKeepAlive(core_->playerToplevel()->builtinClass(Toplevel::kArrayClass));
    // The list shows objects, not entries, so the second keep of the twice group does not appear:
    // 3 * 16 = 48.
    ASSERT_EQ(core_->keptLoaders().size(), size_t(3 * kEach)) << "each object listed once";
    // Objects are listed in the order of their first keep, so twice[0] comes first and once[0]
    // directly after it, though twice[0] was kept two times in between.
    EXPECT_EQ(core_->keptLoaders()[0], object(twice[0]));
    EXPECT_EQ(core_->keptLoaders()[1], object(once[0]));
    // Takes one entry from every object. The once and running groups are then without any, while
    // the twice group still has one each.
    for (int i = 0; i < kEach; ++i) {
        core_->releaseKeepAlive(object(twice[i]));
        core_->releaseKeepAlive(object(once[i]));
        core_->keepRunning(object(running[i]), false);
    }
    gc_->collect();
    gc_->collect();
    // Counts the collected objects among the 32 that were released in full.
    int gone = 0;
    for (int i = 0; i < kEach; ++i) {
        // Checked before the object is used: a null here would mean that one release had undone
        // both keeps.
        ASSERT_NE(twice[i]->get(), nullptr) << "one keep is left";
        EXPECT_TRUE(core_->isKeptAlive(object(twice[i])));
        gone += once[i]->get() == nullptr;
        gone += running[i]->get() == nullptr;
    }
    // At least half of the 32 released objects must be gone. That leaves room for those the scan
    // retains, yet fails if releasing had no effect.
    EXPECT_EQ(core_->keptLoaders().size(), size_t(kEach));
    // The stack scan may keep a few of those released.
    EXPECT_GE(gone, kEach);
    // The second release takes the last entry of each object, and the list must end up empty.
    for (int i = 0; i < kEach; ++i)
        core_->releaseKeepAlive(object(twice[i]));
    EXPECT_TRUE(core_->keptLoaders().empty());
}

TEST_F(ToplevelChecks, TheConstantStringsOutliveCollections) {
    // Nothing but the table holds these; a collection that does not scan the stack would drop
    // them from the intern table otherwise.
    const std::pair<uint32_t, const char*> rows[] = {{111, "gestureDirectionalTap"}, {430, "compressedYCoCgAlphaSRGB"}};
    gc_->collect(false);
    gc_->collect(false);
    for (const auto& [index, text] : rows) {
        // Looks the text up without creating it. Interning it would make a new string if the old
        // one had been dropped, and the loss would go unnoticed.
        String* found = core_->findInternedStringUTF8(text);
        ASSERT_NE(found, nullptr) << text;
        EXPECT_EQ(found, core_->getConstantString(index)) << text;
    }
}

}  // namespace

namespace {

// A worker's background player runs no watchdog: only the player that is its own root turns
// missed script deadlines into interrupts.
TEST(ScriptTimeLimit, OnlyTheRootPlayerWatchesItsScriptsTime)
{
    // This test has no fixture to set up the heap. There is one heap for the process, so it is
    // created only if no earlier test has done so.
    if (!GCHeap::instance())
        GCHeap::createInstance(GCHeapSettings());
    for (PlayerAvmCore::Role role : {PlayerAvmCore::Role::kRootPlayer, PlayerAvmCore::Role::kBackgroundPlayer}) {
        GC gc(GCHeap::instance(), GCConfig());
        GCHeap::enterLockAcquire();
        // The frame is created while the heap's enter lock is held, and it is declared outside the
        // inner block so that it outlives the core and the scope.
        auto frame = std::make_unique<EnterFrame>();
        GCHeap::enterLockRelease();
        {
            // The scope is entered before the core is made. Locals are destroyed in reverse order,
            // so the core goes first, while the collector is still entered.
            GCEnterScope scope(&gc);
            // Trace output is thrown away. Both roles get the same stack size, which leaves the
            // role as the only difference between the two rounds.
            PlayerAvmCore core(&gc, [](const std::string&) {}, PlayerAvmCore::kWorkerScriptStackSize, role);
            ASSERT_TRUE(core.boot());
            EXPECT_EQ(core.watchesScriptTime(), role == PlayerAvmCore::Role::kRootPlayer);
        }
    }
}

} // namespace

namespace {

TEST_F(ToplevelChecks, TimeoutAndHaltInterruptsEndTheRunningScript)
{
    // A halt of a background player ends its script with the same error as a timeout, so two rows
    // share this text.
    const std::string timeout =
        "ScriptTimeoutError: Error #1502: A script has executed for longer than the default timeout period of 15 "
        "seconds.";
    struct Case {
        int32_t reason;
        std::string thrown;
    } cases[] = {
        {PlayerAvmCore::kScriptTimeoutInterrupt, timeout},
        {PlayerAvmCore::kBackgroundHaltInterrupt, timeout},
        {corvex::AvmCore::kSafepointInterrupt, ""},
    };
    for (const Case& c : cases) {
        // startScriptTimer refuses while a run is open, so the run of the previous case is closed
        // first. On the first pass there is nothing to close.
        core_->stopScriptTimer();
        ASSERT_TRUE(core_->startScriptTimer()); // a new run: the first error is catchable
        EXPECT_EQ(Thrown([&](PlayerToplevel* t) { core_->interrupt(t, c.reason); }), c.thrown) << c.reason;
    }
    core_->stopScriptTimer();
}

// One deadline covers the outermost run; the debugger's evaluations for the user keep none.
TEST_F(ToplevelChecks, OnlyTheOutermostRunOutsideTheDebuggersEvaluationsArmsTheTimeLimit)
{
    // A refused start must not open a run either, since the start made once the flag is cleared
    // has to succeed.
    core_->debuggerEvaluating = true;
    EXPECT_FALSE(core_->startScriptTimer());
    core_->debuggerEvaluating = false;
    ASSERT_TRUE(core_->startScriptTimer());
    // A nested start returns false and leaves the deadline with the outer run, so the caller can
    // tell that it does not own the timer.
    EXPECT_FALSE(core_->startScriptTimer());
    core_->stopScriptTimer();
    EXPECT_TRUE(core_->startScriptTimer());
    core_->stopScriptTimer();
}

// No deadline is left after the second error: when making it overflows the stack, the
// overflow error ends the run in its place.
TEST_F(ToplevelChecks, TheLastTimeoutErrorEndsTheRunEvenWhenMakingItOverflows)
{
    ASSERT_TRUE(core_->startScriptTimer());
    PlayerToplevel* top = core_->playerToplevel();
    // Uses up the first timeout error of this run, so the interrupt in the next block is the final
    // one.
    ASSERT_NE(catchException(core_.get(), [&] { core_->interrupt(top, PlayerAvmCore::kScriptTimeoutInterrupt); }),
              nullptr);
    Exception* e = catchException(core_.get(), [&] {
        // The stack grows downwards and overflow means an address below the limit. With the
        // highest possible limit every address is below it, so the next stack check fails.
        core_->setStackLimit(UINTPTR_MAX);
        core_->interrupt(top, PlayerAvmCore::kScriptTimeoutInterrupt);
    });
    // Stopped before the assertions, so that a failure does not leave the timer running.
    core_->stopScriptTimer();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Utf8(core_->string(e->atom)), "StackOverflowError: Error #1023: Stack overflow occurred.");
    // The overflow error takes the place of the final timeout error, so it must carry the same
    // flag. A script that could catch it would run on without a deadline.
    EXPECT_NE(e->flags & Exception::kUncatchable, 0);
    // The limit set in the block must not last, or every later call would overflow as well.
    EXPECT_EQ(core_->stackLimit(), core_->normalStackLimit());
}

TEST_F(ToplevelChecks, ASecondTimeoutInOneRunEndsItUncatchably)
{
    // The script caught the first error and ran on: the second is 1503, which no handler sees.
    ASSERT_TRUE(core_->startScriptTimer());
    PlayerToplevel* top = core_->playerToplevel();
    // Pairs each message with whether handlers are kept from seeing it.
    std::vector<std::pair<std::string, bool>> thrown;
    // Both interrupts fall in one run. Stopping and starting the timer between them would open a
    // new run, and the second error would be 1502 again.
    for (int i = 0; i < 2; ++i) {
        Exception* e = catchException(core_.get(), [&] { core_->interrupt(top, PlayerAvmCore::kScriptTimeoutInterrupt); });
        ASSERT_NE(e, nullptr) << i;
        thrown.emplace_back(Utf8(core_->string(e->atom)), (e->flags & Exception::kUncatchable) != 0);
    }
    core_->stopScriptTimer();
    EXPECT_EQ(thrown[0], std::make_pair(std::string("ScriptTimeoutError: Error #1502: A script has executed for longer "
                                                    "than the default timeout period of 15 seconds."),
                                        false));
    EXPECT_EQ(thrown[1], std::make_pair(std::string("ScriptTimeoutError: Error #1503: A script failed to exit after 30 "
                                                    "seconds and was terminated."),
                                        true));
}

} // namespace
