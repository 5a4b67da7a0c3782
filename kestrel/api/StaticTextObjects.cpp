/*
 * Gives scripts the characters of a single static text, and a snapshot object for counting,
 * searching, selecting and reading the characters of a whole timeline. A snapshot is constructed
 * empty and then filled by build, which must run before the natives have anything to work on. Each
 * native finds the timeline's node afresh through clip and passes it to m_snapshot, which does the
 * work on the characters; the code here converts strings and results. The container is held only
 * weakly, so a separate counted handle to the timeline serves the destructor.
 */
#include "kestrel/api/StaticTextObjects.h"

#include "gc/GC.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/StaticTextChars.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

const std::u16string kLineFeed = u"\n";

// The length is passed along in UTF-16 units, so a character outside the basic plane counts as two
// and an embedded zero does not end the text.
String* ScriptString(MethodEnv* env, const std::u16string& s)
{
    return env->core()->newStringUTF16(reinterpret_cast<const wchar16*>(s.data()), int32_t(s.size()));
}

// A glyph's run information as a plain object.
ScriptObject* RunInfoObject(MethodEnv* env, const render::GlyphRunInfo& info)
{
    AvmCore* core = env->core();
    ScriptObject* o = env->toplevel()->objectClass()->constructObject();
    auto put = [&](const char* name, Atom value) {
        o->setAtomProperty(core->internConstantStringLatin1(name)->toAtom(), value);
    };
    // Without a font the property is not set at all, so script reads undefined rather than an
    // empty name.
    if (info.font) {
        // A name that is not UTF-8 is read byte by byte.
        String* name = core->newStringUTF8(info.font->data(), int32_t(info.font->size()), true);
        put("font", (name ? name : core->newStringLatin1(info.font->c_str(), int32_t(info.font->size())))->toAtom());
    }
    put("color", core->doubleToAtom(info.color));
    put("indexInRun", core->intToAtom(info.indexInRun));
    put("height", core->doubleToAtom(info.height));
    // The names must stay in the order of info.matrix, since only the index joins them: matrix[4]
    // becomes matrix_tx.
    static const char* const kMatrix[] = {"matrix_a", "matrix_b", "matrix_c", "matrix_d", "matrix_tx", "matrix_ty"};
    for (size_t i = 0; i < 6; ++i)
        put(kMatrix[i], core->doubleToAtom(info.matrix[i]));
    put("selected", info.selected ? trueAtom : falseAtom);
    // The corners are optional, and the eight properties appear together or not at all. The values
    // are x and y pairs, so index 5 is corner2y.
    if (info.corners) {
        static const char* const kCorners[] = {"corner0x", "corner0y", "corner1x", "corner1y",
                                               "corner2x", "corner2y", "corner3x", "corner3y"};
        for (size_t i = 0; i < 8; ++i)
            put(kCorners[i], core->doubleToAtom((*info.corners)[i]));
    }
    return o;
}

} // namespace

String* StaticTextNatives::get_text(MethodEnv* env, DisplayObjectObject* self)
{
    // A display object may have lost its node, and the node's character must be a static text with
    // a movie, because the movie's version decides how lines are joined.
    const CharacterDef* c = self->node ? self->node->character : nullptr;
    if (!c || c->type != kCharText || !c->movie)
        return nullptr;
    // Older movies ran the lines of a static text together.
    std::u16string text;
    // Two lines "ab" and "cd" read "ab", a line feed, "cd" from version 10 on, and "abcd" in
    // version 9.
    if (!render::StaticTextChars(c, c->movie->GetMovieVersion() >= 10 ? kLineFeed : std::u16string(), &text))
        return nullptr;
    return ScriptString(env, text);
}

TextSnapshotObject::~TextSnapshotObject()
{
    // The node is reached through the counted handle, and each step may come up empty: no handle
    // was taken, its target went, or the thread is closed.
    ScriptThread* t = m_timeline ? m_timeline->target : nullptr;
    SObject* node = t && !t->closed ? t->rootObject : nullptr;
    const DisplayList* list = node ? node->GetDisplayList() : nullptr;
    if (list && !list->IsHalted() && !GC::getGC(this)->isDestroying())
        m_snapshot.ClearSelections(node);
    // Gives back the reference build retained. It comes last because the thread above was read out
    // of this handle.
    if (m_timeline)
        m_timeline->Release();
}

// Ties the snapshot to its container and takes the texts. On false the snapshot is already tied to
// the container, but the caller must not hand it to script.
bool TextSnapshotObject::build(DisplayObjectObject* container)
{
    GC* gc = GC::getGC(this);
    GC::writeBarrier(gc, this, &m_container, gc->getWeakReference(container));
    if (m_timeline)
        m_timeline->Release();
    // Cleared before the test below, which may set nothing; otherwise the destructor would release
    // the old handle a second time.
    m_timeline = nullptr;
    // Only a timeline whose node is the container's reaches the texts the snapshot took.
    if (ScriptThread* t = container->timeline; t && t->rootObject == container->node) {
        m_timeline = t->GetHandle();
        if (m_timeline)
            m_timeline->Retain();
    }
    return m_snapshot.Build(container->node);
}

