/*
 * Encodes script values in the newer object format and sends the bytes through write().
 * writeAmf3Value picks a marker for each value, and for an object it consults the object table
 * before running the body for its kind; bodies call back into writeAmf3Value for nested values.
 * Strings, objects and class descriptions each have a table whose indexes follow the order of
 * first writing, so the order of table entries is part of the output. Class descriptions come from
 * traitsFor, which uses collectSealedNames to choose the fixed members. The dynamic-member code
 * also serves the older format, selected by a flag.
 */
#include "vm/builtins/ObjectOutput.h"

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/DateObject.h"
#include "vm/builtins/DictionaryObject.h"
#include "vm/builtins/ObjectEncodingClasses.h"
#include "vm/builtins/String.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/builtins/XMLObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/TraitsMetadata.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/PoolObject.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {


// The sealed-member count of an inline traits word is 25 bits wide.
constexpr uint32_t kMaxSealedCount = kAmfU29Max >> 4;

}  // namespace

// ---- reference tables

int32_t ObjectEncoderBase::findString(String* s) const {
    // The lookup compares addresses, not text, so the caller must pass an interned string;
    // writeAmf3String does that first.
    auto it = m_stringTable.find(s);
    return it == m_stringTable.end() ? -1 : it->second;
}

int32_t ObjectEncoderBase::findObject(const ScriptObject* o) const {
    auto it = m_objectTable.find(o);
    return it == m_objectTable.end() ? -1 : it->second;
}

int32_t ObjectEncoderBase::findTraits(const Traits* t) const {
    auto it = m_traitsTable.find(t);
    return it == m_traitsTable.end() ? -1 : it->second;
}

void ObjectEncoderBase::addString(String* s) {
    // The tables are keyed by address. Without the pin, a collected string's memory could be
    // reused by another one, which would then match this stale entry.
    pin(s->toAtom());
    // The index is the size before insertion: the first string gets 0, the second 1. Callers look
    // the string up first, because adding it twice would keep the old index.
    m_stringTable.emplace(s, int32_t(m_stringTable.size()));
}

void ObjectEncoderBase::addObject(ScriptObject* o) {
    pin(o->toAtom());
    m_objectTable.emplace(o, int32_t(m_objectTable.size()));
}

void ObjectEncoderBase::addTraits(Traits* t, AmfTraitsInfo info) {
    // The map stores the record's position in m_traitsInfos, so the two must grow together;
    // traitsInfo() indexes the vector with this number.
    m_traitsTable.emplace(t, int32_t(m_traitsInfos.size()));
    m_traitsInfos.push_back(std::move(info));
}

void ObjectEncoderBase::pin(Atom a) {
    // The pin array is created on the first use, so a stream that numbers nothing allocates none.
    if (!m_pins) m_pins = static_cast<ArrayClass*>(m_encoderToplevel->builtinClass(Toplevel::kArrayClass))->newArray(0);
    m_pins->push(&a, 1);
}

// ---- the writer

AvmCore* ObjectOutput::core() const { return m_encoderToplevel->core(); }

void ObjectOutput::writeU29(uint32_t value) {
    // The check comes before encoding, so a value too large for 29 bits throws without any of its
    // bytes being written. Callers that shift a length or index into a word rely on this or check
    // beforehand.
    if (value > kAmfU29Max) toplevel()->throwRangeError(ErrorId::kIndexOutOfBounds);
    uint8_t bytes[4];
    const size_t n = AmfEncodeU29(value, bytes);
    write(bytes, uint32_t(n));
}

void ObjectOutput::utf8Of(String* s) {
    StringUTF8Buffer utf8(s);
    // m_scratch is shared by all string writes and overwritten here, so its content must be
    // written out before another string is converted.
    m_scratch.assign(utf8.c_str(), size_t(utf8.length()));
}

void ObjectOutput::writeUTF8Inline(String* s) {
    utf8Of(s);
    // The length is shifted left by one to make room for the inline bit, so it may use only 28 of
    // the 29 bits. It counts UTF-8 bytes, not characters: a text of one two-byte character writes
    // the word 2 << 1 | 1 = 5.
    if (m_scratch.size() > kAmfU29Max >> 1) toplevel()->throwRangeError(ErrorId::kIndexOutOfBounds);
    writeU29(uint32_t(m_scratch.size()) << 1 | 1);
    if (!m_scratch.empty()) write(m_scratch.data(), uint32_t(m_scratch.size()));
}

