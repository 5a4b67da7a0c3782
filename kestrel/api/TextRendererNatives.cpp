#include "kestrel/api/TextRendererNatives.h"

#include <string>
#include <vector>

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/text/render/AdvancedTextContext.h"
#include "kestrel/text/render/CsmTables.h"
#include "kestrel/text/render/TextRenderSettings.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The movie's anti-aliasing override: advanced text forced on or off.
constexpr int32_t kAntiAliasOff = TextRenderSettings::kNormal, kAntiAliasOn = TextRenderSettings::kAdvanced;

String* Text(MethodEnv* env, const char* s)
{
    return env->core()->internConstantStringLatin1(s);
}

// What the calling code's movie shows is drawn again.
void RedrawMovie(ScriptPlayer* movie)
{
    if (movie && movie->rootObject)
        movie->rootObject->Modify(SObject::kChanged);
}

int32_t StyleCode(String* fontStyle)
{
    const std::string style = Utf8Text(fontStyle);
    return style == "bold" ? 1 : style == "italic" ? 2 : style == "boldItalic" ? 3 : 0;
}

// Drops the tuning table the movie's font of that name and style has chosen; the font, or
// null when the movie has none of them.
CharacterDef* ForgetFontTable(ScriptPlayer* movie, String* fontName, String* fontStyle)
{
    const std::string name = Utf8Text(fontName);
    const int32_t style = StyleCode(fontStyle);
    std::lock_guard<std::recursive_mutex> hold(AdvancedTextContext::Get().Lock());
    CharacterDef* font = movie->FindFont(name.c_str(), style, false, false);
    if (!font)
        font = movie->FindFont(name.c_str(), style | ScriptPlayer::kFontSmallOrJapanese, false, false);
    if (font)
        font->font.cachedCsmTable = nullptr;
    return font;
}

} // namespace

String* TextRendererNatives::get_antiAliasType(MethodEnv* env, ClassClosure*)
{
    ScriptPlayer* movie = Top(env)->callerMovie();
    const int32_t v = movie ? movie->textAntiAliasType : ScriptPlayer::kNoTextAntiAliasOverride;
    return Text(env, v == ScriptPlayer::kNoTextAntiAliasOverride ? "default" : v == kAntiAliasOn ? "on" : "off");
}

void TextRendererNatives::set_antiAliasType(MethodEnv* env, ClassClosure*, String* value)
{
    CallerTop(env)->checkNull(value, "antialiasType");
    ScriptPlayer* movie = Top(env)->callerMovie();
    if (!movie)
        return;
    // A word it does not know turns the advanced anti-aliasing off.
    const std::string v = Utf8Text(value);
    movie->textAntiAliasType = v == "on" ? kAntiAliasOn : v == "default" ? ScriptPlayer::kNoTextAntiAliasOverride : kAntiAliasOff;
    RedrawMovie(movie);
}

int32_t TextRendererNatives::get_maxLevel(MethodEnv* env, ClassClosure*)
{
    ScriptPlayer* movie = Top(env)->callerMovie();
    return movie ? movie->maxLevel : 4;
}

void TextRendererNatives::set_maxLevel(MethodEnv* env, ClassClosure*, int32_t value)
{
    ScriptPlayer* movie = Top(env)->callerMovie();
    std::lock_guard<std::recursive_mutex> hold(AdvancedTextContext::Get().Lock());
    // Only the three levels there are, and only a change, redraw.
    if (!movie || value == movie->maxLevel || (value != 3 && value != 4 && value != 7))
        return;
    movie->maxLevel = value;
    RedrawMovie(movie);
}

String* TextRendererNatives::get_displayMode(MethodEnv* env, ClassClosure*)
{
    return Text(env, AdvancedTextContext::Get().displayMode == AdvancedTextContext::kLcd ? "lcd" : "crt");
}

void TextRendererNatives::set_displayMode(MethodEnv* env, ClassClosure*, String* value)
{
    if (!value)
        return;
    const std::string v = Utf8Text(value);
    AdvancedTextContext& context = AdvancedTextContext::Get();
    {
        std::lock_guard<std::recursive_mutex> hold(context.Lock());
        // Anything but the two modes is the platform's own: sub-pixel colour.
        context.displayMode = v == "crt" ? AdvancedTextContext::kCrt : AdvancedTextContext::kLcd;
    }
    // The mode is the process's: every movie of the player draws its text again.
    if (ScriptPlayer* movie = Top(env)->callerMovie(); movie && movie->host)
        movie->host->MarkAllChanged();
}

void TextRendererNatives::setAdvancedAntiAliasingTable(MethodEnv* env, ClassClosure*, String* fontName,
                                                       String* fontStyle, String* colorType, ScriptObject* table)
{
    PlayerToplevel* top = CallerTop(env);
    top->checkNull(fontName, "fontName");
    top->checkNull(fontStyle, "fontStyle");
    top->checkNull(colorType, "colorType");
    ScriptPlayer* movie = Top(env)->callerMovie();
    if (!movie)
        return;
    // The font the movie knows by the name forgets the table it chose, also when the rows
    // given are then refused; a null table only does that.
    CharacterDef* font = ForgetFontTable(movie, fontName, fontStyle);
    if (!table) {
        RedrawMovie(movie);
        return;
    }
    // Every row must be a CSMSettings before the movie's rows change. (The error leaves by a
    // jump: nothing with a destructor lives yet.)
    const uint32_t n = table->getLengthProperty();
    for (uint32_t i = 0; i < n; ++i) {
        if (!IsInstanceOf(env, table->getUintProperty(i), "kestrel.text.CSMSettings"))
            CallerTop(env)->throwTypeError2(PlayerErrorId::kParameterWrongType, Text(env, "4"), Text(env, "CSMSettings"));
    }
    const std::string name = Utf8Text(fontName);
    const uint32_t type = Utf8Text(colorType) == "light" ? CsmRow::kLight : CsmRow::kDark;
    std::vector<CsmRow> rows;
    for (uint32_t i = 0; i < n; ++i) {
        ScriptObject* o = static_cast<ScriptObject*>(atomPtr(table->getUintProperty(i)));
        CsmRow row;
        row.fontSize = float(NumberProperty(env, o, "fontSize"));
        row.insideCutoff = float(NumberProperty(env, o, "insideCutoff"));
        row.outsideCutoff = float(NumberProperty(env, o, "outsideCutoff"));
        rows.push_back(row);
    }
    std::lock_guard<std::recursive_mutex> hold(AdvancedTextContext::Get().Lock());
    SetMovieCsmRows(movie, font, name, StyleCode(fontStyle), type, rows);
    RedrawMovie(movie);
}

}  // namespace kestrel_api
