#include "kestrel/api/StaticTextObjects.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cwctype>

#include "gc/GC.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/StaticTextChars.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/String.h"

using namespace corvex;

namespace kestrel_api {

namespace {

const std::u16string kLineFeed = u"\n";

String* ScriptString(MethodEnv* env, const std::u16string& s)
{
    return env->core()->newStringUTF16(reinterpret_cast<const wchar16*>(s.data()), int32_t(s.size()));
}

// The static text at `depth` among the node's children.
SObject* TextAtDepth(SObject* parent, int32_t depth)
{
    for (SObject* c = parent ? parent->firstChild : nullptr; c; c = c->nextSibling)
        if (c->depth == depth && c->character && c->character->type == kCharText)
            return c;
    return nullptr;
}

// Distances from this many pixels on reach this many twips.
constexpr double kFarthest = 32767;

char16_t Folded(char16_t c) { return char16_t(std::towlower(wint_t(c))); }

} // namespace

String* StaticTextNatives::get_text(MethodEnv* env, DisplayObjectObject* self)
{
    const CharacterDef* c = self->node ? self->node->character : nullptr;
    if (!c || c->type != kCharText || !c->movie)
        return nullptr;
    // Older movies ran the lines of a static text together.
    std::u16string text;
    if (!render::StaticTextChars(c, c->movie->GetMovieVersion() >= 10 ? kLineFeed : std::u16string(), &text))
        return nullptr;
    return ScriptString(env, text);
}

bool TextSnapshotObject::build(DisplayObjectObject* container)
{
    GC* gc = GC::getGC(this);
    GC::writeBarrier(gc, this, &m_container, gc->getWeakReference(container));
    std::vector<std::pair<int32_t, SObject*>> texts;
    for (SObject* c = container->node->firstChild; c; c = c->nextSibling)
        if (c->character && c->character->type == kCharText)
            texts.emplace_back(c->tabIndex, c);
    std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [tab, node] : texts) {
        std::u16string chars;
        if (!render::StaticTextChars(node->character, std::u16string(), &chars))
            return false;
        m_text += chars;
        m_entries.push_back({node->depth, int32_t(chars.size()), std::vector<uint8_t>(chars.size(), 0)});
    }
    return true;
}

bool TextSnapshotObject::gcTrace(GC* gc, size_t cursor)
{
    if (cursor == 0 && m_container)
        gc->markItem(m_container);
    return ScriptObject::gcTrace(gc, cursor);
}

bool TextSnapshotObject::live() const
{
    auto* container = m_container ? static_cast<DisplayObjectObject*>(m_container->get()) : nullptr;
    if (!container || !container->node)
        return false;
    for (const Entry& e : m_entries)
        if (!TextAtDepth(container->node, e.depth))
            return false;
    return true;
}

bool TextSnapshotObject::clamp(int32_t* first, int32_t* last) const
{
    if (m_text.empty() || !live())
        return false;
    const int32_t top = int32_t(m_text.size()) - 1;
    *last = std::max(std::max(*last, *first), 0);
    *first = std::min(std::max(*first, 0), top);
    *last = std::min(*last, top);
    return true;
}

std::u16string TextSnapshotObject::linedGlyphs(size_t entry, int32_t first, int32_t last) const
{
    auto* container = static_cast<DisplayObjectObject*>(m_container->get());
    SObject* node = TextAtDepth(container->node, m_entries[entry].depth);
    std::u16string lined;
    std::vector<int32_t> starts;
    if (!node || !render::StaticTextChars(node->character, kLineFeed, &lined, &starts) ||
        last >= int32_t(starts.size()))
        return std::u16string();
    const size_t end = size_t(last) + 1 < starts.size() ? size_t(starts[size_t(last) + 1]) : lined.size();
    return lined.substr(size_t(starts[size_t(first)]), end - size_t(starts[size_t(first)]));
}

ScriptObject* TextSnapshotObject::get_textSnapshot(MethodEnv* env, ScriptObject* container)
{
    auto* clip = static_cast<DisplayObjectObject*>(container);
    if (!clip->node || !clip->timeline)
        return nullptr;
    ClassClosure* cls = Top(env)->findClassByName("kestrel.text.TextSnapshot");
    Atom argv[1] = {nullObjectAtom};
    auto* snapshot = static_cast<TextSnapshotObject*>(atomPtr(cls->construct(0, argv)));
    return snapshot->build(clip) ? snapshot : nullptr;
}

int32_t TextSnapshotObject::get_charCount(MethodEnv*, TextSnapshotObject* self)
{
    return self->live() ? int32_t(self->m_text.size()) : 0;
}

