// The drawing methods of movie clips: script arguments turned into the commands of the clip
// node's drawing list, the same list the ActionScript 3 Graphics class fills.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <iterator>
#include <string>

#include "kestrel/avm1/natives/BitmapNatives.h"
#include "kestrel/avm1/natives/DrawingNatives.h"
#include "kestrel/avm1/natives/ScriptRecords.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/swf/ScriptThread.h"

namespace avm1 {
namespace natives {

namespace {

using kshape::DrawCommandList;

// Line flags of the command list.
constexpr uint16_t kPixelHinting = 0x1;
constexpr uint16_t kScaleVertical = 0x2;
constexpr uint16_t kScaleHorizontal = 0x4;
constexpr uint16_t kJoinBevel = 0x10;
constexpr uint16_t kJoinMiter = 0x20;
constexpr uint16_t kCapsNone = 0x40 | 0x100;
constexpr uint16_t kCapsSquare = 0x80 | 0x200;
// The gradient square of the command list is this many twips wide.
constexpr double kGradientSquare = 32768.0;
constexpr int32_t kMaxStopsBefore8 = 8;
constexpr int32_t kMaxStops = 16;

// Pixels to twips, truncated; NaN is 0 and values past the 32-bit range stop at its ends.
int32_t Twips(double pixels) { return TruncInt32(pixels * 20.0); }

// The receiver clip's node; null when the receiver is no clip with a node.
SObject* NodeOfThis(NativeCall& c) {
    ScriptObject* self = c.thisValue.AsObject();
    ScriptThread* clip = self ? self->GetSObject() : nullptr;
    return clip && !clip->closed ? clip->rootObject : nullptr;
}

// The bitmap data a fill or a bitmap child shows, given drawable pixels and held by `held`;
// null for anything else or a disposed one.
BitmapDataCore* ShowableBitmap(NativeCall& c, const ScriptAtom& value, BitmapArg* held) {
    BitmapDataCore* core = held->Read(c.interp, value, true);
    return core && core->HasPixels() && core->GetCanvas() ? core : nullptr;
}

// Bitmap pixels to twips at scale 1.
SMATRIX BitmapScale() {
    SMATRIX m;
    m.SetIdentity(true);
    m.Set(0, 0, kTwipsPerPixel, 0, 0, kTwipsPerPixel);
    return m;
}

// attachBitmap's pixel snapping as the renderer takes it: "never" 0, "always" 1, anything
// else (and no argument) 2, snapped while unscaled and unturned; the text in any case.
uint8_t SnappingArg(NativeCall& c) {
    if (c.args.size() < 3) return 2;
    std::string mode = c.interp.ToUtf8(c.Arg(2));
    std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return mode == "never" ? 0 : mode == "always" ? 1 : 2;
}

// The receiver clip's drawing list, made when missing.
DrawCommandList* ListOf(NativeCall& c) {
    SObject* node = NodeOfThis(c);
    return node ? node->EnsureDrawCommandList() : nullptr;
}

double Number(NativeCall& c, size_t i) { return c.interp.ToNumber(c.Arg(i)); }
int32_t Int(NativeCall& c, size_t i) { return c.interp.ToInt32(c.Arg(i)); }

// An alpha percentage: version 7 and below read it as an integer.
double Alpha(NativeCall& c, size_t i) {
    if (i >= c.args.size()) return 100.0;
    return c.interp.Version() <= 7 ? double(Int(c, i)) : Number(c, i);
}

bool Member(NativeCall& c, ScriptObject* o, const char* name, ScriptAtom* out) {
    return c.interp.GetMember(o, c.interp.Name(name), out);
}

// Numbers of the named members; false when one is missing.
template <size_t N>
bool Members(NativeCall& c, ScriptObject* o, const char* const (&names)[N], double (&out)[N]) {
    for (size_t i = 0; i < N; ++i) {
        ScriptAtom v;
        if (!Member(c, o, names[i], &v)) return false;
        out[i] = c.interp.ToNumber(v);
    }
    return true;
}

// The gradient matrix in one of its three forms; false when the chosen form lacks a member.
bool GradientMatrix(NativeCall& c, ScriptObject* o, SMATRIX* m) {
    m->SetIdentity(c.interp.Version() >= 8);
    double v[6];
    if (Members(c, o, {"a", "b", "c", "d", "tx", "ty"}, v)) {
        m->Set(Twips(v[4]), Twips(v[5]), v[0], v[1], v[2], v[3]);
        return true;
    }
    ScriptAtom type;
    if (Member(c, o, "matrixType", &type)) {
        if (c.interp.ToUtf8(type) != "box") return false;
        double box[5];
        if (!Members(c, o, {"x", "y", "w", "h", "r"}, box)) return false;
        const long double degrees = (long double)box[4] * 180.0L / (long double)M_PI;
        const double radians = double(degrees * (long double)M_PI / 180.0L);
        const double sx = box[2] * 20.0 / kGradientSquare, sy = box[3] * 20.0 / kGradientSquare;
        const double cs = std::cos(radians), sn = std::sin(radians);
        // Rotated first, then scaled.
        m->Set(TruncInt32((box[0] + box[2] / 2) * 20.0), TruncInt32((box[1] + box[3] / 2) * 20.0), sx * cs, sy * sn,
               -sx * sn, sy * cs);
        return true;
    }
    double t[6];
    if (!Members(c, o, {"a", "b", "d", "e", "g", "h"}, t)) return false;
    const double k = 20.0 / kGradientSquare;
    m->Set(Twips(t[4]), Twips(t[5]), t[0] * k, t[1] * k, t[2] * k, t[3] * k);
    return true;
}

// The argument count a gradient takes: exactly five before version 8, five to eight after.
bool GradientArgumentCount(NativeCall& c) {
    const size_t n = c.args.size();
    return c.interp.Version() <= 7 ? n == 5 : n >= 5 && n <= 8;
}

// beginGradientFill and lineGradientStyle: (type, colors, alphas, ratios, matrix[, spread[,
// interpolation[, focal]]]). The clip gets its list first, refused or not; the list is taken
// again once every argument is read, since script a conversion runs may take the clip away.
void Gradient(NativeCall& c, bool line) {
    if (!ListOf(c)) return;
    if (c.args.empty() || c.Arg(0).IsUndefined()) {
        // The empty form ends the gradient.
        SMATRIX none;
        none.SetIdentity(c.interp.Version() >= 8);
        if (DrawCommandList* list = ListOf(c)) list->GradientFill(false, 0, nullptr, nullptr, nullptr, none, true, 0, line);
        return;
    }
    const int32_t version = c.interp.Version();
    const size_t n = c.args.size();
    if (!GradientArgumentCount(c)) return;
    const std::string type = c.interp.ToUtf8(c.Arg(0));
    uint32_t flags = 0;
    bool linear;
    if (type == "linear") {
        linear = true;
    } else if (type == "radial") {
        linear = false;
        if (n == 8) {
            const double focal = std::clamp(double(TruncInt32(Number(c, 7) * 255.0)), -255.0, 255.0);
            flags |= uint32_t(int32_t(focal)) & DrawCommandList::kFocalMask;
        }
    } else {
        return;
    }
    if (n > 5) {
        const std::string spread = c.interp.ToUtf8(c.Arg(5));
        if (spread == "reflect")
            flags |= DrawCommandList::kSpreadReflect;
        else if (spread == "repeat")
            flags |= DrawCommandList::kSpreadRepeat;
    }
    if (n > 6 && c.interp.ToUtf8(c.Arg(6)) == "linearRGB") flags |= DrawCommandList::kLinearRgb;
    ScriptObject* colours = c.Arg(1).AsObject();
    ScriptObject* alphas = c.Arg(2).AsObject();
    ScriptObject* ratios = c.Arg(3).AsObject();
    ScriptObject* matrix = c.Arg(4).AsObject();
    if (!colours || !alphas || !ratios || !matrix) return;
    const int32_t length = c.interp.ToInt32(c.interp.GetMemberUtf8(colours, "length"));
    if (c.interp.ToInt32(c.interp.GetMemberUtf8(alphas, "length")) != length ||
        c.interp.ToInt32(c.interp.GetMemberUtf8(ratios, "length")) != length)
        return;
    const int32_t count = std::clamp(length, 0, version <= 7 ? kMaxStopsBefore8 : kMaxStops);
    uint32_t rgb[kMaxStops];
    double percent[kMaxStops];
    int32_t ratio[kMaxStops];
    // Before version 8 only number elements count, truncated; anything else is 0.
    auto early = [&](const ScriptAtom& v) { return v.IsNumeric() ? TruncInt32(v.AsNumber()) : 0; };
    for (int32_t i = 0; i < count; ++i) {
        const std::string index = std::to_string(i);
        ScriptAtom cv = c.interp.GetMemberUtf8(colours, index.c_str());
        ScriptAtom av = c.interp.GetMemberUtf8(alphas, index.c_str());
        ScriptAtom rv = c.interp.GetMemberUtf8(ratios, index.c_str());
        if (version <= 7) {
            rgb[i] = uint32_t(early(cv));
            percent[i] = double(early(av));
            ratio[i] = early(rv);
        } else {
            rgb[i] = uint32_t(ToIntegerArgument(c.interp, cv));
            percent[i] = ToNumberArgument(c.interp, av);
            ratio[i] = ToIntegerArgument(c.interp, rv);
        }
    }
    SMATRIX m;
    if (!GradientMatrix(c, matrix, &m)) return;
    if (DrawCommandList* list = ListOf(c)) list->GradientFill(linear, count, ratio, percent, rgb, m, true, flags, line);
}

// The list is taken again after the arguments are read, as for the gradients.
void LineStyle(NativeCall& c) {
    if (!ListOf(c)) return;
    if (c.args.empty() || c.Arg(0).IsUndefined()) {
        if (DrawCommandList* list = ListOf(c)) list->LineStyle(1, 0, true, 0, 100.0, 0);
        return;
    }
    const size_t n = c.args.size();
    const int32_t thickness = TruncInt32(Number(c, 0));
    const uint32_t rgb = n > 1 ? uint32_t(Int(c, 1)) : 0;
    const double alpha = Alpha(c, 2);
    uint16_t flags = 0;
    double miter = 0;
    if (c.interp.Version() >= 8) {
        if (n > 3 && c.interp.ToBoolean(c.Arg(3))) flags |= kPixelHinting;
        if (n > 4) {
            const std::string scale = c.interp.ToUtf8(c.Arg(4));
            if (scale == "vertical")
                flags |= kScaleVertical;
            else if (scale == "horizontal")
                flags |= kScaleHorizontal;
            else if (scale == "none")
                flags |= kScaleVertical | kScaleHorizontal;
        }
        if (n > 5) {
            const std::string caps = c.interp.ToUtf8(c.Arg(5));
            if (caps == "none")
                flags |= kCapsNone;
            else if (caps == "square")
                flags |= kCapsSquare;
        }
        if (n > 6) {
            const std::string joint = c.interp.ToUtf8(c.Arg(6));
            if (joint == "bevel") {
                flags |= kJoinBevel;
            } else if (joint == "miter") {
                flags |= kJoinMiter;
                miter = 3;
            }
        }
        if (n > 7) miter = Number(c, 7);
    }
    // 8.8 fixed point in 16 bits.
    const uint16_t limit = uint16_t(TruncInt32(miter * 256.0));
    if (DrawCommandList* list = ListOf(c)) list->LineStyle(thickness, rgb, false, flags, alpha, limit);
}

// A move or a line to the point of the first two arguments.
ScriptAtom MoveOrLine(NativeCall& c, bool line) {
    if (c.args.size() < 2) return ScriptAtom();
    const int32_t x = Twips(Number(c, 0)), y = Twips(Number(c, 1));
    if (DrawCommandList* list = ListOf(c)) line ? list->LineTo(x, y) : list->MoveTo(x, y);
    return ScriptAtom();
}

// The methods of class 901 from index 0. The drawing methods take the clip's list after
// reading their arguments.
constexpr NativeProc kDrawProcs[] = {
    // 0 createEmptyMovieClip
    &CreateEmptyMovieClip,
    // 1 beginFill
    [](NativeCall& c) -> ScriptAtom {
        if (!ListOf(c)) return ScriptAtom();
        const bool none = c.args.empty() || c.Arg(0).IsUndefined();
        const uint32_t rgb = none ? 0xFFFFFF : uint32_t(Int(c, 0));
        const double alpha = Alpha(c, 1);
        if (DrawCommandList* list = ListOf(c)) list->SolidFill(rgb, none, alpha);
        return ScriptAtom();
    },
    // 2 beginGradientFill
    [](NativeCall& c) -> ScriptAtom {
        Gradient(c, false);
        return ScriptAtom();
    },
    // 3 moveTo
    [](NativeCall& c) -> ScriptAtom { return MoveOrLine(c, false); },
    // 4 lineTo
    [](NativeCall& c) -> ScriptAtom { return MoveOrLine(c, true); },
    // 5 curveTo
    [](NativeCall& c) -> ScriptAtom {
        if (c.args.size() < 4) return ScriptAtom();
        int32_t at[4];
        for (size_t i = 0; i < 4; ++i) at[i] = Twips(Number(c, i));
        if (DrawCommandList* list = ListOf(c)) list->CurveTo(at[0], at[1], at[2], at[3]);
        return ScriptAtom();
    },
    // 6 lineStyle
    [](NativeCall& c) -> ScriptAtom {
        LineStyle(c);
        return ScriptAtom();
    },
    // 7 endFill
    [](NativeCall& c) -> ScriptAtom {
        if (DrawCommandList* list = ListOf(c)) list->EndFill();
        return ScriptAtom();
    },
    // 8 clear
    [](NativeCall& c) -> ScriptAtom {
        if (DrawCommandList* list = ListOf(c)) list->Clear();
        return ScriptAtom();
    },
    // 9 lineGradientStyle
    [](NativeCall& c) -> ScriptAtom {
        Gradient(c, true);
        return ScriptAtom();
    },
    // 10 beginMeshFill: mesh fills draw nothing
    nullptr,
    // 11 beginBitmapFill
    [](NativeCall& c) -> ScriptAtom {
        if (c.args.empty()) return ScriptAtom();
        // One bitmap pixel a pixel at scale 1. The matrix is read before the clip is taken.
        SMATRIX m;
        if (ToMatrix(c.interp, c.Arg(1), &m))
            m.Set(m.tx, m.ty, m.GetA() * kTwipsPerPixel, m.GetB() * kTwipsPerPixel, m.GetC() * kTwipsPerPixel,
                  m.GetD() * kTwipsPerPixel);
        else
            m = BitmapScale();
        const bool repeat = c.args.size() > 2 ? c.interp.ToBoolean(c.Arg(2)) : true;
        const bool smooth = c.args.size() > 3 && c.interp.ToBoolean(c.Arg(3));
        SObject* node = NodeOfThis(c);
        BitmapArg held;
        BitmapDataCore* core = node ? ShowableBitmap(c, c.Arg(0), &held) : nullptr;
        if (!core) return ScriptAtom();
        AddBitmapFill(c.interp, node, core, m, repeat, smooth);
        return ScriptAtom();
    },
};

// What each method turns its object arguments into before the receiver is looked at, so that
// script a conversion runs never meets a half-done call, and runs whatever the receiver is.
void PrepareArguments(NativeCall& c, int32_t index) {
    const size_t n = c.args.size();
    auto numbers = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) ArgumentToNumber(c, i);
    };
    switch (index) {
        case 0:  // createEmptyMovieClip
            if (n < 2) break;
            if (!c.args[0].IsName()) c.args[0] = ScriptAtom::Name(c.interp.ToName(c.args[0]));
            ArgumentToNumber(c, 1);
            break;
        case 1:  // beginFill
            numbers(0, 2);
            break;
        case 2:  // beginGradientFill
        case 9:  // lineGradientStyle
            if (n == 0 || c.args[0].IsUndefined() || !GradientArgumentCount(c)) break;
            ArgumentToText(c, 0);
            if (c.args[4].AsObject()) CopyGradientMatrixMembers(c.interp, &c.args[4]);
            ArgumentToText(c, 5);
            ArgumentToText(c, 6);
            ArgumentToNumber(c, 7);
            break;
        case 3:  // moveTo
        case 4:  // lineTo
            if (n >= 2) numbers(0, 2);
            break;
        case 5:  // curveTo
            if (n >= 4) numbers(0, 4);
            break;
        case 6:  // lineStyle
            numbers(0, 3);
            if (c.interp.Version() >= 8) {
                for (size_t i = 4; i <= 6; ++i) ArgumentToText(c, i);
                ArgumentToNumber(c, 7);
            }
            break;
        case 11:  // beginBitmapFill
            if (n > 1) CopyMatrixMembers(c.interp, &c.args[1]);
            break;
        case 13:  // the scale9Grid setter
            if (n == 1) CopyRectMembers(c.interp, &c.args[0]);
            break;
        default:
            break;
    }
}

}  // namespace

