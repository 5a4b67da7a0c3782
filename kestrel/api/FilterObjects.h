// The bitmap filter objects of scripts. Each holds one native filter of the render layer, which
// its properties read and write with the scripts' conversions and clamps, and which bitmap data
// applies.
#pragma once

#include <cstdint>
#include <new>

#include "vm/core/ClassClosure.h"
#include "vm/core/ScriptObject.h"

class FilterList;
class NativeFilter;
class NativeBlurFilter;
class NativeDropShadowFilter;
class NativeGlowFilter;
class NativeColorMatrixFilter;
class NativeBevelFilter;
class NativeConvolutionFilter;
class NativeDisplacementMapFilter;

namespace corvex {
class ArrayObject;
}  // namespace corvex

namespace kestrel_api {

class FilterObject : public corvex::ScriptObject {
public:
    FilterObject(corvex::VTable* vtable, corvex::ScriptObject* delegate, NativeFilter* filter)
        : ScriptObject(vtable, delegate), m_filter(filter) {}
    ~FilterObject() override;
    NativeFilter* filter() const { return m_filter; }
    // Takes over `filter` in place of the one held.
    void setFilter(NativeFilter* filter);
    // A nested matrix set (its elements' conversions may run script) is ignored.
    bool settingMatrix = false;

private:
    NativeFilter* m_filter;
};

// The class of the abstract base: constructing it itself is ArgumentError 2012; the script
// subclasses of it are plain objects.
class BitmapFilterClass : public corvex::ClassClosure {
public:
    explicit BitmapFilterClass(corvex::VTable* cvtable);
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);
};

// The class of one kind of filter: its instances hold a new native filter of type R.
template <class R> class FilterClassOf : public corvex::ClassClosure {
public:
    explicit FilterClassOf(corvex::VTable* cvtable) : ClassClosure(cvtable, createInstance) { createDefaultPrototype(); }
    static corvex::ClassClosure* create(corvex::VTable* cvtable)
    {
        return ::new (ClassClosure::allocClassObject(cvtable, sizeof(FilterClassOf))) FilterClassOf(cvtable);
    }
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);
};

using BlurFilterClass = FilterClassOf<NativeBlurFilter>;
using DropShadowFilterClass = FilterClassOf<NativeDropShadowFilter>;
using GlowFilterClass = FilterClassOf<NativeGlowFilter>;
using ColorMatrixFilterClass = FilterClassOf<NativeColorMatrixFilter>;
using BevelFilterClass = FilterClassOf<NativeBevelFilter>;
using ConvolutionFilterClass = FilterClassOf<NativeConvolutionFilter>;
using DisplacementMapFilterClass = FilterClassOf<NativeDisplacementMapFilter>;
// The two gradient filters share one native filter, told apart by its bevel flag.
struct GradientGlowFilterKind;
struct GradientBevelFilterKind;
using GradientGlowFilterClass = FilterClassOf<GradientGlowFilterKind>;
using GradientBevelFilterClass = FilterClassOf<GradientBevelFilterKind>;

// The property accessors; the shadow family's serve every class that shares the field.
struct FilterNatives {
    using Env = corvex::MethodEnv;
    using Self = FilterObject;
    static double get_blurX(Env*, Self* self);
    static void set_blurX(Env*, Self* self, double value);
    static double get_blurY(Env*, Self* self);
    static void set_blurY(Env*, Self* self, double value);
    static int32_t get_quality(Env*, Self* self);
    static void set_quality(Env*, Self* self, int32_t value);

    static double get_distance(Env*, Self* self);
    static void set_distance(Env*, Self* self, double value);
    static double get_angle(Env*, Self* self);
    static void set_angle(Env*, Self* self, double value);
    static uint32_t get_color(Env*, Self* self);
    static void set_color(Env*, Self* self, uint32_t value);
    static double get_alpha(Env*, Self* self);
    static void set_alpha(Env*, Self* self, double value);
    static double get_shadowBlurX(Env*, Self* self);
    static void set_shadowBlurX(Env*, Self* self, double value);
    static double get_shadowBlurY(Env*, Self* self);
    static void set_shadowBlurY(Env*, Self* self, double value);
    static double get_strength(Env*, Self* self);
    static void set_strength(Env*, Self* self, double value);
    static int32_t get_shadowQuality(Env*, Self* self);
    static void set_shadowQuality(Env*, Self* self, int32_t value);
    static bool get_inner(Env*, Self* self);
    static void set_inner(Env*, Self* self, bool value);
    static bool get_knockout(Env*, Self* self);
    static void set_knockout(Env*, Self* self, bool value);
    static bool get_hideObject(Env*, Self* self);
    static void set_hideObject(Env*, Self* self, bool value);

