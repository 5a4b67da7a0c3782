/*
 * Turns the drawing calls scripts make on a display object into commands on the draw command list
 * of its node. Pixel arguments become twips, option strings become flag bits or table values, and
 * script vectors become native arrays. The recording methods reach the list through List(), which
 * makes the owner's node and list on demand, and they record nothing when it gives null. The
 * rectangle, gradient, path and triangle methods finish their argument checks before the first
 * command, so a rejected argument leaves no half-drawn shape. The owner's bitmapUsers must stay in
 * step with the list, which is why clear and copyFrom reset both.
 */
#include "kestrel/api/GraphicsObject.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "gc/GC.h"
#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerConstantStrings.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/VTable.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;
using kshape::DrawCommandList;

namespace kestrel_api {

namespace {

// A copied drawing follows the newest rules, as a list the node makes itself does.
constexpr int32_t kScriptListVersion = 43;
// Line flags of the command list.
constexpr uint16_t kPixelHinting = 0x1;
constexpr uint16_t kNoVerticalScale = 0x2;
constexpr uint16_t kNoHorizontalScale = 0x4;
constexpr uint16_t kJoinBevel = 0x10;
constexpr uint16_t kJoinMiter = 0x20;
// Round caps and round joints have no flag of their own: they are what a line gets when none of
// these bits is set.
constexpr uint16_t kCapsNone = 0x140;
constexpr uint16_t kCapsSquare = 0x280;
// The miter limit in 8.8 fixed point when the joins are not miters: 3.0.
constexpr uint16_t kDefaultMiter = 768;

// Twips of a script value before rounding: NaN is 0. Shapes keep a corner's fraction of a twip
// until each point they reach is rounded, so that it still counts towards their far edges.
double ExactTwips(double pixels)
{
    // Infinities pass through here and are only brought into range when a finished point is
    // rounded.
    const double t = pixels * kTwipsPerPixel;
    return std::isnan(t) ? 0 : t;
}

// Twips of a script value: NaN is 0, ties go to even, and values past the 32-bit range stop at
// its ends.
double Twips(double pixels)
{
    // With 20 twips to the pixel, 0.125 pixels is 2.5 twips and gives 2, while 0.375 is 7.5 and
    // gives 8. The clamp works on doubles, which hold both 32-bit ends exactly, so callers can
    // cast the result to int32_t without overflow.
    return std::clamp(std::nearbyint(ExactTwips(pixels)), double(INT32_MIN), double(INT32_MAX));
}

// Takes a value already in twips, where Twips takes pixels.
int32_t Round(double twips)
{
    // A sum of opposite infinities, such as a left edge at minus infinity plus an infinite width,
    // is NaN even though neither part was. The clamp would let NaN through, and casting it to an
    // integer is undefined.
    if (std::isnan(twips))
        return 0;
    return int32_t(std::clamp(std::nearbyint(twips), double(INT32_MIN), double(INT32_MAX)));
}

// The owner's list, made when it has none. Null when the owner cannot be shown: the call then
// records nothing.
DrawCommandList* List(GraphicsObject* self)
{
    // Fetch the list anew in each call rather than keeping the pointer: copyFrom replaces the
    // node's list.
    DisplayObjectObject* owner = self->owner();
    SObject* node = owner ? owner->ensureNode() : nullptr;
    DrawCommandList* list = node ? node->EnsureDrawCommandList() : nullptr;
    // What the script's paths and meshes hold counts towards the collector's pacing.
    if (list)
        list->SetCollector(corvex::GC::getGC(self));
    return list;
}

// A null string matches nothing, so in the callers a null option takes the same default as an
// unknown word, without an error.
bool Is(String* value, const char* name)
{
    return value && value->equalsLatin1(name);
}

// Control does not come back, so code after a failed check may rely on the check having passed.
// Call it while no local owns heap memory, since a script error does not unwind the frame.
[[noreturn]] void ThrowInvalid(MethodEnv* env) { CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam); }

// The outline of a rectangle with elliptic corners, every value in twips, from the bottom right.
void RoundRect(DrawCommandList* list, double x, double y, double w, double h, double ew, double eh)
{
    // The ellipse sizes are full widths, so the radius is half of them and at most half the side.
    // A 2000-twip side with an ellipse of 400 gets a radius of 200; with 3000 it gets 1000, and
    // the two corners meet in the middle.
    double rx = std::min(w, ew) / 2, ry = std::min(h, eh) / 2;
    // An ellipse flat in one direction makes square corners, so both radii go to zero together.
    if (std::min(w, ew) == 0 || std::min(h, eh) == 0)
        rx = ry = 0;
    const double L = x, T = y, R = x + w, B = y + h;
    // The control offset of a 45-degree arc and its middle point.
    const double tx = rx / 0.923879532511 * 0.382683432365, ty = ry / 0.923879532511 * 0.382683432365;
    // For a radius of 200 the control offset is about 82.8 and the middle point lies about 141.4
    // from the centre on each axis. The two curves of a corner share the tangent at that point, so
    // they join without a kink.
    const double dx = rx * 0.707106781187, dy = ry * 0.707106781187;
    // Without this test a square corner would record curves of no length.
    const bool corners = rx != 0 || ry != 0;
    // Points are summed in full precision and rounded only here, so the error of one point does
    // not carry into the next.
    auto curve = [&](double cx, double cy, double ax, double ay) {
        list->CurveTo(Round(cx), Round(cy), Round(ax), Round(ay));
    };
    // The path runs along the bottom to the left, up, along the top and down again: for positive
    // sizes that is the same direction as drawRect.
    list->MoveTo(Round(R), Round(B - ry));
    double cx = R - rx, cy = B - ry;
    if (corners) {
        curve(R, cy + ty, cx + dx, cy + dy);
        curve(cx + tx, B, cx, B);
    }
    list->LineTo(Round(L + rx), Round(B));
    cx = L + rx, cy = B - ry;
    if (corners) {
        curve(cx - tx, B, cx - dx, cy + dy);
        curve(L, cy + ty, L, cy);
    }
    list->LineTo(Round(L), Round(T + ry));
    cx = L + rx, cy = T + ry;
    if (corners) {
        curve(L, cy - ty, cx - dx, cy - dy);
        curve(cx - tx, T, cx, T);
    }
    list->LineTo(Round(R - rx), Round(T));
    cx = R - rx, cy = T + ry;
    if (corners) {
        curve(cx + tx, T, cx + dx, cy - dy);
        curve(R, cy - ty, R, cy);
    }
    // Rounds the same expressions as the MoveTo, so the outline closes exactly on its first point.
    list->LineTo(Round(R), Round(B - ry));
}

// Every check of drawRoundRect runs before its first command.
void CheckedRoundRect(MethodEnv* env, GraphicsObject* self, double x, double y, double width, double height,
                      double ellipseWidth, double ellipseHeight)
{
    const double w = width * kTwipsPerPixel, h = height * kTwipsPerPixel;
    const double ew = ellipseWidth * kTwipsPerPixel;
    // A NaN ellipse height means "same as the width". After this, eh is NaN only if ew is too.
    const double eh = std::isnan(ellipseHeight) ? ew : ellipseHeight * kTwipsPerPixel;
    // Sizes that are NaN raise an error, whereas a NaN position is taken as 0 by ExactTwips below.
    if (std::isnan(w) || std::isnan(h) || std::isnan(ew) || std::isnan(eh))
        ThrowInvalid(env);
    if (DrawCommandList* list = List(self))
        RoundRect(list, ExactTwips(x), ExactTwips(y), w, h, ew, eh);
}

} // namespace