void ObjectOutput::writeAmf3String(String* s) {
    if (!s || s->length() == 0) {
        writeU29(1);  // the empty string never enters the table
        return;
    }
    // Interning gives equal texts one pointer, which is what lets the address-keyed table
    // recognise a repeated string.
    s = core()->internString(s);
    const int32_t index = findString(s);
    if (index >= 0) {
        // A clear low bit means a reference and a set one an inline string. The third distinct
        // string has index 2, so meeting it again writes just 4.
        writeU29(uint32_t(index) << 1);
        return;
    }
    addString(s);
    writeUTF8Inline(s);
}

void ObjectOutput::writeDynamicProperty(String* name, Atom value) {
    if (!name) toplevel()->throwTypeErrorName(ErrorId::kParameterNull, "name");
    // m_dynamicAmf0 was set by writeDynamicMembers for the object whose property writer is now
    // running, so the member matches that object's format.
    writeMember(name, value, m_dynamicAmf0);
}

void ObjectOutput::writeMember(String* name, Atom value, bool amf0) {
    if (amf0) {
        writeAmf0Name(name);
        writeAmf0Value(value);
    } else {
        writeAmf3String(name);
        writeAmf3Value(value);
    }
}

bool ObjectOutput::objectReferenced(ScriptObject* obj) {
    const int32_t index = findObject(obj);
    if (index >= 0) {
        writeU29(uint32_t(index) << 1);
        return true;
    }
    // Numbering happens before the caller writes the body. An object that contains itself is
    // therefore found in the table on the inner visit and written as a reference, which ends the
    // recursion.
    addObject(obj);
    return false;
}

void ObjectOutput::writeAmf3Value(Atom value) {
    Toplevel* t = toplevel();
    // Nested values recurse through this method, so deep nesting is stopped here by a stack check.
    core()->stackCheck(t);
    // The concrete writer is asked before any built-in handling, undefined and null included.
    if (writeCustom(value)) return;
    if (value == undefinedAtom) return writeU8(kAmf3Undefined);
    if (isNull(value)) return writeU8(kAmf3Null);
    switch (atomKind(value)) {
        case kBooleanType:
            return writeU8(value == trueAtom ? kAmf3True : kAmf3False);
        case kIntptrType: {
            const int64_t i = atomGetIntptr(value);
            // Only integers that fit the signed 29-bit form use the integer marker; others go out
            // as doubles. The mask keeps the low 29 bits of a negative number, so -1 becomes
            // 0x1FFFFFFF.
            if (i >= kAmfIntMin && i <= kAmfIntMax) {
                writeU8(kAmf3Integer);
                return writeU29(uint32_t(i) & kAmfU29Max);
            }
            writeU8(kAmf3Double);
            return writeDouble(double(i));
        }
        case kDoubleType:
            writeU8(kAmf3Double);
            return writeDouble(atomGetDouble(value));
        case kStringType:
            writeU8(kAmf3String);
            return writeAmf3String(static_cast<String*>(atomPtr(value)));
        case kNamespaceType:
            t->throwArgumentError(ErrorId::kInvalidParam);
        default:
            break;
    }
    // Every object kind: its marker, then the object-table step, then its body.
    struct Form {
        uint8_t marker;
        void (ObjectOutput::*body)(ScriptObject*, uint8_t);
    };
    // Indexed directly by the value kindOf returns, so the rows must stay in the order of that
    // enumeration. A null body means the marker is the whole output: a function is written as
    // undefined and takes no object index.
    static constexpr Form kForms[] = {
        {kAmf3Object, &ObjectOutput::writeObject},           // kPlainObject
        {kAmf3Undefined, nullptr},                           // kFunction
        {kAmf3XML, &ObjectOutput::writeXML},                 // kXML
        {kAmf3Date, &ObjectOutput::writeDate},               // kDate
        {kAmf3Array, &ObjectOutput::writeArray},             // kArray
        {kAmf3ByteArray, &ObjectOutput::writeByteArray},     // kByteArray
        {kAmf3Dictionary, &ObjectOutput::writeDictionary},   // kDictionary
        {kAmf3VectorInt, &ObjectOutput::writeVector},        // kVectorInt
        {kAmf3VectorUint, &ObjectOutput::writeVector},       // kVectorUint
        {kAmf3VectorDouble, &ObjectOutput::writeVector},     // kVectorDouble
        {kAmf3VectorObject, &ObjectOutput::writeVector},     // kVectorObject
    };
    ScriptObject* obj = objectOf(value);
    // Tested ahead of the table because documents have no row in it. They still share the object
    // numbering with the other kinds.
    if (t->isXmlDocument(obj)) {
        writeU8(kAmf3XMLDocument);
        if (!objectReferenced(obj)) writeUTF8Inline(t->xmlDocumentText(obj));
        return;
    }
    const Form& form = kForms[ObjectEncodingClasses::kindOf(t, obj)];
    writeU8(form.marker);
    if (form.body && !objectReferenced(obj)) (this->*form.body)(obj, form.marker);
}

