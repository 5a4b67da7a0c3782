/*
 * Gives script filter objects their properties: setters clamp or convert a script value into a
 * field of the native filter the object owns, and getters turn that field back into script terms.
 * An object gets its native filter when it is created, and the accessors cast it without a check,
 * so the pairing of script class and native type made there must hold. Array setters convert
 * elements before storing, as a conversion may run script, and settingMatrix marks such a read of
 * a matrix or kernel. Whole arrays become native lists of clones through ReadFilterArray, and
 * FilterArrayOf builds new script objects from such a list.
 */
#include "kestrel/api/FilterObjects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerConstantStrings.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/ShaderObjects.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/filters/ColorMatrixFilter.h"
#include "kestrel/render/filters/ConvolutionFilter.h"
#include "kestrel/render/filters/DisplacementMapFilter.h"
#include "kestrel/render/filters/GradientFilter.h"
#include "kestrel/render/filters/NativeFilter.h"
#include "kestrel/render/filters/ShaderFilter.h"
#include "kestrel/render/filters/ShadowFilter.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"

using namespace corvex;

namespace kestrel_api {

namespace {

constexpr int32_t kIncorrectType = 2005;
constexpr double kMaxBlur = 255.0;
constexpr int32_t kMaxQuality = 15;
// Strength is 8.8 fixed point, at most 255.0.
constexpr double kStrengthOne = 256.0;
constexpr double kMaxStrength = 65280.0;
constexpr uint32_t kRgbMask = 0xFFFFFF;

// The cast is unchecked: it is right only for an object whose class was created with a blur
// filter, so the properties using it must be bound to that class alone.
NativeBlurFilter* Blur(FilterObject* self) { return static_cast<NativeBlurFilter*>(self->filter()); }
NativeShadowFilter* Shadow(FilterObject* self) { return static_cast<NativeShadowFilter*>(self->filter()); }

// The filter classes of scripts, by the class name of the native filter they hold.
constexpr const char* kScriptFilterClasses[] = {
    "kestrel.filters.BlurFilter",         "kestrel.filters.DropShadowFilter",   "kestrel.filters.GlowFilter",
    "kestrel.filters.ColorMatrixFilter",  "kestrel.filters.BevelFilter",        "kestrel.filters.GradientGlowFilter",
    "kestrel.filters.GradientBevelFilter", "kestrel.filters.ConvolutionFilter", "kestrel.filters.DisplacementMapFilter",
    "kestrel.filters.ShaderFilter"};

// The fraction is kept inside the range: 4.5 stays 4.5, while 300 becomes 255 and -4 becomes 0.
double ClampBlur(double v) { return v > kMaxBlur ? kMaxBlur : v < 0 ? 0 : v; }
int32_t ClampQuality(int32_t q) { return std::clamp(q, 0, kMaxQuality); }

// A colour word's script halves: the RGB of its low 24 bits, and its alpha byte as a fraction.
uint32_t WithRgb(uint32_t word, uint32_t rgb) { return (word & ~kRgbMask) | (rgb & kRgbMask); }
// Reads back what WithAlpha stored, so it can tell only 256 levels apart: byte 127 reads as about
// 0.498.
double AlphaFraction(uint32_t word) { return double(word >> 24) / 255.0; }
uint32_t WithAlpha(uint32_t word, double alpha)
{
    // The byte is truncated, not rounded: 0.5 gives 127.5 and is stored as 127. Writing the test
    // as !(alpha > 0) sends NaN to 0 along with the negatives, before the cast to an integer.
    const uint32_t byte = !(alpha > 0) ? 0 : uint32_t(std::min(alpha, 1.0) * 255.0);
    return (word & kRgbMask) | (byte << 24);
}

NativeGradientFilter* Gradient(FilterObject* self) { return static_cast<NativeGradientFilter*>(self->filter()); }
NativeConvolutionFilter* Kernel(FilterObject* self) { return static_cast<NativeConvolutionFilter*>(self->filter()); }
NativeDisplacementMapFilter* Displacement(FilterObject* self)
{
    return static_cast<NativeDisplacementMapFilter*>(self->filter());
}

// The script array is filled with copies of the values. Changing an element of it later does not
// touch the filter; script has to assign the array back through the setter.
template <class T> ArrayObject* NewNumberArray(MethodEnv* env, const T* values, uint32_t count)
{
    auto* arrays = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* a = arrays->newArray(count);
    for (uint32_t i = 0; i < count; ++i)
        a->setUintProperty(i, env->core()->doubleToAtom(double(values[i])));
    return a;
}

String* Latin1(MethodEnv* env, const char* text) { return env->core()->internConstantStringLatin1(text); }

// The native filter a new script object of each class holds.
template <class R> NativeFilter* NewNativeFilter() { return new R(); }
// Both gradient kinds share one native class and differ by the constructor's flag, so the kind
// types serve as tags here and the general `new R()` cannot be used for them.
template <> NativeFilter* NewNativeFilter<GradientGlowFilterKind>() { return new NativeGradientFilter(false); }
template <> NativeFilter* NewNativeFilter<GradientBevelFilterKind>() { return new NativeGradientFilter(true); }

} // namespace

// The script object owns its native filter, so a pointer got from filter() is good only until the
// object goes or setFilter replaces the filter.
FilterObject::~FilterObject()
{
    delete m_filter;
    m_filter = nullptr;
}

// Takes ownership of `filter`, which must be allocated with new, belong to nobody else and not be
// the one already held, since the old one is deleted first. FilterArrayOf passes a fresh clone for
// this reason.
void FilterObject::setFilter(NativeFilter* filter)
{
    delete m_filter;
    m_filter = filter;
}

BitmapFilterClass::BitmapFilterClass(VTable* cvtable) : ClassClosure(cvtable, createInstance) { createDefaultPrototype(); }

// The memory comes from the class allocator, so the constructor runs in place. The size passed has
// to be that of this class, not of its ClassClosure base.
ClassClosure* BitmapFilterClass::create(VTable* cvtable)
{
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(BitmapFilterClass))) BitmapFilterClass(cvtable);
}

