// Element nodes: the only kind that holds attributes, namespace declarations, children
// and a notification function. Each of the three collections exists only once used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "vm/builtins/XMLNodeRecord.h"
#include "vm/core/ListImpl.h"

namespace corvex {

// A small collected object that owns one list: an element's attributes, children or
// namespace declarations.
template <class List>
class XMLListHolder : public GCFinalizedObject {
public:
    static XMLListHolder* create(GC* gc, uint32_t capacity) {
        return ::new (gc->alloc(sizeof(XMLListHolder), XMLNodeRecord::kAllocFlags)) XMLListHolder(gc, capacity);
    }
    ~XMLListHolder() override { list.destroy(); }
    bool gcTrace(GC* gc, size_t) override {
        list.gcTrace(gc);
        return false;
    }
    List list;

private:
    XMLListHolder(GC* gc, uint32_t capacity) : list(gc, capacity) {}
};

class XMLElementRecord final : public XMLNodeRecord {
public:
    static XMLElementRecord* create(GC* gc, XMLElementRecord* parent);
    // Drops the collections (namespaces first); the holders are the collector's.
    ~XMLElementRecord() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    String* getValue() const override { return nullptr; }
    void setValue(String*) override {}
    int32_t getKind() const override { return kElement; }
    uint32_t numAttributes() const override;
    XMLNodeListHolder* getAttributeList() const override { return m_attributes; }
    XMLNodeRecord* getAttributeAt(uint32_t index) const override;
    uint32_t numNamespaces() const override;
    XMLNamespaceListHolder* getNamespaceList() const override { return m_namespaces; }
    uint32_t numChildren() const override;
    XMLNodeRecord* getChildAt(uint32_t index) const override;
    void clearChildren() override;
    void setChildAt(uint32_t index, XMLNodeRecord* node) override;
    void insertChildAt(uint32_t index, XMLNodeRecord* node) override;
    void removeChildAt(uint32_t index) override;
    void makeChildList() override;
    void addAttribute(XMLNodeRecord* node) override;
    void setNotification(AvmCore* core, ScriptObject* f, Namespace* publicNamespace) override;
    ScriptObject* getNotification() const override;
    uint32_t childCount() const override { return numChildren(); }
    void insertChildren(AvmCore* core, Toplevel* toplevel, uint32_t index, const XMLChildValue& value) override;
    XMLNodeRecord* replaceChildAt(AvmCore* core, Toplevel* toplevel, uint32_t index, const XMLChildValue& value) override;
    void addInScopeNamespace(AvmCore* core, Namespace* ns, Namespace* publicNamespace) override;
    void appendChild(XMLNodeRecord* node) override;
    void dispose() override;
    size_t bytesUsed() const override;

    Namespace* namespaceAt(uint32_t index) const;
    // Empties the attribute and namespace collections (a start tag read again).
    void clearAttributesAndNamespaces();
    // Takes over a copy's collections, made with exact capacities.
    void setNamespaceList(XMLNamespaceListHolder* holder);
    void setAttributeList(XMLNodeListHolder* holder);
    void setChildList(XMLNodeListHolder* holder);
    // Whether node is this element or one of its ancestors: it may not go below.
    bool isSelfOrAncestor(const XMLNodeRecord* node) const;

    // Reads a start tag's namespace declarations and attributes into element. Names
    // that resolve to no namespace take fallbackNamespace.
    static void buildFromTag(XMLElementRecord* element, AvmCore* core, Toplevel* toplevel, const XMLStartTag& tag,
                             Namespace* fallbackNamespace);

    // The holder of the child list; null without children and in the single-child form.
    XMLNodeListHolder* childList() const {
        return (m_children & 1) == 0 ? reinterpret_cast<XMLNodeListHolder*>(m_children) : nullptr;
    }

private:
    explicit XMLElementRecord(XMLElementRecord* parent) : XMLNodeRecord(parent) {}
    void storeChildrenWord(uintptr_t word);
    // Where a replacement goes: past the end, a new null slot at the end.
    uint32_t replacementSlot(uint32_t index);
    void checkNotCyclic(Toplevel* toplevel, const XMLNodeRecord* node) const;
    void removeDeclarationAt(uint32_t index);

    XMLNodeListHolder* m_attributes = nullptr;
    XMLNamespaceListHolder* m_namespaces = nullptr;
    // 0: no children; a single child with bit 0 set; else the holder of the child list.
    uintptr_t m_children = 0;
};

}  // namespace corvex
