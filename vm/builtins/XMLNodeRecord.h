// The nodes that E4X values stand on: small collected objects, not script objects.
// Several script wrappers may share one node; all structure (names, namespaces,
// attributes, children, parent links, values, the notification function) lives here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"
#include "vm/core/Atom.h"

namespace corvex {

class AvmCore;
class Multiname;
class Namespace;
class ScriptObject;
class String;
class Toplevel;
class XMLElementRecord;
class XMLNodeRecord;
template <class T, class Policy>
class PointerList;
struct GCListPolicy;
struct RCListPolicy;
template <class List>
class XMLListHolder;
// The holders of an element's attributes or children, and of its declarations.
using XMLNodeListHolder = XMLListHolder<PointerList<XMLNodeRecord*, GCListPolicy>>;
using XMLNamespaceListHolder = XMLListHolder<PointerList<Namespace*, RCListPolicy>>;

// The qualified name of a node that needs more than a bare local name: a namespace
// other than the public one, or a notification function (elements only).
class XMLNameRecord : public GCFinalizedObject {
public:
    static XMLNameRecord* create(GC* gc, String* localName, Namespace* ns, ScriptObject* function);
    // Releases the function, the namespace and the name, leaving each field null.
    ~XMLNameRecord() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // Null means the any-name.
    String* localName() const { return m_localName; }
    Namespace* getNamespace() const { return m_namespace; }
    ScriptObject* function() const { return m_function; }
    void setLocalName(String* s);
    void setNamespace(Namespace* ns);
    void setFunction(ScriptObject* f);

private:
    XMLNameRecord() = default;
    String* m_localName = nullptr;
    Namespace* m_namespace = nullptr;
    ScriptObject* m_function = nullptr;
};

// What insertChildren and replaceChildAt put into an element, as the XML classes read a
// script value: one node (an XML value), the nodes of a list (an XMLList value), or
// text (any other value, already converted to its string).
struct XMLChildValue {
    enum Form : int32_t { kNode, kNodeList, kText };
    static XMLChildValue ofNode(XMLNodeRecord* n) { return {kNode, n, nullptr, 0, nullptr}; }
    static XMLChildValue ofNodes(XMLNodeRecord* const* nodes, uint32_t count) {
        return {kNodeList, nullptr, nodes, count, nullptr};
    }
    static XMLChildValue ofText(String* s) { return {kText, nullptr, nullptr, 0, s}; }
    Form form;
    XMLNodeRecord* node;
    XMLNodeRecord* const* nodes;
    uint32_t count;
    String* text;
};

// A parsed start tag: its raw name and its attributes as name, value, name, value...
// in source order.
struct XMLStartTag {
    String* name;
    String* const* attributePairs;
    uint32_t pairCount;  // entries, twice the attributes
};

class XMLNodeRecord : public GCFinalizedObject {
public:
    // Single bits, so that a set of kinds is one mask.
    enum Kind : int32_t {
        kAttribute = 2,
        kText = 4,
        kCDATA = 8,
        kComment = 16,
        kProcessingInstruction = 32,
        kElement = 64,
    };
    // Neither finalized nor counted: a destructor runs only on an explicit delete.
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::ExactlyTraced;

    // The memory category a node of this kind reports at construction.
    static const char* memoryCategory(int32_t kind);

    ~XMLNodeRecord() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // ---- the common interface; elements override from value on
    virtual String* getValue() const = 0;
    virtual void setValue(String* v) = 0;
    virtual int32_t getKind() const = 0;
    virtual uint32_t numAttributes() const { return 0; }
    virtual XMLNodeListHolder* getAttributeList() const { return nullptr; }
    virtual XMLNodeRecord* getAttributeAt(uint32_t) const { return nullptr; }
    virtual uint32_t numNamespaces() const { return 0; }
    virtual XMLNamespaceListHolder* getNamespaceList() const { return nullptr; }
    virtual uint32_t numChildren() const { return 0; }
    virtual XMLNodeRecord* getChildAt(uint32_t) const { return nullptr; }
    virtual void clearChildren() {}
    virtual void setChildAt(uint32_t, XMLNodeRecord*) {}
    virtual void insertChildAt(uint32_t, XMLNodeRecord*) {}
    virtual void removeChildAt(uint32_t) {}
    virtual void makeChildList() {}
    virtual void addAttribute(XMLNodeRecord*) {}
    virtual void setNotification(AvmCore*, ScriptObject*, Namespace*) {}
    virtual ScriptObject* getNotification() const { return nullptr; }
    virtual uint32_t childCount() const { return 0; }
    // E4X [[Insert]] and [[Replace]]; replaceChildAt answers the node that was at index.
    virtual void insertChildren(AvmCore*, Toplevel*, uint32_t, const XMLChildValue&) {}
    virtual XMLNodeRecord* replaceChildAt(AvmCore*, Toplevel*, uint32_t, const XMLChildValue&) { return nullptr; }
    // E4X [[AddInScopeNamespace]].
    virtual void addInScopeNamespace(AvmCore*, Namespace*, Namespace*) {}
    virtual void appendChild(XMLNodeRecord*) {}
    // Early release of a tree: tells the allocation observer the memory is gone.
    virtual void dispose();
    // The bytes of this node with its name, value and everything below it.
    virtual size_t bytesUsed() const;