// Objects made here carry no native filter, unlike those of FilterClassOf. NativeFilterOf
// therefore matches a listed class before it casts to FilterObject.
ScriptObject* BitmapFilterClass::createInstance(ClassClosure* cls)
{
    RefuseAbstractBase(cls, "kestrel.filters.BitmapFilter");
    return ClassClosure::createScriptObjectProc(cls);
}

// The native filter is made together with the object, so the property accessors have one to work
// on from the start and do not test for null. The instance's own vtable is used, which lets a
// script subclass get the same native filter.
template <class R> ScriptObject* FilterClassOf<R>::createInstance(ClassClosure* cls)
{
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(FilterObject)))
        FilterObject(cls->ivtable(), cls->prototypePtr(), NewNativeFilter<R>());
}

// The body of createInstance is in this source file, so each kind used elsewhere needs its
// instantiation here. A new filter kind also needs its name in kScriptFilterClasses, or
// NativeFilterOf and FilterArrayOf will pass over it.
template class FilterClassOf<NativeBlurFilter>;
template class FilterClassOf<NativeDropShadowFilter>;
template class FilterClassOf<NativeGlowFilter>;
template class FilterClassOf<NativeColorMatrixFilter>;
template class FilterClassOf<NativeBevelFilter>;
template class FilterClassOf<NativeConvolutionFilter>;
template class FilterClassOf<NativeDisplacementMapFilter>;
template class FilterClassOf<GradientGlowFilterKind>;
template class FilterClassOf<GradientBevelFilterKind>;

double FilterNatives::get_blurX(Env*, Self* self) { return Blur(self)->blurX; }
void FilterNatives::set_blurX(Env*, Self* self, double value) { Blur(self)->blurX = ClampBlur(value); }
double FilterNatives::get_blurY(Env*, Self* self) { return Blur(self)->blurY; }
void FilterNatives::set_blurY(Env*, Self* self, double value) { Blur(self)->blurY = ClampBlur(value); }
int32_t FilterNatives::get_quality(Env*, Self* self) { return Blur(self)->quality; }
void FilterNatives::set_quality(Env*, Self* self, int32_t value) { Blur(self)->quality = ClampQuality(value); }

double FilterNatives::get_distance(Env*, Self* self) { return Shadow(self)->distance; }
void FilterNatives::set_distance(Env*, Self* self, double value) { Shadow(self)->distance = value; }

// The native side keeps radians, and script sees degrees: a stored pi/2 reads as 90.
double FilterNatives::get_angle(Env*, Self* self) { return Shadow(self)->angle * 180.0 / std::numbers::pi; }
void FilterNatives::set_angle(Env*, Self* self, double value)
{
    // The remainder keeps the dividend's sign: 450 is 90, -45 stays -45.
    const long double degrees = std::fmod(static_cast<long double>(value), 360.0L);
    Shadow(self)->angle = double(degrees * std::numbers::pi_v<long double> / 180.0L);
}