GraphicsObject::~GraphicsObject() { m_owner = nullptr; }

bool GraphicsObject::gcTrace(corvex::GC* gc, size_t cursor)
{
    // The owner is marked at cursor 0 alone; the base class gets every cursor and its answer is
    // returned.
    if (cursor == 0)
        gc->markItem(m_owner);
    return ScriptObject::gcTrace(gc, cursor);
}

// The field is traced by the collector, so it is stored through the write barrier and not by plain
// assignment.
void GraphicsObject::setOwner(DisplayObjectObject* owner) { corvex::GC::writeBarrierRC(&m_owner, owner); }

GraphicsClass::GraphicsClass(VTable* cvtable) : ClassClosure(cvtable, createInstance) { createDefaultPrototype(); }

ClassClosure* GraphicsClass::create(VTable* cvtable)
{
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(GraphicsClass))) GraphicsClass(cvtable);
}

// The owner is not set here but by setOwner. With a null owner the drawing calls record nothing.
ScriptObject* GraphicsClass::createInstance(ClassClosure* cls)
{
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(GraphicsObject)))
        GraphicsObject(cls->ivtable(), cls->prototypePtr());
}

void GraphicsClass::clear(MethodEnv*, GraphicsObject* self)
{
    if (DrawCommandList* list = List(self))
        list->Clear();
    // Done even when there was no list. Entries left behind would go on redrawing this node for
    // bitmaps it no longer shows.
    if (DisplayObjectObject* owner = self->owner())
        owner->bitmapUsers.clear();
}

