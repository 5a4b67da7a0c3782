/*
 * Holds the settings of justifiers and tab stops and turns a justifier's settings into the layout
 * engine's rules. Setters check a value and store it on the object; nothing reaches the engine
 * until GetEngineJustifier is first called. That call builds the rules under the engine lock,
 * applies the subclass's settings and passes them to Keep, which adds the line justification and
 * stores the pointer. Later calls return the stored rules, so a setting has to be made before the
 * first call to have effect. The justifier owns the rules and releases them when it is destroyed.
 */
#include "kestrel/api/TextJustifierObjects.h"

#include <cmath>
#include <string>

#include "gc/GC.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/TextEngineFormats.h"
#include "kestrel/api/TextEngineNames.h"
#include "kestrel/text/render/TextEngineService.h"
#include "modules/text/engine/EastAsianJustification.h"
#include "modules/text/engine/LocaleLanguages.h"
#include "modules/text/layout/EastAsianRules.h"
#include "modules/text/layout/LineBreakRules.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;
using namespace fontengine;

namespace kestrel_api {

namespace {

using textengine::Row;

// Constant strings of the enumerations.
enum : uint32_t {
    kPrioritizeLeastAdjustmentName = 136, kPushInKinsokuName = 137, kPushOutOnlyName = 138, kUnjustifiedName = 143,
    kAllButLastName = 144, kAllIncludingLastName = 145, kAllButMandatoryBreakName = 146, kStartName = 164,
    kEndName = 167, kDecimalName = 168, kCenterName = 190,
};

// These tables are read both ways: getters turn the stored number into a name, setters a name into
// the number. The row of two zeros closes a table; a zero value alone does not, as it belongs to a
// real entry such as kUnjustified.
constexpr Row kLineJustifications[] = {{kUnjustifiedName, TextJustifierObject::kUnjustified},
                                       {kAllButLastName, TextJustifierObject::kAllButLast},
                                       {kAllIncludingLastName, TextJustifierObject::kAllIncludingLast},
                                       {kAllButMandatoryBreakName, TextJustifierObject::kAllButMandatoryBreak},
                                       {0, 0}};
constexpr Row kJustificationStyles[] = {{kPushInKinsokuName, EastAsianJustifierObject::kPushInKinsoku},
                                        {kPushOutOnlyName, EastAsianJustifierObject::kPushOutOnly},
                                        {kPrioritizeLeastAdjustmentName, EastAsianJustifierObject::kPrioritizeLeastAdjustment},
                                        {0, 0}};
constexpr Row kTabAlignments[] = {{kStartName, TabStopObject::kStart},
                                  {kCenterName, TabStopObject::kCenter},
                                  {kEndName, TabStopObject::kEnd},
                                  {kDecimalName, TabStopObject::kDecimal},
                                  {0, 0}};

// The engine's record of a locale tag (ASCII; anything else cannot match), English when it
// knows none.
const LocaleLanguageEntry* EngineLocale(const String* locale)
{
    std::string tag;
    // Replacing a wide character, not cutting it to a byte, keeps it from posing as a letter:
    // U+016A cut to eight bits is 0x6A, 'j', and would turn a foreign tag into one starting with
    // "j". A null locale leaves the tag empty.
    for (int32_t i = 0; locale && i < locale->length(); ++i)
        tag.push_back(locale->charAt(i) < 0x80 ? char(locale->charAt(i)) : '?');
    const LocaleLanguageEntry* entry = FindLocaleEntry(tag.c_str(), tag.size());
    return entry ? entry : FindLocaleEntry("en", 2);
}

// Fractions of the word space in the engine's 1/2048 units, cut toward zero: the rule of the
// layout units. The setters let NaN through and bound no spacing above; NaN is no spacing and
// the rest stays in range.
int32_t Spacing(double fraction) { return textengine::ToLayoutUnits(fraction); }

// Raises an argument error, not a range error, despite its name. It does not return, so callers
// may use the checked value straight after.
[[noreturn]] void ThrowRange(MethodEnv* env) { CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam); }

} // namespace

// --- TextJustifier -----------------------------------------------------------------------

TextJustifierClass::TextJustifierClass(VTable* cvtable) : ClassClosure(cvtable, createInstance)
{
    createDefaultPrototype();
}

ClassClosure* TextJustifierClass::create(VTable* cvtable)
{
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(TextJustifierClass))) TextJustifierClass(cvtable);
}

// The refusal comes before the allocation, so only subclasses get as far as an object.
ScriptObject* TextJustifierClass::createInstance(ClassClosure* cls)
{
    RefuseAbstractBase(cls, "kestrel.text.engine.TextJustifier");
    return NativeClassOf<TextJustifierObject>::createInstance(cls);
}

