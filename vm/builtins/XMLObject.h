// An XML value: a thin script-visible wrapper over one node of the node store. It
// carries out the E4X property protocol ([[Get]], [[Put]], [[Delete]], [[HasProperty]],
// [[Descendants]]) through the virtual property operations of ScriptObject, and raises
// the change notifications that mutations owe to notification functions up the tree.
#pragma once

#include <cstdint>

#include "vm/core/ScriptObject.h"
#include "vm/exec/Multiname.h"

namespace corvex {

class ArrayObject;
class MethodEnv;
class Namespace;
class XMLClass;
class XMLElementRecord;
class XMLListObject;
class XMLNodeRecord;
struct XMLChildValue;

class XMLObject : public ScriptObject {
public:
    // A wrapper over node; its bare names are read in the public namespace of the API
    // version running now.
    static XMLObject* create(XMLClass* cls, XMLNodeRecord* node);
    static XMLObject* create(Toplevel* toplevel, XMLNodeRecord* node);
    // ---- the natives of the XML class's methods (self is the receiver). Methods that
    // only elements carry out leave other nodes unchanged.
    static String* toString(MethodEnv* env, XMLObject* self);
    static String* toXMLString(MethodEnv* env, XMLObject* self);
    static bool hasOwnProperty(MethodEnv* env, XMLObject* self, Atom name);
    static bool propertyIsEnumerable(MethodEnv* env, XMLObject* self, Atom name);
    static XMLObject* addNamespace(MethodEnv* env, XMLObject* self, Atom ns);
    static XMLObject* appendChild(MethodEnv* env, XMLObject* self, Atom child);
    static XMLListObject* attribute(MethodEnv* env, XMLObject* self, Atom name);
    static XMLListObject* attributes(MethodEnv* env, XMLObject* self);
    static XMLListObject* child(MethodEnv* env, XMLObject* self, Atom name);
    static int32_t childIndex(MethodEnv* env, XMLObject* self);
    static XMLListObject* children(MethodEnv* env, XMLObject* self);
    static XMLListObject* comments(MethodEnv* env, XMLObject* self);
    static bool contains(MethodEnv* env, XMLObject* self, Atom value);
    static XMLObject* copy(MethodEnv* env, XMLObject* self);
    static XMLListObject* descendants(MethodEnv* env, XMLObject* self, Atom name);
    static XMLListObject* elements(MethodEnv* env, XMLObject* self, Atom name);
    static bool hasComplexContent(MethodEnv* env, XMLObject* self);
    static bool hasSimpleContent(MethodEnv* env, XMLObject* self);
    static ArrayObject* inScopeNamespaces(MethodEnv* env, XMLObject* self);
    // Undefined when ref is not a child of this element.
    static Atom insertChildAfter(MethodEnv* env, XMLObject* self, Atom ref, Atom child);
    static Atom insertChildBefore(MethodEnv* env, XMLObject* self, Atom ref, Atom child);
    static Atom localName(MethodEnv* env, XMLObject* self);
    static Atom name(MethodEnv* env, XMLObject* self);
    static Atom _namespace(MethodEnv* env, XMLObject* self, Atom prefix, int32_t hasPrefix);
    static ArrayObject* namespaceDeclarations(MethodEnv* env, XMLObject* self);
    static String* nodeKind(MethodEnv* env, XMLObject* self);
    static XMLObject* normalize(MethodEnv* env, XMLObject* self);
    static Atom parent(MethodEnv* env, XMLObject* self);
    static XMLListObject* processingInstructions(MethodEnv* env, XMLObject* self, Atom name);
    static XMLObject* prependChild(MethodEnv* env, XMLObject* self, Atom child);
    static XMLObject* removeNamespace(MethodEnv* env, XMLObject* self, Atom ns);
    static XMLObject* replace(MethodEnv* env, XMLObject* self, Atom name, Atom value);
    static XMLObject* setChildren(MethodEnv* env, XMLObject* self, Atom value);
    static void setLocalName(MethodEnv* env, XMLObject* self, Atom name);
    static void setName(MethodEnv* env, XMLObject* self, Atom name);
    static void setNamespace(MethodEnv* env, XMLObject* self, Atom ns);
    static XMLListObject* text(MethodEnv* env, XMLObject* self);
    static Atom notification(MethodEnv* env, XMLObject* self);
    static Atom setNotification(MethodEnv* env, XMLObject* self, Atom f);

