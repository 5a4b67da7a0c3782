// The toplevel's checks of argument values and the geometry objects it makes for natives.
#include <initializer_list>

#include "core/SMATRIX.h"
#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/swf/SwfRecords.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"

using namespace corvex;

namespace {

// Tests script values against this world's classes and builds geometry objects by calling script
// constructors. Class tests compare instance traits, so instances of subclasses pass. Errors for a
// wrong type are thrown through the caller's toplevel, while classes are looked up through this
// one. The geometry makers mostly funnel into one helper that finds the class by name and boxes
// the numbers; points go to the player's own class instead.
constexpr int32_t kIncorrectType = 2005;
constexpr double kTwips = 20.0;

bool IsOf(PlayerToplevel* top, Atom value, const char* dottedName)
{
    return isObjectAtom(value) && static_cast<ScriptObject*>(atomPtr(value))->traits()->isSubtypeOf(
                                      top->findClassByName(dottedName)->ivtable()->traits);
}

} // namespace

kestrel_api::BitmapDataObject* PlayerToplevel::checkBitmapData(Atom value)
{
    // A Bitmap is swapped for its bitmapData property first, and the result then takes the same
    // type and pixel tests as a value passed directly.
    if (IsOf(this, value, "kestrel.display.Bitmap"))
        value = getpublicproperty(value, core()->internConstantStringLatin1("bitmapData"));
    auto* data = IsOf(this, value, "kestrel.display.BitmapData")
                     ? static_cast<kestrel_api::BitmapDataObject*>(atomPtr(value))
                     : nullptr;
    if (!data || !data->core() || !data->core()->HasPixels())
        callerToplevel()->throwArgumentError2(kIncorrectType, core()->internConstantStringLatin1("0"),
                                              core()->internConstantStringLatin1("BitmapData"));
    return data;
}

ArrayObject* PlayerToplevel::asArray(Atom value)
{
    ClassClosure* arrays = builtinClass(kArrayClass);
    return isObjectAtom(value) && static_cast<ScriptObject*>(atomPtr(value))->traits()->isSubtypeOf(
                                      arrays->ivtable()->traits)
               ? static_cast<ArrayObject*>(atomPtr(value))
               : nullptr;
}

void PlayerToplevel::readNumberArray(Atom value, float* out, int32_t count)
{
    ArrayObject* array = asArray(value);
    if (!array)
        callerToplevel()->throwTypeError2(kIncorrectType, core()->internConstantStringLatin1("0"),
                                          core()->internConstantStringLatin1("Array"));
    // The length is read once, before any conversion can run script, so elements added meanwhile
    // are not read. An Array of 3 with a count of 5 leaves out[3] and out[4] at 0.
    const uint32_t length = array->getLengthProperty();
    for (int32_t i = 0; i < count; ++i)
        out[i] = uint32_t(i) < length ? float(AvmCore::number(array->getUintProperty(uint32_t(i)))) : 0.0f;
}

String* PlayerToplevel::atomToString(Atom value)
{
    return isXMLOrXMLList(value) ? core()->ToXMLString(value) : core()->string(value);
}

ScriptObject* PlayerToplevel::newGeometry(const char* dottedName, std::initializer_list<double> values)
{
    // Slot 0 is the receiver's place and stays null; arguments start at slot 1 and argc leaves the
    // receiver out. Four values fill argv[1] to argv[4] with argc 4, and values past the eighth
    // are dropped, which keeps the writes inside the array.
    Atom argv[9] = {nullObjectAtom};
    int32_t argc = 0;
    for (double v : values)
        if (argc < 8)
            argv[++argc] = core()->doubleToAtom(v);
    return static_cast<ScriptObject*>(atomPtr(findClassByName(dottedName)->construct(argc, argv)));
}

ScriptObject* PlayerToplevel::newRectangle(double x, double y, double width, double height)
{
    return newGeometry("kestrel.geom.Rectangle", {x, y, width, height});
}

ScriptObject* PlayerToplevel::newRectangleFromBounds(double xmin, double ymin, double xmax, double ymax)
{
    // Constructor arguments are a corner and a size, so bounds from 10 to 30 across give x 10 and
    // width 20.
    return newRectangle(xmin, ymin, xmax - xmin, ymax - ymin);
}

ScriptObject* PlayerToplevel::constructPoint(double x, double y)
{
    Atom argv[3] = {nullObjectAtom, core()->doubleToAtom(x), core()->doubleToAtom(y)};
    ClassClosure* point = playerClass(PlayerAvmCore::kPointClass);
    // The lookup by name serves only when the player's class slot yields nothing.
    if (!point) point = findClassByName("kestrel.geom.Point");
    return static_cast<ScriptObject*>(atomPtr(point->construct(2, argv)));
}

ScriptObject* PlayerToplevel::newMatrix(const SMATRIX& m)
{
    // Only the translation is scaled: a tx of 200 twips becomes 10 pixels, while the four other
    // terms pass unchanged.
    return newGeometry("kestrel.geom.Matrix",
                       {m.GetA(), m.GetB(), m.GetC(), m.GetD(), m.tx / kTwips, m.ty / kTwips});
}

ScriptObject* PlayerToplevel::newColorTransform(const ColorTransform& c)
{
    using C = ColorTransform;
    // Multipliers are fixed point with 256 as one, so 128 becomes 0.5; the added offsets keep
    // their numbers. The constructor takes the four multipliers first, then the four offsets, each
    // in the order red, green, blue, alpha.
    auto m = [&](int ch) { return c.multiply[ch] / 256.0; };
    auto a = [&](int ch) { return double(c.add[ch]); };
    return newGeometry("kestrel.geom.ColorTransform",
                       {m(C::kRed), m(C::kGreen), m(C::kBlue), m(C::kAlpha), a(C::kRed), a(C::kGreen), a(C::kBlue),
                        a(C::kAlpha)});
}