// The text bypasses the string table, so it takes no string index and cannot be written as a
// string reference.
void ObjectOutput::writeXML(ScriptObject* xml, uint8_t) { writeUTF8Inline(static_cast<XMLObject*>(xml)->toXMLString()); }

void ObjectOutput::writeDate(ScriptObject* date, uint8_t) {
    // The low bit marks an inline date; the time follows as a double.
    writeU29(1);
    writeDouble(static_cast<DateObject*>(date)->valueOf());
}

void ObjectOutput::writeByteArray(ScriptObject* bytes, uint8_t) {
    ByteArray& b = static_cast<ByteArrayObject*>(bytes)->byteArray();
    const uint32_t length = b.getLength();
    if (length > kAmfU29Max >> 1) toplevel()->throwRangeError(ErrorId::kIndexOutOfBounds);
    writeU29(length << 1 | 1);
    if (length) write(b.readableBytes(), length);
}

void ObjectOutput::writeArray(ScriptObject* array, uint8_t) {
    AvmCore* c = core();
    const uint32_t length = array->getLengthProperty();
    // The dense part: own elements from 0 on, cut before the first function.
    uint32_t dense = 0;
    // For [a, b, function, d] this stops with dense = 2, so the count word is 5. The function is
    // dropped, d goes out in the associative part under the name "3", then come the end mark and
    // the values a and b.
    while (dense < length && array->hasUintProperty(dense)) {
        const Atom v = array->getUintProperty(dense);
        if (isObjectAtom(v) && isFunction(objectOf(v))) break;
        dense++;
    }
    if (dense > kAmfU29Max >> 1) toplevel()->throwRangeError(ErrorId::kIndexOutOfBounds);
    writeU29(dense << 1 | 1);
    // The associative part: every other enumerable name.
    for (int32_t i = array->nextNameIndex(0); i > 0; i = array->nextNameIndex(i)) {
        const Atom name = array->nextName(i);
        uint32_t index;
        if (ArrayObject::isIndexName(name, &index) && index < dense) continue;
        const Atom v = array->nextValue(i);
        if (isObjectAtom(v) && isFunction(objectOf(v))) continue;
        String* text = c->string(name);
        // An empty name is encoded as the word 1, the same as the end mark below, so writing one
        // would end the associative part early.
        if (text->length() == 0) continue;
        writeAmf3String(text);
        writeAmf3Value(v);
    }
    writeU29(1);
    for (uint32_t i = 0; i < dense; i++) writeAmf3Value(array->getUintProperty(i));
}

void ObjectOutput::writeDictionary(ScriptObject* dict, uint8_t) {
    AvmCore* c = core();
    // Entries gathered first: their count comes before them, and keys of a weak table
    // that have died are left out of both.
    ArrayObject* entries = static_cast<ArrayClass*>(toplevel()->builtinClass(Toplevel::kArrayClass))->newArray(0);
    // Only this writer refers to the array, and the nested writes below may allocate or run
    // script, so it is pinned to survive them.
    pin(entries->toAtom());
    for (int32_t i = dict->nextNameIndex(0); i > 0; i = dict->nextNameIndex(i)) {
        Atom key = dict->nextName(i);
        if (key == undefinedAtom) continue;
        Atom pair[2] = {key, dict->nextValue(i)};
        if (atomIsIntptr(pair[0]) || atomIsDouble(pair[0])) pair[0] = c->string(pair[0])->toAtom();
        // Keys and values alternate: entry k has its key at 2k and its value at 2k + 1. Hence the
        // halved count below and the final loop over count * 2.
        entries->push(pair, 2);
    }
    const uint32_t count = entries->getLength() / 2;
    if (count > kAmfU29Max >> 1) toplevel()->throwRangeError(ErrorId::kIndexOutOfBounds);
    writeU29(count << 1 | 1);
    writeU8(static_cast<DictionaryObject*>(dict)->weakKeys() ? 1 : 0);
    for (uint32_t i = 0; i < count * 2; i++) writeAmf3Value(entries->getUintProperty(i));
}

