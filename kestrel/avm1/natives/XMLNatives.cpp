// The XMLNode and XML classes: document trees held natively, with a script object made for a
// node only when a script reaches it; and the LoadVars class's own members. Loading and
// sending live with the other loads (LoadNatives.cpp).
#include "kestrel/avm1/natives/XMLNatives.h"

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/avm1/natives/LoadNatives.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/net/XMLTokenizer.h"
#include "kestrel/net/security/SecurityScopes.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/UrlVariables.h"

namespace avm1 {

namespace xml {

namespace {

using namespace natives;

enum TextKind : uint8_t { kNoText = 0, kName = 1, kValue = 2 };

struct Node : NativePeer {
    uint8_t type = 1;
    uint8_t textKind = kNoText;
    // The name or value: a slice of the parsed source (which the tree then keeps) until a
    // script first reads it, from then on a string of the node's own.
    StringRep16* str = nullptr;
    int32_t start = 0, length = 0;
    // The tree's links, traced: a tree lives as long as any of its nodes is reachable (from
    // a script object of one of them, or the stack) and goes with the last of them.
    Node* parent = nullptr;
    std::vector<Node*> children;
    // The node's script object (once a script reached the node), its attributes and its
    // childNodes array, counted.
    ScriptObjectRef object;
    ScriptObjectRef attributes;
    ScriptObjectRef childNodes;
    bool namesCached = false;
    std::u16string prefix, localName;
    std::optional<std::u16string> namespaceURI;

    void OwnerGone(ScriptObject* owner) override {
        if (object == owner) object = nullptr;
    }
    void Trace(corvex::GC* gc) const override {
        gc->markItem(str);
        gc->markItem(parent);
        for (const Node* c : children) gc->markItem(c);
        object.Trace(gc);
        attributes.Trace(gc);
        childNodes.Trace(gc);
    }
    // The links change through these, so that a running mark sees each new one.
    void SetParent(Node* p) {
        parent = p;
        Stored();
    }
    void Insert(std::vector<Node*>::iterator at, Node* child) {
        children.insert(at, child);
        Stored();
    }
    void Append(Node* child) { Insert(children.end(), child); }
    std::u16string_view Text() const {
        return str ? std::u16string_view(reinterpret_cast<const char16_t*>(str->GetChars()) + start, size_t(length))
                   : std::u16string_view();
    }
    void SetSlice(StringRep16* source, int32_t from, int32_t count) {
        str = source;
        start = from;
        length = count;
        Stored();
    }
    void SetText(StringRep16* own) { SetSlice(own, 0, own ? own->Length() : 0); }
    // The text as a string of its own, cut from the source the first time.
    StringRep16* OwnText() {
        if (str && (start != 0 || length != str->Length())) SetText(StringRep16::Substring(str, start, start + length));
        return str;
    }
    bool Named() const { return textKind == kName; }
};

struct Document : Node {
    // 0 true, 1 false, 2 the prototype's.
    int32_t ignoreWhiteState = 2;
    std::optional<std::u16string> contentType, xmlDecl, docTypeDecl;
    std::optional<bool> loaded;
    int32_t status = 0;
};

// What a script stores as contentType or ignoreWhite on a prototype (XML.prototype is a
// node, no document), which the documents made from it report until they have their own.
struct PrototypeDefaults {
    PeerAtom contentType, ignoreWhite;
    void Trace(corvex::GC* gc) const {
        contentType.Trace(gc);
        ignoreWhite.Trace(gc);
    }
};
// The defaults of a plain prototype, and of a node made to be a prototype (XML.prototype).
struct DefaultsPeer : NativePeer {
    PrototypeDefaults defaults;
    void Trace(corvex::GC* gc) const override { defaults.Trace(gc); }
};
struct PrototypeNode : Node {
    PrototypeDefaults defaults;
    void Trace(corvex::GC* gc) const override {
        Node::Trace(gc);
        defaults.Trace(gc);
    }
};

std::u16string Units(Interpreter& in, const ScriptAtom& v) {
    StringRep16* s = in.ToString(v);
    return std::u16string(reinterpret_cast<const char16_t*>(s->GetChars()), size_t(s->Length()));
}
StringRep16* Str(std::u16string_view s) {
    return (StringRep16::Create(heap::Current(), reinterpret_cast<const uint16_t*>(s.data()), int32_t(s.size()), false));
}
ScriptAtom Text(std::u16string_view s) { return ScriptAtom::String(Str(s)); }
// A node's name or value for a script: its own string from the first read on.
ScriptAtom OwnTextOf(Node* n) {
    StringRep16* s = n->OwnText();
    return s ? ScriptAtom::String(s) : Text(u"");
}


Node* NodeOf(const ScriptAtom& v) {
    ScriptObject* o = v.AsObject();
    if (!o || (o->Kind() != ObjectKind::kXML && o->Kind() != ObjectKind::kXMLNode)) return nullptr;
    return dynamic_cast<Node*>(o->GetNativePeer());
}
Document* DocumentOf(const ScriptAtom& v) {
    ScriptObject* o = v.AsObject();
    return o && o->Kind() == ObjectKind::kXML ? dynamic_cast<Document*>(o->GetNativePeer()) : nullptr;
}
// Nodes of the declarations exist in version 5 movies only, and get no script object elsewhere.
bool IsDeclaration(const Node* n) { return n->type == 4 || n->type == 5; }

void InstallNodeProperties(ScriptObject* o);

ScriptObject* ObjectOf(Interpreter& in, Node* n) {
    if (!n) return nullptr;
    if (n->object) return n->object;
    if (in.Version() != 5 && IsDeclaration(n)) return nullptr;
    ScriptObject* ctor = in.GetMemberUtf8(in.Global(), "XMLNode").AsObject();
    ScriptObject* proto = ctor ? in.GetMemberUtf8(ctor, "prototype").AsObject() : nullptr;
    ScriptObject* o = in.NewObject(ObjectKind::kXMLNode, proto);
    if (ctor) o->SetMemberByName("constructor", ScriptAtom::Object(ctor), kDontEnum);
    o->SetNativePeer(n);
    n->object = o;
    InstallNodeProperties(o);
    ShowInstance(in, o);
    return o;
}
// A node's script object as a getter answers it: null without a node, undefined when the
// node has no object.
ScriptAtom NodeValue(Interpreter& in, Node* n) {
    if (!n) return ScriptAtom::Null();
    ScriptObject* o = ObjectOf(in, n);
    return o ? ScriptAtom::Object(o) : ScriptAtom();
}

bool Skipped(Interpreter& in, const Node* n) { return in.Version() == 5 && IsDeclaration(n); }

Node* Sibling(Interpreter& in, Node* n, int step) {
    if (!n->parent || Skipped(in, n)) return nullptr;
    auto& list = n->parent->children;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] != n) continue;
        for (int64_t j = int64_t(i) + step; j >= 0 && j < int64_t(list.size()); j += step)
            if (!Skipped(in, list[size_t(j)])) return list[size_t(j)];
        return nullptr;
    }
    return nullptr;
}
Node* FirstChild(Interpreter& in, Node* n) {
    for (auto& c : n->children)
        if (!Skipped(in, c)) return c;
    return nullptr;
}