ScriptAtom AttachBitmap(NativeCall& c) {
    // The arguments become primitives before anything else is looked at; when that took the
    // calling code's timeline away, nothing is attached.
    int32_t depth = 0;
    uint8_t snapping = 2;
    bool smooth = false;
    if (!CallerOutlives(c, [&] {
            depth = c.args.size() >= 2 ? c.interp.ToInt32(c.Arg(1)) : 0;
            snapping = SnappingArg(c);
            smooth = c.args.size() > 3 && c.interp.ToBoolean(c.Arg(3));
        }))
        return ScriptAtom();
    ScriptObject* self = c.thisValue.AsObject();
    ScriptThread* clip = self ? self->GetSObject() : nullptr;
    BitmapArg held;
    BitmapDataCore* core = clip && c.args.size() >= 2 ? ShowableBitmap(c, c.Arg(0), &held) : nullptr;
    if (!core || depth < -kScriptDepthOffset || depth > INT32_MAX - kScriptDepthOffset || !c.interp.Clips())
        return ScriptAtom();
    // The bitmap is shown by a node of its own with no timeline: scripts see it only
    // through its parent's bounds, hit tests and depths.
    SObject* node = c.interp.Clips()->AttachBitmapNode(clip, int32_t(depth + kScriptDepthOffset),
                                                       core->GetWidth(), core->GetHeight());
    if (!node) return ScriptAtom();
    AddBitmapFill(c.interp, node, core, BitmapScale(), false, smooth);
    DrawCommandList* list = node->EnsureDrawCommandList();
    list->FillRectFromOrigin(Twips(core->GetWidth()), Twips(core->GetHeight()));
    list->pixelSnapping = snapping;
    return ScriptAtom();
}

