// The writer's older format: numbers as doubles, strings with 16- or 32-bit lengths,
// objects and arrays as named members closed by an end marker, references by a 16-bit
// index. Values the format has no form for are written in the newer format after the
// switch marker, with this writer's tables of that format.
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/DateObject.h"
#include "vm/builtins/ObjectEncodingClasses.h"
#include "vm/builtins/ObjectOutput.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {


bool isFunctionValue(Atom v) { return isObjectAtom(v) && isFunction(objectOf(v)); }

}  // namespace

void ObjectOutput::writeAmf0Value(Atom value) {
    Toplevel* t = toplevel();
    core()->stackCheck(t);
    if (writeCustomAmf0(value)) return;
    if (value == undefinedAtom) return writeU8(kAmf0Undefined);
    if (isNull(value)) return writeU8(kAmf0Null);
    switch (atomKind(value)) {
        case kBooleanType:
            writeU8(kAmf0Boolean);
            return writeU8(value == trueAtom ? 1 : 0);
        case kIntptrType:
        case kDoubleType:
            writeU8(kAmf0Number);
            return writeDouble(AvmCore::number(value));
        case kStringType:
            return writeAmf0String(static_cast<String*>(atomPtr(value)));
        case kNamespaceType:
            t->throwArgumentError(ErrorId::kInvalidParam);
        default:
            break;
    }
    ScriptObject* obj = objectOf(value);
    if (t->isXmlDocument(obj)) {
        // The format's own XML document: the older layer's peers read it as their XML, readers
        // of this one as XML (a document goes back as one only in the newer format). The long
        // form's length: a document is no reference target of this format.
        utf8Of(t->xmlDocumentText(obj));
        if (m_scratch.size() > UINT32_MAX) t->throwRangeError(ErrorId::kIndexOutOfBounds);
        writeU8(kAmf0XMLDocument);
        writeU32(uint32_t(m_scratch.size()));
        if (!m_scratch.empty()) write(m_scratch.data(), uint32_t(m_scratch.size()));
        return;
    }
    switch (ObjectEncodingClasses::kindOf(t, obj)) {
        case ObjectEncodingClasses::kFunction:
            return writeU8(kAmf0Undefined);
        case ObjectEncodingClasses::kDate:
            writeU8(kAmf0Date);
            writeDouble(static_cast<DateObject*>(obj)->valueOf());
            // The time-zone field is reserved: readers ignore it.
            return writeU16(0);
        case ObjectEncodingClasses::kArray:
            if (!amf0Referenced(obj)) writeAmf0Array(obj);
            return;
        case ObjectEncodingClasses::kPlainObject:
            if (!ObjectEncodingClasses::isExternalizable(t, obj->traits())) {
                if (!amf0Referenced(obj)) writeAmf0Object(obj);
                return;
            }
            break;
        default:
            break;
    }
    writeU8(kAmf0SwitchToAmf3);
    writeAmf3Value(value);
}

bool ObjectOutput::amf0Referenced(ScriptObject* obj) {
    auto it = m_amf0Objects.find(obj);
    if (it == m_amf0Objects.end()) {
        pin(obj->toAtom());
        m_amf0Objects.emplace(obj, uint32_t(m_amf0Objects.size()));
        return false;
    }
    // An object numbered past what a reference can name is written out again.
    if (it->second > kAmf0MaxReference) return false;
    writeU8(kAmf0Reference);
    writeU16(uint16_t(it->second));
    return true;
}

void ObjectOutput::writeAmf0String(String* s) {
    utf8Of(s);
    const uint64_t length = m_scratch.size();
    if (length > kAmf0ShortStringMax) {
        if (length > UINT32_MAX) toplevel()->throwRangeError(ErrorId::kIndexOutOfBounds);
        writeU8(kAmf0LongString);
        writeU32(uint32_t(length));
    } else {
        writeU8(kAmf0String);
        writeU16(uint16_t(length));
    }
    if (length) write(m_scratch.data(), uint32_t(length));
}

void ObjectOutput::writeAmf0Name(String* s) {
    utf8Of(s);
    if (m_scratch.size() > kAmf0ShortStringMax) toplevel()->throwRangeError(ErrorId::kIndexOutOfBounds);
    writeU16(uint16_t(m_scratch.size()));
    if (!m_scratch.empty()) write(m_scratch.data(), uint32_t(m_scratch.size()));
}

void ObjectOutput::writeAmf0ObjectEnd() {
    writeU16(0);
    writeU8(kAmf0ObjectEnd);
}

// An array whose enumerable members are exactly its elements 0 to length - 1 is a
// strict array (its values only); any other array, holes or named members included,
// is an associative array of names and values.
void ObjectOutput::writeAmf0Array(ScriptObject* array) {
    AvmCore* c = core();
    const uint32_t length = array->getLengthProperty();
    uint32_t elements = 0;
    bool named = false;
    for (int32_t i = array->nextNameIndex(0); i > 0 && !named; i = array->nextNameIndex(i)) {
        uint32_t index;
        if (ArrayObject::isIndexName(array->nextName(i), &index) && index < length) elements++;
        else named = !isFunctionValue(array->nextValue(i));
    }
    if (!named && elements == length) {
        writeU8(kAmf0StrictArray);
        writeU32(length);
        // Functions among the elements keep their places as undefined.
        for (uint32_t i = 0; i < length && i < array->getLengthProperty(); i++) writeAmf0Value(array->getUintProperty(i));
        return;
    }
    writeU8(kAmf0EcmaArray);
    writeU32(length);
    for (int32_t i = array->nextNameIndex(0); i > 0; i = array->nextNameIndex(i)) {
        const Atom v = array->nextValue(i);
        if (isFunctionValue(v)) continue;
        String* text = c->string(array->nextName(i));
        if (text->length() == 0) continue;
        writeAmf0Name(text);
        writeAmf0Value(v);
    }
    writeAmf0ObjectEnd();
}

// An object of a class with an alias is a typed object naming the alias; any other is
// an anonymous object. Both carry the members the newer format would: the sealed ones
// it collects, then the dynamic ones.
void ObjectOutput::writeAmf0Object(ScriptObject* obj) {
    Toplevel* t = toplevel();
    Traits* traits = obj->traits();
    String* alias = t->aliasOfTraits(traits);
    if (alias->length()) {
        writeU8(kAmf0TypedObject);
        writeAmf0Name(alias);
    } else {
        writeU8(kAmf0Object);
    }
    // Collected once per class; the table's entries stay where they are as it grows,
    // and the names are kept alive by the classes that declare them.
    auto found = m_amf0SealedNames.find(traits);
    if (found == m_amf0SealedNames.end()) {
        found = m_amf0SealedNames.emplace(traits, std::vector<String*>()).first;
        collectSealedNames(core(), traits, found->second);
    }
    const std::vector<String*>& sealed = found->second;
    const Atom self = obj->toAtom();
    for (String* name : sealed) {
        writeAmf0Name(name);
        writeAmf0Value(t->getpublicproperty(self, name));
    }
    if (traits->isDynamic()) writeDynamicMembers(obj, true);
    else writeAmf0ObjectEnd();
}

}  // namespace corvex
