// An XMLList value: an ordered list of XML items that remembers the value and the
// name it was selected by, so that writing into an empty list can create the missing
// element in its target. Items are kept as bare nodes and wrapped once, when read.
#pragma once

#include <cstdint>

#include "vm/core/ListImpl.h"
#include "vm/core/ScriptObject.h"
#include "vm/exec/Multiname.h"

namespace corvex {

class ArrayObject;
class MethodEnv;
class XMLListClass;
class XMLObject;
class XMLNodeRecord;

class XMLListObject : public ScriptObject {
public:
    // An empty list; targetProperty may be null (no name).
    static XMLListObject* create(XMLListClass* cls, Atom targetObject, const Multiname* targetProperty,
                                 uint32_t capacity = 0);
    static XMLListObject* create(Toplevel* toplevel, Atom targetObject, const Multiname* targetProperty,
                                 uint32_t capacity = 0);
    XMLListObject(XMLListClass* cls, Atom targetObject, const Multiname* targetProperty, uint32_t capacity);
    ~XMLListObject() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    static XMLListObject* fromAtom(Atom a);

    uint32_t length() const { return m_items.length(); }
    // Item i wrapped (the wrapper is kept, so that reading twice gives one object); null
    // past the end.
    XMLObject* itemAt(uint32_t i) const;
    XMLNodeRecord* nodeAt(uint32_t i) const;
    // E4X [[Append]]: the items of a list, an XML value; other values are ignored.
    void append(Atom value);
    // A single item: sets the appended flag, so that the target follows it.
    void appendNode(XMLNodeRecord* node);
    // An item of a list whose target is known: the target stays.
    void addItemNode(XMLNodeRecord* node);
    // Recomputes the target from the last single item appended.
    void fixTargetInfo();
    Atom targetObject() const { return m_targetObject; }
    const Multiname* targetProperty() const { return m_hasTargetProperty ? &m_targetProperty : nullptr; }
    // E4X [[ResolveValue]]: null when nothing can be resolved.
    Atom resolveValue();
    XMLListObject* deepCopyObject() const;
    // E4X [[Equals]] for lists; a boolean atom.
    Atom equals(Atom value);
    // Each item's markup, separated by line feeds.
    String* toXMLString() const;
    String* toString() override;
    bool hasSimpleContent() const;

