/*
 * Writes a node as XML text, with the subtree below it when asked for. toXMLString hands the node
 * to a Writer, whose run() walks the tree with a stack of frames in place of recursion, while
 * open() writes a node up to where its children start. A second stack beside the frames holds the
 * namespace bindings in force: list 0 serves the root, and list n the children of the n-th frame.
 * Names are bound to prefixes while a start tag is written; bindings added on the way last until
 * that node is done.
 */
#include "vm/builtins/XMLSerializer.h"

#include <string>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/builtins/XMLClass.h"
#include "vm/builtins/XMLElementRecord.h"
#include "vm/builtins/XMLNamespaces.h"
#include "vm/core/AvmCore.h"

namespace corvex {

namespace {

using NamespaceList = RCList<Namespace*>;
// The ancestor-namespace lists of the elements being written, outermost first.
using NamespaceListStack = XMLListHolder<PointerList<XMLNamespaceListHolder*, GCListPolicy>>;

bool sameBinding(const Namespace* a, const Namespace* b) {
    return String_equals(a->getURI(), b->getURI()) && String_equals(prefixOf(a), prefixOf(b));
}

bool holdsBinding(const NamespaceList& list, const Namespace* ns) {
    for (uint32_t i = 0, n = list.length(); i < n; i++)
        if (sameBinding(list.get(i), ns)) return true;
    return false;
}

bool nonEmpty(const String* s) { return s && s->length() > 0; }

class Writer {
public:
    Writer(AvmCore* core, const XMLClass* settings, Namespace* publicNamespace)
        : m_core(core),
          m_pretty(settings->prettyPrintingOn()),
          m_prettyIndent(settings->get_prettyIndent()),
          m_public(publicNamespace) {}

    String* run(XMLNodeRecord* root, bool includeChildren);

private:
    // An element whose start tag is written and whose end tag is still due. prefix is kept so that
    // the end tag repeats the start tag's name without binding it again; count is the number of
    // children when the element was opened.
    struct Frame {
        XMLElementRecord* element;
        uint32_t next;
        uint32_t count;
        int32_t indent;
        int32_t childIndent;
        bool indentChildren;
        String* prefix;
        // The length the parent's list goes back to when this element is done.
        uint32_t parentLength;
    };

    void put(const char* text) {
        // The step through uint8_t keeps a byte above 0x7F from being sign-extended where char is
        // signed: 0xE9 becomes 0x00E9 and not 0xFFE9.
        for (; *text; text++) m_out.push_back(char16_t(uint8_t(*text)));
    }
    void put(const String* s) {
        if (!s) return;
        for (int32_t i = 0, n = s->length(); i < n; i++) m_out.push_back(char16_t(s->charAt(i)));
    }
    // A negative width would turn into a huge size_t, so it counts as zero.
    void spaces(int32_t n) { m_out.append(size_t(n > 0 ? n : 0), u' '); }
    void qualified(const String* prefix, const String* local) {
        if (nonEmpty(prefix)) {
            put(prefix);
            put(":");
        }
        put(local);
    }
    String* uriOf(const XMLNodeRecord* n) const {
        Namespace* ns = n->nameNamespace();
        return ns ? ns->getURI() : m_public->getURI();
    }
    // The ancestor namespace that binds uri; a new one, prefixed and declared, if none.
    Namespace* bind(NamespaceList& ancestors, String* uri);
    // Writes node; an element whose children follow leaves a frame for them.
    bool open(XMLNodeRecord* node, NamespaceList& ancestors, int32_t indent, bool includeChildren, Frame& frame,
              NamespaceListStack* lists);