int32_t TextSnapshotObject::findText(MethodEnv* env, TextSnapshotObject* self, int32_t beginIndex, String* textToFind,
                                     bool caseSensitive)
{
    Top(env)->checkNull(textToFind, "textToFind");
    const std::u16string& text = self->m_text;
    const int32_t n = textToFind->length();
    if (n == 0 || text.empty() || beginIndex < 0 || beginIndex >= int32_t(text.size()) || !self->live())
        return -1;
    for (int32_t at = beginIndex; at + n <= int32_t(text.size()); ++at) {
        int32_t i = 0;
        for (; i < n; ++i) {
            const char16_t a = text[size_t(at + i)], b = char16_t(textToFind->charAt(i));
            if (caseSensitive ? a != b : Folded(a) != Folded(b))
                break;
        }
        if (i == n)
            return at;
    }
    return -1;
}

bool TextSnapshotObject::getSelected(MethodEnv*, TextSnapshotObject* self, int32_t beginIndex, int32_t endIndex)
{
    int32_t first = beginIndex, last = endIndex;
    if (!self->clamp(&first, &last))
        return false;
    int32_t base = 0;
    for (const Entry& e : self->m_entries) {
        for (int32_t i = std::max(first - base, 0); i < e.count && base + i <= last; ++i)
            if (e.selected[size_t(i)])
                return true;
        base += e.count;
    }
    return false;
}

void TextSnapshotObject::setSelected(MethodEnv*, TextSnapshotObject* self, int32_t beginIndex, int32_t endIndex,
                                     bool select)
{
    // The range ends before endIndex here; an empty one selects nothing.
    int32_t first = beginIndex, last = endIndex - 1;
    if (last < first || !self->clamp(&first, &last))
        return;
    int32_t base = 0;
    for (Entry& e : self->m_entries) {
        for (int32_t i = std::max(first - base, 0); i < e.count && base + i <= last; ++i)
            e.selected[size_t(i)] = select;
        base += e.count;
    }
}

String* TextSnapshotObject::getSelectedText(MethodEnv* env, TextSnapshotObject* self, bool includeLineEndings)
{
    std::u16string out;
    if (self->live()) {
        int32_t base = 0;
        size_t lastEntry = self->m_entries.size();
        for (size_t k = 0; k < self->m_entries.size(); ++k) {
            const Entry& e = self->m_entries[k];
            for (int32_t j = 0; j < e.count; ++j) {
                if (!e.selected[size_t(j)])
                    continue;
                if (!includeLineEndings) {
                    out += self->m_text[size_t(base + j)];
                    continue;
                }
                if (lastEntry != self->m_entries.size() && lastEntry != k)
                    out += kLineFeed;
                out += self->linedGlyphs(k, j, j);
                lastEntry = k;
            }
            base += e.count;
        }
    }
    return ScriptString(env, out);
}

void TextSnapshotObject::setSelectColor(MethodEnv*, TextSnapshotObject* self, uint32_t hexColor)
{
    self->m_selectColor = 0xFF000000u | (hexColor & 0x00FFFFFFu);
}

double TextSnapshotObject::hitTestTextNearPos(MethodEnv*, TextSnapshotObject* self, double x, double y,
                                             double maxDistance)
{
    if (!self->live())
        return -1;
    auto twips = [](double v) {
        const double t = std::trunc(v * 20);
        return std::isnan(t) ? 0 : int32_t(std::clamp(t, double(INT32_MIN), double(INT32_MAX)));
    };
    const int64_t reach = std::fabs(maxDistance) >= kFarthest ? int64_t(kFarthest) : twips(maxDistance);
    render::GlyphSearch search;
    search.point = {twips(x), twips(y)};
    search.trackNearest = reach != 0;
    auto* container = static_cast<DisplayObjectObject*>(self->m_container->get());
    for (const Entry& e : self->m_entries) {
        SObject* node = TextAtDepth(container->node, e.depth);
        render::FindStaticGlyph(node->character, node->matrix, &search);
        if (search.hit >= 0)
            return search.hit;
        search.base += e.count;
    }
    if (reach == 0 || reach * reach < search.nearestSquared)
        return -1;
    return search.nearest;
}

String* TextSnapshotObject::getText(MethodEnv* env, TextSnapshotObject* self, int32_t beginIndex, int32_t endIndex,
                                    bool includeLineEndings)
{
    int32_t first = beginIndex, last = endIndex;
    std::u16string out;
    if (self->clamp(&first, &last)) {
        if (!includeLineEndings) {
            out = self->m_text.substr(size_t(first), size_t(last - first + 1));
        } else {
            int32_t base = 0;
            bool any = false;
            for (size_t k = 0; k < self->m_entries.size(); ++k) {
                const Entry& e = self->m_entries[k];
                const int32_t from = std::max(first - base, 0), to = std::min(last - base, e.count - 1);
                if (from <= to) {
                    if (any)
                        out += kLineFeed;
                    out += self->linedGlyphs(k, from, to);
                    any = true;
                }
                base += e.count;
            }
        }
    }
    return ScriptString(env, out);
}

} // namespace kestrel_api
