// The older XML document model of ActionScript 3: nodes are script objects linked through
// their public members (parentNode, firstChild, nextSibling...), which scripts read and may
// set themselves; these natives build, walk and write the tree through the same members.
// The native types only tell nodes and documents apart (the object format writes a document
// with a marker of its own).
#pragma once

#include <cstdint>

#include "kestrel/api/NativeClassOf.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class XMLNodeObject : public corvex::ScriptObject {
public:
    XMLNodeObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}

    // The node's markup: an element with its attributes and children, a text escaped, a
    // document with its declarations before its children.
    corvex::String* Markup();

    using Env = corvex::MethodEnv;
    using Self = XMLNodeObject;
    static void initNode(Env* env, Self* self, uint32_t type, corvex::String* value);
    static corvex::ScriptObject* get_childNodes(Env* env, Self* self);
    static corvex::String* get_localName(Env* env, Self* self);
    static corvex::String* get_prefix(Env* env, Self* self);
    static corvex::String* get_namespaceURI(Env* env, Self* self);
    static bool hasChildNodes(Env* env, Self* self);
    static void appendChild(Env* env, Self* self, corvex::ScriptObject* node);
    static void insertBefore(Env* env, Self* self, corvex::ScriptObject* node, corvex::ScriptObject* before);
    static void removeNode(Env* env, Self* self);
    static corvex::ScriptObject* cloneNode(Env* env, Self* self, bool deep);
    static corvex::String* getNamespaceForPrefix(Env* env, Self* self, corvex::String* prefix);
    static corvex::String* getPrefixForNamespace(Env* env, Self* self, corvex::String* ns);
    static corvex::String* toString(Env* env, Self* self);
};

class XMLDocumentObject : public XMLNodeObject {
public:
    XMLDocumentObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : XMLNodeObject(vtable, delegate) {}

    using Self = XMLDocumentObject;
    static corvex::ScriptObject* createElement(Env* env, Self* self, corvex::String* name);
    static corvex::ScriptObject* createTextNode(Env* env, Self* self, corvex::String* text);
    // The document's children become those of the text; markup that does not read leaves
    // the document as it was and throws the TypeError of its fault.
    static void parseXML(Env* env, Self* self, corvex::String* source);
};

using XMLNodeClass = NativeClassOf<XMLNodeObject>;
using XMLDocumentClass = NativeClassOf<XMLDocumentObject>;

}  // namespace kestrel_api