// Chooses by two letters alone: "ja-JP" gives an EastAsianJustifier, "JA-JP" and "en" a
// SpaceJustifier. The whole tag is handed to the constructor, not just the letters compared here.
ScriptObject* TextJustifierClass::getJustifierForLocale(MethodEnv* env, TextJustifierClass*, String* locale)
{
    if (!locale || locale->length() < 2)
        ThrowRange(env);
    // The first two letters exactly, case and all.
    const auto starts = [&](char a, char b) { return locale->charAt(0) == wchar16(a) && locale->charAt(1) == wchar16(b); };
    const bool eastAsian = starts('z', 'h') || starts('j', 'a') || starts('k', 'o');
    ClassClosure* cls = Top(env)->findClassByName(eastAsian ? "kestrel.text.engine.EastAsianJustifier"
                                                            : "kestrel.text.engine.SpaceJustifier");
    Atom argv[2] = {nullObjectAtom, locale->toAtom()};
    return static_cast<ScriptObject*>(atomPtr(cls->construct(1, argv)));
}

// The rules exist only if GetEngineJustifier succeeded once, hence the test.
TextJustifierObject::~TextJustifierObject()
{
    if (engineJustifier)
        ReleaseRules(engineJustifier);
}

// Marks the one collected reference this class adds, then leaves the rest to the base. The
// engine's rules are not marked, since the destructor releases them.
bool TextJustifierObject::gcTrace(GC* gc, size_t cursor)
{
    if (cursor == 0)
        gc->markItem(locale);
    return ScriptObject::gcTrace(gc, cursor);
}

// A subclass that does not override this has no engine rules, so a caller must be ready for null.
LineBreakRules* TextJustifierObject::GetEngineJustifier(MethodEnv*) { return nullptr; }

// Takes over the rules whatever the outcome: on failure they are released here, on success stored
// for the destructor to release. Callers must not release them as well. Missing rules with a
// status of 0 are reported as lack of memory.
LineBreakRules* TextJustifierObject::Keep(MethodEnv* env, LineBreakRules* rules, int32_t status)
{
    if (status != 0 || !rules) {
        if (rules)
            ReleaseRules(rules);
        ThrowEngineStatusError(status != 0 ? status : MakeStatus(0, kModuleSpaceRules, kKindNoMemory), env);
        return nullptr;
    }
    // The only place where the line justification reaches the engine, and it serves both
    // subclasses. It is set before the pointer is stored, so stored rules already carry it.
    SetJustificationMode(rules, lineJustification);
    engineJustifier = rules;
    return rules;
}

String* TextJustifierObject::get_locale(Env*, Self* self) { return self->locale; }

// Asks for at least two characters, the same minimum as getJustifierForLocale. Rules already made
// keep the locale they were created with.
void TextJustifierObject::setLocale(Env* env, Self* self, String* value)
{
    PlayerToplevel* top = CallerTop(env);
    top->checkNull(value, "locale");
    if (value->length() < 2)
        ThrowRange(env);
    GC::writeBarrierRC(&self->locale, Core(env)->internString(value));
}

String* TextJustifierObject::get_lineJustification(Env* env, Self* self)
{
    return textengine::NameOf(Core(env), kLineJustifications, self->lineJustification);
}

// Stores the number and not the string; Keep passes that number on when the rules are made.
void TextJustifierObject::set_lineJustification(Env* env, Self* self, String* value)
{
    PlayerToplevel* top = CallerTop(env);
    top->checkNull(value, "lineJustification");
    self->lineJustification = top->checkEnumConstant(kLineJustifications, "lineJustification", value);
}

// --- SpaceJustifier ----------------------------------------------------------------------

LineBreakRules* SpaceJustifierObject::GetEngineJustifier(MethodEnv* env)
{
    if (engineJustifier)
        return engineJustifier;
    int32_t errorId = 0;
    TextEngineService* service = TextEngineService::Get(&errorId);
    if (!service) {
        // Error 1000 from the service is passed on as lack of memory, any other error as a bad
        // argument.
        ThrowEngineStatusError(MakeStatus(0, kModuleSpaceRules, errorId == 1000 ? kKindNoMemory : kKindBadArgument), env);
        return nullptr;
    }
    fontengine::EngineStatus status = 0;
    SpaceRules* rules = nullptr;
    {
        // The braces end the lock's life before Keep is called, which may throw.
        TextEngineLock::Scope engine;
        rules = SpaceRules::Create(service->Allocator(), &status, EngineLocale(locale));
        if (rules && status == 0) {
            // The default spacings 0.5, 1.0 and 1.5 arrive as 1024, 2048 and 3072.
            SpaceRules::SetSpacingEntry(rules, 1, Spacing(minimumSpacing), Spacing(optimumSpacing),
                                        Spacing(maximumSpacing));
            // With letter spacing off the call is left out, and the rules keep what Create gave
            // them.
            if (letterSpacing)
                SpaceRules::SetLetterSpacing(rules, 0, 0, 2048);
        }
    }
    // Errors are thrown once the engine is free again.
    return Keep(env, rules ? &rules->base : nullptr, status);
}

bool SpaceJustifierObject::get_letterSpacing(Env*, Self* self) { return self->letterSpacing; }
void SpaceJustifierObject::set_letterSpacing(Env*, Self* self, bool value) { self->letterSpacing = value; }
double SpaceJustifierObject::get_minimumSpacing(Env*, Self* self) { return self->minimumSpacing; }
double SpaceJustifierObject::get_optimumSpacing(Env*, Self* self) { return self->optimumSpacing; }
double SpaceJustifierObject::get_maximumSpacing(Env*, Self* self) { return self->maximumSpacing; }

