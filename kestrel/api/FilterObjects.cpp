#include "kestrel/api/FilterObjects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/filters/ColorMatrixFilter.h"
#include "kestrel/render/filters/NativeFilter.h"
#include "kestrel/render/filters/ShadowFilter.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/core/AvmCore.h"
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

NativeBlurFilter* Blur(FilterObject* self) { return static_cast<NativeBlurFilter*>(self->filter()); }
NativeShadowFilter* Shadow(FilterObject* self) { return static_cast<NativeShadowFilter*>(self->filter()); }

// The filter classes of scripts, by the class name of the native filter they hold.
constexpr const char* kScriptFilterClasses[] = {"kestrel.filters.BlurFilter", "kestrel.filters.DropShadowFilter",
                                                "kestrel.filters.GlowFilter", "kestrel.filters.ColorMatrixFilter"};

double ClampBlur(double v) { return v > kMaxBlur ? kMaxBlur : v < 0 ? 0 : v; }
int32_t ClampQuality(int32_t q) { return std::clamp(q, 0, kMaxQuality); }

} // namespace

FilterObject::~FilterObject()
{
    delete m_filter;
    m_filter = nullptr;
}

void FilterObject::setFilter(NativeFilter* filter)
{
    delete m_filter;
    m_filter = filter;
}

template <class R> ScriptObject* FilterClassOf<R>::createInstance(ClassClosure* cls)
{
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(FilterObject)))
        FilterObject(cls->ivtable(), cls->prototypePtr(), new R());
}

template class FilterClassOf<NativeBlurFilter>;
template class FilterClassOf<NativeDropShadowFilter>;
template class FilterClassOf<NativeGlowFilter>;
template class FilterClassOf<NativeColorMatrixFilter>;

double FilterNatives::get_blurX(Env*, Self* self) { return Blur(self)->blurX; }
void FilterNatives::set_blurX(Env*, Self* self, double value) { Blur(self)->blurX = ClampBlur(value); }
double FilterNatives::get_blurY(Env*, Self* self) { return Blur(self)->blurY; }
void FilterNatives::set_blurY(Env*, Self* self, double value) { Blur(self)->blurY = ClampBlur(value); }
int32_t FilterNatives::get_quality(Env*, Self* self) { return Blur(self)->quality; }
void FilterNatives::set_quality(Env*, Self* self, int32_t value) { Blur(self)->quality = ClampQuality(value); }

double FilterNatives::get_distance(Env*, Self* self) { return Shadow(self)->distance; }
void FilterNatives::set_distance(Env*, Self* self, double value) { Shadow(self)->distance = value; }

double FilterNatives::get_angle(Env*, Self* self) { return Shadow(self)->angle * 180.0 / std::numbers::pi; }
void FilterNatives::set_angle(Env*, Self* self, double value)
{
    // The remainder keeps the dividend's sign: 450 is 90, -45 stays -45.
    const long double degrees = std::fmod(static_cast<long double>(value), 360.0L);
    Shadow(self)->angle = double(degrees * std::numbers::pi_v<long double> / 180.0L);
}

uint32_t FilterNatives::get_color(Env*, Self* self) { return Shadow(self)->color & kRgbMask; }
void FilterNatives::set_color(Env*, Self* self, uint32_t value)
{
    Shadow(self)->color = (Shadow(self)->color & ~kRgbMask) | (value & kRgbMask);
}

double FilterNatives::get_alpha(Env*, Self* self) { return double(Shadow(self)->color >> 24) / 255.0; }
void FilterNatives::set_alpha(Env*, Self* self, double value)
{
    const uint32_t byte = !(value > 0) ? 0 : uint32_t(std::min(value, 1.0) * 255.0);
    Shadow(self)->color = (Shadow(self)->color & kRgbMask) | (byte << 24);
}

double FilterNatives::get_shadowBlurX(Env*, Self* self) { return Shadow(self)->blurX; }
void FilterNatives::set_shadowBlurX(Env*, Self* self, double value) { Shadow(self)->blurX = ClampBlur(value); }
double FilterNatives::get_shadowBlurY(Env*, Self* self) { return Shadow(self)->blurY; }
void FilterNatives::set_shadowBlurY(Env*, Self* self, double value) { Shadow(self)->blurY = ClampBlur(value); }