uint32_t FilterNatives::get_color(Env*, Self* self) { return Shadow(self)->color & kRgbMask; }
// Colour and alpha share one word. Each setter rewrites only its own bits, so script may set them
// in either order.
void FilterNatives::set_color(Env*, Self* self, uint32_t value) { Shadow(self)->color = WithRgb(Shadow(self)->color, value); }
double FilterNatives::get_alpha(Env*, Self* self) { return AlphaFraction(Shadow(self)->color); }
void FilterNatives::set_alpha(Env*, Self* self, double value) { Shadow(self)->color = WithAlpha(Shadow(self)->color, value); }

double FilterNatives::get_shadowBlurX(Env*, Self* self) { return Shadow(self)->blurX; }
void FilterNatives::set_shadowBlurX(Env*, Self* self, double value) { Shadow(self)->blurX = ClampBlur(value); }
double FilterNatives::get_shadowBlurY(Env*, Self* self) { return Shadow(self)->blurY; }
void FilterNatives::set_shadowBlurY(Env*, Self* self, double value) { Shadow(self)->blurY = ClampBlur(value); }

// Undoes the fixed point: a stored 384 reads as 1.5.
double FilterNatives::get_strength(Env*, Self* self) { return Shadow(self)->strength / kStrengthOne; }
void FilterNatives::set_strength(Env*, Self* self, double value)
{
    // 1.5 becomes 384, 300 would be 76800 and is held at 65280, and a value below 1/256 becomes 0.
    // NaN is picked out first because clamp would pass it on, and it has no integer value to cast
    // to.
    const double fixed = std::isnan(value) ? 0 : std::clamp(std::trunc(value * kStrengthOne), 0.0, kMaxStrength);
    Shadow(self)->strength = int32_t(fixed);
}

int32_t FilterNatives::get_shadowQuality(Env*, Self* self) { return Shadow(self)->quality; }
void FilterNatives::set_shadowQuality(Env*, Self* self, int32_t value) { Shadow(self)->quality = ClampQuality(value); }
bool FilterNatives::get_inner(Env*, Self* self) { return Shadow(self)->inner; }
void FilterNatives::set_inner(Env*, Self* self, bool value) { Shadow(self)->inner = value; }
bool FilterNatives::get_knockout(Env*, Self* self) { return Shadow(self)->knockout; }
void FilterNatives::set_knockout(Env*, Self* self, bool value) { Shadow(self)->knockout = value; }
bool FilterNatives::get_hideObject(Env*, Self* self) { return !Shadow(self)->compositeSource; }
// The native flag has the opposite sense: hiding the object means its source is not composited
// with the effect.
void FilterNatives::set_hideObject(Env*, Self* self, bool value) { Shadow(self)->compositeSource = !value; }

ScriptObject* FilterNatives::get_matrix(Env* env, Self* self)
{
    auto* f = static_cast<NativeColorMatrixFilter*>(self->filter());
    return NewNumberArray(env, f->matrix, uint32_t(NativeColorMatrixFilter::kElements));
}

namespace {

// The first `count` numbers of the array into `out`, all of them or, when a conversion
// throws, none. A conversion may run script: a set of the matrix, or of a kernel's size, that
// it makes is ignored, so `out` keeps its place and size.
void ReadMatrix(MethodEnv* env, FilterObject* self, Atom array, float* out, size_t count)
{
    Exception* thrown = nullptr;
    {
        std::vector<float> read(count);
        self->settingMatrix = true;
        // catchException hands the exception back instead of letting it leave, so the flag is
        // cleared on the failing path as well. If it stayed set, later sets of the matrix or
        // kernel on this object would be silently ignored.
        thrown = catchException(env->core(), [&] { Top(env)->readNumberArray(array, read.data(), int32_t(count)); });
        self->settingMatrix = false;
        if (!thrown)
            std::copy(read.begin(), read.end(), out);
    }
    // Past the vector's end: the throw leaves this frame without unwinding it.
    if (thrown)
        env->core()->throwException(thrown);
}

} // namespace