bool TextSnapshotObject::gcTrace(GC* gc, size_t cursor)
{
    // Marks the weak reference object itself, not the container behind it, which stays free to be
    // collected. Cursor 0 is the first step of the trace, so the mark is made once.
    if (cursor == 0 && m_container)
        gc->markItem(m_container);
    return ScriptObject::gcTrace(gc, cursor);
}

// Null both when the container was collected and when it lives on without a node. The natives pass
// the null on to m_snapshot, so callers need no check of their own.
SObject* TextSnapshotObject::clip() const
{
    auto* container = m_container ? static_cast<DisplayObjectObject*>(m_container->get()) : nullptr;
    return container ? container->node : nullptr;
}

ScriptObject* TextSnapshotObject::get_textSnapshot(MethodEnv* env, ScriptObject* container)
{
    auto* clip = static_cast<DisplayObjectObject*>(container);
    // build reads both the node and the timeline, so a container lacking either has no snapshot.
    if (!clip->node || !clip->timeline)
        return nullptr;
    ClassClosure* cls = Top(env)->findClassByName("kestrel.text.TextSnapshot");
    // The argument count passed below is 0 although the array has one slot: slot 0 is not counted
    // as an argument.
    Atom argv[1] = {nullObjectAtom};
    auto* snapshot = static_cast<TextSnapshotObject*>(atomPtr(cls->construct(0, argv)));
    // A new snapshot is made on each read of the property. One that fails to build is dropped here
    // and left to the collector.
    return snapshot->build(clip) ? snapshot : nullptr;
}

int32_t TextSnapshotObject::get_charCount(MethodEnv*, TextSnapshotObject* self)
{
    return self->m_snapshot.CharCount(self->clip());
}

int32_t TextSnapshotObject::findText(MethodEnv* env, TextSnapshotObject* self, int32_t beginIndex, String* textToFind,
                                     bool caseSensitive)
{
    // Must come before the length is read below, as it throws for a null string.
    Top(env)->checkNull(textToFind, "textToFind");
    std::u16string needle(size_t(textToFind->length()), u'\0');
    for (int32_t i = 0; i < textToFind->length(); ++i)
        needle[size_t(i)] = char16_t(textToFind->charAt(i));
    return self->m_snapshot.FindText(self->clip(), beginIndex, needle, caseSensitive);
}

// The end index goes through LastBefore here, while setSelected and getText hand theirs on
// unchanged; keep that difference in mind when changing how ranges are read.
bool TextSnapshotObject::getSelected(MethodEnv*, TextSnapshotObject* self, int32_t beginIndex, int32_t endIndex)
{
    return self->m_snapshot.GetSelected(self->clip(), beginIndex, render::StaticTextSnapshot::LastBefore(endIndex));
}

void TextSnapshotObject::setSelected(MethodEnv*, TextSnapshotObject* self, int32_t beginIndex, int32_t endIndex,
                                     bool select)
{
    self->m_snapshot.SetSelected(self->clip(), beginIndex, endIndex, select);
}

String* TextSnapshotObject::getSelectedText(MethodEnv* env, TextSnapshotObject* self, bool includeLineEndings)
{
    return ScriptString(env, self->m_snapshot.GetSelectedText(self->clip(), includeLineEndings));
}

void TextSnapshotObject::setSelectColor(MethodEnv*, TextSnapshotObject* self, uint32_t hexColor)
{
    self->m_snapshot.SetSelectColor(self->clip(), hexColor);
}

double TextSnapshotObject::hitTestTextNearPos(MethodEnv*, TextSnapshotObject* self, double x, double y,
                                             double maxDistance)
{
    return self->m_snapshot.HitTestTextNearPos(self->clip(), x, y, maxDistance);
}

String* TextSnapshotObject::getText(MethodEnv* env, TextSnapshotObject* self, int32_t beginIndex, int32_t endIndex,
                                    bool includeLineEndings)
{
    return ScriptString(env, self->m_snapshot.GetText(self->clip(), beginIndex, endIndex, includeLineEndings));
}

ScriptObject* TextSnapshotObject::getTextRunInfo(MethodEnv* env, TextSnapshotObject* self, int32_t beginIndex,
                                                 int32_t endIndex)
{
    std::vector<render::GlyphRunInfo> runs;
    // Failure gives null, so script can tell it from a range without glyphs, which gives an empty
    // Array.
    if (!self->m_snapshot.GetTextRunInfo(self->clip(), beginIndex, endIndex, &runs))
        return nullptr;
    ArrayObject* out = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass))->newArray(0);
    for (const render::GlyphRunInfo& info : runs) {
        Atom a = RunInfoObject(env, info)->toAtom();
        out->push(&a, 1);
    }
    return out;
}

} // namespace kestrel_api