void GraphicsClass::beginFill(MethodEnv*, GraphicsObject* self, uint32_t color, double alpha)
{
    // All ones is recorded as white with its own flag.
    const bool allOnes = color == 0xFFFFFFFFu;
    // The list takes alpha as a percentage: 0.5 becomes 50. Values outside 0 to 1 are passed on
    // unclamped.
    const float percent = std::isnan(alpha) ? 0.0f : float(alpha) * 100.0f;
    if (DrawCommandList* list = List(self))
        list->SolidFill(allOnes ? 0xFFFFFF : color, allOnes, percent);
}

void GraphicsClass::lineStyle(MethodEnv*, GraphicsObject* self, double thickness, uint32_t color, double alpha,
                              bool pixelHinting, String* scaleMode, String* caps, String* joints, double miterLimit)
{
    // NaN and 0 both end as width 0, and only this flag tells the list that no line is wanted.
    const bool noLine = std::isnan(thickness);
    uint16_t flags = pixelHinting ? kPixelHinting : 0;
    // The word names the direction that still scales and the flag the one that does not, hence the
    // apparent swap.
    if (Is(scaleMode, "horizontal"))
        flags |= kNoVerticalScale;
    else if (Is(scaleMode, "vertical"))
        flags |= kNoHorizontalScale;
    else if (Is(scaleMode, "none"))
        flags |= kNoVerticalScale | kNoHorizontalScale;
    if (Is(caps, "none"))
        flags |= kCapsNone;
    else if (Is(caps, "square"))
        flags |= kCapsSquare;
    uint16_t miter = kDefaultMiter;
    if (Is(joints, "bevel")) {
        flags |= kJoinBevel;
    } else if (Is(joints, "miter")) {
        flags |= kJoinMiter;
        // A NaN or tiny limit ends as 1.0, a huge one at the field's top.
        const double fixed = std::isnan(miterLimit) ? 0 : std::trunc(miterLimit * 256.0);
        // A limit of 2.5 gives 640. A limit of 0.5 gives 128 and is raised to 256; 300 gives
        // 76800, more than 16 bits hold, and stops at 65535.
        miter = uint16_t(std::clamp(fixed, 256.0, 65535.0));
    }
    // Thickness stays in whole pixels, not twips: 2.5 becomes 2, -1 becomes 0 and 300 becomes 255.
    const double pixels = noLine ? 0 : std::nearbyint(thickness);
    const int32_t width = int32_t(std::clamp(pixels, 0.0, 255.0));
    const float percent = std::isnan(alpha) ? 0.0f : float(alpha) * 100.0f;
    if (DrawCommandList* list = List(self))
        list->LineStyle(width, color, noLine, flags, percent, miter);
}

