// The kestrel.filters classes of ActionScript 1 and 2: each object holds one native filter of
// the engine, and its properties convert between script values and the filter's stored
// forms (colour words, 8.8 strengths, radians, clamped blurs), so a script reads back what
// the engine keeps. A clip's `filters` takes copies and hands out new objects.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/avm1/natives/BitmapNatives.h"
#include "kestrel/avm1/natives/ColorNatives.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/BitmapDataOps.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/filters/ColorMatrixFilter.h"
#include "kestrel/render/filters/ConvolutionFilter.h"
#include "kestrel/render/filters/DisplacementMapFilter.h"
#include "kestrel/render/filters/GradientFilter.h"
#include "kestrel/render/filters/NativeFilter.h"
#include "kestrel/render/filters/ShadowFilter.h"

namespace avm1 {
namespace natives {

// The peer owns its filter, so the native filter goes away together with the script object's peer.
FilterPeer::~FilterPeer() = default;

// Null for a primitive, for an object of another kind and for one without a peer. The kind range
// is checked first, and the dynamic_cast then confirms that the peer really holds a filter. The
// peer keeps ownership, so callers must not delete the result or keep it beyond the object.
NativeFilter* FilterOf(const ScriptAtom& value) {
    ScriptObject* o = value.AsObject();
    const int32_t kind = o ? int32_t(uint8_t(o->Kind())) : 0;
    if (kind < kFirstFilterKind || kind > kLastFilterKind) return nullptr;
    auto* peer = dynamic_cast<FilterPeer*>(o->GetNativePeer());
    return peer ? peer->filter.get() : nullptr;
}

namespace {

using FilterGet = std::function<ScriptAtom(Interpreter&, NativeFilter&)>;
using FilterSet = std::function<void(Interpreter&, NativeFilter&, const ScriptAtom&)>;

// What a method makes of an argument before it looks at its receiver, so that script code
// run by a conversion (a valueOf) never meets a filter half changed.
enum class Prep : uint8_t {
    kNone,     // read as it is (truth values, bitmaps)
    kNumber,   // an object becomes its number
    kText,     // an object becomes its string
    kNumbers,  // an array copy whose object elements are numbers; a primitive gives an empty one
    kEntries,  // an object as kNumbers, at most as many elements as the gradient colours argument;
               // a primitive stays as it is and gives no entries
    kMatrix,   // an object becomes a copy of its first 20 elements
    kPoint,    // an object becomes a copy of its x and y, as numbers
};

// One script property of a filter class. Both functions take the base filter and cast it without a
// check, so the caller must first make sure that the filter belongs to the class, as
// ReceiverFilter does for accessors.
struct FilterProp {
    const char* name;
    FilterGet get;
    FilterSet set;
    // Most setters want a number, so makers name a Prep only when their setter needs a truth
    // value, a string, an array or a point.
    Prep prep = Prep::kNumber;
};

// ---- the stored forms

constexpr double kPi = 3.141592653589793;

// A numeric atom is read directly; anything else goes through ToNumber, which for an object can
// run script. The prepared arguments that arrive here are no longer objects.
double Num(Interpreter& in, const ScriptAtom& v) { return v.IsNumeric() ? v.AsNumber() : in.ToNumber(v); }

// The product is truncated, not rounded: 0.5 gives 127.5 and is stored as 127, so it reads back as
// 127 / 255, about 0.498. Values above 1 are cut to 1 before the multiplication and give 255.
uint32_t AlphaByte(double a) {
    if (a < 0) return 0;
    return uint32_t(std::clamp(TruncInt32(std::min(a, 1.0) * 255.0), 0, 255));
}

// The two comparisons are both false for NaN, so NaN is stored as it is; all other values end up
// between 0 and 255.
double Blur(double v) { return v < 0 ? 0.0 : v > 255 ? 255.0 : v; }

int32_t Quality(int32_t q) { return std::clamp(q, 0, 15); }

// 8.8 fixed point with a ceiling of 255 * 256 = 65280. A strength of 1.5 becomes 384 and reads
// back as 384 / 256 = 1.5, while 1.001 becomes 256 and reads back as 1.
int32_t Strength(double v) { return std::clamp(TruncInt32(v * 256.0), 0, 65280); }

// The intermediate steps use long double and the result is rounded to double once, which keeps
// rounding noise low when an angle set in degrees is read back.
double Degrees(double radians) { return double((long double)radians * 180.0L / (long double)kPi); }

// Each call makes a new array, so a script that changes an element of a returned matrix or
// gradient list has not changed the filter until it assigns the array back.
ScriptAtom NumberArray(Interpreter& in, const std::vector<double>& values) {
    AtomVector atoms;
    for (double v : values) atoms.push_back(ScriptAtom::Number(v));
    return ScriptAtom::Object(in.NewArray(atoms));
}

// The `length` of an object value and its elements.
int32_t LengthOf(Interpreter& in, ScriptObject* o) { return std::max(in.ToInt32(in.GetMemberUtf8(o, "length")), 0); }
// Elements are fetched as members with decimal names, so any object with a length and numbered
// members serves as an array here.
ScriptAtom ElementOf(Interpreter& in, ScriptObject* o, int32_t i) {
    return in.GetMemberUtf8(o, std::to_string(i).c_str());
}

// ---- property makers over a filter class's fields

template <class F>
F& As(NativeFilter& f) {
    // The cast is unchecked. It holds because accessors pass through ReceiverFilter and
    // constructors work on the filter that the class's own make function has just created.
    return static_cast<F&>(f);
}

// The captured member pointer lets one maker serve every double field that needs no conversion.
// The number is stored without a range limit.
template <class F>
FilterProp NumberProp(const char* name, double F::*m) {
    return {name, [m](Interpreter&, NativeFilter& f) { return ScriptAtom::Number(As<F>(f).*m); },
            [m](Interpreter& in, NativeFilter& f, const ScriptAtom& v) { As<F>(f).*m = Num(in, v); }};
}
// The limit is applied on writing, so the getter returns the stored value directly: after blurX =
// 300 a script reads 255.
template <class F>
FilterProp BlurProp(const char* name, double F::*m) {
    return {name, [m](Interpreter&, NativeFilter& f) { return ScriptAtom::Number(As<F>(f).*m); },
            [m](Interpreter& in, NativeFilter& f, const ScriptAtom& v) { As<F>(f).*m = Blur(Num(in, v)); }};
}
template <class F>
FilterProp QualityProp(const char* name, int32_t F::*m) {
    return {name, [m](Interpreter&, NativeFilter& f) { return ScriptAtom::Int(As<F>(f).*m); },
            [m](Interpreter& in, NativeFilter& f, const ScriptAtom& v) { As<F>(f).*m = Quality(in.ToInt32(v)); }};
}
template <class F>
FilterProp StrengthProp(const char* name, int32_t F::*m) {
    return {name, [m](Interpreter&, NativeFilter& f) { return ScriptAtom::Number((As<F>(f).*m) * (1.0 / 256)); },
            [m](Interpreter& in, NativeFilter& f, const ScriptAtom& v) { As<F>(f).*m = Strength(Num(in, v)); }};
}
// Scripts see degrees while the field holds radians, so the value is converted in both directions
// and may differ in its last digits when read back.
template <class F>
FilterProp AngleProp(const char* name, double F::*m) {
    return {name, [m](Interpreter&, NativeFilter& f) { return ScriptAtom::Number(Degrees(As<F>(f).*m)); },
            [m](Interpreter& in, NativeFilter& f, const ScriptAtom& v) { As<F>(f).*m = DegreesToRadians(Num(in, v)); }};
}
// With inverted set, the script value and the field are opposites: hideObject = true stores
// compositeSource = false, and comparing that false with inverted yields true again in the getter.
template <class F>
FilterProp BoolProp(const char* name, bool F::*m, bool inverted = false) {
    return {name,
            [m, inverted](Interpreter&, NativeFilter& f) { return ScriptAtom::Boolean((As<F>(f).*m) != inverted); },
            [m, inverted](Interpreter& in, NativeFilter& f, const ScriptAtom& v) {
                As<F>(f).*m = in.ToBoolean(v) != inverted;
            },
            Prep::kNone};
}
// Colour and alpha share one word, alpha in the top byte. The setter replaces the low 24 bits
// only: on 0x80FF0000, assigning 0x00FF00 gives 0x8000FF00. Higher bits of the argument are
// dropped, so -1 means 0xFFFFFF.
template <class F>
FilterProp ColorProp(const char* name, uint32_t F::*m) {
    return {name, [m](Interpreter&, NativeFilter& f) { return ScriptAtom::Int(int32_t((As<F>(f).*m) & 0xFFFFFFu)); },
            [m](Interpreter& in, NativeFilter& f, const ScriptAtom& v) {
                uint32_t& word = As<F>(f).*m;
                word = (word & 0xFF000000u) | (uint32_t(in.ToInt32(v)) & 0xFFFFFFu);
            }};
}
// The counterpart of ColorProp over the same word: only the top byte changes. The shift binds
// tighter than the or, so the alpha byte is moved into place before it joins the colour bits.
template <class F>
FilterProp AlphaProp(const char* name, uint32_t F::*m) {
    return {name, [m](Interpreter&, NativeFilter& f) { return ScriptAtom::Number(((As<F>(f).*m) >> 24) / 255.0); },
            [m](Interpreter& in, NativeFilter& f, const ScriptAtom& v) {
                uint32_t& word = As<F>(f).*m;
                word = (word & 0xFFFFFFu) | AlphaByte(Num(in, v)) << 24;
            }};
}
// The field is a float, so a value such as 0.1 is narrowed on writing and reads back as the double
// nearest to that float, not as exactly 0.1.
template <class F>
FilterProp FloatProp(const char* name, float F::*m) {
    return {name, [m](Interpreter&, NativeFilter& f) { return ScriptAtom::Number(double(As<F>(f).*m)); },
            [m](Interpreter& in, NativeFilter& f, const ScriptAtom& v) { As<F>(f).*m = float(Num(in, v)); }};
}

// The bevel and gradient type triple: "inner", "outer", and anything else full.
FilterProp TypeProp() {
    // The three names map to two flags. Matching is case sensitive, so "Inner" counts as full,
    // unlike the displacement mode, which is put in lower case first.
    return {"type",
            [](Interpreter&, NativeFilter& f) {
                auto& s = As<NativeShadowFilter>(f);
                // The full flag is tested first and so outranks inner; the setter never turns both
                // on.
                return ScriptAtom::Utf8(s.full ? "full" : s.inner ? "inner" : "outer");
            },
            [](Interpreter& in, NativeFilter& f, const ScriptAtom& v) {
                auto& s = As<NativeShadowFilter>(f);
                const std::string t = in.ToUtf8(v);
                s.inner = t == "inner";
                s.full = t != "inner" && t != "outer";
            },
            Prep::kText};
}

// ---- gradient entries

// An array argument of the gradient entries: an object's elements, or none for any other
// value but undefined and null (which leave the entries alone).
struct EntryArray {
    // Borrowed from the atom it was read from, which must outlive this struct.
    ScriptObject* object = nullptr;
    int32_t length = 0;
    // False only for undefined and null. A primitive is given but has no object and length 0.
    bool given = false;
};

// The length is read once here, so the loops that follow keep their bounds even if the source
// array changes its length.
EntryArray EntriesOf(Interpreter& in, const ScriptAtom& v) {
    EntryArray a;
    a.given = !v.IsNullish();
    a.object = v.AsObject();
    a.length = a.object ? LengthOf(in, a.object) : 0;
    return a;
}

// Undefined for an index past the end and for a value that was no object, so callers need no
// bounds check of their own.
ScriptAtom EntryAt(Interpreter& in, const EntryArray& a, int32_t i) {
    return a.object && i < a.length ? ElementOf(in, a.object, i) : ScriptAtom();
}

// The colours decide how many stops there are. Alphas and ratios are left as they stand in their
// slots, so a list that grows takes up whatever the added slots already held until those
// properties are assigned too.
void SetGradientColors(Interpreter& in, NativeGradientFilter& g, const ScriptAtom& v) {
    const EntryArray a = EntriesOf(in, v);
    if (!a.given) return;
    // The cap keeps the writes inside the fixed stop arrays; colours beyond it are ignored without
    // an error.
    const int32_t n = std::min(a.length, NativeGradientFilter::kMaxStops);
    g.gradient.count = uint8_t(n);
    for (int32_t i = 0; i < n; ++i) {
        uint32_t& word = g.gradient.colours[i];
        word = (word & 0xFF000000u) | (uint32_t(in.ToInt32(EntryAt(in, a, i))) & 0xFFFFFFu);
    }
}

// Alphas are rounded, unlike the alpha of one colour; entries past the array are opaque.
uint32_t GradientAlpha(Interpreter& in, const EntryArray& a, int32_t i) {
    // Reached for stops beyond a shorter alphas array assigned through the property: with three
    // stops, alphas = [0] gives 0, 255 and 255.
    if (i >= a.length) return 255;
    // Adding 0.5 before the truncation rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128,
    // where AlphaByte gives 127 for the same input.
    const double x = Num(in, EntryAt(in, a, i)) * 255.0 + 0.5;
    return x < 0 ? 0 : x > 255 ? 255 : uint32_t(TruncInt32(x));
}

// Walks the existing stops rather than the array, so it never changes the count: surplus alphas
// are ignored. An empty array makes every stop opaque.
void SetGradientAlphas(Interpreter& in, NativeGradientFilter& g, const ScriptAtom& v) {
    const EntryArray a = EntriesOf(in, v);
    if (!a.given || g.gradient.count == 0) return;
    for (int32_t i = 0; i < g.gradient.count; ++i) {
        uint32_t& word = g.gradient.colours[i];
        word = (word & 0xFFFFFFu) | GradientAlpha(in, a, i) << 24;
    }
}

// Unlike the alphas, a shorter array removes stops: four colours with two ratios leave two stops.
// A longer one adds none, so a script that wants more stops has to assign the colours before the
// ratios.
void SetGradientRatios(Interpreter& in, NativeGradientFilter& g, const ScriptAtom& v) {
    const EntryArray a = EntriesOf(in, v);
    if (!a.given) return;
    const int32_t n = std::min<int32_t>(g.gradient.count, a.length);
    g.gradient.count = uint8_t(n);
    for (int32_t i = 0; i < n; ++i) g.gradient.ratios[i] = uint8_t(std::clamp(in.ToInt32(EntryAt(in, a, i)), 0, 255));
}

// Builds the property of one stop list from a setter that works on the whole list and a reader for
// a single stop. The getter reports count elements, so all three lists read back at the same
// length.
FilterProp GradientProp(const char* name, void (*set)(Interpreter&, NativeGradientFilter&, const ScriptAtom&),
                        double (*read)(const NativeGradientFilter&, int32_t)) {
    return {name,
            [read](Interpreter& in, NativeFilter& f) {
                auto& g = As<NativeGradientFilter>(f);
                std::vector<double> values;
                for (int32_t i = 0; i < g.gradient.count; ++i) values.push_back(read(g, i));
                return NumberArray(in, values);
            },
            [set](Interpreter& in, NativeFilter& f, const ScriptAtom& v) {
                auto& g = As<NativeGradientFilter>(f);
                set(in, g, v);
                // The ramp is derived from the stops, so it is rebuilt after the setter has
                // finished with them. This also happens for undefined and null, which left the
                // stops alone.
                g.RebuildRamp();
            },
            Prep::kNumbers};
}

// ---- the convolution and colour matrices

FilterProp MatrixSizeProp(const char* name, bool columns) {
    // One maker for both dimensions; columns picks which of the two is read or written.
    return {name,
            [columns](Interpreter&, NativeFilter& f) {
                auto& cf = As<NativeConvolutionFilter>(f);
                return ScriptAtom::Int(columns ? cf.matrixX : cf.matrixY);
            },
            [columns](Interpreter& in, NativeFilter& f, const ScriptAtom& v) {
                auto& cf = As<NativeConvolutionFilter>(f);
                const int32_t n = std::clamp(in.ToInt32(v), 0, NativeConvolutionFilter::kMaxScriptSize);
                // The other dimension is passed on unchanged, and the resize goes through the
                // filter so that the element vector is adjusted together with the size.
                cf.ResizeMatrix(columns ? n : cf.matrixX, columns ? cf.matrixY : n);
            }};
}

// Assigning the matrix leaves matrixX and matrixY as they are. The array is first taken at its own
// length and then handed to ResizeMatrix with the current dimensions. Undefined and null arrive
// unprepared and leave an empty vector to be resized.
FilterProp ConvolutionMatrixProp() {
    return {"matrix",
            [](Interpreter& in, NativeFilter& f) {
                auto& cf = As<NativeConvolutionFilter>(f);
                return NumberArray(in, std::vector<double>(cf.matrix.begin(), cf.matrix.end()));
            },
            [](Interpreter& in, NativeFilter& f, const ScriptAtom& v) {
                auto& cf = As<NativeConvolutionFilter>(f);
                cf.matrix.clear();
                if (ScriptObject* a = v.AsObject()) {
                    // The vector must have its size before the read, which writes straight into
                    // its storage.
                    cf.matrix.resize(size_t(LengthOf(in, a)));
                    // The elements are primitives by now, since Prep::kNumbers copied the array
                    // first, so converting them runs no script that could resize the vector while
                    // its data pointer is in use.
                    ReadNumberArray(in, v, cf.matrix.data(), int32_t(cf.matrix.size()));
                }
                cf.ResizeMatrix(cf.matrixX, cf.matrixY);
            },
            Prep::kNumbers};
}

// The 20 elements from any value but undefined and null. A primitive stands for 20 undefined
// elements (as the argument rule copies it), each the number of undefined.
void ReadColorMatrix(Interpreter& in, NativeColorMatrixFilter& cm, const ScriptAtom& v) {
    // ReadNumberArray fails only when the value is no object, and then it has written nothing, so
    // the fill sets all elements. An object shorter than 20 elements gets zeros at the end
    // instead.
    if (!ReadNumberArray(in, v, cm.matrix, NativeColorMatrixFilter::kElements))
        std::fill(std::begin(cm.matrix), std::end(cm.matrix), float(Num(in, ScriptAtom())));
    // Runs after the elements are complete, whichever of the two ways they were set.
    cm.Prepare();
}

// The getter lists all the elements in storage order in a new array. The setter replaces all of
// them at once; a single element can't be assigned.
FilterProp ColorMatrixProp() {
    return {"matrix",
            [](Interpreter& in, NativeFilter& f) {
                auto& cm = As<NativeColorMatrixFilter>(f);
                return NumberArray(in, std::vector<double>(std::begin(cm.matrix), std::end(cm.matrix)));
            },
            [](Interpreter& in, NativeFilter& f, const ScriptAtom& v) {
                // An element's conversion may run script that assigns this matrix again.
                static thread_local std::vector<const NativeFilter*> busy;
                // A primitive is ignored here, although the constructor accepts one. A nested
                // assignment to a filter already in the list is dropped, while one to a different
                // filter goes ahead.
                if (!v.AsObject() || std::find(busy.begin(), busy.end(), &f) != busy.end()) return;
                busy.push_back(&f);
                ReadColorMatrix(in, As<NativeColorMatrixFilter>(f), v);
                busy.pop_back();
            },
            Prep::kMatrix};
}

// ---- the displacement map

bool ReadMapPoint(Interpreter& in, const ScriptAtom& v, SPOINT* out, bool fallback) {
    // With fallback, used by the property, both members must exist or the point becomes 0, 0.
    // Without it, as in the constructor, x may stand alone: {x: 5} gives (5, 0) there but (0, 0)
    // through the property. A y without an x counts as 0 in both.
    ScriptObject* o = v.AsObject();
    ScriptAtom x, y;
    const bool hasX = o && in.GetMember(o, in.Name("x"), &x);
    const bool hasY = o && in.GetMember(o, in.Name("y"), &y);
    if (fallback && !(hasX && hasY)) {
        *out = SPOINT{0, 0};
        return true;
    }
    *out = SPOINT{hasX ? ScriptPointCoord(in.ToNumber(x)) : 0, hasX && hasY ? ScriptPointCoord(in.ToNumber(y)) : 0};
    return true;
}

// Narrowed to float before the limit is applied, so the bounds are compared in the type that is
// stored.
float MapScale(double v) { return std::clamp(float(v), -65535.0f, 65535.0f); }

// Most of these properties have conversions of their own and so are written out; only color and
// alpha, which share one word, come from the general makers.
std::vector<FilterProp> DisplacementProps() {
    using D = NativeDisplacementMapFilter;
    return {
        {"mapBitmap",
         [](Interpreter& in, NativeFilter& f) {
             BitmapDataCore* map = As<D>(f).Map();
             // A filter without a map, or whose map has no pixels, reports undefined.
             return map && map->HasPixels() ? WrapBitmapData(in, map, false) : ScriptAtom();
         },
         [](Interpreter& in, NativeFilter& f, const ScriptAtom& v) {
             BitmapArg held;
             BitmapDataCore* map = held.Read(in, v, false);
             // A value that yields no bitmap, or one without pixels, leaves the former map in
             // place; assigning null therefore doesn't remove it.
             if (map && map->HasPixels()) As<D>(f).SetMap(map);
         },
         Prep::kNone},
        {"mapPoint",
         [](Interpreter& in, NativeFilter& f) {
             const SPOINT p = As<D>(f).mapPoint;
             // The script gets a new Point each time; changing its x or y has no effect on the
             // filter until the point is assigned back.
             return MakeGeometry(in, "Point", {ScriptAtom::Int(p.x), ScriptAtom::Int(p.y)});
         },
         [](Interpreter& in, NativeFilter& f, const ScriptAtom& v) { ReadMapPoint(in, v, &As<D>(f).mapPoint, true); },
         Prep::kPoint},
        {"componentX", [](Interpreter&, NativeFilter& f) { return ScriptAtom::Int(As<D>(f).componentX); },
         [](Interpreter& in, NativeFilter& f, const ScriptAtom& v) {
             As<D>(f).componentX = in.ToInt32(v);
             // Both component setters clear this flag, so nothing recorded under the former
             // component still counts as current; the setters of scale, mode and point don't touch
             // it.
             As<D>(f).mapScanned = false;
         }},
        {"componentY", [](Interpreter&, NativeFilter& f) { return ScriptAtom::Int(As<D>(f).componentY); },
         [](Interpreter& in, NativeFilter& f, const ScriptAtom& v) {
             As<D>(f).componentY = in.ToInt32(v);
             As<D>(f).mapScanned = false;
         }},
        {"scaleX", [](Interpreter&, NativeFilter& f) { return ScriptAtom::Number(double(As<D>(f).scaleX)); },
         [](Interpreter& in, NativeFilter& f, const ScriptAtom& v) { As<D>(f).scaleX = MapScale(Num(in, v)); }},
        {"scaleY", [](Interpreter&, NativeFilter& f) { return ScriptAtom::Number(double(As<D>(f).scaleY)); },
         [](Interpreter& in, NativeFilter& f, const ScriptAtom& v) { As<D>(f).scaleY = MapScale(Num(in, v)); }},
        {"mode", [](Interpreter&, NativeFilter& f) { return ScriptAtom::Utf8(D::ModeToString(As<D>(f).mode)); },
         [](Interpreter& in, NativeFilter& f, const ScriptAtom& v) {
             // The text is lowered before the comparison, so "Clamp" is accepted. A name outside
             // the three tested ones selects wrap instead of keeping the former mode.
             std::string t = in.ToUtf8(v);
             std::transform(t.begin(), t.end(), t.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
             As<D>(f).mode = t == "clamp"    ? D::kClamp
                             : t == "color"  ? D::kColor
                             : t == "ignore" ? D::kIgnore
                                             : D::kWrap;
         },
         Prep::kText},
        ColorProp<D>("color", &D::color),
        AlphaProp<D>("alpha", &D::color),
    };
}

// ---- the classes

struct FilterClass {
    // Both the name under which the class is put in the package and the one FilterToScript looks
    // it up by, so the two can't drift apart.
    const char* name;
    int32_t kind;
    // Returns a new filter with its default values; the caller takes ownership, which
    // ConstructFilter passes on to the object's peer.
    std::function<NativeFilter*()> make;
    // Searched by name, so the order here is free; the accessor numbering comes from
    // kFilterEntries instead.
    std::vector<FilterProp> props;
    // Constructor arguments in order: property names, set through the properties.
    std::vector<const char*> ctorArgs;
    // What a constructor does beyond setting its arguments' properties (null: nothing).
    std::function<void(Interpreter&, NativeFilter&, ArgList)> construct;
    // How the constructor prepares each argument; empty: as the property it sets.
    std::vector<Prep> ctorPrep = {};
};

// The drop shadow and the glow keep their settings in the same native fields; the glow leaves out
// distance, angle and hideObject.
std::vector<FilterProp> ShadowProps(bool withDistance, bool withHide) {
    using S = NativeShadowFilter;
    std::vector<FilterProp> p;
    if (withDistance) {
        p.push_back(NumberProp<S>("distance", &S::distance));
        p.push_back(AngleProp<S>("angle", &S::angle));
    }
    p.push_back(ColorProp<S>("color", &S::color));
    p.push_back(AlphaProp<S>("alpha", &S::color));
    p.push_back(QualityProp<S>("quality", &S::quality));
    p.push_back(BoolProp<S>("inner", &S::inner));
    p.push_back(BoolProp<S>("knockout", &S::knockout));
    p.push_back(BlurProp<S>("blurX", &S::blurX));
    p.push_back(BlurProp<S>("blurY", &S::blurY));
    p.push_back(StrengthProp<S>("strength", &S::strength));
    // The engine stores whether the source is drawn, the opposite of what scripts ask, hence the
    // inverted property.
    if (withHide) p.push_back(BoolProp<S>("hideObject", &S::compositeSource, true));
    return p;
}

// The highlight uses the colour word that is the only colour of the shadow filters, and the shadow
// has a second word. Each of the four colour and alpha properties changes its own part of one of
// them.
std::vector<FilterProp> BevelProps() {
    using S = NativeShadowFilter;
    return {NumberProp<S>("distance", &S::distance),
            AngleProp<S>("angle", &S::angle),
            ColorProp<S>("highlightColor", &S::color),
            AlphaProp<S>("highlightAlpha", &S::color),
            ColorProp<S>("shadowColor", &S::shadowColor),
            AlphaProp<S>("shadowAlpha", &S::shadowColor),
            QualityProp<S>("quality", &S::quality),
            StrengthProp<S>("strength", &S::strength),
            BoolProp<S>("knockout", &S::knockout),
            BlurProp<S>("blurX", &S::blurX),
            BlurProp<S>("blurY", &S::blurY),
            TypeProp()};
}

// Colours and alphas are two views of the same stop words: one reads the low 24 bits, the other
// the top byte. Only the ratios have separate storage.
std::vector<FilterProp> GradientProps() {
    using S = NativeShadowFilter;
    return {
        NumberProp<S>("distance", &S::distance),
        AngleProp<S>("angle", &S::angle),
        GradientProp(
            "colors", SetGradientColors,
            [](const NativeGradientFilter& g, int32_t i) { return double(g.gradient.colours[i] & 0xFFFFFFu); }),
        GradientProp("alphas", SetGradientAlphas,
                     [](const NativeGradientFilter& g, int32_t i) { return (g.gradient.colours[i] >> 24) / 255.0; }),
        GradientProp("ratios", SetGradientRatios,
                     [](const NativeGradientFilter& g, int32_t i) { return double(g.gradient.ratios[i]); }),
        BlurProp<S>("blurX", &S::blurX),
        BlurProp<S>("blurY", &S::blurY),
        QualityProp<S>("quality", &S::quality),
        StrengthProp<S>("strength", &S::strength),
        BoolProp<S>("knockout", &S::knockout),
        TypeProp()};
}

// The gradient constructor reads the three arrays together: alphas and ratios count as
// long as colors, and the colour table is built once.
void ConstructGradient(Interpreter& in, NativeFilter& f, ArgList args) {
    auto& g = As<NativeGradientFilter>(f);
    // A missing argument reads as undefined, which EntriesOf reports as not given, so short
    // argument lists need no separate branches.
    auto arg = [&args](size_t i) { return i < args.size() ? args[i] : ScriptAtom(); };
    // Drops the stops the new filter started with: if no colors argument follows, the filter is
    // left with none.
    g.gradient.count = 0;
    SetGradientColors(in, g, arg(2));
    const int32_t n = g.gradient.count;
    // Without an alphas array (or with a primitive) every entry keeps alpha 0; the copy is as
    // long as colors, and a stop past the script's alphas (undefined there) is opaque.
    const EntryArray alphas = EntriesOf(in, arg(3));
    if (alphas.object && n > 0)
        for (int32_t i = 0; i < n; ++i) {
            // The prepared copy is padded with undefined to the length of colors, so the length
            // test in GradientAlpha would miss the added elements. With three colours, alphas of
            // [0.5] give 128, 255 and 255.
            const uint32_t alpha = EntryAt(in, alphas, i).IsUndefined() ? 255 : GradientAlpha(in, alphas, i);
            g.gradient.colours[i] = (g.gradient.colours[i] & 0xFFFFFFu) | alpha << 24;
        }
    // The ratios copy is as long as colors too: a shorter ratios array keeps every stop, the
    // missing ratios being 0.
    const EntryArray ratios = EntriesOf(in, arg(4));
    if (ratios.object) {
        // The padded copy is normally as long as the colors copy and leaves n as it is. The
        // minimum matters when copying stopped early, so that no stop without a copied ratio is
        // counted.
        g.gradient.count = uint8_t(std::min(n, ratios.length));
        for (int32_t i = 0; i < g.gradient.count; ++i)
            g.gradient.ratios[i] = uint8_t(std::clamp(in.ToInt32(EntryAt(in, ratios, i)), 0, 255));
    }
    // Called without arguments, the filter keeps the ramp it was made with.
    if (!args.empty()) g.RebuildRamp();
}

// Handles every argument itself instead of going through the properties, since here the dimensions
// fix the size of the matrix and later arguments have defaults that depend on earlier ones.
void ConstructConvolution(Interpreter& in, NativeFilter& f, ArgList args) {
    auto& cf = As<NativeConvolutionFilter>(f);
    auto arg = [&args](size_t i) { return i < args.size() ? args[i] : ScriptAtom(); };
    cf.matrixX = args.size() > 0 ? std::clamp(in.ToInt32(arg(0)), 0, NativeConvolutionFilter::kMaxScriptSize) : 0;
    cf.matrixY = args.size() > 1 ? std::clamp(in.ToInt32(arg(1)), 0, NativeConvolutionFilter::kMaxScriptSize) : 0;
    // Sized from the dimensions and filled with zeros before the array is read: a 3 by 3 filter
    // given four elements has five zeros after them, and elements past the ninth are ignored.
    cf.matrix.assign(size_t(cf.matrixX) * size_t(cf.matrixY), 0.0f);
    if (args.size() > 2) ReadNumberArray(in, arg(2), cf.matrix.data(), int32_t(cf.matrix.size()));
    if (args.size() > 3) {
        // An argument that is present is taken as it is, even when it is 0; only a missing one
        // brings in the sum.
        cf.divisor = float(Num(in, arg(3)));
    } else {
        // Also without any argument: the empty matrix sums to 0.
        float sum = 0;
        // A 3 by 3 matrix of ones gives a divisor of 9. The sum is taken after the matrix was
        // read, so it covers the elements actually stored.
        for (float v : cf.matrix) sum += v;
        cf.divisor = sum;
    }
    if (args.size() > 4) cf.bias = float(Num(in, arg(4)));
    if (args.size() > 5) cf.preserveAlpha = in.ToBoolean(arg(5));
    if (args.size() > 6) cf.clamp = in.ToBoolean(arg(6));
    // A colour given without an alpha is opaque.
    if (args.size() > 7) cf.color = uint32_t(in.ToInt32(arg(7))) | 0xFF000000u;
    // Must come after the colour, which sets the alpha byte to opaque and would wipe out this one.
    // Colour 0xFF0000 with alpha 0.5 ends as 0x7FFF0000.
    if (args.size() > 8) cf.color = (cf.color & 0xFFFFFFu) | AlphaByte(Num(in, arg(8))) << 24;
}

// Takes the arguments whose constructor rule differs from the property's: the point may lack y,
// and a colour without an alpha becomes opaque, whereas the color property would keep the former
// alpha byte.
void ConstructDisplacement(Interpreter& in, NativeFilter& f, ArgList args) {
    auto& d = As<NativeDisplacementMapFilter>(f);
    if (args.size() > 1) ReadMapPoint(in, args[1], &d.mapPoint, false);
    if (args.size() > 7) d.color = uint32_t(in.ToInt32(args[7])) | 0xFF000000u;
    if (args.size() > 8) d.color = (d.color & 0xFFFFFFu) | AlphaByte(Num(in, args[8])) << 24;
}

// Built once on the first call and never changed afterwards, so the pointers that ClassOfKind and
// PropOf return into it stay valid.
const std::vector<FilterClass>& FilterClasses() {
    static const std::vector<FilterClass> classes = [] {
        using C = NativeConvolutionFilter;
        std::vector<FilterClass> v;
        // The constructor takes its arguments in the order of the last list, which differs from
        // the property order.
        v.push_back({"DropShadowFilter",
                     NativeDropShadowFilter::kKind,
                     [] { return new NativeDropShadowFilter; },
                     ShadowProps(true, true),
                     {"distance", "angle", "color", "alpha", "blurX", "blurY", "strength", "quality", "inner",
                      "knockout", "hideObject"},
                     nullptr});
        v.push_back({"BlurFilter",
                     NativeBlurFilter::kKind,
                     [] { return new NativeBlurFilter; },
                     {BlurProp<NativeBlurFilter>("blurX", &NativeBlurFilter::blurX),
                      BlurProp<NativeBlurFilter>("blurY", &NativeBlurFilter::blurY),
                      QualityProp<NativeBlurFilter>("quality", &NativeBlurFilter::quality)},
                     {"blurX", "blurY", "quality"},
                     nullptr});
        v.push_back({"GlowFilter",
                     NativeGlowFilter::kKind,
                     [] { return new NativeGlowFilter; },
                     ShadowProps(false, false),
                     {"color", "alpha", "blurX", "blurY", "strength", "quality", "inner", "knockout"},
                     nullptr});
        v.push_back({"BevelFilter",
                     NativeBevelFilter::kKind,
                     [] { return new NativeBevelFilter; },
                     BevelProps(),
                     {"distance", "angle", "highlightColor", "highlightAlpha", "shadowColor", "shadowAlpha", "blurX",
                      "blurY", "strength", "quality", "type", "knockout"},
                     nullptr});
        // The null slots are colors, alphas and ratios. The general loop skips them because
        // ConstructGradient has to read the three together.
        const std::vector<const char*> gradientArgs = {"distance", "angle",    nullptr,   nullptr, nullptr,   "blurX",
                                                       "blurY",    "strength", "quality", "type",  "knockout"};
        // Has to match gradientArgs position by position: the null slots there name no property
        // whose Prep could be used, and a filled list replaces the lookup for all arguments. The
        // colours use kNumbers because their length limits the two kEntries after them.
        const std::vector<Prep> gradientPrep = {Prep::kNumber, Prep::kNumber, Prep::kNumbers, Prep::kEntries,
                                                Prep::kEntries, Prep::kNumber, Prep::kNumber, Prep::kNumber,
                                                Prep::kNumber, Prep::kText, Prep::kNone};
        // The glow and the bevel share properties, argument list and constructor; they differ in
        // kind and in the flag given to NativeGradientFilter.
        v.push_back({"GradientGlowFilter", NativeGradientFilter::kGlowKind,
                     [] { return new NativeGradientFilter(false); }, GradientProps(), gradientArgs, ConstructGradient,
                     gradientPrep});
        v.push_back({"GradientBevelFilter", NativeGradientFilter::kBevelKind,
                     [] { return new NativeGradientFilter(true); }, GradientProps(), gradientArgs, ConstructGradient,
                     gradientPrep});
        // The list of argument names is empty, so no argument is set through a property and
        // ConstructConvolution reads all nine.
        v.push_back({"ConvolutionFilter",
                     C::kKind,
                     [] { return new C; },
                     {MatrixSizeProp("matrixX", true), MatrixSizeProp("matrixY", false), ConvolutionMatrixProp(),
                      FloatProp<C>("divisor", &C::divisor), FloatProp<C>("bias", &C::bias),
                      BoolProp<C>("preserveAlpha", &C::preserveAlpha), BoolProp<C>("clamp", &C::clamp),
                      ColorProp<C>("color", &C::color), AlphaProp<C>("alpha", &C::color)},
                     {},
                     ConstructConvolution,
                     {Prep::kNumber, Prep::kNumber, Prep::kNumbers, Prep::kNumber, Prep::kNumber, Prep::kNone,
                      Prep::kNone, Prep::kNumber, Prep::kNumber}});
        v.push_back({"ColorMatrixFilter",
                     NativeColorMatrixFilter::kKind,
                     [] { return new NativeColorMatrixFilter; },
                     {ColorMatrixProp()},
                     {},
                     [](Interpreter& in, NativeFilter& f, ArgList args) {
                         // Undefined and null keep the matrix the new filter starts with; other
                         // primitives go on and overwrite every element with the number of
                         // undefined.
                         if (!args.empty() && !args[0].IsNullish())
                             ReadColorMatrix(in, As<NativeColorMatrixFilter>(f), args[0]);
                     },
                     {Prep::kMatrix}});
        // The point, the colour and the alpha are null in the argument list, as
        // ConstructDisplacement sets them by its own rules after the named properties.
        v.push_back({"DisplacementMapFilter",
                     NativeDisplacementMapFilter::kKind,
                     [] { return new NativeDisplacementMapFilter; },
                     DisplacementProps(),
                     {"mapBitmap", nullptr, "componentX", "componentY", "scaleX", "scaleY", "mode", nullptr, nullptr},
                     ConstructDisplacement,
                     {Prep::kNone, Prep::kPoint, Prep::kNumber, Prep::kNumber, Prep::kNumber, Prep::kNumber,
                      Prep::kText, Prep::kNumber, Prep::kNumber}});
        return v;
    }();
    return classes;
}

// Null when no class has this kind; FilterToScript then falls back to a bare object.
const FilterClass* ClassOfKind(int32_t kind) {
    for (const FilterClass& fc : FilterClasses())
        if (fc.kind == kind) return &fc;
    return nullptr;
}

// The text is compared, not the pointer, because the names also come from accessor strings built
// at run time. Null when the class has no such property.
const FilterProp* PropOf(const FilterClass& fc, const char* name) {
    for (const FilterProp& p : fc.props)
        if (std::strcmp(p.name, name) == 0) return &p;
    return nullptr;
}

// The filter of a receiver of the class (gradient objects of either form), or null.
NativeFilter* ReceiverFilter(const ScriptAtom& self, const FilterClass& fc) {
    // Accessors can be called on any object, so this check is what makes the unchecked casts in
    // the property functions valid.
    NativeFilter* f = FilterOf(self);
    if (!f) return nullptr;
    const int32_t kind = f->GetKind();
    const bool gradient = fc.kind == NativeGradientFilter::kGlowKind || fc.kind == NativeGradientFilter::kBevelKind;
    // Clearing the lowest bit lets both gradient kinds pass, which relies on the glow kind being
    // even and the bevel kind being the number after it. Without this, accessors on a gradient
    // bevel would fail, since FilterProc looks both up as the glow.
    return kind == fc.kind || (gradient && (kind & ~1) == NativeGradientFilter::kGlowKind) ? f : nullptr;
}

// `o` becomes an object of the filter's kind holding `filter` (owned from now on).
void GiveFilter(Interpreter& in, ScriptObject* o, NativeFilter* filter) {
    auto peer = NewPeer<FilterPeer>(in.Heap());
    peer->filter.reset(filter);
    // FilterOf demands a filter kind as well as a filter peer, so the two are set together; with
    // only one of them the object would not be recognised.
    o->SetKind(ObjectKind(uint8_t(filter->GetKind())));
    o->SetNativePeer(peer);
}

// A new object of the filter's kind holding `filter` (owned from now on), with `proto`.
ScriptObject* FilterObject(Interpreter& in, ScriptObject* proto, NativeFilter* filter) {
    ScriptObject* o = in.NewObject(ObjectKind::kPlain, proto);
    GiveFilter(in, o, filter);
    return o;
}

// The native table's classes of the filters: the class number of each kind, its constructor's
// index and its accessors' names from index 1 (the gradient bevel shares the gradient glow's).
struct FilterEntry {
    int32_t kind;
    // Matched by FilterProc against the number of the called function. Both gradient classes have
    // 1108 and so share their accessors.
    int32_t classNumber;
    // Tells the two gradient constructors apart under one class number. It must stay clear of the
    // accessor indexes, which for the eleven gradient names run from 1 to 22.
    int32_t constructorIndex;
    // The position of a name fixes its indexes: counting from 0, name n has its getter at 2n + 1
    // and its setter at 2n + 2. Reordering the list changes what each index means, and each name
    // must also exist among the class's properties.
    const char* accessors;
};
// One list for both gradient classes, because an accessor call can't tell which of the two it was
// installed for.
constexpr const char kGradientAccessors[] = "8distance,8angle,8colors,8alphas,8ratios,8blurX,8blurY,8quality,8strength,8knockout,8type";
// Where entries share a class number, the first supplies the accessors for all of them.
constexpr FilterEntry kFilterEntries[] = {
    {NativeDropShadowFilter::kKind, 1101, 0,
     "8distance,8angle,8color,8alpha,8quality,8inner,8knockout,8blurX,8blurY,8strength,8hideObject"},
    {NativeBlurFilter::kKind, 1102, 0, "8blurX,8blurY,8quality"},
    {NativeGlowFilter::kKind, 1103, 0, "8color,8alpha,8quality,8inner,8knockout,8blurX,8blurY,8strength"},
    {NativeBevelFilter::kKind, 1107, 0,
     "8distance,8angle,8highlightColor,8highlightAlpha,8shadowColor,8shadowAlpha,8quality,8strength,8knockout,8blurX,"
     "8blurY,8type"},
    {NativeGradientFilter::kGlowKind, 1108, 0, kGradientAccessors},
    {NativeGradientFilter::kBevelKind, 1108, 1000, kGradientAccessors},
    {NativeConvolutionFilter::kKind, 1109, 0, "8matrixX,8matrixY,8matrix,8divisor,8bias,8preserveAlpha,8clamp,8color,8alpha"},
    {NativeColorMatrixFilter::kKind, 1110, 0, "8matrix"},
    {NativeDisplacementMapFilter::kKind, 1111, 0,
     "8mapBitmap,8mapPoint,8componentX,8componentY,8scaleX,8scaleY,8mode,8color,8alpha"},
};
// The base class: its constructor does nothing, and index 1 is clone, inherited by all the filter
// classes.
constexpr int32_t kBitmapFilterClass = 1112;

// A new Array of the first `limit` (all when negative) elements of an object, object elements
// replaced by their numbers; a primitive gives an empty one.
ScriptAtom NumberCopy(Interpreter& in, const ScriptAtom& v, int32_t limit) {
    ScriptObject* o = v.AsObject();
    const int32_t length = o ? LengthOf(in, o) : 0;
    // A limit overrides the source length in both directions: with a limit of 3, [1] becomes 1,
    // undefined, undefined, and a five-element array loses its last two.
    const int32_t n = limit >= 0 ? limit : length;
    AtomVector copy;
    // The copy is shorter than n if Step asks to stop, so users of the copy go by its own length.
    for (int32_t i = 0; i < n && NativeAccess::Step(in); ++i) {
        // Past the source's end the copy holds undefined, so it still has `limit` elements.
        const ScriptAtom e = i < length ? ElementOf(in, o, i) : ScriptAtom();
        // Only objects are converted here, since only they can run script. Strings and other
        // primitives stay as they are and become numbers in the setter.
        copy.push_back(e.IsObject() ? ScriptAtom::Number(in.ToNumber(e)) : e);
    }
    return ScriptAtom::Object(in.NewArray(copy));
}

ScriptAtom PointCopy(Interpreter& in, ScriptObject* o) {
    ScriptObject* copy = in.NewObject();
    // Holds the new object for the whole loop, in which member reads and conversions may run
    // script.
    const ScriptAtom keep = ScriptAtom::Object(copy);
    for (const char* name : {"x", "y"}) {
        ScriptAtom m;
        // A missing member stays missing in the copy instead of becoming undefined, because
        // ReadMapPoint treats an absent x or y in its own way.
        if (in.GetMember(o, in.Name(name), &m))
            in.SetMember(copy, in.Name(name), m.IsObject() ? ScriptAtom::Number(in.ToNumber(m)) : m);
    }
    return keep;
}

// Replaces the argument in place with plain data, so the setter that follows works on values that
// no longer lead back into script. The entries count matters for kEntries only.
void Prepare(Interpreter& in, ScriptAtom& v, Prep prep, int32_t entries) {
    switch (prep) {
        case Prep::kNone:
            break;
        case Prep::kNumber:
            if (v.IsObject()) v = ScriptAtom::Number(in.ToNumber(v));
            break;
        case Prep::kText:
            if (v.IsObject()) v = ScriptAtom::String(in.ToString(v));
            break;
        case Prep::kNumbers:
            // The one array rule that also changes primitives: a number assigned to colors becomes
            // an empty array and clears the stops, while undefined and null stay and leave them
            // alone.
            if (!v.IsNullish()) v = NumberCopy(in, v, -1);
            break;
        case Prep::kEntries:
            if (v.IsObject()) v = NumberCopy(in, v, entries);
            break;
        case Prep::kMatrix:
            // Short matrices are padded with undefined up to the element count, so the missing
            // elements become the number of undefined and not the 0 ReadNumberArray gives past an
            // array's end.
            if (v.IsObject()) v = NumberCopy(in, v, NativeColorMatrixFilter::kElements);
            break;
        case Prep::kPoint:
            if (ScriptObject* o = v.AsObject()) v = PointCopy(in, o);
            break;
    }
}

// The constructor's arguments, in order; alphas and ratios are copied as far as the colours go.
void PrepareConstructor(Interpreter& in, NativeCall& c, const FilterClass& fc) {
    int32_t entries = 0;
    for (size_t i = 0; i < c.args.size(); ++i) {
        Prep prep = Prep::kNone;
        // A filled ctorPrep decides for every argument, including those past its end, which stay
        // unprepared. Otherwise the property named for the position supplies the rule.
        if (!fc.ctorPrep.empty()) {
            prep = i < fc.ctorPrep.size() ? fc.ctorPrep[i] : Prep::kNone;
        } else if (const FilterProp* p = i < fc.ctorArgs.size() && fc.ctorArgs[i] ? PropOf(fc, fc.ctorArgs[i]) : nullptr) {
            prep = p->prep;
        }
        Prepare(in, c.args[i], prep, entries);
        if (prep == Prep::kNumbers) {
            ScriptObject* copy = c.args[i].AsObject();
            // Remembered for the kEntries arguments that follow, which works because colors comes
            // before alphas and ratios. Three colours and alphas of [1] give an alphas copy of 1,
            // undefined, undefined.
            entries = copy ? LengthOf(in, copy) : 0;
        }
    }
}

// Under new the object new made becomes a filter of the class, its arguments set through its
// properties; called as a function (or through super) it does nothing.
ScriptAtom ConstructFilter(NativeCall& c, const FilterClass& fc) {
    // Runs before the check for new, so conversions in the arguments take place even for a plain
    // call, and before the object receives a filter, so the script they run can't see one half
    // set.
    PrepareConstructor(c.interp, c, fc);
    ScriptObject* self = c.construct ? c.thisValue.AsObject() : nullptr;
    if (!self) return ScriptAtom();
    GiveFilter(c.interp, self, fc.make());
    // Not null, as GiveFilter has just set the kind and the peer. The reference stays valid while
    // self keeps that peer.
    NativeFilter& f = *FilterOf(ScriptAtom::Object(self));
    // Applies the named arguments from left to right; surplus arguments and null slots are passed
    // over.
    for (size_t i = 0; i < c.args.size() && i < fc.ctorArgs.size(); ++i)
        if (const FilterProp* prop = fc.ctorArgs[i] ? PropOf(fc, fc.ctorArgs[i]) : nullptr) prop->set(c.interp, f, c.args[i]);
    // Comes last, so what it sets prevails over the properties set in the loop.
    if (fc.construct) fc.construct(c.interp, f, c.args);
    return ScriptAtom();
}

// The copy takes the receiver's own prototype, so a clone of a subclass instance keeps its
// methods. Other members a script added are not carried over. A receiver that is no filter gives
// undefined, and a filter that can't be copied gives a bare object.
ScriptAtom CloneFilter(NativeCall& c) {
    NativeFilter* f = FilterOf(c.thisValue);
    if (!f) return ScriptAtom();
    ScriptObject* self = c.thisValue.AsObject();
    NativeFilter* copy = f->Clone();
    if (!copy) return ScriptAtom::Object(c.interp.NewObject());
    return ScriptAtom::Object(FilterObject(c.interp, self->GetProto(), copy));
}

void InstallFilterClass(Interpreter& in, ScriptObject* package, ScriptObject* baseProto, const FilterClass& fc) {
    for (const FilterEntry& e : kFilterEntries) {
        if (e.kind != fc.kind) continue;
        // Every class prototype inherits from the BitmapFilter prototype, which is where clone is
        // found.
        ScriptObject* proto = in.NewObject(ObjectKind::kPlain, baseProto);
        NativeClassIn(in, package, fc.name, proto, e.classNumber, e.constructorIndex);
        // Numbering starts at 1 to agree with the index arithmetic in FilterProc.
        SetNativeAccessors(in, proto, e.classNumber, e.accessors, 1, kHidden);
    }
}

}  // namespace

ScriptAtom FilterToScript(Interpreter& in, const NativeFilter& filter) {
    const FilterClass* fc = ClassOfKind(filter.GetKind());
    ScriptObject* package = FindPackage(in, "filters");
    // The class is looked up by name at each call, so a constructor or prototype that a script has
    // put in its place is the one used.
    ScriptObject* ctor = fc && package ? in.GetMemberUtf8(package, fc->name).AsObject() : nullptr;
    ScriptObject* proto = ctor ? in.GetMemberUtf8(ctor, "prototype").AsObject() : nullptr;
    // Copied only once a prototype is known, so no copy is left without an owner when the class is
    // missing.
    NativeFilter* copy = proto ? filter.Clone() : nullptr;
    // Without its class (a movie replaced it) the filter still has its place in the list, as
    // a bare object.
    if (!copy) return ScriptAtom::Object(in.NewObject());
    ScriptObject* o = FilterObject(in, proto, copy);
    // Set on the object itself and hidden.
    o->SetMemberByName("constructor", ScriptAtom::Object(ctor), kHidden);
    return ScriptAtom::Object(o);
}

// Writes exactly count floats, so out must have room for them: [1, 2] with a count of 4 gives 1,
// 2, 0, 0, and surplus elements are ignored. When the value is no object it returns false and
// leaves out untouched.
bool ReadNumberArray(Interpreter& in, const ScriptAtom& value, float* out, int32_t count) {
    ScriptObject* a = value.AsObject();
    if (!a) return false;
    const int32_t length = LengthOf(in, a);
    for (int32_t i = 0; i < count; ++i) out[i] = i < length ? float(Num(in, ElementOf(in, a, i))) : 0.0f;
    return true;
}

// A null list gives an empty array just as an empty list does. The items are copies, so a script
// must assign the array back for a changed filter to take effect.
ScriptAtom FiltersToScript(Interpreter& in, const FilterList* filters) {
    AtomVector items;
    for (NativeFilter* f = filters ? filters->head : nullptr; f; f = f->next) {
        items.push_back(FilterToScript(in, *f));
    }
    return ScriptAtom::Object(in.NewArray(items));
}

bool FiltersFromScript(Interpreter& in, const ScriptAtom& value, FilterList* out) {
    // As the Array methods that visit every index, longer arrays are refused.
    constexpr int32_t kMaxFilterArray = 1 << 20;
    // The old filters go first, so the list is empty also when the value is no object, which
    // counts as success, and when the array is refused.
    out->Clear();
    ScriptObject* a = value.AsObject();
    if (!a) return true;
    const int32_t n = LengthOf(in, a);
    if (n > kMaxFilterArray) return false;
    // Elements that are no filters are skipped without an error and the others keep their order.
    // Each is copied because the list links filters through their own next field, so one filter
    // can't be in two lists; an object that appears twice gives two entries.
    for (int32_t i = 0; i < n && NativeAccess::Step(in); ++i)
        if (NativeFilter* f = FilterOf(ElementOf(in, a, i)))
            if (NativeFilter* copy = f->Clone()) out->Append(copy);
    return true;
}

namespace {

// One dispatch for every filter class: the callee's class number picks the class.
ScriptAtom FilterProc(NativeCall& c) {
    // A constructor call is recognised by its exact index, and other indexes are decoded into a
    // property and a direction. Calls that match nothing return undefined rather than raise an
    // error.
    int32_t cls = -1, index = -1;
    if (!NativeFunctionEntry(c.callee, &cls, &index)) return ScriptAtom();
    if (cls == kBitmapFilterClass) return index == 1 ? CloneFilter(c) : ScriptAtom();
    const FilterEntry* first = nullptr;
    for (const FilterEntry& e : kFilterEntries) {
        if (e.classNumber != cls) continue;
        if (index == e.constructorIndex) {
            const FilterClass* fc = ClassOfKind(e.kind);
            return fc ? ConstructFilter(c, *fc) : ScriptAtom();
        }
        // Only the first entry is kept, so accessors of class 1108 resolve through the glow's
        // properties even for a bevel.
        if (!first) first = &e;
    }
    const FilterClass* fc = first ? ClassOfKind(first->kind) : nullptr;
    if (!fc || index < 1) return ScriptAtom();
    // Getter and setter of a property are neighbours: for the blur filter, index 4 gives (4 - 1) /
    // 2 = 1, which is blurY, and the odd remainder of 3 marks the setter.
    const FilterProp* prop = PropOf(*fc, NthNativeName(first->accessors, (index - 1) / 2).c_str());
    if (!prop) return ScriptAtom();
    const bool setter = (index - 1) % 2 == 1;
    if (!setter) {
        NativeFilter* f = ReceiverFilter(c.thisValue, *fc);
        return f ? prop->get(c.interp, *f) : ScriptAtom();
    }
    if (c.args.empty()) return ScriptAtom();
    // The argument is prepared before the receiver's filter is fetched, so the pointer used by the
    // setter is obtained only after any script has run. The limit of -1 means no limit.
    Prepare(c.interp, c.args[0], prop->prep, -1);
    if (NativeFilter* f = ReceiverFilter(c.thisValue, *fc)) prop->set(c.interp, *f, c.args[0]);
    return ScriptAtom();
}

}  // namespace

// The class procedures all lead to the same dispatch, which goes by the number of the called
// function and not by which of them was entered.
ScriptAtom DropShadowFilterNativeProc(NativeCall& c) { return FilterProc(c); }
ScriptAtom BlurFilterNativeProc(NativeCall& c) { return FilterProc(c); }
ScriptAtom GlowFilterNativeProc(NativeCall& c) { return FilterProc(c); }
ScriptAtom BevelFilterNativeProc(NativeCall& c) { return FilterProc(c); }
ScriptAtom GradientFilterNativeProc(NativeCall& c) { return FilterProc(c); }
ScriptAtom ConvolutionFilterNativeProc(NativeCall& c) { return FilterProc(c); }
ScriptAtom ColorMatrixFilterNativeProc(NativeCall& c) { return FilterProc(c); }
ScriptAtom DisplacementMapFilterNativeProc(NativeCall& c) { return FilterProc(c); }
ScriptAtom BitmapFilterNativeProc(NativeCall& c) { return FilterProc(c); }

// The base prototype has to exist before the classes are installed, as each of their prototypes
// inherits from it. Clone is given index 1, the one index of the base class that FilterProc acts
// on.
void InstallFilters(Interpreter& in) {
    ScriptObject* package = Package(in, "filters");
    ScriptObject* baseProto = in.NewObject();
    NativeClassIn(in, package, "BitmapFilter", baseProto, kBitmapFilterClass, 0);
    SetNatives(in, baseProto, kBitmapFilterClass, "clone", 1, kHidden);
    for (const FilterClass& fc : FilterClasses()) InstallFilterClass(in, package, baseProto, fc);
}

}  // namespace natives
}  // namespace avm1
