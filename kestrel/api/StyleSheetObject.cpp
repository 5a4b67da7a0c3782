/*
 * The native half of an ActionScript 3 style sheet: it turns CSS text into plain script objects,
 * holds the table of finished formats, and looks formats up for text fields. Fields do not point
 * at the sheet but at a shared cell from Handle, which the destructor empties, so a link can
 * outlive its sheet. After the table has changed, _update walks the display tree and refreshes the
 * fields linked to this sheet.
 */
#include "kestrel/api/StyleSheetObject.h"

#include <optional>
#include <string>
#include <vector>

#include "gc/GC.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/TextFormatObject.h"
#include "kestrel/render/ChildrenFirstWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/text/field/CssReader.h"
#include "kestrel/text/field/EditText.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Does not return. Callers cast the value right after the check and rely on the throw to keep a
// wrong type from getting there.
void ThrowWrongType(PlayerToplevel* top, const char* type)
{
    AvmCore* core = top->core();
    top->throwArgumentError2(PlayerErrorId::kParameterWrongType, core->internConstantStringLatin1("0"),
                             core->internConstantStringLatin1(type));
}

// Changes only A to Z, so the bytes of other UTF-8 characters stay as they are and no locale plays
// a part.
std::string LowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

}  // namespace

StyleSheetObject::~StyleSheetObject()
{
    // Fields that still link the sheet find no styles from now on.
    if (m_handle)
        *m_handle = nullptr;
    m_styles = nullptr;
}

bool StyleSheetObject::gcTrace(GC* gc, size_t cursor)
{
    // The table is marked on the first step only; the base class carries the cursor on through its
    // own parts.
    if (cursor == 0)
        gc->markItem(m_styles);
    return EventDispatcherObject::gcTrace(gc, cursor);
}

std::shared_ptr<StyleSheetObject*> StyleSheetObject::Handle()
{
    // The cell is made on first request and then reused. A second cell would be missed when the
    // destructor clears the sheet's pointer.
    if (!m_handle)
        m_handle = std::make_shared<StyleSheetObject*>(this);
    return m_handle;
}

// The record returned lies inside the TextFormat object, so it is good only while that object
// lives and should not be kept for later.
const TextFormatRecord* StyleSheetObject::FindStyle(const std::string& name)
{
    if (!m_styles)
        return nullptr;
    auto* top = static_cast<PlayerToplevel*>(toplevel());
    AvmCore* c = core();
    const TextFormatRecord* found = nullptr;
    Exception* e = catchException(c, [&] {
        // The name is lowered but the table's keys are not: a style stored as "Title" is not
        // found, one stored as "title" is found by either spelling.
        const std::string key = LowerAscii(name);
        String* interned = c->internStringUTF8(key.c_str(), int32_t(key.size()));
        // A plain property read: a getter on the table's prototype may run script.
        const Atom v = m_styles->getAtomProperty(interned->toAtom());
        if (isNullOrUndefined(v))
            return;
        ClassClosure* formats = top->findClassByName("kestrel.text.TextFormat");
        if (!IsInstanceOfClass(v, formats))
            ThrowWrongType(top, "TextFormat");
        // Set as the last step, so a throw anywhere before it leaves the result null.
        found = &static_cast<TextFormatObject*>(atomPtr(v))->record;
    });
    if (e) {
        // An uncatchable exception is thrown on to the caller; the others are reported below and
        // end here.
        if (e->flags & Exception::kUncatchable)
            c->throwException(e);
        static_cast<PlayerAvmCore*>(c)->handleUncaughtException(e);
        return nullptr;
    }
    return found;
}

Atom StyleSheetObject::get__styles(MethodEnv*, StyleSheetObject* self)
{
    return self->m_styles ? self->m_styles->toAtom() : nullObjectAtom;
}

void StyleSheetObject::set__styles(MethodEnv* env, StyleSheetObject* self, Atom value)
{
    // Turns away null, undefined and primitive values before the cast below, which is valid for
    // objects only.
    if (!isObjectAtom(value) || isNull(value))
        ThrowWrongType(CallerTop(env), "Object");
    // The table is reference counted, so the store goes through the barrier instead of a plain
    // assignment.
    GC::writeBarrierRC(&self->m_styles, static_cast<ScriptObject*>(atomPtr(value)));
}

void StyleSheetObject::_update(MethodEnv* env, StyleSheetObject* self)
{
    // Every display list the player shows hangs under one root, the stage's among them.
    auto* stage = static_cast<DisplayObjectObject*>(Core(env)->stage());
    SObject* root = stage ? stage->node : nullptr;
    // Climbs from the stage's node to the topmost parent, so fields outside the stage's own branch
    // are reached too.
    while (root && root->parent)
        root = root->parent;
    if (!root)
        return;
    ForEachInSubtreeChildrenFirst(root, [self](SObject* node) {
        EditText* field = node->destroyed ? nullptr : node->TextField();
        StyleSheetRef* link = field ? field->GetStyleSheet() : nullptr;
        // Only fields linked to this very sheet are refreshed, and a node is marked as changed
        // only when the refresh reports true.
        if (link && link->StandsFor(self) && field->RefreshStyleSheet())
            node->Modify(SObject::kChanged);
    });
}

// Null text and CSS that cannot be read both give null, while readable CSS without rules gives an
// empty object.
Atom StyleSheetObject::_parseCSSInternal(MethodEnv* env, StyleSheetObject*, String* text)
{
    if (!text)
        return nullObjectAtom;
    const std::optional<std::vector<CssRule>> rules = ReadCss(Utf8Text(text), CssReading{.as3 = true});
    if (!rules)
        return nullObjectAtom;
    AvmCore* core = env->core();
    ScriptObject* result = Top(env)->objectClass()->constructObject();
    for (const CssRule& rule : *rules) {
        // Each selector of the rule gets a style of its own; a later rule replaces it.
        std::vector<ScriptObject*> styles;
        for (const std::string& selector : rule.selectors) {
            // Selectors of one rule get equal but separate objects, so script changing the style
            // of one does not touch the other.
            ScriptObject* style = Top(env)->objectClass()->constructObject();
            result->setAtomProperty(core->internStringUTF8(selector.c_str(), int32_t(selector.size()))->toAtom(),
                                    style->toAtom());
            styles.push_back(style);
        }
        // Declarations are applied in order, so when a property occurs twice the last value
        // stands. Values are stored as strings, not converted to numbers or colours.
        for (const auto& [name, value] : rule.declarations) {
            const Atom n = core->internStringUTF8(name.c_str(), int32_t(name.size()))->toAtom();
            const Atom v = core->newStringUTF8(value.c_str(), int32_t(value.size()))->toAtom();
            for (ScriptObject* style : styles)
                style->setAtomProperty(n, v);
        }
    }
    return result->toAtom();
}

String* StyleSheetObject::_parseCSSFontFamily(MethodEnv* env, StyleSheetObject*, String* text)
{
    if (!text)
        return nullptr;
    const std::string fonts = CssFontFamily(Utf8Text(text));
    // An empty font list is reported as null, not as an empty string.
    return fonts.empty() ? nullptr : env->core()->newStringUTF8(fonts.c_str(), int32_t(fonts.size()));
}

uint32_t StyleSheetObject::_parseColor(MethodEnv*, StyleSheetObject*, String* text)
{
    // Null text gives 0, which is also the value of black, so the caller cannot tell the two
    // apart.
    return text ? CssColorValue(Utf8Text(text)) : 0;
}

}  // namespace kestrel_api