// The table's entries of class 901: the drawing methods and the scale9Grid accessor.
ScriptAtom MovieClipDrawNativeProc(NativeCall& c) {
    const int32_t index = MethodIndex(c);
    if (!CallerOutlives(c, [&] { PrepareArguments(c, index); })) return ScriptAtom();
    if (index >= 0 && index < int32_t(std::size(kDrawProcs)))
        return kDrawProcs[index] ? kDrawProcs[index](c) : ScriptAtom();
    if (index != 12 && index != 13) return ScriptAtom();
    ScriptObject* o = c.thisValue.AsObject();
    return DisplayAccessor(c, o ? o->GetSObject() : nullptr, "scale9Grid", index == 13);
}

void InstallDrawing(Interpreter& in) {
    ScriptObject* proto = NativeAccess::ClipProto(in);
    SetNativeAccessors(in, proto, 901, "8scale9Grid", 12, kHidden);
    // The drawing methods appear to movies of version 6, the gradient line and bitmap fills to
    // version 8.
    SetNatives(in, proto, 901,
               "6createEmptyMovieClip,6beginFill,6beginGradientFill,6moveTo,6lineTo,6curveTo,6lineStyle,6endFill,6clear,"
               "8lineGradientStyle,8beginMeshFill,8beginBitmapFill",
               0, kHidden);
    SetNatives(in, proto, 900, "8attachBitmap", 25, kHidden);
}

}  // namespace natives
}  // namespace avm1