void FilterNatives::set_matrix(Env* env, Self* self, ScriptObject* value)
{
    // Null is refused before the flag is looked at, so even a set nested in an element's
    // conversion raises the error for null.
    PlayerToplevel::checkNullArgumentOf(self, value, "matrix");
    if (self->settingMatrix)
        return;
    auto* f = static_cast<NativeColorMatrixFilter*>(self->filter());
    ReadMatrix(env, self, value->toAtom(), f->matrix, NativeColorMatrixFilter::kElements);
    // Runs only once the new numbers are in place. When the read throws, this is not reached and
    // the old matrix still stands with what was prepared for it.
    f->Prepare();
}

uint32_t FilterNatives::get_shadowColor(Env*, Self* self) { return Shadow(self)->shadowColor & kRgbMask; }
// shadowColor is a second colour word beside `color`, with its own alpha byte, so the two colours
// and their alphas change independently.
void FilterNatives::set_shadowColor(Env*, Self* self, uint32_t value)
{
    Shadow(self)->shadowColor = WithRgb(Shadow(self)->shadowColor, value);
}
double FilterNatives::get_shadowAlpha(Env*, Self* self) { return AlphaFraction(Shadow(self)->shadowColor); }
void FilterNatives::set_shadowAlpha(Env*, Self* self, double value)
{
    Shadow(self)->shadowColor = WithAlpha(Shadow(self)->shadowColor, value);
}

String* FilterNatives::get_type(Env* env, Self* self)
{
    const NativeShadowFilter* f = Shadow(self);
    // `full` is tested first and wins over `inner`. Since set_inner writes the same flag, turning
    // it on for an outer filter makes the type read as "inner".
    return Latin1(env, f->full ? "full" : f->inner ? "inner" : "outer");
}

void FilterNatives::set_type(Env* env, Self* self, String* value)
{
    Top(env)->checkNull(value, "type");
    NativeShadowFilter* f = Shadow(self);
    const std::string type = Utf8Text(value);
    f->inner = type == "inner";
    // The comparison is exact, and any word other than the two named gives a full effect rather
    // than an error. `inner` is false in that case, so the two flags are not both set from here.
    f->full = type != "inner" && type != "outer";
}

ScriptObject* FilterNatives::get_colors(Env* env, Self* self)
{
    const NativeGradientFilter* g = Gradient(self);
    // set_colors caps the number of stops at kMaxStops and set_ratios can only lower it, which is
    // what lets a fixed buffer hold them here and in the other gradient getters.
    double values[NativeGradientFilter::kMaxStops];
    for (int32_t i = 0; i < g->gradient.count; ++i)
        values[i] = double(g->gradient.colours[i] & kRgbMask);
    return NewNumberArray(env, values, g->gradient.count);
}

// The colours decide how many stops there are; alphas and ratios follow that number. Script that
// changes the number has to set the colours first, then the other two.
void FilterNatives::set_colors(Env* env, Self* self, ScriptObject* value)
{
    Top(env)->checkNull(value, "colors Array");
    NativeGradientFilter* g = Gradient(self);
    // The colours are converted first (a conversion may run script), then stored together.
    const uint32_t n = std::min<uint32_t>(value->getLengthProperty(), NativeGradientFilter::kMaxStops);
    uint32_t rgb[NativeGradientFilter::kMaxStops];
    for (uint32_t i = 0; i < n; ++i)
        rgb[i] = uint32_t(AvmCore::integer(value->getUintProperty(i)));
    // A stop added here keeps the alpha byte and ratio already in its slot: going from two colours
    // to three changes only the RGB of the third until alphas and ratios are set. Entries past
    // kMaxStops are dropped.
    g->gradient.count = uint8_t(n);
    for (uint32_t i = 0; i < n; ++i)
        g->gradient.colours[i] = WithRgb(g->gradient.colours[i], rgb[i]);
    // The ramp is built from the stops, so a setter that changes their number, colours, alphas or
    // ratios has to end with this call; otherwise the filter would go on with the old ramp.
    g->RebuildRamp();
}

ScriptObject* FilterNatives::get_alphas(Env* env, Self* self)
{
    const NativeGradientFilter* g = Gradient(self);
    double values[NativeGradientFilter::kMaxStops];
    for (int32_t i = 0; i < g->gradient.count; ++i)
        values[i] = AlphaFraction(g->gradient.colours[i]);
    return NewNumberArray(env, values, g->gradient.count);
}

