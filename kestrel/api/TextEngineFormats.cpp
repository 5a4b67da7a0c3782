/*
 * Holds the font and text format records that scripts fill in, and turns them into faces and
 * metrics of the text engine. Setters translate a script's string through a name table into a
 * small integer code, and getters translate the code back through the same table. A setter checks
 * the lock before anything else, and giving a description to a format locks that description. Font
 * lookup walks the description's name list and asks either the movie's embedded fonts or the
 * installed ones. Calls into the engine's fonts run between acquiring and releasing
 * TextEngineLock, with script errors thrown outside that span.
 */
#include "kestrel/api/TextEngineFormats.h"

#include <cmath>
#include <string>

#include "core/Utf16Text.h"
#include "gc/GC.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerConstantStrings.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/TextEngineNames.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/text/render/EngineFonts.h"
#include "kestrel/text/render/TextEngineService.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/LocaleLanguages.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;

namespace kestrel_api {

namespace {

using namespace textengine;

// The dominant baseline takes the baselines' names but "useDominantBaseline".
constexpr const textengine::Row* kDominantBaselines = kBaselines;
// In these tables the row with a null name ends the list, so a real row may also carry code 0.
constexpr textengine::Row kBreakOpportunities[] = {{kAuto, 0}, {kNone, 1}, {kAny, 2}, {kAll, 3}, {0, 0}};
constexpr textengine::Row kDigitCases[] = {{kDefault, 0}, {kLining, 1}, {kOldStyle, 2}, {0, 0}};
constexpr textengine::Row kDigitWidths[] = {{kDefault, 0}, {kProportional, 1}, {kTabular, 2}, {0, 0}};
// Each level keeps the bits of the level before it and adds one: kCommon is 3 (1 + 2), kUncommon
// is 7 (3 + 4). A new level has to keep that nesting.
constexpr textengine::Row kLigatureLevels[] = {{kNone, 0}, {kMinimum, 1}, {kCommon, 3}, {kUncommon, 7}, {kExotic, 15}, {0, 0}};
constexpr textengine::Row kKernings[] = {{kOff, 0}, {kOn, 1}, {kAuto, 2}, {0, 0}};
// The codes 0 to 3 run opposite to the angle in the name: code n goes with 360 - 90 * n degrees,
// so 1 is kRotate270 and 3 is kRotate90. Code 4 is the default of
// ElementFormatObject::textRotation.
constexpr textengine::Row kTextRotations[] = {{kRotate0, 0}, {kRotate270, 1}, {kRotate180, 2}, {kRotate90, 3}, {kAuto, 4}, {0, 0}};
constexpr textengine::Row kTypographicCases[] = {{kDefault, 0}, {kTitle, 1}, {kCaps, 2}, {kSmallCaps, 3}, {kUppercase, 4},
                                     {kLowercase, 5}, {kCapsAndSmallCaps, 6}, {0, 0}};
// The codes here and in kFontLookups must equal the RenderingMode and FontLookup enums of
// FontDescriptionObject, because the setters store them unchanged and ResolveFont compares the
// stored value with kLookupEmbeddedCff.
constexpr textengine::Row kRenderingModes[] = {{kCff, 0}, {kNormal, 1}, {0, 0}};
constexpr textengine::Row kFontLookups[] = {{kDevice, 0}, {kEmbeddedCff, 1}, {0, 0}};
// Weights and postures are stored as bools, so these two tables can hold only the codes 0 and 1.
// The setters test for non-zero, and the getters pass the bool back as the code.
constexpr textengine::Row kWeights[] = {{kNormal, 0}, {kBold, 1}, {0, 0}};
constexpr textengine::Row kPostures[] = {{kNormal, 0}, {kItalic, 1}, {0, 0}};
constexpr textengine::Row kHintings[] = {{kNone, 0}, {kHorizontalStem, 1}, {0, 0}};

// Looks up the code of a script's string. The name is the property or parameter that the error
// reports, and the error is raised in the caller's toplevel.
int32_t FormatCode(MethodEnv* env, const textengine::Row* rows, const char* name, String* value)
{
    return CallerTop(env)->checkEnumConstant(rows, name, value);
}

// Raises an IllegalOperationError of the caller's toplevel, so the script that made the call can
// catch it by its own class. It does not return, which is why the setters need no branch after
// checkUnlocked.
[[noreturn]] void ThrowFormatLocked(MethodEnv* env, int32_t id)
{
    Core(env)->throwErrorV(CallerTop(env)->playerClass(PlayerAvmCore::kIllegalOperationErrorClass), id, nullptr,
                           nullptr, nullptr);
}

// NaN fails every ordered comparison, so a range check such as value < 0 would let it through.
// Setters that need a usable number convert it first.
double FormatNanToZero(double v) { return std::isnan(v) ? 0 : v; }

// The installed families the generic names stand for.
std::u16string DeviceFamilyOf(const std::u16string& name)
{
    // The match is exact and case-sensitive, so the caller must strip surrounding spaces first.
    // Any other name passes through unchanged.
    if (name == u"_sans")
        return u"DejaVu Sans";
    if (name == u"_serif")
        return u"DejaVu Serif";
    if (name == u"_typewriter")
        return u"DejaVu Sans Mono";
    return name;
}

// The face of the movie's DefineFont4 font of the name and style; null when it has none, or
// when its program is not a font the engine reads.
fontengine::FontFace* EmbeddedFace(TextEngineService* service, ScriptPlayer* movie, const std::u16string& name,
                                   bool bold, bool italic)
{
    if (!movie)
        return nullptr;
    const std::string utf8 = Utf16ToUtf8(name);
    const int style = (bold ? CharacterDef::Font::kBold : 0) | (italic ? CharacterDef::Font::kItalic : 0);
    const CharacterDef* font = movie->FindFont(utf8.c_str(), style, true, false);
    // FindFont's result alone is not enough, since the engine is only given DefineFont4 data. The
    // length is tested while still signed, because a negative value would become huge in the
    // size_t cast below.
    if (!font || font->tagCode != stagDefineFont4 || !font->Data() || font->dataLength <= 0)
        return nullptr;
    // This status stays local on purpose: a font program that cannot be opened yields no face, and
    // ResolveFont goes on to the next name instead of reporting an error.
    fontengine::EngineStatus status = 0;
    return service->EmbeddedFontFace(&status, font->Data(), size_t(font->dataLength));
}

} // namespace

void ThrowEngineStatusError(fontengine::EngineStatus status, MethodEnv* env)
{
    // An id of 0 means there is nothing to report and the function returns normally, so callers
    // can pass any status without testing it first.
    if (const int32_t id = TextEngineService::ErrorIdOf(status))
        CallerTop(env)->throwError(id);
}

TextEngineService* EngineService(MethodEnv* env)
{
    int32_t errorId = 0;
    TextEngineService* service = TextEngineService::Get(&errorId);
    if (!service)
        CallerTop(env)->throwError(errorId);
    return service;
}

// ---- FontDescription

bool FontDescriptionObject::gcTrace(GC* gc, size_t cursor)
{
    // The object's own references are marked once, on the first step of the trace, and the base
    // class receives every step. A new field that refers to a collected object must be marked here
    // too.
    if (cursor == 0)
        gc->markItem(fontName);
    return ScriptObject::gcTrace(gc, cursor);
}

void FontDescriptionObject::checkUnlocked(Env* env) const
{
    if (locked)
        ThrowFormatLocked(env, PlayerErrorId::kFontDescriptionLocked);
}

// Throws no script error and takes no lock itself: getFontMetrics calls it while holding
// TextEngineLock, and an error thrown from here would jump past the release.
fontengine::FontFace* FontDescriptionObject::ResolveFont(fontengine::EngineStatus* status, ScriptPlayer* movie)
{
    int32_t errorId = 0;
    TextEngineService* service = TextEngineService::Get(&errorId);
    if (!service)
        return nullptr;
    const std::u16string list = Utf16Of(fontName);
    // For "Foo, _sans" (length 10) the first pass takes "Foo" and sets at to 4. The second skips
    // the space, takes "_sans" and sets at to 11, which ends the loop. An empty list makes one
    // pass, finds no name and returns null.
    for (size_t at = 0; at <= list.size();) {
        size_t comma = list.find(u',', at);
        if (comma == std::u16string::npos)
            comma = list.size();
        size_t first = at, last = comma;
        while (first < last && list[first] == u' ')
            ++first;
        while (last > first && list[last - 1] == u' ')
            --last;
        // Moves past the comma before any continue below, so that empty entries and names without
        // a font still advance the loop.
        at = comma + 1;
        if (last == first)
            continue;
        const std::u16string name = list.substr(first, last - first);
        if (fontLookup == kLookupEmbeddedCff) {
            if (fontengine::FontFace* face = EmbeddedFace(service, movie, name, bold, italic))
                return face;
            continue;
        }
        const std::u16string family = DeviceFamilyOf(name);
        fontengine::FontFace* face = service->FindSystemFont(
            status, reinterpret_cast<const uint16_t*>(family.data()), uint32_t(family.size()), bold, italic);
        // With device lookup an engine failure ends the search, and the caller learns of it from
        // the status. Only a plain miss, with no face and status 0, moves on to the next name.
        if (face || *status != 0)
            return face;
    }
    return nullptr;
}

String* FontDescriptionObject::get_fontName(Env*, Self* self) { return self->fontName; }
void FontDescriptionObject::set_fontName(Env* env, Self* self, String* value)
{
    self->checkUnlocked(env);
    CallerTop(env)->checkNull(value, "fontName");
    // References to collected objects are stored through the write barrier so the collector's
    // bookkeeping stays right. A plain assignment would bypass it.
    GC::writeBarrierRC(&self->fontName, value);
}
String* FontDescriptionObject::get_fontWeight(Env* env, Self* self) { return NameOf(Core(env), kWeights, self->bold); }
void FontDescriptionObject::set_fontWeight(Env* env, Self* self, String* value)
{
    self->checkUnlocked(env);
    self->bold = FormatCode(env, kWeights, "fontWeight", value) != 0;
}
String* FontDescriptionObject::get_fontPosture(Env* env, Self* self) { return NameOf(Core(env), kPostures, self->italic); }
void FontDescriptionObject::set_fontPosture(Env* env, Self* self, String* value)
{
    self->checkUnlocked(env);
    self->italic = FormatCode(env, kPostures, "fontPosture", value) != 0;
}
String* FontDescriptionObject::get_fontLookup(Env* env, Self* self) { return NameOf(Core(env), kFontLookups, self->fontLookup); }
void FontDescriptionObject::set_fontLookup(Env* env, Self* self, String* value)
{
    self->checkUnlocked(env);
    self->fontLookup = FormatCode(env, kFontLookups, "fontLookup", value);
}
String* FontDescriptionObject::get_renderingMode(Env* env, Self* self)
{
    return NameOf(Core(env), kRenderingModes, self->renderingMode);
}
void FontDescriptionObject::set_renderingMode(Env* env, Self* self, String* value)
{
    self->checkUnlocked(env);
    self->renderingMode = FormatCode(env, kRenderingModes, "renderingMode", value);
}
String* FontDescriptionObject::get_cffHinting(Env* env, Self* self) { return NameOf(Core(env), kHintings, self->cffHinting); }
void FontDescriptionObject::set_cffHinting(Env* env, Self* self, String* value)
{
    self->checkUnlocked(env);
    self->cffHinting = FormatCode(env, kHintings, "cffHinting", value);
}
bool FontDescriptionObject::get_locked(Env*, Self* self) { return self->locked; }
void FontDescriptionObject::set_locked(Env* env, Self* self, bool value)
{
    // The lock works one way through this setter: once it is set, even assigning false throws. On
    // an unlocked object false changes nothing.
    self->checkUnlocked(env);
    self->locked = value;
}

bool FontDescriptionClass::isFontCompatible(MethodEnv* env, FontDescriptionClass*, String* fontName, String* fontWeight,
                                            String* fontPosture)
{
    if (!fontName || fontName->length() == 0)
        return false;
    PlayerToplevel* top = CallerTop(env);
    top->checkNull(fontWeight, "fontWeight");
    top->checkNull(fontPosture, "fontPosture");
    // Both strings are validated before the movie is looked at, so a bad weight or posture throws
    // even when there is no current movie.
    const bool bold = FormatCode(env, kWeights, "fontWeight", fontWeight) != 0;
    const bool italic = FormatCode(env, kPostures, "fontPosture", fontPosture) != 0;
    ScriptPlayer* movie = top->currentScriptPlayer();
    if (!movie)
        return false;
    const int style = (bold ? CharacterDef::Font::kBold : 0) | (italic ? CharacterDef::Font::kItalic : 0);
    CharacterDef* font = movie->FindFont(Utf8Text(fontName).c_str(), style, true, false);
    if (!font)
        return false;
    bool held = false;
    // Everything that can throw a script error has been done by now. Nothing between Acquire and
    // Release may throw, or the lock would stay held.
    TextEngineLock::Acquire(&held, false);
    const bool opens = render::GetEngineFont(font) != nullptr;
    TextEngineLock::Release(&held);
    return opens;
}

bool FontDescriptionClass::isDeviceFontCompatible(MethodEnv* env, FontDescriptionClass*, String* fontName,
                                                  String* fontWeight, String* fontPosture)
{
    PlayerToplevel* top = CallerTop(env);
    top->checkNull(fontName, "fontName");
    top->checkNull(fontWeight, "fontWeight");
    top->checkNull(fontPosture, "fontPosture");
    const bool bold = FormatCode(env, kWeights, "fontWeight", fontWeight) != 0;
    const bool italic = FormatCode(env, kPostures, "fontPosture", fontPosture) != 0;
    // Fetched before the lock is taken, because a failure to get the service throws.
    TextEngineService* service = EngineService(env);
    // The name goes to the engine whole. Unlike ResolveFont, this does not split it at commas or
    // map the generic names to installed families.
    const std::u16string name = Utf16Of(fontName);
    fontengine::EngineStatus status = 0;
    bool held = false;
    TextEngineLock::Acquire(&held, false);
    const bool found = service->FindSystemFont(&status, reinterpret_cast<const uint16_t*>(name.data()), uint32_t(name.size()),
                                   bold, italic) != nullptr;
    TextEngineLock::Release(&held);
    return found;
}

// ---- ElementFormat

bool ElementFormatObject::gcTrace(GC* gc, size_t cursor)
{
    if (cursor == 0) {
        // engineLocale is absent here because it points to a locale record of the engine, not to a
        // script object.
        gc->markItem(fontDescription);
        gc->markItem(locale);
    }
    return ScriptObject::gcTrace(gc, cursor);
}

void ElementFormatObject::checkUnlocked(Env* env) const
{
    if (locked)
        ThrowFormatLocked(env, PlayerErrorId::kElementFormatLocked);
}

const fontengine::LocaleLanguageEntry* ElementFormatObject::GetEngineLocale()
{
    if (engineLocale)
        return engineLocale;
    // The tag is built one char per UTF-16 unit, with '?' for anything outside ASCII, so a
    // character such as U+00E9 cannot be cut down to a byte that looks like another letter.
    std::string tag;
    if (locale)
        for (int32_t i = 0; i < locale->length(); ++i)
            tag.push_back(locale->charAt(i) < 0x80 ? char(locale->charAt(i)) : '?');
    engineLocale = fontengine::FindLocaleEntry(tag.c_str(), tag.size());
    if (!engineLocale)
        engineLocale = fontengine::FindLocaleEntry("en", 2);
    return engineLocale;
}

// The name argument serves as the field, the accessor suffix and the name in the error text, so
// all three must be spelled alike. With kLigatureLevels, setting the kCommon string stores 3, and
// the getter finds the same string from 3.
#define KESTREL_ENUM_PROPERTY(name, rows)                                                                              \
    String* ElementFormatObject::get_##name(Env* env, Self* self) { return NameOf(Core(env), rows, self->name); }           \
    void ElementFormatObject::set_##name(Env* env, Self* self, String* value)                                          \
    {                                                                                                                  \
        self->checkUnlocked(env);                                                                                      \
        self->name = FormatCode(env, rows, #name, value);                                                                    \
    }
// This property accepts the whole baseline table, while the setter of dominantBaseline below
// refuses part of it.
KESTREL_ENUM_PROPERTY(alignmentBaseline, kBaselines)
KESTREL_ENUM_PROPERTY(breakOpportunity, kBreakOpportunities)
KESTREL_ENUM_PROPERTY(digitCase, kDigitCases)
KESTREL_ENUM_PROPERTY(digitWidth, kDigitWidths)
KESTREL_ENUM_PROPERTY(ligatureLevel, kLigatureLevels)
KESTREL_ENUM_PROPERTY(kerning, kKernings)
KESTREL_ENUM_PROPERTY(textRotation, kTextRotations)
KESTREL_ENUM_PROPERTY(typographicCase, kTypographicCases)
#undef KESTREL_ENUM_PROPERTY

String* ElementFormatObject::get_dominantBaseline(Env* env, Self* self)
{
    return NameOf(Core(env), kDominantBaselines, self->dominantBaseline);
}
void ElementFormatObject::set_dominantBaseline(Env* env, Self* self, String* value)
{
    self->checkUnlocked(env);
    // Both baseline properties share one table, so the lookup also succeeds for names valid only
    // for alignmentBaseline. Codes from kBaselineZeroCount up are refused here, before the field
    // is touched.
    const int32_t code = FormatCode(env, kDominantBaselines, "dominantBaseline", value);
    if (code >= kBaselineZeroCount)
        CallerTop(env)->throwArgumentErrorName(ErrorId::kParameterNotAccepted, "dominantBaseline");
    self->dominantBaseline = code;
}

double ElementFormatObject::get_alpha(Env*, Self* self) { return self->alpha; }
void ElementFormatObject::set_alpha(Env* env, Self* self, double value)
{
    self->checkUnlocked(env);
    // Clamps to 0 through 1: 1.7 is stored as 1, -0.2 as 0, and NaN as 0.
    self->alpha = std::fmin(1.0, std::fmax(0.0, FormatNanToZero(value)));
}
double ElementFormatObject::get_baselineShift(Env*, Self* self) { return self->baselineShift; }
void ElementFormatObject::set_baselineShift(Env* env, Self* self, double value)
{
    self->checkUnlocked(env);
    self->baselineShift = value;
}
uint32_t ElementFormatObject::get_color(Env*, Self* self) { return self->color; }
void ElementFormatObject::set_color(Env* env, Self* self, uint32_t value)
{
    self->checkUnlocked(env);
    self->color = value;
}
ScriptObject* ElementFormatObject::get_fontDescription(Env*, Self* self) { return self->fontDescription; }
void ElementFormatObject::set_fontDescription(Env* env, Self* self, ScriptObject* value)
{
    self->checkUnlocked(env);
    // The null check must come before the cast and the lock below, which writes through the
    // pointer. The earlier lock check means a locked format cannot lock a description it will not
    // take.
    CallerTop(env)->checkNull(value, "fontDescription");
    auto* description = static_cast<FontDescriptionObject*>(value);
    // A description in use by a format can no longer change.
    description->locked = true;
    GC::writeBarrierRC(&self->fontDescription, description);
}
double ElementFormatObject::get_fontSize(Env*, Self* self) { return self->fontSize; }
void ElementFormatObject::set_fontSize(Env* env, Self* self, double value)
{
    self->checkUnlocked(env);
    // NaN becomes 0, and 0 is accepted. A negative size throws and leaves the old size in place.
    value = FormatNanToZero(value);
    if (value < 0)
        CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam);
    self->fontSize = value;
}
String* ElementFormatObject::get_locale(Env*, Self* self) { return self->locale; }
void ElementFormatObject::set_locale(Env* env, Self* self, String* value)
{
    self->checkUnlocked(env);
    CallerTop(env)->checkNull(value, "locale");
    // The format keeps the interned string, so get_locale returns that one and not necessarily the
    // object the script passed in.
    GC::writeBarrierRC(&self->locale, Core(env)->internString(value));
}
double ElementFormatObject::get_trackingRight(Env*, Self* self) { return self->trackingRight; }
void ElementFormatObject::set_trackingRight(Env* env, Self* self, double value)
{
    self->checkUnlocked(env);
    self->trackingRight = FormatNanToZero(value);
}
double ElementFormatObject::get_trackingLeft(Env*, Self* self) { return self->trackingLeft; }
void ElementFormatObject::set_trackingLeft(Env* env, Self* self, double value)
{
    self->checkUnlocked(env);
    self->trackingLeft = FormatNanToZero(value);
}
bool ElementFormatObject::get_locked(Env*, Self* self) { return self->locked; }
void ElementFormatObject::set_locked(Env* env, Self* self, bool value)
{
    self->checkUnlocked(env);
    self->locked = value;
}

// Reads the face's metrics in font units under the lock, then scales them to the font size and
// passes them to the constructor of the script's FontMetrics class.
ScriptObject* ElementFormatObject::getFontMetrics(Env* env, Self* self)
{
    TextEngineService* service = EngineService(env);
    fontengine::EngineStatus status = 0;
    fontengine::StrokeMetrics strike, under;
    fontengine::FontBox box;
    fontengine::ScriptMetrics sub, sup;
    fontengine::LineMetrics line;
    double u = 0;
    const double s = self->fontSize;
    ScriptPlayer* movie = CallerTop(env)->currentScriptPlayer();
    // The engine is read under its lock; errors are thrown once it is released (a script
    // error jumps past every destructor).
    bool held = false;
    TextEngineLock::Acquire(&held, false);
    fontengine::FontFace* face =
        self->fontDescription ? self->fontDescription->ResolveFont(&status, movie) : nullptr;
    // The built-in face stands in when the format has no description or none of its names has a
    // font. It is not tried after an engine failure, so that the error is not hidden.
    if (!face && status == 0)
        face = service->GetBuiltinNotdefFace(&status);
    if (face && status == 0) {
        // The calls share one status, and their results are used only after it has been checked
        // below.
        u = fontengine::GetUnitsPerEm(&status, face);
        strike = fontengine::GetStrikeoutMetrics(&status, face);
        under = fontengine::GetUnderlineMetrics(&status, face);
        box = fontengine::GetFontBox(&status, face);
        sub = fontengine::GetSubscriptMetrics(&status, face);
        sup = fontengine::GetSuperscriptMetrics(&status, face);
        line = fontengine::GetLineMetrics(&status, face);
    }
    TextEngineLock::Release(&held);
    ThrowEngineStatusError(status, env);
    // Units per em divides every metric below, so zero or less is reported as a malformed font.
    // This also covers the case where no face was found and u kept its initial 0.
    if (u <= 0)
        ThrowEngineStatusError(fontengine::MakeStatus(0, 0, fontengine::kKindMalformed), env);
    PlayerToplevel* top = Top(env);
    // Font units grow upward and script coordinates downward, so the top edge is the negated yMax.
    // With 1000 units per em, size 12 and a box from (-100, -200) to (900, 800), the rectangle is
    // x -1.2, y -9.6, width 12, height 12.
    ScriptObject* emBox = top->newRectangle(box.xMin / u * s, -box.yMax / u * s, (box.xMax - box.xMin) / u * s,
                                            (box.yMax - box.yMin) / u * s);
    ClassClosure* metrics = top->findClassByName("kestrel.text.engine.FontMetrics");
    // The first entry is the class itself, followed by the ten constructor arguments in order,
    // hence the count of 10 for 11 entries. Strikeout, underline and line gap are scaled to the
    // font size: a thickness of 50 in 1000 units at size 12 gives 0.6. Subscript and superscript
    // values stay fractions of the em: an offset of 140 gives 0.14, whatever the size.
    Atom argv[] = {metrics->toAtom(),
                   emBox->toAtom(),
                   Core(env)->doubleToAtom(-strike.position / u * s),
                   Core(env)->doubleToAtom(strike.thickness / u * s),
                   Core(env)->doubleToAtom(-under.position / u * s),
                   Core(env)->doubleToAtom(under.thickness / u * s),
                   Core(env)->doubleToAtom(sub.yOffset / u),
                   Core(env)->doubleToAtom(sub.ySize / u),
                   Core(env)->doubleToAtom(-sup.yOffset / u),
                   Core(env)->doubleToAtom(sup.ySize / u),
                   Core(env)->doubleToAtom(line.lineGap / u * s)};
    return static_cast<ScriptObject*>(atomPtr(metrics->construct(10, argv)));
}

} // namespace kestrel_api