    AvmCore* m_core;
    bool m_pretty;
    int32_t m_prettyIndent;
    Namespace* m_public;
    std::u16string m_out;
};

// Searches by URI and stops at the first match. A match with an empty prefix will do, but for one
// whose prefix is undefined a new namespace is made. The list may grow by one entry, which run()
// later trims.
Namespace* Writer::bind(NamespaceList& ancestors, String* uri) {
    for (uint32_t i = 0, n = ancestors.length(); i < n; i++)
        if (String_equals(ancestors.get(i)->getURI(), uri)) {
            Namespace* found = ancestors.get(i);
            if (prefixOf(found)) return found;
            break;
        }
    // The XML namespace is bound to "xml" in every document and may be bound to no other
    // prefix: it is written with that one, undeclared.
    String* xmlURI = m_core->constantString(AvmCore::kXMLNamespaceURIString);
    if (String_equals(uri, xmlURI))
        return m_core->newNamespace(m_core->constantString(AvmCore::kXMLString)->toAtom(), xmlURI->toAtom(),
                                    Namespace::NS_Public);
    // A namespace with an empty URI has the empty prefix of its own.
    Namespace* ns = m_core->newNamespace(uri ? uri->toAtom() : m_core->emptyString()->toAtom());
    if (!prefixOf(ns)) {
        ns = XMLSerializer::generatePrefix(m_core, uri,
                                           reinterpret_cast<Namespace* const*>(ancestors.storage()->entries()),
                                           ancestors.length());
        // All 17576 generated prefixes taken: write the name unprefixed.
        if (!ns) ns = Namespace::create(m_core->getGC(), m_core->emptyString()->toAtom(), m_core->internString(uri),
                                        Namespace::NS_Public, m_core->getAPI());
    }
    // Added so that later names with the same URI, here or further down, find it and share its
    // prefix.
    ancestors.add(ns);
    return ns;
}

// Returns true only for an element whose children are to be written; frame is then filled in and
// one more list pushed. Either way ancestors may be left longer than it was.
bool Writer::open(XMLNodeRecord* node, NamespaceList& ancestors, int32_t indent, bool includeChildren, Frame& frame,
                  NamespaceListStack* lists) {
    if (m_pretty && indent > 0) spaces(indent);
    switch (node->getKind()) {
        case XMLNodeRecord::kText: put(m_core->EscapeElementValue(node->getValue(), m_pretty)); return false;
        case XMLNodeRecord::kCDATA:
            put("<![CDATA[");
            put(node->getValue());
            put("]]>");
            return false;
        case XMLNodeRecord::kAttribute:
            put(m_core->EscapeAttributeValue(node->getValue() ? node->getValue()->toAtom() : m_core->emptyString()->toAtom()));
            return false;
        case XMLNodeRecord::kComment:
            put("<!--");
            put(node->getValue());
            put("-->");
            return false;
        case XMLNodeRecord::kProcessingInstruction:
            put("<?");
            if (node->hasName()) {
                put(node->localName());
                put(" ");
            }
            put(node->getValue());
            put("?>");
            return false;
        default: break;
    }
    XMLElementRecord* element = static_cast<XMLElementRecord*>(node);
    GC* gc = m_core->getGC();
    // Marks the split in ancestors: entries below it come from outside, and those from it on are
    // new with this element.
    const uint32_t oldLength = ancestors.length();
    XMLNamespaceListHolder* scope = XMLNamespaceListHolder::create(gc, 4);
    // Collects inherited namespaces too, so a root taken from inside a larger tree also declares
    // what its unwritten ancestors bound. Further down, bindings already in the list are skipped.
    element->collectInScopeNamespaces(m_core, scope->list);
    for (uint32_t i = 0, n = scope->list.length(); i < n; i++)
        if (!holdsBinding(ancestors, scope->list.get(i))) ancestors.add(scope->list.get(i));

    String* prefix = prefixOf(bind(ancestors, uriOf(element)));
    put("<");
    qualified(prefix, element->localName());
    for (uint32_t i = 0, n = element->numAttributes(); i < n; i++) {
        XMLNodeRecord* a = element->getAttributeAt(i);
        Namespace* ans = bind(ancestors, uriOf(a));
        put(" ");
        qualified(prefixOf(ans), a->localName());
        put("=\"");
        put(m_core->EscapeAttributeValue(a->getValue() ? a->getValue()->toAtom() : m_core->emptyString()->toAtom()));
        put("\"");
    }
    // Comes after the name and the attributes, because bind() may have added namespaces for
    // either.
    for (uint32_t i = oldLength, n = ancestors.length(); i < n; i++) {
        Namespace* d = ancestors.get(i);
        if (!nonEmpty(d->getURI())) continue;
        put(" xmlns");
        if (nonEmpty(prefixOf(d))) {
            put(":");
            put(prefixOf(d));
        }
        put("=\"");
        put(d->getURI());
        put("\"");
    }
    const uint32_t count = element->numChildren();
    if (count == 0) {
        put("/>");
        return false;
    }
    put(">");
    // Just the start tag is written in this case and no end tag follows; a childless element has
    // already been closed by "/>".
    if (!includeChildren) return false;

    // A single text or CDATA child stays on the line of its tags, since added white space would
    // become part of the value. Two or more children, or one of another kind, get a line each when
    // pretty printing is on.
    XMLNodeRecord* only = count == 1 ? element->getChildAt(0) : nullptr;
    const bool indentChildren =
        count > 1 || (only && !(only->getKind() & (XMLNodeRecord::kText | XMLNodeRecord::kCDATA)));
    // The children's list: the outer bindings this element does not shadow, then its own.
    XMLNamespaceListHolder* inner = XMLNamespaceListHolder::create(gc, ancestors.length());
    for (uint32_t i = 0; i < oldLength; i++) {
        Namespace* outer = ancestors.get(i);
        // If p means "u1" outside and this element declares p as "u2", the outer entry is dropped;
        // otherwise a name in "u1" further down could be written with p and would mean "u2".
        bool shadowed = false;
        for (uint32_t j = oldLength, n = ancestors.length(); j < n && !shadowed; j++)
            shadowed = String_equals(prefixOf(ancestors.get(j)), prefixOf(outer));
        if (!shadowed) inner->list.add(outer);
    }
    for (uint32_t i = oldLength, n = ancestors.length(); i < n; i++) inner->list.add(ancestors.get(i));
    lists->list.add(inner);
    frame = {element, 0, count, indent, indentChildren && m_pretty ? indent + m_prettyIndent : 0, indentChildren,
             prefix, 0};
    return true;
}

String* Writer::run(XMLNodeRecord* root, bool includeChildren) {
    GC* gc = m_core->getGC();
    // The lists live in collected memory, where the collector sees the namespaces made
    // for the markup; the frames only point into them.
    NamespaceListStack* lists = NamespaceListStack::create(gc, 8);
    lists->list.add(XMLNamespaceListHolder::create(gc, 128));
    std::vector<Frame> frames;
    Frame frame{};
    if (open(root, lists->list.get(0)->list, 0, includeChildren, frame, lists)) frames.push_back(frame);
    while (!frames.empty()) {
        Frame& top = frames.back();
        NamespaceList& inner = lists->list.get(uint32_t(frames.size()))->list;
        if (top.next < top.count) {
            // next is advanced before open(), and top is not used after push_back, which may move
            // the frames in memory.
            XMLNodeRecord* child = top.element->getChildAt(top.next++);
            if (!child) continue;
            if (top.indentChildren && m_pretty) put("\n");
            const uint32_t before = inner.length();
            if (open(child, inner, top.childIndent, true, frame, lists)) {
                frame.parentLength = before;
                frames.push_back(frame);
            } else {
                // A child that is finished at once gives back its bindings here, so that the next
                // sibling does not count them as declared.
                inner.setLength(before);
            }
            continue;
        }
        if (m_pretty && top.indentChildren) {
            put("\n");
            spaces(top.indent);
        }
        put("</");
        qualified(top.prefix, top.element->localName());
        put(">");
        // Read before pop_back, which ends the life of top. After the pop, frames.size() is the
        // index of the list this element was opened with.
        const uint32_t parentLength = top.parentLength;
        frames.pop_back();
        lists->list.removeLast();
        lists->list.get(uint32_t(frames.size()))->list.setLength(parentLength);
    }
    return m_core->newStringUTF16(reinterpret_cast<const wchar16*>(m_out.data()), int32_t(m_out.size()));
}

}  // namespace

String* XMLSerializer::toXMLString(AvmCore* core, const XMLClass* settings, XMLNodeRecord* node,
                                   Namespace* publicNamespace, bool includeChildren) {
    if (!node) return core->emptyString();
    Writer writer(core, settings, publicNamespace);
    return writer.run(node, includeChildren);
}

// Tries the empty prefix first, then "aaa" to "zzz", and returns null if all are in use. The new
// namespace is not added to ancestors; bind() does that.
Namespace* XMLSerializer::generatePrefix(AvmCore* core, String* uri, Namespace* const* ancestors, uint32_t count) {
    auto taken = [&](const char* prefix, int32_t length) {
        for (uint32_t i = 0; i < count; i++) {
            const String* p = prefixOf(ancestors[i]);
            if (p && p->length() == length && (length == 0 || p->matchesLatin1(prefix, length, 0))) return true;
        }
        return false;
    };
    String* u = core->internString(uri ? uri : core->emptyString());
    if (!taken("", 0)) return Namespace::create(core->getGC(), core->emptyString()->toAtom(), u, Namespace::NS_Public,
                                                core->getAPI());
    char prefix[4] = "aaa";
    for (int32_t i = 0; i < 26 * 26 * 26; i++) {
        // Counts in base 26 with the last letter changing fastest: 0 is "aaa", 27 is "abb", 676 is
        // "baa" and 17575 is "zzz".
        prefix[0] = char('a' + i / 676);
        prefix[1] = char('a' + i / 26 % 26);
        prefix[2] = char('a' + i % 26);
        if (!taken(prefix, 3))
            return Namespace::create(core->getGC(), core->internStringLatin1(prefix, 3)->toAtom(), u,
                                     Namespace::NS_Public, core->getAPI());
    }
    return nullptr;
}

}  // namespace corvex