// Unlike the colours and ratios, alphas never change the number of stops: extra entries are not
// read. With three stops, [0.5] gives the bytes 127, 255 and 255.
void FilterNatives::set_alphas(Env* env, Self* self, ScriptObject* value)
{
    Top(env)->checkNull(value, "alphas Array");
    NativeGradientFilter* g = Gradient(self);
    // Taken once, before any element is converted, so script run by a conversion cannot change how
    // many entries of `bytes` are filled and then stored.
    const uint32_t count = g->gradient.count;
    const uint32_t given = value->getLengthProperty();
    uint32_t bytes[NativeGradientFilter::kMaxStops];
    for (uint32_t i = 0; i < count; ++i) {
        // Entries the array does not reach are opaque.
        if (i >= given) {
            bytes[i] = 255;
            continue;
        }
        const double product = AvmCore::number(value->getUintProperty(i)) * 255.0;
        // Truncated as in WithAlpha, with NaN and negatives giving 0 and anything from 1 up giving
        // 255.
        bytes[i] = !(product > 0) ? 0 : uint32_t(std::min(product, 255.0));
    }
    for (uint32_t i = 0; i < count; ++i)
        g->gradient.colours[i] = (g->gradient.colours[i] & kRgbMask) | (bytes[i] << 24);
    g->RebuildRamp();
}

ScriptObject* FilterNatives::get_ratios(Env* env, Self* self)
{
    const NativeGradientFilter* g = Gradient(self);
    double values[NativeGradientFilter::kMaxStops];
    for (int32_t i = 0; i < g->gradient.count; ++i)
        values[i] = double(g->gradient.ratios[i]);
    return NewNumberArray(env, values, g->gradient.count);
}

// With four stops, two ratios cut the gradient to two. A longer array set afterwards does not
// bring the others back; only set_colors can raise the number again.
void FilterNatives::set_ratios(Env* env, Self* self, ScriptObject* value)
{
    Top(env)->checkNull(value, "ratios");
    NativeGradientFilter* g = Gradient(self);
    // Ratios only shorten the list.
    const uint32_t n = std::min<uint32_t>(value->getLengthProperty(), g->gradient.count);
    // Held apart until every element is converted, so a conversion that throws leaves the old
    // ratios and stop count. Values are clamped to a byte: 300 becomes 255 and -1 becomes 0.
    uint8_t ratios[NativeGradientFilter::kMaxStops];
    for (uint32_t i = 0; i < n; ++i)
        ratios[i] = uint8_t(std::clamp(AvmCore::integer(value->getUintProperty(i)), 0, 255));
    g->gradient.count = uint8_t(n);
    std::copy(ratios, ratios + n, g->gradient.ratios);
    g->RebuildRamp();
}

int32_t FilterNatives::get_matrixX(Env*, Self* self) { return Kernel(self)->matrixX; }
int32_t FilterNatives::get_matrixY(Env*, Self* self) { return Kernel(self)->matrixY; }

namespace {

int32_t KernelSize(double value)
{
    // Catches NaN as well as zero and negatives. A positive size loses its fraction, 3.9 giving 3,
    // and is capped while still a double, since a huge value would not fit the integer.
    if (!(value > 0))
        return 0;
    return int32_t(std::min(std::trunc(value), double(NativeConvolutionFilter::kMaxScriptSize)));
}

} // namespace

// Each side is set alone while the other keeps its value, so going from 3 by 3 to 5 by 5 passes
// through 5 by 3. Script should set both sides before the kernel, because set_kernel takes only as
// many numbers as fit at that moment.
void FilterNatives::set_matrixX(Env*, Self* self, double value)
{
    if (!self->settingMatrix)
        Kernel(self)->ResizeMatrix(KernelSize(value), Kernel(self)->matrixY);
}

void FilterNatives::set_matrixY(Env*, Self* self, double value)
{
    if (!self->settingMatrix)
        Kernel(self)->ResizeMatrix(Kernel(self)->matrixX, KernelSize(value));
}

ScriptObject* FilterNatives::get_kernel(Env* env, Self* self)
{
    const std::vector<float>& m = Kernel(self)->matrix;
    return NewNumberArray(env, m.data(), uint32_t(m.size()));
}

void FilterNatives::set_kernel(Env* env, Self* self, Atom value)
{
    // Undefined is refused like null. The atom is not a pointer checkNull could test, so it is
    // given a null one to raise the error naming the parameter.
    if (isNullOrUndefined(value))
        Top(env)->checkNull(nullptr, "matrix");
    // A set nested in an element's conversion is ignored before the reader checks its value.
    if (self->settingMatrix)
        return;
    // As many entries as the kernel has room for.
    std::vector<float>& kernel = Kernel(self)->matrix;
    ReadMatrix(env, self, value, kernel.data(), kernel.size());
}