void GraphicsClass::moveTo(MethodEnv*, GraphicsObject* self, double x, double y)
{
    // Twips has already limited the value to the 32-bit range, so the cast cannot overflow.
    if (DrawCommandList* list = List(self))
        list->MoveTo(int32_t(Twips(x)), int32_t(Twips(y)));
}

void GraphicsClass::lineTo(MethodEnv*, GraphicsObject* self, double x, double y)
{
    if (DrawCommandList* list = List(self))
        list->LineTo(int32_t(Twips(x)), int32_t(Twips(y)));
}

void GraphicsClass::curveTo(MethodEnv*, GraphicsObject* self, double controlX, double controlY, double anchorX,
                            double anchorY)
{
    if (DrawCommandList* list = List(self))
        list->CurveTo(int32_t(Twips(controlX)), int32_t(Twips(controlY)), int32_t(Twips(anchorX)),
                      int32_t(Twips(anchorY)));
}

void GraphicsClass::cubicCurveTo(MethodEnv*, GraphicsObject* self, double controlX1, double controlY1,
                                 double controlX2, double controlY2, double anchorX, double anchorY)
{
    if (DrawCommandList* list = List(self))
        list->CubicCurveTo(int32_t(Twips(controlX1)), int32_t(Twips(controlY1)), int32_t(Twips(controlX2)),
                           int32_t(Twips(controlY2)), int32_t(Twips(anchorX)), int32_t(Twips(anchorY)));
}

void GraphicsClass::endFill(MethodEnv*, GraphicsObject* self)
{
    if (DrawCommandList* list = List(self))
        list->EndFill();
}

void GraphicsClass::drawRect(MethodEnv* env, GraphicsObject* self, double x, double y, double width, double height)
{
    const double w = width * kTwipsPerPixel, h = height * kTwipsPerPixel;
    // Tested before anything is recorded. A NaN x or y is no error and counts as 0.
    if (std::isnan(w) || std::isnan(h))
        ThrowInvalid(env);
    const double x20 = ExactTwips(x), y20 = ExactTwips(y);
    // The far edges round the exact sum. With x and width both 0.4 twips, the right edge is 0.8
    // and rounds to 1; rounding each part first would give 0 and lose the rectangle.
    const int32_t X = Round(x20), Y = Round(y20), R = Round(w + x20), B = Round(h + y20);
    if (DrawCommandList* list = List(self)) {
        list->MoveTo(X, Y);
        list->LineTo(R, Y);
        list->LineTo(R, B);
        list->LineTo(X, B);
        list->LineTo(X, Y);
    }
}

void GraphicsClass::drawRoundRect(MethodEnv* env, GraphicsObject* self, double x, double y, double width,
                                  double height, double ellipseWidth, double ellipseHeight)
{
    CheckedRoundRect(env, self, x, y, width, height, ellipseWidth, ellipseHeight);
}

void GraphicsClass::drawCircle(MethodEnv* env, GraphicsObject* self, double x, double y, double radius)
{
    // A circle is a rounded square whose corner ellipses are as large as itself. Centre 50 and
    // radius 10 give a box from 40, 20 wide, with corner radii of 10, so the straight sides shrink
    // to nothing. A NaN radius makes the width NaN and throws.
    CheckedRoundRect(env, self, x - radius, y - radius, 2 * radius, 2 * radius, 2 * radius, 2 * radius);
}

void GraphicsClass::drawEllipse(MethodEnv* env, GraphicsObject* self, double x, double y, double width,
                                double height)
{
    // x and y are the top left of the bounding box, not the centre. A NaN height still throws,
    // because it is the box's height as well as the ellipse's.
    CheckedRoundRect(env, self, x, y, width, height, width, height);
}