    // ---- parent
    XMLElementRecord* parent() const { return m_parent; }
    void setParent(XMLElementRecord* p);
    XMLNodeRecord* topmost();

    // ---- name
    bool hasName() const { return m_name != 0; }
    // The local name (null: none or the any-name), and the namespace when a record
    // holds one (null for a bare name, which is public).
    String* localName() const;
    Namespace* nameNamespace() const;
    XMLNameRecord* nameRecord() const {
        return (m_name & 1) ? reinterpret_cast<XMLNameRecord*>(m_name & ~uintptr_t(7)) : nullptr;
    }
    // False when the node has no name; else out names it with one namespace (the public
    // one given for a bare name) and the attribute flag for an attribute.
    bool qualifiedName(Multiname& out, Namespace* publicNamespace) const;
    void assignName(AvmCore* core, String* localName, Namespace* ns);
    // A null multiname clears the name.
    void assignNameFrom(AvmCore* core, const Multiname* m);
    // The namespace a parsed name's prefix is bound to here; nameText becomes the local
    // part. Null: no namespace (an attribute without prefix, or no default namespace).
    Namespace* resolvePrefix(AvmCore* core, Toplevel* toplevel, String*& nameText, bool isAttribute);

    // ---- namespaces in scope
    // This element's declaration matching ns (any prefix when ns has none), or -1.
    int32_t findNamespaceIndex(AvmCore* core, Namespace* ns) const;
    // Appends the declarations of this node and its ancestors, nearest first, that the
    // list does not hold yet (by prefix; by URI for a namespace without prefix).
    void collectInScopeNamespaces(AvmCore* core, PointerList<Namespace*, RCListPolicy>& list) const;

    // ---- shape
    int32_t childIndex() const;
    bool hasSimpleContent() const;
    bool hasComplexContent() const;
    String* nodeKindName(AvmCore* core) const;
    void removeChildDetached(uint32_t index);

    // E4X [[DeepCopy]]: a new tree without parent. Children whose kind is in
    // skippedChildKinds (comments, processing instructions, as the XML settings say at
    // the time of the copy) are left out.
    static XMLNodeRecord* deepCopy(XMLNodeRecord* node, AvmCore* core, Toplevel* toplevel, Namespace* publicNamespace,
                                 uint32_t skippedChildKinds);
    // E4X [[Equals]]: attributes in any order, children in order.
    static bool equals(XMLNodeRecord* a, XMLNodeRecord* b, Toplevel* toplevel, AvmCore* core);

protected:
    explicit XMLNodeRecord(XMLElementRecord* parent);
    // Tells the allocation observer of a new node.
    static void reportCreated(XMLNodeRecord* node);
    // The name word: 0, an interned string (counted), or a name record with bit 0 set.
    void storeNameWord(uintptr_t word);
    size_t nameSize() const;

private:
    XMLElementRecord* m_parent = nullptr;
    uintptr_t m_name = 0;
};

// The kinds that carry a string: attributes, text, CDATA, comments and processing
// instructions (target in the name, content in the value).
class XMLValueRecord : public XMLNodeRecord {
public:
    ~XMLValueRecord() override;
    bool gcTrace(GC* gc, size_t cursor) override;
    String* getValue() const override { return m_value; }
    void setValue(String* v) override;
    size_t bytesUsed() const override;

protected:
    XMLValueRecord(XMLElementRecord* parent, String* value);

private:
    String* m_value = nullptr;
};

template <int32_t K>
class XMLValueRecordOf final : public XMLValueRecord {
public:
    static XMLValueRecordOf* create(GC* gc, XMLElementRecord* parent, String* value);
    int32_t getKind() const override { return K; }

private:
    XMLValueRecordOf(XMLElementRecord* parent, String* value) : XMLValueRecord(parent, value) {}
};

using XMLAttributeRecord = XMLValueRecordOf<XMLNodeRecord::kAttribute>;
using XMLTextRecord = XMLValueRecordOf<XMLNodeRecord::kText>;
using XMLCDataRecord = XMLValueRecordOf<XMLNodeRecord::kCDATA>;
using XMLCommentRecord = XMLValueRecordOf<XMLNodeRecord::kComment>;
using XMLProcessingInstructionRecord = XMLValueRecordOf<XMLNodeRecord::kProcessingInstruction>;

}  // namespace corvex