double FilterNatives::get_divisor(Env*, Self* self) { return Kernel(self)->divisor; }
// Kept in single precision, as the bias is: 0.1 reads back as about 0.1000000015.
void FilterNatives::set_divisor(Env*, Self* self, double value) { Kernel(self)->divisor = float(value); }
double FilterNatives::get_bias(Env*, Self* self) { return Kernel(self)->bias; }
void FilterNatives::set_bias(Env*, Self* self, double value) { Kernel(self)->bias = float(value); }
bool FilterNatives::get_preserveAlpha(Env*, Self* self) { return Kernel(self)->preserveAlpha; }
void FilterNatives::set_preserveAlpha(Env*, Self* self, bool value) { Kernel(self)->preserveAlpha = value; }
bool FilterNatives::get_clamp(Env*, Self* self) { return Kernel(self)->clamp; }
void FilterNatives::set_clamp(Env*, Self* self, bool value) { Kernel(self)->clamp = value; }
uint32_t FilterNatives::get_kernelColor(Env*, Self* self) { return Kernel(self)->color & kRgbMask; }
void FilterNatives::set_kernelColor(Env*, Self* self, uint32_t value) { Kernel(self)->color = WithRgb(Kernel(self)->color, value); }
double FilterNatives::get_kernelAlpha(Env*, Self* self) { return AlphaFraction(Kernel(self)->color); }
void FilterNatives::set_kernelAlpha(Env*, Self* self, double value) { Kernel(self)->color = WithAlpha(Kernel(self)->color, value); }

ScriptObject* FilterNatives::get_mapBitmap(Env* env, Self* self)
{
    // A filter without a map reads as null, although set_mapBitmap does not accept null.
    BitmapDataCore* map = Displacement(self)->Map();
    if (!map)
        return nullptr;
    // A new object each time, over the same pixels; it holds a reference of its own.
    map->AddUser(nullptr);
    return NewBitmapDataObject(env, map);
}

void FilterNatives::set_mapBitmap(Env* env, Self* self, ScriptObject* value)
{
    Top(env)->checkNull(value, "mapBitmap");
    auto* bitmap = static_cast<BitmapDataObject*>(value);
    // A disposed map has no pixels to displace by.
    if (!bitmap->core() || !bitmap->core()->HasPixels())
        CallerTop(env)->throwArgumentError(PlayerErrorId::kInvalidBitmapData);
    Displacement(self)->SetMap(bitmap->core());
    // What was scanned belonged to the earlier map. The component setters clear the flag too,
    // while the point, scales, mode and colour leave it alone.
    Displacement(self)->mapScanned = false;
}

// Script gets a new point made from the stored numbers, so changing its x or y does not move the
// map; the point has to be assigned back.
ScriptObject* FilterNatives::get_mapPoint(Env* env, Self* self)
{
    const SPOINT p = Displacement(self)->mapPoint;
    return Top(env)->constructPoint(p.x, p.y);
}

void FilterNatives::set_mapPoint(Env* env, Self* self, ScriptObject* value)
{
    Top(env)->checkNull(value, "mapPoint");
    // Both coordinates are read before either is stored, so a property read that throws leaves the
    // old point whole. Only the numbers are kept, not the script's point object.
    const double x = NumberProperty(env, value, "x");
    const double y = NumberProperty(env, value, "y");
    Displacement(self)->mapPoint = SPOINT{AvmCore::integer_d(x), AvmCore::integer_d(y)};
}

uint32_t FilterNatives::get_componentX(Env*, Self* self) { return uint32_t(Displacement(self)->componentX); }
void FilterNatives::set_componentX(Env*, Self* self, uint32_t value)
{
    Displacement(self)->componentX = int32_t(value);
    Displacement(self)->mapScanned = false;
}
uint32_t FilterNatives::get_componentY(Env*, Self* self) { return uint32_t(Displacement(self)->componentY); }
void FilterNatives::set_componentY(Env*, Self* self, uint32_t value)
{
    Displacement(self)->componentY = int32_t(value);
    Displacement(self)->mapScanned = false;
}