namespace {

constexpr int32_t kLinearGradient = 0;
// Only the linear value is compared against, so the other row just has to differ from it.
constexpr PlayerToplevel::EnumConstantRow kGradientTypes[] = {
    {kConstLinear, kLinearGradient}, {kConstRadial, 1}, {0, 0},
};

// The gradient square spans -16384..16384 units; without a matrix it maps onto -100..100 pixels.
constexpr double kDefaultGradientScale = 125.0 / 1024.0;
// Sizes the stack arrays in GradientStyle, so the entry count must be capped to it before they are
// filled.
constexpr int32_t kMaxGradientEntries = 16;

// The gradient of beginGradientFill and lineGradientStyle: checks first, then one command.
void GradientStyle(MethodEnv* env, GraphicsObject* self, String* type, ScriptObject* colors, ScriptObject* alphas,
                   ScriptObject* ratios, ScriptObject* matrix, String* spread, String* interpolation, double focal,
                   bool line)
{
    // Type and colours are required. Alphas, ratios and matrix may be null and get defaults below.
    Top(env)->checkNull(type, "type");
    Top(env)->checkNull(colors, "colors");
    uint32_t flags = 0;
    if (Is(spread, "reflect"))
        flags |= DrawCommandList::kSpreadReflect;
    else if (Is(spread, "repeat"))
        flags |= DrawCommandList::kSpreadRepeat;
    if (Is(interpolation, "linearRGB"))
        flags |= DrawCommandList::kLinearRgb;
    const bool linear = Top(env)->checkEnumConstant(kGradientTypes, "type", type) == kLinearGradient;
    if (!linear) {
        // A focal ratio of -0.5 is -127.5 and rounds to -128. The cast goes through int32_t
        // because converting a negative double straight to unsigned is undefined; the mask then
        // keeps the low bits of the two's complement value.
        const double f = std::isnan(focal) ? 0 : std::clamp(std::nearbyint(focal * 255.0), -255.0, 255.0);
        flags |= uint32_t(int32_t(f)) & DrawCommandList::kFocalMask;
    }
    const uint32_t n = colors->getLengthProperty();
    // Arrays of other lengths than the colours' draw nothing, without an error.
    if ((alphas && alphas->getLengthProperty() != n) || (ratios && ratios->getLengthProperty() != n))
        return;
    // Lengths were compared before this cap, so 20 colours with 20 alphas draw their first 16. No
    // colours at all still record a command, with a count of 0.
    const int32_t count = int32_t(std::min<uint32_t>(n, kMaxGradientEntries));
    SMATRIX m;
    m.SetIdentity(true);
    if (matrix) {
        m.Set(TruncatedTwips(NumberProperty(env, matrix, "tx")), TruncatedTwips(NumberProperty(env, matrix, "ty")),
              NumberProperty(env, matrix, "a"), NumberProperty(env, matrix, "b"), NumberProperty(env, matrix, "c"),
              NumberProperty(env, matrix, "d"));
    } else {
        // Half the gradient square, 16384 units, times 125/1024 is 2000 twips, or 100 pixels.
        m.Set(0, 0, kDefaultGradientScale, 0, 0, kDefaultGradientScale);
    }
    // Plain arrays own no heap memory, so an error raised while the script values are converted
    // below leaks nothing.
    uint32_t rgb[kMaxGradientEntries];
    double percent[kMaxGradientEntries];
    int32_t ratio[kMaxGradientEntries];
    for (int32_t i = 0; i < count; ++i) {
        rgb[i] = uint32_t(AvmCore::integer(colors->getUintProperty(uint32_t(i))));
        percent[i] = alphas ? double(float(AvmCore::number(alphas->getUintProperty(uint32_t(i)))) * 100.0f) : 100.0;
        // Missing ratios are spread evenly: three colours get 0, 127 and 255. The max keeps a
        // single colour from dividing by zero and gives it 0.
        ratio[i] = ratios ? AvmCore::integer(ratios->getUintProperty(uint32_t(i)))
                          : 255 * i / std::max(count - 1, 1);
    }
    if (DrawCommandList* list = List(self))
        list->GradientFill(linear, count, ratio, percent, rgb, m, false, flags, line);
}

// A null vector gives an empty result. The result owns heap memory, so callers finish every check
// that can throw before they call this.
std::vector<double> Numbers(ScriptObject* vector)
{
    std::vector<double> out(vector ? vector->getLengthProperty() : 0);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = AvmCore::number(vector->getUintProperty(uint32_t(i)));
    return out;
}

std::vector<int32_t> Integers(ScriptObject* vector)
{
    std::vector<int32_t> out(vector ? vector->getLengthProperty() : 0);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = AvmCore::integer(vector->getUintProperty(uint32_t(i)));
    return out;
}

} // namespace