    // Builds a tree from XML text (the tree builder). With a default namespace the
    // content goes below a wrapper element named "parent" that declares it. Malformed
    // text raises the parser's TypeErrors.
    static XMLObject* createFromText(XMLClass* cls, String* text, Namespace* defaultNamespace);

    XMLObject(XMLClass* cls, XMLNodeRecord* node);
    ~XMLObject() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // The XML value an atom holds, or null.
    static XMLObject* fromAtom(Atom a);

    XMLNodeRecord* node() const { return m_node; }
    Namespace* publicNamespace() const { return m_publicNamespace; }
    // E4X [[DeepCopy]]: a new value over a copy of the tree below this node.
    XMLObject* deepCopyObject() const;
    // E4X ToXMLString, pretty printed as the XML settings say.
    String* toXMLString() const;
    // For the debugger: the object's print form, its node kind and, for an element,
    // only its start tag.
    String* debugDescription() const;
    // Text of the value: an attribute's or text's value, the text children of simple
    // content, else the markup.
    String* toString() override;

    // ---- change notifications; nothing happens unless this node or an ancestor has a
    // notification function
    // Attribute, namespace, name and text changes.
    void notifyNonChild(String* type, Atom value, Atom detail);
    // Node changes: value must be an XML or XMLList value; detail is the node replaced,
    // or null.
    void notifyChild(String* type, Atom value, XMLNodeRecord* detail);
    bool notificationsActive() const;

    // ---- the E4X property protocol
    size_t bytesUsed() const override;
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

    // ---- shared with XMLListObject
    // A name value as the name of an XML property operation.
    static Multiname xmlName(Toplevel* toplevel, Atom name);
    // Whether name is an index name: its local name (not an attribute, not the
    // any-name) is the text of an array index.
    static bool isIndexName(const Multiname* name, uint32_t* index);
    // Whether a child node answers to a (non-attribute) name: an element by its
    // qualified name, any other kind only to the any-name.
    bool childMatches(const Multiname* name, const XMLNodeRecord* child) const;
    bool attributeMatches(const Multiname* name, const XMLNodeRecord* attribute) const;
    // Puts value at index of element through replaceChildAt, with the text notification
    // that a text replacement owes.
    XMLNodeRecord* replaceChild(XMLElementRecord* element, uint32_t index, const XMLChildValue& value);
    // Calls a method of self's class or prototype chain by name; false when there is
    // none, so that the caller reads the name as XML.
    static bool callMethod(ScriptObject* self, const Multiname* name, int32_t argc, Atom* argv, Atom* result);
    // Runs the notification functions from node up: (currentTarget, type, target,
    // value, detail) with the toplevel's global object as receiver.
    static void dispatch(Toplevel* toplevel, XMLNodeRecord* node, String* type, Atom target, Atom value,
                         Atom detail);

private:
    // A value about to be inserted as a child: XML and XMLList values as they are, any
    // other value as XML made from its text. An XML value leaves its old parent.
    Atom prepareChild(Atom value);
    // Inserts a prepared child at index of this element, with its notification.
    void insertPrepared(uint32_t index, Atom child);
    // The child position of ref (an XML value or a one-item list) in this element, or -1.
    int32_t childPositionOf(Atom ref) const;
    // The children of this node whose kinds are in kinds, in a list aimed at this value.
    XMLListObject* childrenOfKind(int32_t kinds, const Multiname* name) const;
    void normalizeNode();
    void removeNamespaceDeep(Namespace* ns);
    void setNode(XMLNodeRecord* node);
    void putAttribute(const Multiname* name, Atom value);
    void putChild(const Multiname* name, Atom value);
    // The element children of element removed by a primitive assignment, with their
    // notifications.
    void clearChildrenNotifying(XMLElementRecord* element);

    XMLNodeRecord* m_node = nullptr;
    Namespace* m_publicNamespace = nullptr;  // counted
};

}  // namespace corvex