namespace {

// NaN is kept: the filter then moves nothing on that axis.
float MapScaleOf(double value) { return std::isnan(value) ? float(value) : float(std::clamp(value, -65535.0, 65535.0)); }

// Indexed by the native mode number, so the order must agree with the numbers in
// kDisplacementModeConstants: set_mode stores 3 for "color" and get_mode finds it at index 3.
constexpr const char* kDisplacementModes[] = {"wrap", "clamp", "ignore", "color"};
constexpr PlayerToplevel::EnumConstantRow kDisplacementModeConstants[] = {
    {kConstWrap, 0}, {kConstClamp, 1}, {kConstIgnore, 2}, {kConstColor, 3}, {0, 0},
};

// Colour and alpha setters both go through here, so the plain word that the getters read and its
// premultiplied form stay in step.
void SetMapColor(NativeDisplacementMapFilter* f, uint32_t word)
{
    f->color = word;
    // The colour read beyond the image, premultiplied as the pixels are.
    const uint32_t a = word >> 24;
    // Adding 127 rounds to the nearest value: channel 200 at alpha 128 gives 25727 / 255, which is
    // 100. Full alpha leaves the channel as it is, and alpha 0 makes it 0.
    auto channel = [a](uint32_t c) { return (c * a + 127) / 255; };
    f->premultipliedColor = (a << 24) | (channel((word >> 16) & 0xFF) << 16) | (channel((word >> 8) & 0xFF) << 8) |
                            channel(word & 0xFF);
}

} // namespace

double FilterNatives::get_scaleX(Env*, Self* self) { return Displacement(self)->scaleX; }
void FilterNatives::set_scaleX(Env*, Self* self, double value) { Displacement(self)->scaleX = MapScaleOf(value); }
double FilterNatives::get_scaleY(Env*, Self* self) { return Displacement(self)->scaleY; }
void FilterNatives::set_scaleY(Env*, Self* self, double value) { Displacement(self)->scaleY = MapScaleOf(value); }

String* FilterNatives::get_mode(Env* env, Self* self)
{
    const int32_t mode = Displacement(self)->mode;
    // The range test keeps the index inside the table; a number with no name reads as "wrap".
    return Latin1(env, mode >= 0 && mode < int32_t(std::size(kDisplacementModes)) ? kDisplacementModes[mode] : "wrap");
}

void FilterNatives::set_mode(Env* env, Self* self, String* value)
{
    Displacement(self)->mode = Top(env)->checkEnumConstant(kDisplacementModeConstants, "mode", value);
}

uint32_t FilterNatives::get_mapColor(Env*, Self* self) { return Displacement(self)->color & kRgbMask; }
void FilterNatives::set_mapColor(Env*, Self* self, uint32_t value)
{
    SetMapColor(Displacement(self), WithRgb(Displacement(self)->color, value));
}
double FilterNatives::get_mapAlpha(Env*, Self* self) { return AlphaFraction(Displacement(self)->color); }
void FilterNatives::set_mapAlpha(Env*, Self* self, double value)
{
    SetMapColor(Displacement(self), WithAlpha(Displacement(self)->color, value));
}

// The result still belongs to the script object, so a caller that keeps it must clone it, as
// ReadFilterArray does. Null comes back for a null argument, for an object that is no filter, and
// for a subclass of the base filter class that has no native filter.
NativeFilter* NativeFilterOf(MethodEnv* env, ScriptObject* filter, bool prepare)
{
    if (!filter)
        return nullptr;
    ClassClosure* base = Top(env)->findClassByName("kestrel.filters.BitmapFilter");
    if (!filter->traits()->isSubtypeOf(base->ivtable()->traits))
        return nullptr;
    // Only the classes with a native filter make FilterObjects.
    for (const char* name : kScriptFilterClasses) {
        ClassClosure* cls = Top(env)->findClassByName(name);
        // A subtype test rather than an exact match, so an instance of a script class extending
        // one of the listed filters is accepted too.
        if (!filter->traits()->isSubtypeOf(cls->ivtable()->traits))
            continue;
        // A shader filter runs its shader as it is now: its snapshot is taken at each use.
        if (prepare && std::strcmp(name, "kestrel.filters.ShaderFilter") == 0)
            PrepareShaderFilter(env, static_cast<ShaderFilterObject*>(filter));
        return static_cast<FilterObject*>(filter)->filter();
    }
    return nullptr;
}