void GraphicsClass::drawRoundRectComplex(MethodEnv* env, GraphicsObject* self, double x, double y, double width,
                                         double height, double topLeftRadius, double topRightRadius,
                                         double bottomLeftRadius, double bottomRightRadius)
{
    const double w = width * kTwipsPerPixel, h = height * kTwipsPerPixel;
    double tl = topLeftRadius * kTwipsPerPixel, tr = topRightRadius * kTwipsPerPixel;
    double bl = bottomLeftRadius * kTwipsPerPixel, br = bottomRightRadius * kTwipsPerPixel;
    // Covers the sizes and all four radii. A NaN x or y is left to ExactTwips, which makes it 0.
    for (double v : {w, h, tl, tr, bl, br})
        if (std::isnan(v))
            ThrowInvalid(env);
    DrawCommandList* list = List(self);
    if (!list)
        return;
    // Radii that do not fit along a side share it.
    if (w < tl + tr)
        tl = tr = w / 2;
    // Both radii are replaced by half the side: 900 and 300 on a side of 1000 each become 500, so
    // the smaller one grows. The sides go in the order top, bottom, left, right, each working on
    // what the earlier ones left, so changing the order can change the shape.
    if (w < bl + br)
        bl = br = w / 2;
    if (h < tl + bl)
        tl = bl = h / 2;
    if (h < tr + br)
        tr = br = h / 2;
    const double L = ExactTwips(x), T = ExactTwips(y), R = L + w, B = T + h;
    // The last recorded point after rounding. It lets the line helper drop sides of no length,
    // which appear when two corners use up a whole side.
    int32_t penX = 0, penY = 0;
    auto line = [&](double px, double py) {
        const int32_t nx = Round(px), ny = Round(py);
        if (nx == penX && ny == penY)
            return;
        list->LineTo(nx, ny);
        penX = nx, penY = ny;
    };
    // A quarter circle of radius r as two curves; nothing for a square corner.
    auto corner = [&](double r, double c1x, double c1y, double m1x, double m1y, double c2x, double c2y, double ex,
                      double ey) {
        // With no radius the corner starts and ends at the same point, where the pen already is.
        if (r == 0)
            return;
        list->CurveTo(Round(c1x), Round(c1y), Round(m1x), Round(m1y));
        list->CurveTo(Round(c2x), Round(c2y), Round(ex), Round(ey));
        // Without this the next side would be compared with the point before the corner and could
        // be dropped by mistake.
        penX = Round(ex), penY = Round(ey);
    };
    // Distances from the edges of the box as a share of the radius: 1 - tan(22.5°) for the control
    // points and 1 - sin(45°) for the middle point. A radius of 100 puts the control 58.6 from the
    // corner along the edge and the middle 29.3 in from both edges.
    const double k1 = 0.585786437626905, k2 = 0.292893218813453;
    penX = Round(R), penY = Round(B - br);
    list->MoveTo(penX, penY);
    corner(br, R, B - k1 * br, R - k2 * br, B - k2 * br, R - k1 * br, B, R - br, B);
    line(L + bl, B);
    corner(bl, L + k1 * bl, B, L + k2 * bl, B - k2 * bl, L, B - k1 * bl, L, B - bl);
    line(L, T + tl);
    corner(tl, L, T + k1 * tl, L + k2 * tl, T + k2 * tl, L + k1 * tl, T, L + tl, T);
    line(R - tr, T);
    corner(tr, R - k1 * tr, T, R - k2 * tr, T + k2 * tr, R, T + k1 * tr, R, T + tr);
    // Returns to the starting point, and records nothing if the top right corner already ended
    // there.
    line(R, B - br);
}