void RefreshChildNodes(Interpreter& in, Node* n) {
    if (!n->childNodes) return;
    n->childNodes->SetLength(0, true);
    for (size_t i = 0; i < n->children.size(); ++i) {
        // The declaration nodes of version 5 movies hold their place but show no object.
        ScriptObject* o = IsDeclaration(n->children[i]) ? nullptr : ObjectOf(in, n->children[i]);
        n->childNodes->SetMember(in.IntName(int32_t(i)), o ? ScriptAtom::Object(o) : ScriptAtom());
    }
}

bool IsSelfOrAncestor(const Node* candidate, const Node* of) {
    for (const Node* p = of; p; p = p->parent)
        if (p == candidate) return true;
    return false;
}
int32_t Depth(const Node* n) {
    int32_t d = 0;
    for (const Node* p = n->parent; p; p = p->parent) ++d;
    return d;
}
int32_t Height(const Node* n) {
    int32_t h = 0;
    for (const auto& c : n->children) h = std::max(h, Height(c) + 1);
    return h;
}

void RemoveChild(Interpreter& in, Node* parent, Node* child) {
    if (child->parent != parent) return;
    auto& list = parent->children;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it != child) continue;
        list.erase(it);
        child->parent = nullptr;
        RefreshChildNodes(in, parent);
        return;
    }
}

// Puts the child before `before` (at the end without one); refused moves do nothing.
void InsertBefore(Interpreter& in, Node* parent, Node* child, Node* before) {
    if (!child || IsSelfOrAncestor(child, parent) || child->parent == parent) return;
    if (before && before->parent != parent) return;
    // The tree keeps its depth bound.
    if (Depth(parent) + 1 + Height(child) > kMaxDepth) return;
    if (child->parent) RemoveChild(in, child->parent, child);
    child->SetParent(parent);
    auto& list = parent->children;
    auto at = list.end();
    if (before)
        for (auto it = list.begin(); it != list.end(); ++it)
            if (*it == before) at = it;
    parent->Insert(at, child);
    RefreshChildNodes(in, parent);
}

// A new attributes object holding copies of the members of `from`, or none when it has none.
void CopyAttributes(Interpreter& in, Node* n, ScriptObject* from) {
    n->attributes = nullptr;
    if (!from) return;
    ScriptObject* copy = nullptr;
    for (size_t i = 0; i < from->SlotCount(); ++i) {
        ScriptVariable* m = from->Slot(uint32_t(i));
        // The prototype link and other hidden members are no attributes.
        if (m->IsHole() || (m->GetFlags() & kDontEnum)) continue;
        ScriptAtom v;
        in.GetMember(from, m->Name(), &v);
        if (!copy) copy = in.NewObject();
        copy->SetMember(m->Name(), v);
    }
    n->attributes = copy;
}

}  // namespace

void Escape(std::u16string_view s, std::u16string* out) {
    for (char16_t c : s) {
        switch (c) {
            case '&':
                *out += u"&amp;";
                break;
            case '<':
                *out += u"&lt;";
                break;
            case '>':
                *out += u"&gt;";
                break;
            case '"':
                *out += u"&quot;";
                break;
            case '\'':
                *out += u"&apos;";
                break;
            default:
                out->push_back(c);
        }
    }
}