namespace {

// The shader among `shaders` that the filter was made of; only compared, as the filter's
// pointer may outlive its shader when it came from elsewhere.
ShaderObject* ShaderOfFilter(const NativeShaderFilter* f, ArrayObject* shaders) {
    const uint32_t n = shaders ? shaders->getLength() : 0;
    for (uint32_t i = 0; i < n; ++i) {
        const Atom a = shaders->getUintProperty(i);
        // The pointer returned is the array's own element, which the array keeps alive; the
        // filter's pointer serves only as an address to match and is never followed.
        if (isObjectAtom(a) && atomPtr(a) == f->Shader()) return static_cast<ShaderObject*>(atomPtr(a));
    }
    return nullptr;
}

}  // namespace

// The way back from ReadFilterArray: `shaders` is the kind of array it hands out, and may be null.
// The list is only read, and the script objects are new at each call, so changing them does not
// alter the list.
ScriptObject* FilterArrayOf(MethodEnv* env, const FilterList& filters, ArrayObject* shaders) {
    auto* arrays = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* out = arrays->newArray(0);
    for (const NativeFilter* f = filters.head; f; f = f->next) {
        const char* name = nullptr;
        for (const char* n : kScriptFilterClasses)
            if (std::strcmp(n, f->GetClassName()) == 0)
                name = n;
        // A native filter with no script class is left out, so the array can be shorter than the
        // list.
        if (!name)
            continue;
        ClassClosure* cls = Top(env)->findClassByName(name);
        Atom argv[1] = {nullObjectAtom};
        auto* made = static_cast<FilterObject*>(atomPtr(cls->construct(0, argv)));
        ShaderObject* shader = nullptr;
        // Before the copy goes in: setting a shader drops the snapshot the copy brings.
        if (f->GetFileId() == kFilterShader) {
            shader = ShaderOfFilter(static_cast<const NativeShaderFilter*>(f), shaders);
            if (shader) static_cast<ShaderFilterObject*>(made)->setShader(shader);
        }
        // Replaces the default filter that construction gave the object. It has to be a clone,
        // because the object will delete its filter while the list still holds the original.
        made->setFilter(f->Clone());
        // A shader nobody keeps may be gone: the copy keeps only its snapshot.
        if (f->GetFileId() == kFilterShader && !shader) {
            auto* copy = static_cast<NativeShaderFilter*>(made->filter());
            copy->SetShader(nullptr, copy->Snapshot());
        }
        Atom a = made->toAtom();
        out->push(&a, 1);
    }
    return out;
}

// Appends clones in array order and stops at the first element that is not a filter. For [blur, 5,
// glow] it returns false with the blur's clone already in `out`, so the caller must look at the
// result before using the list.
bool ReadFilterArray(MethodEnv* env, ScriptObject* array, FilterList* out, ArrayObject** shaders) {
    const uint32_t n = array->getLengthProperty();
    ArrayObject* kept = nullptr;
    bool whole = true;
    for (uint32_t i = 0; i < n && whole; ++i) {
        Atom e = array->getUintProperty(i);
        NativeFilter* f = isObjectAtom(e) ? NativeFilterOf(env, static_cast<ScriptObject*>(atomPtr(e))) : nullptr;
        if (!f) {
            whole = false;
            break;
        }
        // The list gets its own copy, so script may change or drop its filter object afterwards
        // without affecting the list.
        out->Append(f->Clone());
        // Only shader filter objects hold a shader filter.
        ShaderObject* shader =
            f->GetFileId() == kFilterShader ? static_cast<ShaderFilterObject*>(atomPtr(e))->shader() : nullptr;
        // The native clones do not keep script shaders alive, so the shader objects are gathered
        // for the caller to hold and later pass to FilterArrayOf. A shader used by two filters is
        // listed twice, which does no harm to a search by address.
        if (shaders && shader) {
            if (!kept)
                kept = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass))->newArray(0);
            Atom a = shader->toAtom();
            kept->push(&a, 1);
        }
    }
    // Set even when the read stopped early, and null when no shader was met, so the caller's
    // pointer does not keep an old value.
    if (shaders) *shaders = kept;
    return whole;
}

// The words put into the message are fixed, as ReadFilterArray reports only that an element was
// refused, not which one.
void ThrowNotAFilter(MethodEnv* env) {
    CallerTop(env)->throwArgumentError2(kIncorrectType, env->core()->internConstantStringLatin1("0"),
                                        env->core()->internConstantStringLatin1("Filter"));
}

}  // namespace kestrel_api
