// The TextRenderer natives of ActionScript 1 and 2 (native table classes 2150 and 2151): the
// movie's anti-aliasing override, the quality level, the display mode and the advanced
// anti-aliasing tables scripts set.
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/text/render/AdvancedTextContext.h"
#include "kestrel/text/render/CsmTables.h"

namespace avm1 {
namespace natives {

namespace {

void Redraw(ScriptPlayer* movie)
{
    if (movie && movie->rootObject)
        movie->rootObject->Modify(SObject::kChanged);
}

// A script's table rows for a font, style and colour type: elements that are objects give
// rows (their numbers over the defaults 16, 0.5 and -0.56).
void SetTable(Interpreter& in, ScriptPlayer* movie, const std::string& name, int32_t style, uint32_t type,
              ScriptObject* list)
{
    std::vector<CsmRow> rows;
    const int32_t n = in.ToInt32(in.GetMemberUtf8(list, "length"));
    for (int32_t i = 0; i < n; ++i) {
        const ScriptAtom element = in.GetMemberUtf8(list, std::to_string(i).c_str());
        ScriptObject* o = element.IsObject() ? element.AsObject() : nullptr;
        if (!o)
            continue;
        CsmRow row;
        const ScriptAtom size = in.GetMemberUtf8(o, "fontSize");
        if (size.IsNumeric())
            row.fontSize = float(in.ToNumber(size));
        const ScriptAtom inside = in.GetMemberUtf8(o, "insideCutoff"), outside = in.GetMemberUtf8(o, "outsideCutoff");
        if (!inside.IsUndefined())
            row.insideCutoff = float(in.ToNumber(inside));
        if (!outside.IsUndefined())
            row.outsideCutoff = float(in.ToNumber(outside));
        rows.push_back(row);
    }
    // From version 9 the font of that name forgets the table it chose.
    CharacterDef* font = nullptr;
    if (movie->GetMovieVersion() >= 9) {
        font = movie->FindFont(name.c_str(), style, false, false);
        if (!font)
            font = movie->FindFont(name.c_str(), style | 0x40, false, false);
    }
    SetMovieCsmRows(movie, font, name, style, type, rows);
    Redraw(movie);
}

} // namespace

ScriptAtom TextRendererCall(NativeCall& c, int32_t method)
{
    Interpreter& in = c.interp;
    ScriptThread* timeline = in.RunningTimeline();
    ScriptPlayer* movie = timeline ? timeline->movie : nullptr;
    AdvancedTextContext& context = AdvancedTextContext::Get();
    std::lock_guard<std::recursive_mutex> hold(context.Lock());
    switch (method) {
    case 0:
    case 1: {
        if (!movie || c.args.size() < 4 || !c.Arg(0).IsString() || !c.Arg(1).IsString() || !c.Arg(2).IsString() ||
            !c.Arg(3).IsObject())
            return ScriptAtom();
        const std::string style = in.ToUtf8(c.Arg(1));
        const int32_t code = style == "normal" ? 0 : style == "bold" ? 1 : style == "italic" ? 2 : style == "bolditalic" ? 3 : 0;
        const uint32_t type = in.ToUtf8(c.Arg(2)) == "light" ? CsmRow::kLight : CsmRow::kDark;
        SetTable(in, movie, in.ToUtf8(c.Arg(0)), code, type, c.Arg(3).AsObject());
        return ScriptAtom();
    }
    case 2: {
        const int32_t v = movie ? movie->textAntiAliasType : ScriptPlayer::kNoTextAntiAliasOverride;
        return ScriptAtom::Utf8(v == ScriptPlayer::kNoTextAntiAliasOverride ? "default" : v == 1 ? "on" : "off",
                                in.Version());
    }
    case 3: {
        if (!movie)
            return ScriptAtom();
        const std::string v = in.ToUtf8(c.Arg(0));
        movie->textAntiAliasType = v == "on" ? 1 : v == "default" ? ScriptPlayer::kNoTextAntiAliasOverride : 0;
        Redraw(movie);
        return ScriptAtom();
    }
    case 4:
        return ScriptAtom::Number(movie ? movie->maxLevel : 4);
    case 5: {
        const int32_t level = TruncInt32(in.ToNumber(c.Arg(0)));
        if (movie && level != movie->maxLevel && (level == 3 || level == 4 || level == 7)) {
            movie->maxLevel = level;
            Redraw(movie);
        }
        return ScriptAtom();
    }
    case 10:
        return ScriptAtom::Utf8(context.displayMode == AdvancedTextContext::kLcd ? "lcd" : "crt", in.Version());
    case 11:
        context.displayMode = in.ToUtf8(c.Arg(0)) == "crt" ? AdvancedTextContext::kCrt : AdvancedTextContext::kLcd;
        // The mode is the process's: every movie of the player draws its text again.
        if (movie && movie->host)
            movie->host->MarkAllChanged();
        return ScriptAtom();
    default:
        return ScriptAtom();
    }
}

// Both classes' entries: under new, index 0 is the class's constructor.
ScriptAtom TextRendererNativeProc(NativeCall& c)
{
    const int32_t index = MethodIndex(c);
    return index == 0 && c.construct ? ScriptAtom() : TextRendererCall(c, index);
}

void InstallTextRenderer(Interpreter& in)
{
    // kestrel.text.TextRenderer: its class methods and properties are the natives above.
    ScriptObject* text = Package(in, "text");
    ScriptObject* cls = NativeClassIn(in, text, "TextRenderer", in.NewObject(), kTextRendererClass2, 0);
    if (!cls)
        return;
    // Spelled as movies of this language call it (the other language capitalises "Aliasing").
    SetNatives(in, cls, kTextRendererClass2, "setAdvancedAntialiasingTable", 1, kHidden);
    SetNativeAccessors(in, cls, kTextRendererClass2, "antiAliasType,maxLevel", 2, kHidden);
    SetNativeAccessors(in, cls, kTextRendererClass2, "displayMode", 10, kHidden);
}

} // namespace natives
} // namespace avm1