// Each spacing stays between its neighbours; NaN passes every check.
void SpaceJustifierObject::set_minimumSpacing(Env* env, Self* self, double value)
{
    if (value < 0 || value > self->optimumSpacing)
        ThrowRange(env);
    self->minimumSpacing = value;
}

void SpaceJustifierObject::set_optimumSpacing(Env* env, Self* self, double value)
{
    if (value < self->minimumSpacing || value > self->maximumSpacing)
        ThrowRange(env);
    self->optimumSpacing = value;
}

// Only the optimum bounds this one; there is no upper limit.
void SpaceJustifierObject::set_maximumSpacing(Env* env, Self* self, double value)
{
    if (value < self->optimumSpacing)
        ThrowRange(env);
    self->maximumSpacing = value;
}

// Copies the fields directly, because three setter calls could refuse a valid set midway when the
// two ranges do not overlap. Letter spacing is not copied, and null changes nothing. The cast is
// unchecked, so the argument has to be a space justifier.
void SpaceJustifierObject::cloneSpacing(Env*, Self* self, ScriptObject* from)
{
    auto* other = static_cast<SpaceJustifierObject*>(from);
    if (!other)
        return;
    self->minimumSpacing = other->minimumSpacing;
    self->optimumSpacing = other->optimumSpacing;
    self->maximumSpacing = other->maximumSpacing;
}

// --- EastAsianJustifier ------------------------------------------------------------------

LineBreakRules* EastAsianJustifierObject::GetEngineJustifier(MethodEnv* env)
{
    if (engineJustifier)
        return engineJustifier;
    int32_t errorId = 0;
    TextEngineService* service = TextEngineService::Get(&errorId);
    if (!service) {
        ThrowEngineStatusError(
            MakeStatus(0, kModuleEastAsianRules, errorId == 1000 ? kKindNoMemory : kKindBadArgument), env);
        return nullptr;
    }
    fontengine::EngineStatus status = 0;
    EastAsianRules* rules = nullptr;
    {
        TextEngineLock::Scope engine;
        rules = EastAsianRules::Create(service->Allocator(), &status, EngineLocale(locale));
        // The two settings belong to the justifier inside the rules, so they are skipped when
        // there is none; the rules are still kept.
        if (rules && status == 0 && rules->justifier) {
            SetJustificationStyle(rules->justifier, justificationStyle);
            // The engine's flag has the opposite sense: the default false is sent as 1, true as 0.
            SetTrailingSpacesFlag(rules->justifier, composeTrailingIdeographicSpaces ? 0 : 1);
        }
    }
    return Keep(env, rules ? &rules->base : nullptr, status);
}

String* EastAsianJustifierObject::get_justificationStyle(Env* env, Self* self)
{
    return textengine::NameOf(Core(env), kJustificationStyles, self->justificationStyle);
}

void EastAsianJustifierObject::set_justificationStyle(Env* env, Self* self, String* value)
{
    PlayerToplevel* top = CallerTop(env);
    top->checkNull(value, "justificationStyle");
    self->justificationStyle = top->checkEnumConstant(kJustificationStyles, "justificationStyle", value);
}

bool EastAsianJustifierObject::get_composeTrailingIdeographicSpaces(Env*, Self* self)
{
    return self->composeTrailingIdeographicSpaces;
}

// Like the style, this is read only while the rules are being made.
void EastAsianJustifierObject::set_composeTrailingIdeographicSpaces(Env*, Self* self, bool value)
{
    self->composeTrailingIdeographicSpaces = value;
}

// --- TabStop -----------------------------------------------------------------------------

bool TabStopObject::gcTrace(GC* gc, size_t cursor)
{
    if (cursor == 0)
        gc->markItem(decimalAlignmentToken);
    return ScriptObject::gcTrace(gc, cursor);
}

String* TabStopObject::get_alignment(Env* env, Self* self)
{
    return textengine::NameOf(Core(env), kTabAlignments, self->alignment);
}

void TabStopObject::set_alignment(Env* env, Self* self, String* value)
{
    PlayerToplevel* top = CallerTop(env);
    top->checkNull(value, "alignment");
    self->alignment = top->checkEnumConstant(kTabAlignments, "alignment", value);
}

double TabStopObject::get_position(Env*, Self* self) { return self->position; }

// Zero is accepted, and so is NaN, since its comparison with 0 is false.
void TabStopObject::set_position(Env* env, Self* self, double value)
{
    if (value < 0)
        ThrowRange(env);
    self->position = value;
}

// May give null: the field starts that way, although the setter refuses null.
String* TabStopObject::get_decimalAlignmentToken(Env*, Self* self) { return self->decimalAlignmentToken; }

void TabStopObject::set_decimalAlignmentToken(Env* env, Self* self, String* value)
{
    CallerTop(env)->checkNull(value, "decimalAlignmentToken");
    GC::writeBarrierRC(&self->decimalAlignmentToken, Core(env)->internString(value));
}

}  // namespace kestrel_api