void ObjectOutput::writeVector(ScriptObject* vector, uint8_t marker) {
    auto* v = static_cast<TypedVectorObject*>(vector);
    const uint32_t length = v->getLength();
    if (length > kAmfU29Max >> 1) toplevel()->throwRangeError(ErrorId::kIndexOutOfBounds);
    writeU29(length << 1 | 1);
    writeU8(v->isFixed() ? 1 : 0);
    switch (marker) {
        case kAmf3VectorInt:
            // Numeric entries are written at full width with no markers of their own, as the
            // vector's marker already tells their type.
            for (uint32_t i = 0; i < length; i++) writeU32(uint32_t(static_cast<IntVectorObject*>(v)->entry(i)));
            return;
        case kAmf3VectorUint:
            for (uint32_t i = 0; i < length; i++) writeU32(static_cast<UIntVectorObject*>(v)->entry(i));
            return;
        case kAmf3VectorDouble:
            for (uint32_t i = 0; i < length; i++) writeDouble(static_cast<DoubleVectorObject*>(v)->entry(i));
            return;
        default: {
            // Vector.<*> is the builtin class itself; every other element type is a
            // specialised class of it.
            TypedVectorClass* cls = v->vectorClass();
            Traits* element = cls ? cls->typeTraits() : nullptr;
            // The name "*" is also used when no element type is known. Otherwise the element
            // class's alias is written, which may be the empty string.
            if (!element || cls == toplevel()->builtinClass(ObjectEncodingClasses::kObjectVectorClass))
                writeAmf3String(core()->internConstantStringLatin1("*"));
            else writeAmf3String(toplevel()->aliasOfTraits(element));
            // The length is read again: element getters cannot change a vector's
            // entries, but a nested write may run script that does.
            for (uint32_t i = 0; i < length && i < v->getLength(); i++) writeAmf3Value(v->elementAtom(i));
            return;
        }
    }
}

// The public, visible, read-write members that are not marked "Transient": variables
// and accessors with both halves, the most derived class's first, each class's in
// declaration order.
void ObjectOutput::collectSealedNames(AvmCore* c, Traits* t, std::vector<String*>& out) {
    TraitsBindings* bindings = t->getTraitsBindings();
    TraitsMetadata* metadata = t->getTraitsMetadata();
    String* transient = c->internConstantStringLatin1("Transient");
    auto marked = [&](const uint8_t* pos, PoolObject* pool) { return pos && pool && pool->hasMetadataName(pos, transient); };
    // The walk stops before the root class, the one without a base, so its own members are not
    // collected.
    for (Traits* level = t; level && level->base(); level = level->base()) {
        TraitListReader reader(level);
        TraitDeclaration d;
        while (reader.next(d)) {
            const uint8_t kind = d.kind();
            if (kind != TRAIT_Slot && kind != TRAIT_Getter && kind != TRAIT_Setter) continue;
            Multiname m;
            // A declaration's name is an index into the pool of the class that declares it, so
            // each level's own pool must decode it.
            level->pool()->parseMultiname(m, d.name);
            Namespace* ns = m.getNamespace();
            if (!m.name || m.name->length() == 0 || !ns || ns->getType() != Namespace::NS_Public ||
                !c->isAPIVisible(ns))
                continue;
            String* name = c->internString(m.name);
            bool seen = false;
            // A getter and its setter are separate declarations, and a subclass may redeclare an
            // accessor. Interned names compare by pointer, so each name is kept once, at its first
            // position.
            for (String* s : out) seen = seen || s == name;
            if (seen) continue;
            // The binding is looked up in the most derived class even for a name declared by a
            // base. An override therefore decides whether the member is read-write and which
            // metadata applies.
            const Binding b = bindings->findBinding(m.name, TraitsBindings::bindingNamespace(c, m));
            PoolObject* pool = nullptr;
            switch (bindingKind(b)) {
                case BKIND_VAR: {
                    const uint8_t* pos = metadata->getSlotMetadataPos(bindingId(b), &pool);
                    if (marked(pos, pool)) continue;
                    break;
                }
                case BKIND_GETSET: {
                    const uint8_t* pos = metadata->getMethodMetadataPos(bindingId(b), &pool);
                    if (marked(pos, pool)) continue;
                    // The setter's id directly follows the getter's, and a mark on either half
                    // leaves the member out.
                    pos = metadata->getMethodMetadataPos(bindingId(b) + 1, &pool);
                    if (marked(pos, pool)) continue;
                    break;
                }
                default:
                    continue;  // constants, methods, read-only and write-only accessors
            }
            out.push_back(name);
        }
    }
}