    static corvex::ScriptObject* get_matrix(Env* env, Self* self);
    static void set_matrix(Env* env, Self* self, corvex::ScriptObject* value);

    // Bevels: the highlight is the shadow family's colour, the shadow its second colour.
    static uint32_t get_shadowColor(Env*, Self* self);
    static void set_shadowColor(Env*, Self* self, uint32_t value);
    static double get_shadowAlpha(Env*, Self* self);
    static void set_shadowAlpha(Env*, Self* self, double value);
    // "inner", "outer" or "full" (any other text).
    static corvex::String* get_type(Env* env, Self* self);
    static void set_type(Env* env, Self* self, corvex::String* value);

    static corvex::ScriptObject* get_colors(Env* env, Self* self);
    static void set_colors(Env* env, Self* self, corvex::ScriptObject* value);
    static corvex::ScriptObject* get_alphas(Env* env, Self* self);
    static void set_alphas(Env* env, Self* self, corvex::ScriptObject* value);
    static corvex::ScriptObject* get_ratios(Env* env, Self* self);
    static void set_ratios(Env* env, Self* self, corvex::ScriptObject* value);

    static int32_t get_matrixX(Env*, Self* self);
    static void set_matrixX(Env*, Self* self, double value);
    static int32_t get_matrixY(Env*, Self* self);
    static void set_matrixY(Env*, Self* self, double value);
    static corvex::ScriptObject* get_kernel(Env* env, Self* self);
    static void set_kernel(Env* env, Self* self, corvex::Atom value);
    static double get_divisor(Env*, Self* self);
    static void set_divisor(Env*, Self* self, double value);
    static double get_bias(Env*, Self* self);
    static void set_bias(Env*, Self* self, double value);
    static bool get_preserveAlpha(Env*, Self* self);
    static void set_preserveAlpha(Env*, Self* self, bool value);
    static bool get_clamp(Env*, Self* self);
    static void set_clamp(Env*, Self* self, bool value);
    static uint32_t get_kernelColor(Env*, Self* self);
    static void set_kernelColor(Env*, Self* self, uint32_t value);
    static double get_kernelAlpha(Env*, Self* self);
    static void set_kernelAlpha(Env*, Self* self, double value);

    static corvex::ScriptObject* get_mapBitmap(Env* env, Self* self);
    static void set_mapBitmap(Env* env, Self* self, corvex::ScriptObject* value);
    static corvex::ScriptObject* get_mapPoint(Env* env, Self* self);
    static void set_mapPoint(Env* env, Self* self, corvex::ScriptObject* value);
    static uint32_t get_componentX(Env*, Self* self);
    static void set_componentX(Env*, Self* self, uint32_t value);
    static uint32_t get_componentY(Env*, Self* self);
    static void set_componentY(Env*, Self* self, uint32_t value);
    static double get_scaleX(Env*, Self* self);
    static void set_scaleX(Env*, Self* self, double value);
    static double get_scaleY(Env*, Self* self);
    static void set_scaleY(Env*, Self* self, double value);
    static corvex::String* get_mode(Env* env, Self* self);
    static void set_mode(Env* env, Self* self, corvex::String* value);
    static uint32_t get_mapColor(Env*, Self* self);
    static void set_mapColor(Env*, Self* self, uint32_t value);
    static double get_mapAlpha(Env*, Self* self);
    static void set_mapAlpha(Env*, Self* self, double value);
};

// The native filter of a script filter object, or null when the value is none. `prepare`
// brings it up to date with its script object first (a shader filter's snapshot of its shader,
// which checks the shader).
NativeFilter* NativeFilterOf(corvex::MethodEnv* env, corvex::ScriptObject* filter, bool prepare = true);

// A new Array of new filter objects, one for each filter of the list that scripts have a class
// for, in order; each holds a copy of its filter. A shader filter gets its shader back from
// `shaders` (what ReadFilterArray gave when the list was set), the one its filter was made of.
corvex::ScriptObject* FilterArrayOf(corvex::MethodEnv* env, const FilterList& filters,
                                    corvex::ArrayObject* shaders = nullptr);
// Copies of the native filters of the array's filter objects, in order, appended to `out`, up
// to the first element that is not one: false then (the copies before it stay in `out`). With
// `shaders`, the shaders of its shader filters go into a new array there (null for none), for
// whoever keeps the copies to keep them alive.
bool ReadFilterArray(corvex::MethodEnv* env, corvex::ScriptObject* array, FilterList* out,
                     corvex::ArrayObject** shaders = nullptr);
// ArgumentError 2005 for an element of a filter array that is not a filter.
[[noreturn]] void ThrowNotAFilter(corvex::MethodEnv* env);

}  // namespace kestrel_api
