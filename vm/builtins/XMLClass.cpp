#include "vm/builtins/XMLClass.h"

#include <new>

#include "vm/builtins/XMLListObject.h"
#include "vm/builtins/XMLObject.h"
#include "vm/builtins/XMLTreeNode.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"

namespace corvex {

XMLClass::XMLClass(VTable* cvtable) : ClassClosure(cvtable, createInstanceProc) { createDefaultPrototype(); }

ClassClosure* XMLClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(XMLClass))) XMLClass(cvtable);
}

XMLClass* XMLClass::of(Toplevel* toplevel) {
    return static_cast<XMLClass*>(toplevel->builtinClass(Toplevel::kXMLClass));
}

void XMLClass::resetSettings() {
    m_flags = kIgnoreComments | kIgnoreProcessingInstructions | kIgnoreWhitespace | kPrettyPrinting;
    m_prettyIndent = 2;
}

uint32_t XMLClass::skippedChildKinds() const {
    uint32_t kinds = 0;
    if (get_ignoreComments()) kinds |= XMLTreeNode::kComment;
    if (get_ignoreProcessingInstructions()) kinds |= XMLTreeNode::kProcessingInstruction;
    return kinds;
}

ScriptObject* XMLClass::createInstanceProc(ClassClosure* cls) {
    AvmCore* core = cls->core();
    XMLTreeNode* text = XMLTextNode::create(core->getGC(), nullptr, core->emptyString());
    return XMLObject::create(static_cast<XMLClass*>(cls), text);
}

XMLListClass::XMLListClass(VTable* cvtable) : ClassClosure(cvtable, createInstanceProc) { createDefaultPrototype(); }

ClassClosure* XMLListClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(XMLListClass))) XMLListClass(cvtable);
}

XMLListClass* XMLListClass::of(Toplevel* toplevel) {
    return static_cast<XMLListClass*>(toplevel->builtinClass(Toplevel::kXMLListClass));
}

ScriptObject* XMLListClass::createInstanceProc(ClassClosure* cls) {
    return XMLListObject::create(static_cast<XMLListClass*>(cls), nullObjectAtom, nullptr);
}

}  // namespace corvex