namespace {

void Serialize(Interpreter& in, const Node* n, std::u16string* out) {
    if (n->type != 1) {
        if (n->textKind == kValue) Escape(n->Text(), out);
        return;
    }
    const bool named = n->Named();
    if (named) {
        *out += u'<';
        *out += n->Text();
    }
    if (ScriptObject* a = n->attributes) {
        for (size_t i = a->SlotCount(); i-- > 0;) {
            ScriptVariable* m = a->Slot(uint32_t(i));
            if (m->IsHole() || (m->GetFlags() & kDontEnum)) continue;
            ScriptAtom v;
            in.GetMember(a, m->Name(), &v);
            *out += u' ';
            *out +=
                std::u16string_view(reinterpret_cast<const char16_t*>(m->Name()->GetChars()), size_t(m->Name()->Length()));
            *out += u"=\"";
            Escape(Units(in, v), out);
            *out += u'"';
        }
    }
    if (!n->children.empty()) {
        if (named) *out += u'>';
        for (const auto& c : n->children) Serialize(in, c, out);
        if (named) {
            *out += u"</";
            *out += n->Text();
            *out += u'>';
        }
    } else if (named) {
        *out += u" />";
    }
}

Node* Clone(Interpreter& in, const Node* from, bool deep) {
    auto* copy = NewPeer<Node>(in.Heap());
    copy->type = from->type;
    copy->textKind = from->textKind;
    copy->SetSlice(from->str, from->start, from->length);
    CopyAttributes(in, copy, from->attributes);
    if (deep)
        for (const Node* c : from->children) {
            Node* child = Clone(in, c, true);
            child->SetParent(copy);
            copy->Append(child);
        }
    return copy;
}

void SplitName(Node* n) {
    if (n->namesCached) return;
    n->namesCached = true;
    const std::u16string text(n->Text());
    const size_t colon = text.find(':');
    if (colon == std::u16string::npos || colon + 1 == text.size()) {
        n->prefix.clear();
        n->localName = text;
    } else {
        n->prefix = text.substr(0, colon);
        n->localName = text.substr(colon + 1);
    }
}

// The namespace declarations of a node and its ancestors, nearest first, newest member first.
template <class Visit>
bool VisitDeclarations(Interpreter& in, const Node* n, Visit visit) {
    for (const Node* p = n; p; p = p->parent) {
        ScriptObject* a = p->attributes;
        if (!a) continue;
        for (size_t i = a->SlotCount(); i-- > 0;) {
            ScriptVariable* m = a->Slot(uint32_t(i));
            if (m->IsHole() || (m->GetFlags() & kDontEnum)) continue;
            const std::u16string name(reinterpret_cast<const char16_t*>(m->Name()->GetChars()),
                                      size_t(m->Name()->Length()));
            std::u16string prefix;
            if (name == u"xmlns")
                prefix.clear();
            else if (name.size() > 6 && name.compare(0, 6, u"xmlns:") == 0)
                prefix = name.substr(6);
            else
                continue;
            ScriptAtom v;
            in.GetMember(a, m->Name(), &v);
            if (visit(prefix, Units(in, v))) return true;
        }
    }
    return false;
}
std::optional<std::u16string> NamespaceForPrefix(Interpreter& in, const Node* n, const std::u16string& prefix) {
    std::optional<std::u16string> found;
    VisitDeclarations(in, n, [&](const std::u16string& p, const std::u16string& uri) {
        if (p != prefix) return false;
        found = uri;
        return true;
    });
    return found;
}

bool IgnoreWhite(Interpreter& in, ScriptObject* docObject, const Document* d);

// Replaces the document's tree by the parse of `source`.
void Parse(Interpreter& in, ScriptObject* docObject, Document* d, StringRep16* sourceString) {
    // Names and texts are slices of the source, which the nodes keep.
    const std::u16string_view source(reinterpret_cast<const char16_t*>(sourceString->GetChars()),
                                     size_t(sourceString->Length()));
    // The new document stands alone: out of a tree it was appended to (whose child list
    // lets go of it too), its old tree living on as far as scripts still reach it.
    if (d->parent) RemoveChild(in, d->parent, d);
    for (Node* c : d->children) c->parent = nullptr;
    d->children.clear();
    d->type = 1;
    d->xmlDecl.reset();
    d->docTypeDecl.reset();
    d->attributes = nullptr;
    d->textKind = kNoText;
    d->SetText(nullptr);
    d->namesCached = false;
    d->namespaceURI.reset();
    RefreshChildNodes(in, d);

    const int32_t version = in.Version();
    XMLTokenizer tokenizer(source, version, in.useCodepage, IgnoreWhite(in, docObject, d));
    XMLToken token;
    Node* current = d;
    int32_t depth = 0;
    int32_t made = 0;
    // The node takes the token's slice of the source, or `own` when given.
    auto append = [&](uint8_t type, uint8_t kind, const XMLToken* t, StringRep16* own) -> Node* {
        if (++made > kMaxParsedNodes || depth + 1 > kMaxDepth) {
            d->status = kXmlOutOfMemory;
            return nullptr;
        }
        auto* n = NewPeer<Node>(in.Heap());
        n->type = type;
        n->textKind = kind;
        if (t)
            n->SetSlice(sourceString, t->start, t->length);
        else
            n->SetText(own);
        n->SetParent(current);
        current->Append(n);
        return n;
    };
    auto slice = [&](const XMLToken& t) { return std::u16string(source.substr(size_t(t.start), size_t(t.length))); };
    for (;;) {
        d->status = tokenizer.Next(&token);
        if (d->status != kXmlOk) break;
        if (!NativeAccess::Step(in)) {
            d->status = kXmlOutOfMemory;
            break;
        }
        bool stop = false;
        switch (token.type) {
            case kXmlTokenDoctype:
                d->docTypeDecl = slice(token);
                if (version == 5) stop = !append(5, kValue, nullptr, nullptr);
                break;
            case kXmlTokenDeclaration:
                d->xmlDecl = d->xmlDecl.value_or(u"") + slice(token);
                if (version == 5) stop = !append(4, kValue, nullptr, nullptr);
                break;
            case kXmlTokenText:
            case kXmlTokenCdata: {
                if (token.type == kXmlTokenText && token.hasEntity)
                    stop = !append(3, kValue, nullptr, Str(tokenizer.DecodeEntities(slice(token))));
                else
                    stop = !append(3, kValue, &token, nullptr);
                break;
            }
            case kXmlTokenTag:
                if (!token.endTag) {
                    Node* n = append(1, kName, &token, nullptr);
                    if (!n) {
                        stop = true;
                        break;
                    }
                    if (!token.attributes.empty()) {
                        n->attributes = in.NewObject();
                        for (const XMLAttribute& a : token.attributes)
                            n->attributes->SetMember(in.Names().InternString(Str(a.name), false), Text(a.value));
                    }
                    if (!token.empty) {
                        current = n;
                        ++depth;
                    }
                    ScriptAtom id;
                    if (n->attributes && in.GetMember(n->attributes, in.Name("id"), &id) &&
                        !in.ToString(id)->IsEmpty()) {
                        ScriptObject* nodeObject = ObjectOf(in, n);
                        StringRep16* key = in.ToString(id);
                        if (version < 8) {
                            in.SetMember(docObject, key, ScriptAtom::Object(nodeObject));
                        } else {
                            ScriptObject* map = in.ToObject(in.GetMemberUtf8(docObject, "idMap"));
                            if (!map) {
                                map = in.NewObject();
                                in.SetMemberByName(docObject, "idMap", ScriptAtom::Object(map));
                            }
                            in.SetMember(map, key, ScriptAtom::Object(nodeObject));
                        }
                    }
                } else {
                    const std::u16string name = slice(token).substr(1);
                    auto matches = [&](const Node* n) {
                        return n && n != d && n->type == 1 && n->Named() && n->Text().size() >= name.size() &&
                               n->Text().compare(0, name.size(), name) == 0;
                    };
                    if (matches(current)) {
                        current = current->parent;
                        --depth;
                    } else {
                        d->status = matches(current->parent) ? kXmlUnclosedElement : kXmlUnmatchedEnd;
                        stop = true;
                    }
                }
                break;
            default:
                break;
        }
        if (stop) break;
    }
    if (d->status == kXmlEnd) d->status = current == d ? kXmlOk : kXmlUnclosedElement;
    RefreshChildNodes(in, d);
}

PrototypeDefaults* DefaultsOf(ScriptObject* o, bool make) {
    if (!o) return nullptr;
    if (auto* p = dynamic_cast<DefaultsPeer*>(o->GetNativePeer())) return &p->defaults;
    if (auto* p = dynamic_cast<PrototypeNode*>(o->GetNativePeer())) return &p->defaults;
    if (!make || o->GetNativePeer() || o->Kind() != ObjectKind::kPlain) return nullptr;
    auto* p = NewPeer<DefaultsPeer>(corvex::GC::getGC(o));
    o->SetNativePeer(p);
    return &p->defaults;
}
// What a document was given itself, or undefined.
ScriptAtom OwnSetting(const Document* d, PeerAtom PrototypeDefaults::*field) {
    if (field == &PrototypeDefaults::contentType) return d->contentType ? Text(*d->contentType) : ScriptAtom();
    return d->ignoreWhiteState != 2 ? ScriptAtom::Boolean(d->ignoreWhiteState == 0) : ScriptAtom();
}

// The value a script stored on the nearest prototype, or undefined. A prototype may be a
// document itself (a class made as `C.prototype = new XML()`): what it was given counts.
ScriptAtom Inherited(ScriptObject* o, PeerAtom PrototypeDefaults::*field) {
    int steps = 0;
    for (ScriptObject* p = o ? o->GetProto() : nullptr; p && steps < Interpreter::kMaxProtoSteps;
         p = p->GetProto(), ++steps) {
        if (const Document* doc = DocumentOf(ScriptAtom::Object(p))) {
            if (ScriptAtom v = OwnSetting(doc, field); !v.IsUndefined()) return v;
            continue;
        }
        if (PrototypeDefaults* d = DefaultsOf(p, false); d && !((*d).*field).Get().IsUndefined()) return ((*d).*field).Get();
    }
    return ScriptAtom();
}

bool IgnoreWhite(Interpreter& in, ScriptObject* docObject, const Document* d) {
    if (d->ignoreWhiteState != 2) return d->ignoreWhiteState == 0;
    ScriptAtom v = Inherited(docObject, &PrototypeDefaults::ignoreWhite);
    return !v.IsUndefined() && in.ToBoolean(v);
}

// The node properties (XMLNodePropertiesNativeProc): getter 2n, setter 2n + 1 of the n-th name.
const char* const kNodePropertyNames[] = {"attributes", "childNodes", "firstChild", "lastChild", "nextSibling",
                                          "nodeName", "nodeType", "nodeValue", "parentNode", "previousSibling",
                                          "prefix", "localName", "namespaceURI", ""};
enum NodeProperty : int32_t {
    kGetAttributes = 0,
    kSetAttributes = 1,
    kGetChildNodes = 2,
    kGetFirstChild = 4,
    kGetLastChild = 6,
    kGetNextSibling = 8,
    kGetNodeName = 10,
    kSetNodeName = 11,
    kGetNodeType = 12,
    kGetNodeValue = 14,
    kSetNodeValue = 15,
    kGetParentNode = 16,
    kGetPreviousSibling = 18,
    kGetPrefix = 20,
    kGetLocalName = 22,
    kGetNamespaceURI = 24,
};

ScriptAtom NodeProperty(NativeCall& c, int32_t index) {
    Interpreter& in = c.interp;
    Node* n = NodeOf(c.thisValue);
    if (!n) return ScriptAtom();
    switch (index) {
        case kGetAttributes:
            if (!n->attributes) n->attributes = in.NewObject();
            return ScriptAtom::Object(n->attributes);
        case kSetAttributes:
            if (c.Arg(0).IsObject()) CopyAttributes(in, n, c.Arg(0).AsObject());
            return ScriptAtom();
        case kGetChildNodes:
            if (!n->childNodes) {
                n->childNodes = in.NewArray();
                RefreshChildNodes(in, n);
            }
            return ScriptAtom::Object(n->childNodes);
        case kGetFirstChild:
            return NodeValue(in, FirstChild(in, n));
        case kGetLastChild: {
            Node* last = FirstChild(in, n);
            for (Node* next = last; next; next = Sibling(in, next, 1)) last = next;
            return NodeValue(in, last);
        }
        case kGetNextSibling:
            return NodeValue(in, Sibling(in, n, 1));
        case kGetPreviousSibling:
            return NodeValue(in, Sibling(in, n, -1));
        case kGetParentNode:
            return NodeValue(in, n->parent);
        case kGetNodeName:
            return n->Named() ? OwnTextOf(n) : ScriptAtom::Null();
        case kSetNodeName:
            if (!c.Arg(0).IsUndefined()) {
                n->SetText(in.ToString(c.Arg(0)));
                n->textKind = kName;
                n->namesCached = false;
                n->namespaceURI.reset();
            }
            return ScriptAtom();
        case kGetNodeType:
            return ScriptAtom::Int(n->type);
        case kGetNodeValue:
            return n->textKind == kValue ? OwnTextOf(n) : ScriptAtom::Null();
        case kSetNodeValue:
            if (!c.Arg(0).IsUndefined()) {
                n->SetText(in.ToString(c.Arg(0)));
                n->textKind = kValue;
            }
            return ScriptAtom();
        case kGetPrefix:
        case kGetLocalName:
            if (!n->Named()) return ScriptAtom::Null();
            SplitName(n);
            return Text(index == kGetPrefix ? n->prefix : n->localName);
        case kGetNamespaceURI:
            if (!n->namespaceURI && n->Named()) {
                SplitName(n);
                n->namespaceURI = NamespaceForPrefix(in, n, n->prefix).value_or(u"");
            }
            return n->namespaceURI ? Text(*n->namespaceURI) : ScriptAtom::Null();
        default:
            // The setters of read-only properties change nothing.
            return ScriptAtom();
    }
}

// The document properties (XMLPropertiesNativeProc).
const char* const kDocumentPropertyNames[] = {"contentType", "docTypeDecl", "ignoreWhite", "loaded",
                                              "status",      "xmlDecl",     ""};
enum DocumentProperty : int32_t {
    kGetContentType = 0,
    kSetContentType = 1,
    kGetDocTypeDecl = 2,
    kSetDocTypeDecl = 3,
    kGetIgnoreWhite = 4,
    kSetIgnoreWhite = 5,
    kGetLoaded = 6,
    kSetLoaded = 7,
    kGetStatus = 8,
    kSetStatus = 9,
    kGetXmlDecl = 10,
    kSetXmlDecl = 11,
};

ScriptAtom DocumentProperty(NativeCall& c, int32_t index) {
    Interpreter& in = c.interp;
    Document* d = DocumentOf(c.thisValue);
    const bool setter = index & 1;
    if (setter && c.Arg(0).IsUndefined()) return ScriptAtom();
    // What a script stores on a prototype (XML.prototype is no document) is what the documents
    // made from it report until they have their own.
    if (!d && (index == kGetContentType || index == kGetIgnoreWhite)) {
        PrototypeDefaults* p = DefaultsOf(c.thisValue.AsObject(), false);
        return p ? (index == kGetContentType ? p->contentType : p->ignoreWhite).Get() : ScriptAtom();
    }
    if (!d && (index == kSetContentType || index == kSetIgnoreWhite)) {
        if (PrototypeDefaults* p = DefaultsOf(c.thisValue.AsObject(), true))
            (index == kSetContentType ? p->contentType : p->ignoreWhite)
                .Set(index == kSetContentType ? ScriptAtom::String(in.ToString(c.Arg(0)))
                                              : ScriptAtom::Boolean(in.ToBoolean(c.Arg(0))));
        return ScriptAtom();
    }
    if (!d) return ScriptAtom();
    switch (index) {
        case kGetContentType:
            if (d->contentType) return Text(*d->contentType);
            if (in.Version() >= 6)
                if (ScriptAtom v = Inherited(c.thisValue.AsObject(), &PrototypeDefaults::contentType); !v.IsUndefined())
                    return ScriptAtom::String(in.ToString(v));
            return ScriptAtom::Utf8("application/x-www-form-urlencoded");
        case kSetContentType:
            d->contentType = Units(in, c.Arg(0));
            return ScriptAtom();
        // The declarations: undefined until parsed or set.
        case kGetDocTypeDecl:
            return d->docTypeDecl ? Text(*d->docTypeDecl) : ScriptAtom();
        case kSetDocTypeDecl:
            d->docTypeDecl = Units(in, c.Arg(0));
            return ScriptAtom();
        case kGetXmlDecl:
            return d->xmlDecl ? Text(*d->xmlDecl) : ScriptAtom();
        case kSetXmlDecl:
            d->xmlDecl = Units(in, c.Arg(0));
            return ScriptAtom();
        case kGetIgnoreWhite:
            return ScriptAtom::Boolean(IgnoreWhite(in, c.thisValue.AsObject(), d));
        case kSetIgnoreWhite:
            d->ignoreWhiteState = in.ToBoolean(c.Arg(0)) ? 0 : 1;
            return ScriptAtom();
        case kGetLoaded:
            return d->loaded ? ScriptAtom::Boolean(*d->loaded) : ScriptAtom();
        case kSetLoaded:
            d->loaded = in.ToBoolean(c.Arg(0));
            return ScriptAtom();
        case kGetStatus:
            return ScriptAtom::Int(d->status);
        case kSetStatus:
            d->status = in.ToInt32(c.Arg(0));
            return ScriptAtom();
        default:
            return ScriptAtom();
    }
}

// The installers the constructors run on their receiver: each list goes once onto the
// receiver's prototype (one mark on the prototype serves both lists, so a prototype that has
// the document list takes no node list: XML objects find that on XMLNode.prototype). The
// properties stay out of enumerations: a script walking a node's members would otherwise be
// led through parentNode and childNodes round the whole tree.
void InstallNodeProperties(ScriptObject* o) { o->AddNativeProperties(kNodePropertyNames, NodeProperty, 0, kHidden); }
void InstallDocumentProperties(ScriptObject* o) {
    o->AddNativeProperties(kDocumentPropertyNames, DocumentProperty, 0, kHidden);
}

// The node methods of class 253, indexes 1 to 8.
constexpr NativeProc kNodeMethods[] = {
    // 1 cloneNode
    [](NativeCall& c) -> ScriptAtom {
        Node* n = NodeOf(c.thisValue);
        if (!n) return ScriptAtom();
        ScriptObject* o = ObjectOf(c.interp, Clone(c.interp, n, c.interp.ToBoolean(c.Arg(0))));
        return o ? ScriptAtom::Object(o) : ScriptAtom();
    },
    // 2 removeNode
    [](NativeCall& c) -> ScriptAtom {
        if (Node* n = NodeOf(c.thisValue); n && n->parent) RemoveChild(c.interp, n->parent, n);
        return ScriptAtom();
    },
    // 3 insertBefore
    [](NativeCall& c) -> ScriptAtom {
        Node* n = NodeOf(c.thisValue);
        Node* child = NodeOf(c.Arg(0));
        if (!n || !child || (c.args.size() >= 2 && c.Arg(1).IsNull())) return ScriptAtom();
        InsertBefore(c.interp, n, child, NodeOf(c.Arg(1)));
        return ScriptAtom();
    },
    // 4 appendChild
    [](NativeCall& c) -> ScriptAtom {
        if (Node* n = NodeOf(c.thisValue)) InsertBefore(c.interp, n, NodeOf(c.Arg(0)), nullptr);
        return ScriptAtom();
    },
    // 5 hasChildNodes
    [](NativeCall& c) -> ScriptAtom {
        Node* n = NodeOf(c.thisValue);
        return n ? ScriptAtom::Boolean(!n->children.empty()) : ScriptAtom();
    },
    // 6 toString
    [](NativeCall& c) -> ScriptAtom {
        Node* n = NodeOf(c.thisValue);
        if (!n) return ScriptAtom();
        std::u16string out;
        if (Document* d = DocumentOf(c.thisValue)) {
            out += d->xmlDecl.value_or(u"");
            out += d->docTypeDecl.value_or(u"");
        }
        Serialize(c.interp, n, &out);
        return Text(out);
    },
    // 7 getNamespaceForPrefix
    [](NativeCall& c) -> ScriptAtom {
        Node* n = NodeOf(c.thisValue);
        if (!n || c.Arg(0).IsUndefined()) return ScriptAtom();
        std::optional<std::u16string> uri = NamespaceForPrefix(c.interp, n, Units(c.interp, c.Arg(0)));
        return uri ? Text(*uri) : ScriptAtom::Null();
    },
    // 8 getPrefixForNamespace
    [](NativeCall& c) -> ScriptAtom {
        Node* n = NodeOf(c.thisValue);
        if (!n || c.Arg(0).IsUndefined()) return ScriptAtom();
        const std::u16string uri = Units(c.interp, c.Arg(0));
        std::optional<std::u16string> prefix;
        VisitDeclarations(c.interp, n, [&](const std::u16string& p, const std::u16string& value) {
            if (value != uri) return false;
            prefix = p;
            return true;
        });
        return prefix ? Text(*prefix) : ScriptAtom::Null();
    },
};

// A new node of the type and text kind, of the text of the first argument, made by a document.
ScriptAtom MakeNode(NativeCall& c, uint8_t type, uint8_t kind) {
    if (!DocumentOf(c.thisValue) || c.Arg(0).IsUndefined()) return ScriptAtom();
    auto* n = NewPeer<Node>(c.interp.Heap());
    n->type = type;
    n->textKind = kind;
    n->SetText(c.interp.ToString(c.Arg(0)));
    return ScriptAtom::Object(ObjectOf(c.interp, n));
}

// The document methods of class 253, indexes 10 to 12.
constexpr NativeProc kDocumentMethods[] = {
    // 10 createElement
    [](NativeCall& c) -> ScriptAtom { return MakeNode(c, 1, kName); },
    // 11 createTextNode
    [](NativeCall& c) -> ScriptAtom { return MakeNode(c, 3, kValue); },
    // 12 parseXML
    [](NativeCall& c) -> ScriptAtom {
        if (Document* d = DocumentOf(c.thisValue); d && !c.Arg(0).IsUndefined())
            Parse(c.interp, c.thisValue.AsObject(), d, c.interp.ToString(c.Arg(0)));
        return ScriptAtom();
    },
};

void InstallDocumentMethods(Interpreter& in, ScriptObject* xp) {
    SetNatives(in, xp, 253, "createElement,createTextNode,parseXML", 10, kHidden);
    // The load's text arrives here: parsed, or undefined when the load failed.
    Method(in, xp, "onData", [](NativeCall& c) {
        ScriptObject* self = c.thisValue.AsObject();
        if (!self) return ScriptAtom();
        // No text (undefined, or null, which equals it) is a failed load.
        if (c.Arg(0).IsNullish()) {
            c.interp.CallMethodByName(self, "onLoad", c.thisValue, {ScriptAtom::Boolean(false)});
            return ScriptAtom();
        }
        c.interp.CallMethodByName(self, "parseXML", c.thisValue, {c.Arg(0)});
        c.interp.SetMemberByName(self, "loaded", ScriptAtom::Boolean(true));
        c.interp.CallMethodByName(self, "onLoad", c.thisValue, {ScriptAtom::Boolean(true)});
        return ScriptAtom();
    });
    Method(in, xp, "onLoad", [](NativeCall&) { return ScriptAtom(); });
}

// The constructors of XMLNode (0), XML (9) and LoadVars (13) make their receiver an object
// of the class; each needs a fresh receiver under new.
// A fresh object, or a node or document made again.
bool Constructible(const ScriptObject* self) {
    return FreshObject(self) || self->Kind() == ObjectKind::kXML || self->Kind() == ObjectKind::kXMLNode;
}

ScriptAtom ConstructNode(NativeCall& c) {
    ScriptObject* self = c.thisValue.AsObject();
    if (!self || c.args.size() < 2 || c.Arg(0).IsUndefined() || c.Arg(1).IsUndefined() || !c.construct)
        return ScriptAtom();
    if (!Constructible(self))
        return ScriptAtom();
    auto* n = NewPeer<Node>(c.interp.Heap());
    n->type = uint8_t(c.interp.ToInt32(c.Arg(0)));
    n->textKind = n->type == 1 ? kName : kValue;
    n->SetText(c.interp.ToString(c.Arg(1)));
    n->object = self;
    // A node made again lets go of its old node, which may live on in a tree.
    if (self->GetNativePeer()) self->GetNativePeer()->OwnerGone(self);
    self->SetNativePeer(n);
    self->SetKind(ObjectKind::kXMLNode);
    InstallNodeProperties(self);
    ShowInstance(c.interp, self);
    return ScriptAtom();
}

ScriptAtom ConstructDocument(NativeCall& c) {
    ScriptObject* self = c.thisValue.AsObject();
    if (!self || !c.construct || !Constructible(self)) return ScriptAtom();
    auto* d = NewPeer<Document>(c.interp.Heap());
    d->object = self;
    // The old node or document lets go of the object; its tree may live on.
    if (self->GetNativePeer()) self->GetNativePeer()->OwnerGone(self);
    self->SetNativePeer(d);
    self->SetKind(ObjectKind::kXML);
    InstallDocumentProperties(self);
    InstallNodeProperties(self);
    if (!c.Arg(0).IsUndefined()) {
        StringRep16* text = c.interp.ToString(c.Arg(0));
        if (!text->IsEmpty()) Parse(c.interp, self, d, text);
    }
    // Shown once parsed, so that the debugger's view of the tree is the one the script gets.
    ShowInstance(c.interp, self);
    return ScriptAtom();
}

ScriptAtom ConstructLoadVars(NativeCall& c) {
    if (ScriptObject* self = c.thisValue.AsObject(); self && c.construct && FreshObject(self))
        self->SetKind(ObjectKind::kLoadVars);
    return ScriptAtom();
}

}  // namespace