void GraphicsClass::copyFrom(MethodEnv*, GraphicsObject* self, GraphicsObject* sourceGraphics)
{
    DisplayObjectObject* owner = self->owner();
    SObject* node = owner ? owner->ensureNode() : nullptr;
    if (!node)
        return;
    // The old drawing goes first, so a null source, or one without a drawing, leaves this node
    // empty.
    node->SetDrawCommandList(nullptr);
    // The bitmaps of the drawing that went no longer redraw this node, nor are kept for it.
    owner->bitmapUsers.clear();
    // The source's node is only looked at, not made: copying from an object without one has no
    // need to create it.
    DisplayObjectObject* from = sourceGraphics ? sourceGraphics->owner() : nullptr;
    if (const DrawCommandList* source = from && from->node ? from->node->DrawCommands() : nullptr) {
        node->SetDrawCommandList(source->Copy(kScriptListVersion));
        // The copy draws the source's bitmaps: a change to one redraws this node as well.
        if (from->bitmapUsers.entries)
            for (const BitmapUsers::Entry& e : *from->bitmapUsers.entries)
                owner->bitmapUsers.add(e.core, node, e.host);
    }
    // Reached whether or not anything was copied, as the old drawing is gone in both cases.
    node->Modify(SObject::kChanged);
}

void GraphicsClass::beginGradientFill(MethodEnv* env, GraphicsObject* self, String* type, ScriptObject* colors,
                                      ScriptObject* alphas, ScriptObject* ratios, ScriptObject* matrix,
                                      String* spreadMethod, String* interpolationMethod, double focalPointRatio)
{
    // The last argument alone separates a fill from a line gradient; checks and conversions are
    // shared with lineGradientStyle.
    GradientStyle(env, self, type, colors, alphas, ratios, matrix, spreadMethod, interpolationMethod,
                  focalPointRatio, false);
}

void GraphicsClass::lineGradientStyle(MethodEnv* env, GraphicsObject* self, String* type, ScriptObject* colors,
                                      ScriptObject* alphas, ScriptObject* ratios, ScriptObject* matrix,
                                      String* spreadMethod, String* interpolationMethod, double focalPointRatio)
{
    GradientStyle(env, self, type, colors, alphas, ratios, matrix, spreadMethod, interpolationMethod,
                  focalPointRatio, true);
}

void GraphicsClass::drawPath(MethodEnv* env, GraphicsObject* self, ScriptObject* commands, ScriptObject* data,
                             String* winding)
{
    // Fetched first but tested only after the checks, so bad arguments raise their error even when
    // the owner cannot be shown.
    DrawCommandList* list = List(self);
    // Every check before anything is read into native storage: a script error leaves this
    // frame without unwinding it.
    const uint32_t codeCount = commands ? commands->getLengthProperty() : 0;
    const uint32_t coordCount = data ? data->getLengthProperty() : 0;
    // Nothing to draw returns before the later checks, so the winding is not looked at in that
    // case.
    if (!codeCount || !coordCount)
        return;
    // Coordinates come in x, y pairs.
    if (coordCount % 2)
        ThrowInvalid(env);
    static constexpr PlayerToplevel::EnumConstantRow kWindings[] = {
        {kConstEvenOdd, DrawCommandList::kEvenOdd}, {kConstNonZero, DrawCommandList::kNonZero}, {0, 0},
    };
    // Null winding means even-odd.
    const int32_t rule = winding ? Top(env)->checkEnumConstant(kWindings, "winding", winding) : DrawCommandList::kEvenOdd;
    if (!list)
        return;
    std::vector<int32_t> codes = Integers(commands);
    std::vector<double> coords = Numbers(data);
    // Coordinates are handed over as the script gave them, in pixels, without the twips conversion
    // of moveTo and lineTo.
    list->DrawPath(codes.data(), int32_t(codes.size()), coords.data(), int32_t(coords.size()), rule);
}