int32_t ObjectOutput::traitsFor(ScriptObject* obj) {
    Traits* t = obj->traits();
    const int32_t found = findTraits(t);
    if (found >= 0) {
        // The low bit says the object is inline and the clear second bit that its class is a
        // reference. The class with index 2 writes 2 << 2 | 1 = 9.
        writeU29(uint32_t(found) << 2 | 1);
        return found;
    }
    Toplevel* tl = toplevel();
    AmfTraitsInfo info;
    info.toplevel = tl;
    info.traits = t;
    info.alias = tl->aliasOfTraits(t);
    info.dynamic = t->isDynamic();
    info.externalizable = ObjectEncodingClasses::isExternalizable(tl, t);
    // An externalizable class must have an alias. The check runs before the class enters the
    // table, so a refused class gets no index.
    if (info.externalizable && info.alias->length() == 0) tl->throwArgumentError(ErrorId::kInvalidParam);
    if (!info.externalizable) collectSealedNames(core(), t, info.sealedNames);
    const uint32_t sealedCount = uint32_t(info.sealedNames.size());
    if (sealedCount > kMaxSealedCount) tl->throwRangeError(ErrorId::kIndexOutOfBounds);
    // Bits 0 and 1 mark an inline object with an inline class, bit 2 externalizable, bit 3
    // dynamic, and the sealed count starts at bit 4. A dynamic class with two sealed members gives
    // 32 + 8 + 3 = 43.
    const uint32_t word = sealedCount << 4 | (info.dynamic ? 8u : 0u) | (info.externalizable ? 4u : 0u) | 3u;
    // Taken before addTraits grows the vector, so it equals the index that call assigns. The
    // record is moved away there, and later reads must go through traitsInfo(index).
    const int32_t index = int32_t(m_traitsInfos.size());
    // Entered before anything is written, so the table stays in step with the reader's.
    addTraits(t, std::move(info));
    writeU29(word);
    writeAmf3String(traitsInfo(index).alias);
    for (uint32_t i = 0; i < sealedCount; i++) writeAmf3String(traitsInfo(index).sealedNames[i]);
    return index;
}

void ObjectOutput::writeObject(ScriptObject* obj, uint8_t) {
    Toplevel* t = toplevel();
    const int32_t index = traitsFor(obj);
    if (traitsInfo(index).externalizable) {
        // The class's own method supplies the whole body, so no sealed values, dynamic members or
        // end mark follow.
        ObjectEncodingClasses::callWriteExternal(t, obj, this);
        return;
    }
    // The record is found again by index each time: nested values may add records.
    const Atom self = obj->toAtom();
    for (size_t i = 0; i < traitsInfo(index).sealedNames.size(); i++)
        writeAmf3Value(t->getpublicproperty(self, traitsInfo(index).sealedNames[i]));
    if (traitsInfo(index).dynamic) writeDynamicMembers(obj, false);
}

void ObjectOutput::writeDynamicMembers(ScriptObject* obj, bool amf0) {
    Toplevel* t = toplevel();
    // The flag is saved and put back because the property writer may write nested objects, in
    // either format, that come through here and set it themselves.
    const bool outerAmf0 = m_dynamicAmf0;
    m_dynamicAmf0 = amf0;
    const bool written = ObjectEncodingClasses::callDynamicPropertyWriter(t, obj, this);
    m_dynamicAmf0 = outerAmf0;
    if (!written) {
        AvmCore* c = core();
        for (int32_t i = obj->nextNameIndex(0); i > 0; i = obj->nextNameIndex(i)) {
            const Atom name = obj->nextName(i);
            // String names must be enumerable and numeric names pass without that check; the next
            // line drops names of other kinds.
            if (atomKind(name) == kStringType && !isNull(name) && !obj->getAtomPropertyIsEnumerable(name)) continue;
            if (atomKind(name) != kStringType && !atomIsNumber(name)) continue;
            const Atom v = obj->nextValue(i);
            if (isObjectAtom(v) && isFunction(objectOf(v))) continue;
            String* text = c->string(name);
            if (text->length() == 0) continue;
            writeMember(text, v, amf0);
        }
    }
    if (amf0) writeAmf0ObjectEnd();
    else writeU29(1);
}

// ---- forwarding

ForwardingObjectOutput::ForwardingObjectOutput(Toplevel* toplevel, DataOutput* sink)
    : ObjectOutput(toplevel), m_sink(sink) {
    // Byte order and encoding are taken once, at construction. The sink must not be null and must
    // outlive this writer, which keeps only a plain pointer to it.
    endian = sink->endian;
    objectEncoding = sink->objectEncoding;
}

void ForwardingObjectOutput::write(const void* buffer, uint32_t count) { m_sink->write(buffer, count); }

}  // namespace corvex