bool IsDocument(ScriptObject* o) { return DocumentOf(ScriptAtom::Object(o)) != nullptr; }

}  // namespace xml

namespace natives {

ScriptAtom TokenizeXML(NativeCall& c) {
    Interpreter& in = c.interp;
    if (c.args.size() != 3) return ScriptAtom();
    // The text is taken first, whatever the other arguments are.
    if (c.args[0].IsObject()) c.args[0] = ScriptAtom::String(in.ToString(c.args[0]));
    ScriptObject* tokens = c.Arg(1).AsObject();
    if (!tokens) return ScriptAtom();
    const bool ignoreWhite = in.ToBoolean(c.Arg(2));
    // The work is done as the content the receiver belongs to.
    SecurityPlayerState alone;
    SecurityContextSwitch running(in.securityState ? in.securityState : &alone);
    running.EnterForObject(c.thisValue.AsObject());
    const std::u16string source = xml::Units(in, c.Arg(0));
    XMLTokenizer tokenizer(source, in.Version(), in.useCodepage, ignoreWhite);
    tokenizer.UseMarkupRules();
    XMLToken token;
    int32_t status = kXmlOk;
    for (int32_t m = 0;; ++m) {
        status = tokenizer.Next(&token);
        if (status != kXmlOk) break;
        if (!NativeAccess::Step(in)) {
            status = kXmlOutOfMemory;
            break;
        }
        std::u16string value = source.substr(size_t(token.start), size_t(token.length));
        if (token.hasEntity || token.type == kXmlTokenTag) value = tokenizer.DecodeEntities(value);
        ScriptObject* t = in.NewObject();
        in.SetMember(tokens, in.IntName(m), ScriptAtom::Object(t));
        t->SetMemberByName("type", ScriptAtom::Int(token.type));
        t->SetMemberByName("value", xml::Text(value));
        t->SetMemberByName("empty", ScriptAtom::Boolean(token.empty));
        ScriptObject* attrs = in.NewObject();
        t->SetMemberByName("attrs", ScriptAtom::Object(attrs));
        // In the tokenizer's order: the last attribute of the tag first.
        for (const XMLAttribute& a : token.attributes)
            attrs->SetMember(in.Names().InternString(xml::Str(a.name), false), xml::Text(a.value));
    }
    return ScriptAtom::Int(status == kXmlEnd ? 0 : status);
}

// The data loads of LoadVars and XML (0 to 2), and LoadVars' decode (3): the variables of a
// URL-encoded text stored on the receiver.
ScriptAtom LoadVarsNativeProc(NativeCall& c) {
    const int32_t index = MethodIndex(c);
    if (index >= 0 && index <= 2) return LoadData(c, index);
    if (index != 3) return ScriptAtom();
    // The text is taken first, whatever the receiver turns out to be.
    ArgumentToText(c, 0);
    ScriptObject* self = c.interp.ToObject(c.thisValue);
    if (!self || c.args.empty()) return ScriptAtom();
    if (!FreshObject(self) && self->Kind() != ObjectKind::kLoadVars) return ScriptAtom();
    VariablesDecoding how;
    how.version = c.interp.Version();
    how.escapedRunsAreCodepage = c.interp.useCodepage;
    // A plain object may belong to shared-object data: each store replaces the member.
    for (const auto& [name, value] : DecodeUrlVariables(c.interp.ToUtf8(c.Arg(0)), how))
        if (!name.empty()) self->StoreReplacing(c.interp.Name(name), ScriptAtom::Utf8(value.c_str()));
    return ScriptAtom();
}

// XMLNode, XML and LoadVars: their constructors, the node methods and the document methods.
ScriptAtom XMLNativeProc(NativeCall& c) {
    using namespace xml;
    const int32_t index = MethodIndex(c);
    // Object arguments become primitives before any receiver is looked at.
    if (index == 0 && c.args.size() >= 2) {
        ArgumentToNumber(c, 0);
        ArgumentToText(c, 1);
    } else if (index >= 7 && index <= 12) {
        ArgumentToText(c, 0);
    }
    if (index == 0) return ConstructNode(c);
    if (index == 9) return ConstructDocument(c);
    if (index == 13) return ConstructLoadVars(c);
    if (index >= 1 && index <= int32_t(std::size(kNodeMethods))) return kNodeMethods[index - 1](c);
    if (index >= 10 && index < 10 + int32_t(std::size(kDocumentMethods))) return kDocumentMethods[index - 10](c);
    return ScriptAtom();
}

void InstallXML(Interpreter& in) {
    using namespace xml;
    ScriptObject* np = in.NewObject();
    NativeClassIn(in, in.Global(), "XMLNode", np, 253, 0);
    SetNatives(in, np, 253,
               "cloneNode,removeNode,insertBefore,appendChild,hasChildNodes,toString,getNamespaceForPrefix,"
               "getPrefixForNamespace",
               1, kHidden);

    // XML.prototype is a node itself (an element without a name), whose making gives
    // XMLNode.prototype the node properties; documents inherit the node members through it.
    ScriptObject* xp = in.NewObject(ObjectKind::kPlain, np);
    auto* pn = NewPeer<PrototypeNode>(in.Heap());
    pn->type = 1;
    pn->textKind = kName;
    pn->object = xp;
    xp->SetNativePeer(pn);
    xp->SetKind(ObjectKind::kXMLNode);
    InstallNodeProperties(xp);
    NativeClassIn(in, in.Global(), "XML", xp, 253, 9);
    // XML.prototype has its properties before the first document is made, so that what a
    // script sets on it first (ignoreWhite, contentType) is what documents inherit.
    InstallDocumentProperties(in.NewObject(ObjectKind::kPlain, xp));
    InstallDocumentMethods(in, xp);
    InstallDataLoading(in, xp);

    ScriptObject* lp = in.NewObject();
    NativeClassIn(in, in.Global(), "LoadVars", lp, 253, 13);
    lp->SetMemberByName("contentType", ScriptAtom::Utf8("application/x-www-form-urlencoded"), kHidden);
    Method(in, lp, "toString", [](NativeCall& c) {
        ScriptObject* self = c.thisValue.AsObject();
        return self ? ScriptAtom::Utf8(EncodeVariables(c.interp, self).c_str()) : ScriptAtom();
    });
    SetNatives(in, lp, 301, "decode", 3, kHidden);
    Method(in, lp, "onData", [](NativeCall& c) {
        ScriptObject* self = c.thisValue.AsObject();
        if (!self) return ScriptAtom();
        // No text (undefined, or null, which equals it) is a failed load.
        if (c.Arg(0).IsNullish()) {
            c.interp.CallMethodByName(self, "onLoad", c.thisValue, {ScriptAtom::Boolean(false)});
            return ScriptAtom();
        }
        c.interp.CallMethodByName(self, "decode", c.thisValue, {c.Arg(0)});
        c.interp.SetMemberByName(self, "loaded", ScriptAtom::Boolean(true), kHidden);
        c.interp.CallMethodByName(self, "onLoad", c.thisValue, {ScriptAtom::Boolean(true)});
        return ScriptAtom();
    });
    Method(in, lp, "onLoad", [](NativeCall&) { return ScriptAtom(); });
    InstallDataLoading(in, lp);
}

}  // namespace natives

}  // namespace avm1
