// The Stage object: scale mode, alignment, size, the context-menu switch and the display
// state of the player's stage, as accessors of a plain object that tells its listeners of
// resizes.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "kestrel/avm1/natives/Listeners.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"

namespace avm1 {

namespace {

using namespace natives;

constexpr uint32_t kScaleBits = 0x0F;
constexpr uint32_t kAlignBits = 0xF0;
constexpr uint32_t kAlignLeft = 16, kAlignRight = 32, kAlignTop = 64, kAlignBottom = 128;
const char* const kScaleModes[] = {"showAll", "noBorder", "exactFit", "noScale"};

bool EqualsNoCase(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch + 32) : ch; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Setters change the stage only for code that may reach the root movie.
bool MaySet(NativeCall& c)
{
    ClipHost* clips = c.interp.Clips();
    ScriptThread* root = clips ? clips->Root() : nullptr;
    return !root || c.interp.MayReach(c.interp.ClipObject(root));
}

StageState* StageOf(NativeCall& c) { return c.interp.Clips() ? c.interp.Clips()->Stage() : nullptr; }

// The stage a setter changes: none without one, without an argument or for code that may
// not change it.
StageState* Settable(NativeCall& c) { return !c.args.empty() && MaySet(c) ? StageOf(c) : nullptr; }

// A text setter's argument, taken before the access check: its conversion runs first, as for
// every movie that sets it. False when that conversion took the calling code's timeline away:
// the setter then does nothing.
bool SetterText(NativeCall& c, std::string* text)
{
    return CallerOutlives(c, [&] {
        if (!c.args.empty())
            *text = c.interp.ToUtf8(c.Arg(0));
    });
}

ScriptAtom Nothing(NativeCall&) { return ScriptAtom(); }

// The administrator's configuration may forbid movies the whole screen.
bool FullScreenDisabled(NativeCall& c)
{
    ScriptLoads* loads = c.interp.Clips() ? c.interp.Clips()->Loads() : nullptr;
    const PlatformGlobals* globals = loads && loads->streamPlayer ? loads->streamPlayer->Globals() : nullptr;
    return globals && globals->fullScreenDisable;
}

ScriptAtom FullScreenSize(NativeCall& c, bool wide)
{
    if (!c.interp.Clips())
        return ScriptAtom::Int(0);
    int32_t width = 0, height = 0;
    c.interp.Clips()->ScreenSize(&width, &height);
    double scale = c.interp.Clips()->ViewScale();
    if (!(scale > 0) || !std::isfinite(scale))
        scale = 1.0;
    return ScriptAtom::Number(std::nearbyint((wide ? width : height) / scale));
}

// The accessors of Stage by their getter's index in class 666 (the setter's is the next).
struct StageAccessor {
    int32_t getter;
    const char* name;
    NativeProc get;
    NativeProc set;
};

constexpr StageAccessor kStageAccessors[] = {
    {1, "scaleMode",
        [](NativeCall& c) {
            StageState* s = StageOf(c);
            if (!s)
                return ScriptAtom();
            const uint32_t mode = s->layout & kScaleBits;
            return ScriptAtom::Utf8(mode < 4 ? kScaleModes[mode] : "", c.interp.Version());
        },
        [](NativeCall& c) {
            std::string text;
            if (!SetterText(c, &text))
                return ScriptAtom();
            StageState* s = Settable(c);
            if (!s)
                return ScriptAtom();
            uint32_t mode = 0;
            for (uint32_t m = 1; m < 4; ++m)
                if (EqualsNoCase(text, kScaleModes[m]))
                    mode = m;
            if (mode != (s->layout & kScaleBits)) {
                s->layout = (s->layout & ~kScaleBits) | mode;
                c.interp.Clips()->StageLayoutChanged();
            }
            return ScriptAtom();
        }},
    {3, "align",
        [](NativeCall& c) {
            StageState* s = StageOf(c);
            if (!s)
                return ScriptAtom();
            std::string letters;
            if (s->layout & kAlignLeft)
                letters += 'L';
            if (s->layout & kAlignTop)
                letters += 'T';
            if (s->layout & kAlignRight)
                letters += 'R';
            if (s->layout & kAlignBottom)
                letters += 'B';
            return ScriptAtom::Utf8(letters.c_str(), c.interp.Version());
        },
        [](NativeCall& c) {
            std::string text;
            if (!SetterText(c, &text))
                return ScriptAtom();
            StageState* s = Settable(c);
            if (!s)
                return ScriptAtom();
            uint32_t bits = 0;
            for (char ch : text)
                bits |= StageAlignLetterBit(uint8_t(ch));
            if (bits != (s->layout & kAlignBits)) {
                // The other layout bits of the display list are kept.
                s->layout = (s->layout & ~kAlignBits) | bits;
                c.interp.Clips()->StageLayoutChanged();
            }
            return ScriptAtom();
        }},
    {5, "width",
        [](NativeCall& c) {
            StageState* s = StageOf(c);
            return s ? ScriptAtom::Int(s->width) : ScriptAtom::Int(0);
        },
        Nothing},
    {7, "height",
        [](NativeCall& c) {
            StageState* s = StageOf(c);
            return s ? ScriptAtom::Int(s->height) : ScriptAtom::Int(0);
        },
        Nothing},
    {9, "showMenu",
        [](NativeCall& c) {
            StageState* s = StageOf(c);
            return s ? ScriptAtom::Boolean(s->showMenu) : ScriptAtom();
        },
        [](NativeCall& c) {
            StageState* s = Settable(c);
            if (!s)
                return ScriptAtom();
            const bool show = c.interp.ToBoolean(c.Arg(0));
            if (show != s->showMenu) {
                s->showMenu = show;
                c.interp.Clips()->FSCommand("FSCommand:showmenu", show ? "true" : "false");
            }
            return ScriptAtom();
        }},
    {11, "displayState",
        [](NativeCall& c) {
            StageState* s = StageOf(c);
            if (!s || !s->hasView)
                return ScriptAtom();
            return ScriptAtom::Utf8(s->fullScreen ? "fullScreen" : "normal", c.interp.Version());
        },
        [](NativeCall& c) {
            std::string text;
            if (!SetterText(c, &text))
                return ScriptAtom();
            StageState* s = Settable(c);
            if (!s)
                return ScriptAtom();
            if (EqualsNoCase(text, "normal"))
                c.interp.Clips()->RequestFullScreen(false);
            else if (EqualsNoCase(text, "fullScreen") && !c.interp.Clips()->SettingsDialogVisible() &&
                     !FullScreenDisabled(c))
                c.interp.Clips()->RequestFullScreen(true);
            return ScriptAtom();
        }},
    // The part of the stage full screen would show: null for the whole stage; set only
    // outside full screen, within 302 by 74 and 2880 by 2880 pixels.
    {100, "fullScreenSourceRect",
        [](NativeCall& c) -> ScriptAtom {
            StageState* s = StageOf(c);
            if (!s)
                return {};
            if (!s->hasSourceRect)
                return ScriptAtom::Null();
            ScriptObject* r = c.interp.NewObject();
            r->SetMemberByName("xMin", ScriptAtom::Int(s->sourceXMin));
            r->SetMemberByName("xMax", ScriptAtom::Int(s->sourceXMax));
            r->SetMemberByName("yMin", ScriptAtom::Int(s->sourceYMin));
            r->SetMemberByName("yMax", ScriptAtom::Int(s->sourceYMax));
            return ScriptAtom::Object(r);
        },
        [](NativeCall& c) -> ScriptAtom {
            // The members are read as numbers first, whoever sets them and whatever the view
            // does: their conversions run as for any movie.
            ScriptObject* from = c.args.empty() ? nullptr : c.Arg(0).AsObject();
            int32_t v[4] = {0, 0, 0, 0};
            bool complete = from != nullptr;
            const char* names[4] = {"x", "y", "width", "height"};
            const bool callerLives = CallerOutlives(c, [&] {
                for (int i = 0; from && i < 4; ++i) {
                    ScriptAtom m;
                    if (c.interp.GetMember(from, c.interp.Name(names[i]), &m) && !m.IsUndefined())
                        v[i] = c.interp.ToInt32(ScriptAtom::Number(c.interp.ToNumber(m)));
                    else
                        complete = false;
                }
            });
            if (!callerLives)
                return {};
            StageState* s = Settable(c);
            if (!s || s->fullScreen)
                return {};
            // A rectangle whose edges pass the ends of the integers, before or after it is
            // limited, is none, as is one whose left edge is the mark of none.
            const int64_t xmax = int64_t(v[0]) + v[2], ymax = int64_t(v[1]) + v[3];
            bool usable = complete && v[2] >= 0 && v[3] >= 0 && xmax <= INT32_MAX && ymax <= INT32_MAX;
            SRECT r;
            if (usable) {
                r = CorePlayer::LimitFullScreenArea(SRECT::Make(v[0], int32_t(xmax), v[1], int32_t(ymax)));
                usable = !r.IsEmpty() && r.xmax >= r.xmin && r.ymax >= r.ymin;
            }
            s->hasSourceRect = usable;
            if (!usable)
                return {};
            s->sourceXMin = r.xmin;
            s->sourceYMin = r.ymin;
            s->sourceXMax = r.xmax;
            s->sourceYMax = r.ymax;
            return {};
        }},
    // The screen's size in pixels of the view: screen pixels over the view's scale factor,
    // to the nearest whole pixel.
    {102, "fullScreenHeight", [](NativeCall& c) { return FullScreenSize(c, false); }, Nothing},
    {104, "fullScreenWidth", [](NativeCall& c) { return FullScreenSize(c, true); }, Nothing},
    // Whether the player draws through the GPU.
    {106, "wmodeGPU",
     [](NativeCall& c) { return ScriptAtom::Boolean(c.interp.Clips() && c.interp.Clips()->RenderMode() == 2); }, Nothing},
};

}  // namespace

namespace natives {

ScriptAtom StageNativeProc(NativeCall& c)
{
    bool setter = false;
    const StageAccessor* a = AccessorAt(kStageAccessors, MethodIndex(c), &setter);
    return a ? (setter ? a->set : a->get)(c) : ScriptAtom();
}

void InstallStage(Interpreter& in)
{
    ScriptObject* stage = in.NewObject();
    in.Global()->SetMemberByName("Stage", ScriptAtom::Object(stage), kHidden);
    // The plain members come first and the accessors take their slots: for..in meets the
    // properties in this order.
    stage->SetMemberByName("align", ScriptAtom::Utf8(""));
    stage->SetMemberByName("scaleMode", ScriptAtom::Int(0));
    stage->SetMemberByName("height", ScriptAtom::Int(0));
    stage->SetMemberByName("width", ScriptAtom::Int(0));
    SetNativeAccessors(in, stage, 666, "scaleMode,align,width,height,showMenu,displayState", 1, 0);
    SetNativeAccessors(in, stage, 666, "9fullScreenSourceRect,9fullScreenHeight,9fullScreenWidth,10wmodeGPU", 100, 0);
    InitializeBroadcaster(in, stage);
}

}  // namespace natives

}  // namespace avm1