double FilterNatives::get_strength(Env*, Self* self) { return Shadow(self)->strength / kStrengthOne; }
void FilterNatives::set_strength(Env*, Self* self, double value)
{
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
void FilterNatives::set_hideObject(Env*, Self* self, bool value) { Shadow(self)->compositeSource = !value; }

ScriptObject* FilterNatives::get_matrix(Env* env, Self* self)
{
    auto* f = static_cast<NativeColorMatrixFilter*>(self->filter());
    auto* arrays = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* a = arrays->newArray(NativeColorMatrixFilter::kElements);
    for (uint32_t i = 0; i < uint32_t(NativeColorMatrixFilter::kElements); ++i)
        a->setUintProperty(i, env->core()->doubleToAtom(double(f->matrix[i])));
    return a;
}

void FilterNatives::set_matrix(Env* env, Self* self, ScriptObject* value)
{
    static_cast<PlayerToplevel*>(env->toplevel())->checkNull(value, "matrix");
    if (self->settingMatrix)
        return;
    auto* f = static_cast<NativeColorMatrixFilter*>(self->filter());
    self->settingMatrix = true;
    float entries[NativeColorMatrixFilter::kElements] = {};
    const uint32_t n = std::min<uint32_t>(value->getLengthProperty(), NativeColorMatrixFilter::kElements);
    for (uint32_t i = 0; i < n; ++i)
        entries[i] = float(AvmCore::number(value->getUintProperty(i)));
    self->settingMatrix = false;
    std::copy(entries, entries + NativeColorMatrixFilter::kElements, f->matrix);
    f->Prepare();
}

NativeFilter* NativeFilterOf(MethodEnv* env, ScriptObject* filter)
{
    if (!filter)
        return nullptr;
    ClassClosure* base = static_cast<PlayerAvmCore*>(env->core())->findClassByName("kestrel.filters.BitmapFilter");
    if (!filter->traits()->isSubtypeOf(base->ivtable()->traits))
        return nullptr;
    // Only the classes with a native filter make FilterObjects.
    for (const char* name : kScriptFilterClasses) {
        ClassClosure* cls = static_cast<PlayerAvmCore*>(env->core())->findClassByName(name);
        if (filter->traits()->isSubtypeOf(cls->ivtable()->traits))
            return static_cast<FilterObject*>(filter)->filter();
    }
    return nullptr;
}

ScriptObject* FilterArrayOf(MethodEnv* env, const FilterList& filters)
{
    auto* arrays = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* out = arrays->newArray(0);
    for (const NativeFilter* f = filters.head; f; f = f->next) {
        const char* name = nullptr;
        for (const char* n : kScriptFilterClasses)
            if (std::strcmp(n, f->GetClassName()) == 0)
                name = n;
        if (!name)
            continue;
        ClassClosure* cls = static_cast<PlayerAvmCore*>(env->core())->findClassByName(name);
        Atom argv[1] = {nullObjectAtom};
        auto* made = static_cast<FilterObject*>(atomPtr(cls->construct(0, argv)));
        made->setFilter(f->Clone());
        Atom a = made->toAtom();
        out->push(&a, 1);
    }
    return out;
}

void ReadFilterArray(MethodEnv* env, ScriptObject* array, FilterList* out)
{
    const uint32_t n = array->getLengthProperty();
    // Every element is checked before anything is copied: the error leaves `out` as it was.
    for (uint32_t i = 0; i < n; ++i) {
        Atom e = array->getUintProperty(i);
        if (!isObjectAtom(e) || !NativeFilterOf(env, static_cast<ScriptObject*>(atomPtr(e))))
            env->toplevel()->throwArgumentError2(kIncorrectType, env->core()->internConstantStringLatin1("0"),
                                                 env->core()->internConstantStringLatin1("Filter"));
    }
    for (uint32_t i = 0; i < n; ++i) {
        Atom e = array->getUintProperty(i);
        if (NativeFilter* f = isObjectAtom(e) ? NativeFilterOf(env, static_cast<ScriptObject*>(atomPtr(e))) : nullptr)
            out->Append(f->Clone());
    }
}

}  // namespace kestrel_api