    // ---- the natives of the XMLList class's methods (self is the receiver)
    static String* toString(MethodEnv* env, XMLListObject* self);
    static String* toXMLString(MethodEnv* env, XMLListObject* self);
    static bool hasOwnProperty(MethodEnv* env, XMLListObject* self, Atom name);
    static bool propertyIsEnumerable(MethodEnv* env, XMLListObject* self, Atom name);
    static int32_t length(MethodEnv* env, XMLListObject* self);
    static XMLListObject* attribute(MethodEnv* env, XMLListObject* self, Atom name);
    static XMLListObject* attributes(MethodEnv* env, XMLListObject* self);
    static XMLListObject* child(MethodEnv* env, XMLListObject* self, Atom name);
    static XMLListObject* children(MethodEnv* env, XMLListObject* self);
    static XMLListObject* comments(MethodEnv* env, XMLListObject* self);
    static XMLListObject* elements(MethodEnv* env, XMLListObject* self, Atom name);
    static XMLListObject* processingInstructions(MethodEnv* env, XMLListObject* self, Atom name);
    static XMLListObject* text(MethodEnv* env, XMLListObject* self);
    static bool contains(MethodEnv* env, XMLListObject* self, Atom value);
    static XMLListObject* copy(MethodEnv* env, XMLListObject* self);
    static XMLListObject* descendants(MethodEnv* env, XMLListObject* self, Atom name);
    static bool hasComplexContent(MethodEnv* env, XMLListObject* self);
    static bool hasSimpleContent(MethodEnv* env, XMLListObject* self);
    static XMLListObject* normalize(MethodEnv* env, XMLListObject* self);
    static Atom parent(MethodEnv* env, XMLListObject* self);
    // The methods of one item: TypeError 1086 unless the list holds exactly one.
    static XMLObject* addNamespace(MethodEnv* env, XMLListObject* self, Atom ns);
    static XMLObject* appendChild(MethodEnv* env, XMLListObject* self, Atom child);
    static int32_t childIndex(MethodEnv* env, XMLListObject* self);
    static ArrayObject* inScopeNamespaces(MethodEnv* env, XMLListObject* self);
    static Atom insertChildAfter(MethodEnv* env, XMLListObject* self, Atom ref, Atom child);
    static Atom insertChildBefore(MethodEnv* env, XMLListObject* self, Atom ref, Atom child);
    static Atom name(MethodEnv* env, XMLListObject* self);
    static Atom _namespace(MethodEnv* env, XMLListObject* self, Atom prefix, int32_t hasPrefix);
    static Atom localName(MethodEnv* env, XMLListObject* self);
    static ArrayObject* namespaceDeclarations(MethodEnv* env, XMLListObject* self);
    static String* nodeKind(MethodEnv* env, XMLListObject* self);
    static XMLObject* prependChild(MethodEnv* env, XMLListObject* self, Atom child);
    static XMLObject* removeNamespace(MethodEnv* env, XMLListObject* self, Atom ns);
    static XMLObject* replace(MethodEnv* env, XMLListObject* self, Atom name, Atom value);
    static XMLObject* setChildren(MethodEnv* env, XMLListObject* self, Atom value);
    static void setLocalName(MethodEnv* env, XMLListObject* self, Atom name);
    static void setName(MethodEnv* env, XMLListObject* self, Atom name);
    static void setNamespace(MethodEnv* env, XMLListObject* self, Atom ns);

    // ---- the E4X list protocol
    size_t bytesUsed() const override;
    const ScriptObject* visitOwnedBlocks(OwnedBlockVisitor& visitor) const override;
    Atom getDescendants(const Multiname* name) const override;
    Atom callProperty(const Multiname* name, int32_t argc, Atom* argv) override;
    Atom getAtomProperty(Atom name) const override;
    void setAtomProperty(Atom name, Atom value) override;
    bool deleteAtomProperty(Atom name) override;
    bool hasAtomProperty(Atom name) const override;
    Atom getMultinameProperty(const Multiname* name) const override;
    void setMultinameProperty(const Multiname* name, Atom value) override;
    bool deleteMultinameProperty(const Multiname* name) override;
    bool hasMultinameProperty(const Multiname* name) const override;
    Atom getUintProperty(uint32_t i) const override;
    void setUintProperty(uint32_t i, Atom value) override;
    bool delUintProperty(uint32_t i) override;
    bool hasUintProperty(uint32_t i) const override;
    Atom nextName(int32_t index) override;
    Atom nextValue(int32_t index) override;
    int32_t nextNameIndex(int32_t index) override;

private:
    // The only item, for the methods of one item; TypeError 1086 naming method otherwise.
    XMLObject* onlyItem(const char* method) const;
    // A list aimed at this one, gathering the non-empty lists that get gives for each
    // item (each element item when elementsOnly).
    template <class Get>
    XMLListObject* gather(bool elementsOnly, Get get) const;
    void setTargetObject(Atom target);
    void setTargetProperty(const Multiname* name);
    // Stores entry i: an XML value's atom or a bare node.
    void storeNode(uint32_t i, XMLNodeRecord* node);
    void insertNode(uint32_t i, XMLNodeRecord* node);

    Multiname m_targetProperty;  // name and namespace counted
    bool m_hasTargetProperty = false;
    bool m_appended = false;
    // Until the constructor has run, a size asked for is 0 and is told once known.
    bool m_constructed = false;
    mutable bool m_sizeQueryPending = false;
    Atom m_targetObject = nullObjectAtom;  // counted
    AtomList m_items;
};

}  // namespace corvex