void GraphicsClass::drawTriangles(MethodEnv* env, GraphicsObject* self, ScriptObject* vertices, ScriptObject* indices,
                                  ScriptObject* uvtData, String* culling)
{
    DrawCommandList* list = List(self);
    const uint32_t n = vertices ? vertices->getLengthProperty() : 0;
    if (!n)
        return;
    const uint32_t indexCount = indices ? indices->getLengthProperty() : 0;
    const uint32_t uvtCount = uvtData ? uvtData->getLengthProperty() : 0;
    // Vertices are x, y pairs. Without indices every three vertices form a triangle, so the count
    // must divide by 6. Texture data has two or three numbers per vertex: four vertices make n 8,
    // which allows 8 or 12 of them, and such a mesh needs indices because 8 does not divide by 6.
    if (n % 2 || (indices ? indexCount % 3 != 0 : n % 6 != 0) || (uvtData && uvtCount != n && uvtCount != n / 2 * 3))
        ThrowInvalid(env);
    static constexpr PlayerToplevel::EnumConstantRow kCullings[] = {
        {kConstNone, DrawCommandList::kCullNone},
        {kConstPositive, DrawCommandList::kCullPositive},
        {kConstNegative, DrawCommandList::kCullNegative},
        {0, 0},
    };
    const int32_t cull = culling ? Top(env)->checkEnumConstant(kCullings, "culling", culling) : DrawCommandList::kCullNone;
    if (!list)
        return;
    std::vector<double> points = Numbers(vertices);
    // Null indices convert to an empty vector, whose data() may or may not be null, so the call
    // below tests the script argument instead.
    std::vector<int32_t> triangles = Integers(indices);
    std::vector<double> uvt = Numbers(uvtData);
    // Indices past the vertices are the renderer's to skip.
    list->DrawTriangles(points.data(), int32_t(n), indices ? triangles.data() : nullptr, int32_t(indexCount),
                        uvtData ? uvt.data() : nullptr, int32_t(uvtCount), cull);
}

namespace {

// The checks of a bitmap fill or line, then its command.
void BitmapStyle(MethodEnv* env, GraphicsObject* self, BitmapDataObject* bitmap, ScriptObject* matrix, bool repeat,
                 bool smooth, bool line)
{
    Top(env)->checkNull(bitmap, "bitmap");
    // Checked before the owner's node is made. The second call below supplies the value that is
    // handed on.
    bitmap->checkValid(env, false);
    DisplayObjectObject* owner = self->owner();
    SObject* node = owner ? owner->ensureNode() : nullptr;
    if (!node)
        return;
    // Works on the node and owner directly instead of through List(), as AttachBitmapFill takes
    // both.
    AttachBitmapFill(env, owner, node, bitmap->checkValid(env), matrix, repeat, smooth, line);
}

} // namespace

void GraphicsClass::beginBitmapFill(MethodEnv* env, GraphicsObject* self, BitmapDataObject* bitmap,
                                    ScriptObject* matrix, bool repeat, bool smooth)
{
    BitmapStyle(env, self, bitmap, matrix, repeat, smooth, false);
}

void GraphicsClass::lineBitmapStyle(MethodEnv* env, GraphicsObject* self, BitmapDataObject* bitmap,
                                    ScriptObject* matrix, bool repeat, bool smooth)
{
    // Differs from beginBitmapFill only in the last flag, which selects the line.
    BitmapStyle(env, self, bitmap, matrix, repeat, smooth, true);
}

} // namespace kestrel_api
