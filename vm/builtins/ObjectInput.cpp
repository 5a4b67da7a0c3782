/*
 * Rebuilds script values from a byte stream: readAmf3Value takes one marker byte and hands over to
 * the routine for that form, which calls back into it for nested values. A complex form begins
 * with a U29 word whose low bit tells an inline value from a reference into a table. Strings,
 * complex values and class descriptions have separate tables, numbered from zero in reading order.
 * A container enters its table before its contents are read, so nested values can refer back to it
 * and the numbering stays in step with the stream. The forwarding reader at the end supplies the
 * bytes from another stream.
 */
#include "vm/builtins/ObjectInput.h"

#include <cmath>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/DateObject.h"
#include "vm/builtins/ObjectEncodingClasses.h"
#include "vm/builtins/String.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/builtins/XMLClass.h"
#include "vm/builtins/XMLObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {


// The largest time value a Date holds, in milliseconds either side of the epoch.
constexpr double kMaxTimeValue = 8.64e15;

// A time value as a Date keeps it: NaN outside the range, else whole milliseconds
// (never negative zero).
double clipTime(double t) {
    // Infinity fails the range test too, so it also becomes NaN.
    if (std::isnan(t) || std::fabs(t) > kMaxTimeValue) return std::nan("");
    // -0.5 truncates to -0.0, and adding +0.0 turns that into 0; 1234.9 becomes 1234 and -1.5
    // becomes -1.
    return std::trunc(t) + 0.0;
}

ArrayObject* newArray(Toplevel* t, uint32_t capacity) {
    return static_cast<ArrayClass*>(t->builtinClass(Toplevel::kArrayClass))->newArray(capacity);
}

}  // namespace

AvmCore* ObjectInput::core() const { return m_inputToplevel->core(); }

// Keeps a value reachable for the collector when only a record in m_traitsTable or a local
// variable names it. Nothing looks a pin up by index, so the order of pins has no meaning, unlike
// that of m_objects and m_strings.
void ObjectInput::pin(Atom a) {
    if (!m_pins) m_pins = newArray(m_inputToplevel, 0);
    m_pins->push(&a, 1);
}

// The position pushed here is the number later references use, so a complex value read inline must
// be added exactly once and in stream order. One missed or doubled call would shift the later
// references.
void ObjectInput::addObject(Atom value) {
    if (!m_objects) m_objects = newArray(m_inputToplevel, 0);
    m_objects->push(&value, 1);
}

// The product is formed in 64 bits: 0x20000000 items of 8 bytes would wrap to 0 in 32 bits and
// pass. A count of zero passes even at the end of the input.
void ObjectInput::requireBytes(uint64_t count, uint32_t itemSize) {
    if (count * itemSize > available()) m_inputToplevel->throwEOFError(ErrorId::kEndOfFileEncountered);
}

// Seven bits come from each of the first three bytes, highest first, and a clear top bit ends the
// number early. 0x81 0x00 gives 1 << 7 | 0 = 128; four bytes of 0xFF give 21 + 8 = 29 set bits,
// 0x1FFFFFFF, the largest result.
uint32_t ObjectInput::readU29() {
    uint32_t value = 0;
    for (int i = 0; i < 3; i++) {
        const uint8_t b = readU8();
        value = value << 7 | (b & 0x7F);
        if (!(b & 0x80)) return value;
    }
    // The fourth byte carries eight bits.
    return value << 8 | readU8();
}

String* ObjectInput::readAmf3String() {
    Toplevel* t = m_inputToplevel;
    const uint32_t word = readU29();
    // Word 2 refers to string 1, while word 7 announces three bytes of inline text.
    if (!(word & 1)) {
        const uint32_t index = word >> 1;
        if (!m_strings || index >= m_strings->getLength()) t->throwRangeError(ErrorId::kIndexOutOfBounds);
        return static_cast<String*>(atomPtr(m_strings->getUintProperty(index)));
    }
    const uint32_t length = word >> 1;
    // The empty string takes no place in the table; entering it would shift the index of later
    // strings. Callers also rely on its zero length as the end of a list of names.
    if (length == 0) return core()->emptyString();
    String* s = readUTF8(length);
    if (!m_strings) m_strings = newArray(t, 0);
    Atom a = s->toAtom();
    m_strings->push(&a, 1);
    return s;
}

String* ObjectInput::readUTF8(uint32_t length) {
    requireBytes(length, 1);
    // newStringUTF8 takes a signed length. A length from a U29 word is at most 0x0FFFFFFF, so only
    // the older format's 32-bit length can get this far.
    if (length > uint32_t(INT32_MAX)) m_inputToplevel->throwRangeError(ErrorId::kIndexOutOfBounds);
    m_scratch.resize(length);
    if (length) read(m_scratch.data(), length);
    return core()->newStringUTF8(m_scratch.data(), int32_t(length), false);
}

// Exactly one of the two results is written: *found when the answer is true, *inlineValue when it
// is false. Callers leave both uninitialised and must read only the one that matches.
bool ObjectInput::readReference(Atom* found, uint32_t* inlineValue) {
    const uint32_t word = readU29();
    if (word & 1) {
        *inlineValue = word >> 1;
        return false;
    }
    const uint32_t index = word >> 1;
    if (!m_objects || index >= m_objects->getLength()) m_inputToplevel->throwRangeError(ErrorId::kIndexOutOfBounds);
    *found = m_objects->getUintProperty(index);
    return true;
}

Atom ObjectInput::readAmf3Value() {
    Toplevel* t = m_inputToplevel;
    AvmCore* c = core();
    // Nested values recurse through this method, so the depth is set by the input; the check runs
    // on each level before anything is read.
    c->stackCheck(t);
    const uint8_t marker = readU8();
    Atom custom = undefinedAtom;
    // The concrete reader is asked before the switch and so can take over a marker handled below.
    // A value it returns is not entered in m_objects here.
    if (readCustom(marker, &custom)) return custom;
    switch (marker) {
        case kAmf3Undefined:
            return undefinedAtom;
        case kAmf3Null:
            return nullObjectAtom;
        case kAmf3False:
            return falseAtom;
        case kAmf3True:
            return trueAtom;
        // 0x1FFFFFFF shifted left by 3 is 0xFFFFFFF8, and the signed shift back gives -1;
        // 0x0FFFFFFF comes back as 268435455.
        case kAmf3Integer: {
            // Sign-extended from 29 bits.
            const int32_t v = int32_t(readU29() << 3) >> 3;
            return c->intToAtom(v);
        }
        case kAmf3Double:
            return c->doubleToAtom(readDouble());
        case kAmf3String:
            return readAmf3String()->toAtom();
        case kAmf3XMLDocument:
        case kAmf3XML:
            return readXML(marker);
        case kAmf3Date:
            return readDate();
        case kAmf3Array:
            return readArray();
        case kAmf3Object:
            return readObject();
        case kAmf3ByteArray:
            return readByteArray();
        case kAmf3Dictionary:
            return readDictionary();
        case kAmf3VectorInt:
        case kAmf3VectorUint:
        case kAmf3VectorDouble:
        case kAmf3VectorObject:
            return readVector(marker);
        // These two markers are accepted only as a reference to a value already in m_objects; an
        // inline form ends in an ArgumentError.
        case 18:
        case 19: {
            Atom found;
            uint32_t ignored;
            if (!readReference(&found, &ignored)) t->throwArgumentError(ErrorId::kInvalidParam);
            return found;
        }
        default:
            t->throwRangeError(ErrorId::kIndexOutOfBounds);
    }
}

Atom ObjectInput::readXML(uint8_t marker) {
    Atom found;
    uint32_t length;
    if (readReference(&found, &length)) return found;
    // The text is read directly, not through readAmf3String, so it takes no number in the string
    // table. The XML value itself does take one in m_objects.
    String* text = readUTF8(length);
    const Atom xml = xmlOfText(text, marker == kAmf3XMLDocument);
    addObject(xml);
    return xml;
}

// Without a document object from newXmlDocument, the document form falls through to plain XML.
Atom ObjectInput::xmlOfText(String* text, bool document) {
    if (document)
        if (ScriptObject* made = m_inputToplevel->newXmlDocument(text)) return made->toAtom();
    return XMLClass::of(m_inputToplevel)->ToXML(text->toAtom())->toAtom();
}

Atom ObjectInput::readDate() {
    Atom found;
    uint32_t ignored;
    // The inline word only says that a date follows; its remaining bits are not used.
    if (readReference(&found, &ignored)) return found;
    const Atom date = makeDate(readDouble());
    addObject(date);
    return date;
}

Atom ObjectInput::makeDate(double time) {
    ClassClosure* dates = m_inputToplevel->builtinClass(ObjectEncodingClasses::kDateClass);
    return DateObject::create(dates->ivtable(), dates->prototypePtr(), clipTime(time))->toAtom();
}

Atom ObjectInput::readArray() {
    Atom found;
    uint32_t count;
    if (readReference(&found, &count)) return found;
    // Each element takes at least its marker byte.
    requireBytes(count, 1);
    // count is only the dense part; the named pairs that come first are not included in it.
    ArrayObject* array = newArray(m_inputToplevel, count);
    addObject(array->toAtom());
    // Name and value pairs run up to an empty name, which has no value after it. The dense
    // elements follow directly, so even an array without named properties carries that empty name.
    for (;;) {
        String* name = readAmf3String();
        if (name->length() == 0) break;
        name = core()->internString(name);
        storeProperty(array, name, readAmf3Value());
    }
    for (uint32_t i = 0; i < count; i++) array->setUintProperty(i, readAmf3Value());
    return array->toAtom();
}

// Word is the object's first word, already known to be inline. Its low two bits equal to 01 mean a
// description read earlier: word 5 is description 1. Otherwise bit 2 marks externalizable, bit 3
// dynamic, and the rest counts the sealed names: word 43 (binary 101011) is a new dynamic
// description with two names.
int32_t ObjectInput::readTraits(uint32_t word) {
    Toplevel* t = m_inputToplevel;
    AvmCore* c = core();
    if ((word & 3) == 1) {
        const uint32_t index = word >> 2;
        if (index >= m_traitsTable.size()) t->throwRangeError(ErrorId::kIndexOutOfBounds);
        return int32_t(index);
    }
    AmfTraitsInfo info;
    info.toplevel = t;
    info.externalizable = word & 4;
    info.dynamic = word & 8;
    const uint32_t sealedCount = word >> 4;
    info.alias = c->internString(readAmf3String());
    // The record lives in a std::vector, and the interned string may be a different object from
    // the one in m_strings, so the pin is what holds it.
    pin(info.alias->toAtom());
    info.classClosure = t->classByAlias(info.alias);
    info.traits = info.classClosure->ivtable() ? info.classClosure->ivtable()->traits : nullptr;
    if (info.externalizable && !ObjectEncodingClasses::isExternalizable(t, info.traits))
        t->throwArgumentError1(ErrorId::kAliasedToExternalizable, info.alias);
    // Each name takes at least one byte.
    requireBytes(sealedCount, 1);
    // The index is taken before the push, so it names the new record; info is moved from and must
    // not be used afterwards.
    const int32_t index = int32_t(m_traitsTable.size());
    m_traitsTable.push_back(std::move(info));
    for (uint32_t i = 0; i < sealedCount; i++) {
        String* name = c->internString(readAmf3String());
        pin(name->toAtom());
        m_traitsTable[size_t(index)].sealedNames.push_back(name);
    }
    return index;
}

Atom ObjectInput::readObject() {
    Toplevel* t = m_inputToplevel;
    // The whole word is kept instead of calling readReference, because its higher bits describe
    // the class and readTraits needs them in place.
    const uint32_t word = readU29();
    if (!(word & 1)) {
        const uint32_t index = word >> 1;
        if (!m_objects || index >= m_objects->getLength()) t->throwRangeError(ErrorId::kIndexOutOfBounds);
        return m_objects->getUintProperty(index);
    }
    const int32_t index = readTraits(word);
    // The record is found again by index each time: nested values may add records.
    Atom argv[1] = {nullObjectAtom};
    const Atom made = m_traitsTable[size_t(index)].classClosure->construct(0, argv);
    // Entered before any member is read, also when the constructor answered something other than
    // an object, so this value keeps its number.
    addObject(made);
    if (!isObjectAtom(made)) return made;
    ScriptObject* obj = objectOf(made);
    if (m_traitsTable[size_t(index)].externalizable) {
        // The object reads its own content from this same reader, so values it reads share the
        // tables and numbering. No sealed or dynamic members are read for it afterwards.
        ObjectEncodingClasses::callReadExternal(t, obj, this);
        return made;
    }
    for (size_t i = 0; i < m_traitsTable[size_t(index)].sealedNames.size(); i++) {
        // The stream holds only values here, in the order of the sealed names. The value is read
        // first, so the name is looked up in the table as the nested read left it.
        const Atom v = readAmf3Value();
        storeProperty(obj, m_traitsTable[size_t(index)].sealedNames[i], v);
    }
    if (m_traitsTable[size_t(index)].dynamic) {
        // Dynamic members follow the sealed ones and carry their own names, up to an empty name.
        for (;;) {
            String* name = readAmf3String();
            if (name->length() == 0) break;
            name = core()->internString(name);
            storeProperty(obj, name, readAmf3Value());
        }
    }
    return made;
}

Atom ObjectInput::readByteArray() {
    Atom found;
    uint32_t length;
    if (readReference(&found, &length)) return found;
    // Must come before setLength, which would otherwise make room for a length the input merely
    // claims.
    requireBytes(length, 1);
    Atom argv[1] = {nullObjectAtom};
    const Atom made = m_inputToplevel->builtinClass(Toplevel::kByteArrayClass)->construct(0, argv);
    addObject(made);
    ByteArray& bytes = static_cast<ByteArrayObject*>(objectOf(made))->byteArray();
    if (length) {
        bytes.setLength(length, false);
        read(bytes.writableBytes(), length);
    }
    return made;
}

Atom ObjectInput::readDictionary() {
    Toplevel* t = m_inputToplevel;
    Atom found;
    uint32_t count;
    if (readReference(&found, &count)) return found;
    const bool weakKeys = readU8() != 0;
    // Each entry takes at least two marker bytes.
    requireBytes(count, 2);
    // Slot 0 is not counted in the argument count: construct(1, argv) passes only the weak-keys
    // flag.
    Atom argv[2] = {nullObjectAtom, weakKeys ? trueAtom : falseAtom};
    const Atom made = t->builtinClass(ObjectEncodingClasses::kDictionaryClass)->construct(1, argv);
    addObject(made);
    ScriptObject* dict = objectOf(made);
    for (uint32_t i = 0; i < count; i++) {
        Atom key = readAmf3Value();
        // A non-null string key is interned before it is used for the store; a key that is neither
        // such a string nor an object atom ends in an ArgumentError before its value is read.
        if (atomKind(key) == kStringType && !isNull(key)) key = core()->internStringAtom(key)->toAtom();
        else if (!isObjectAtom(key)) t->throwArgumentError(ErrorId::kInvalidParam);
        const Atom value = readAmf3Value();
        dict->setAtomProperty(key, value);
    }
    return made;
}

// The stream order is count, fixed flag, the class alias for an object vector only, then the
// elements. The vector is made with its full length up front, so the byte check for its element
// size has to come first.
Atom ObjectInput::readVector(uint8_t marker) {
    Toplevel* t = m_inputToplevel;
    Atom found;
    uint32_t count;
    if (readReference(&found, &count)) return found;
    const bool fixed = readU8() != 0;
    Atom argv[2] = {nullObjectAtom, core()->uintToAtom(count)};
    TypedVectorObject* vector = nullptr;
    switch (marker) {
        case kAmf3VectorInt:
        case kAmf3VectorUint:
            requireBytes(count, 4);
            vector = static_cast<TypedVectorObject*>(objectOf(t->builtinClass(
                marker == kAmf3VectorInt ? ObjectEncodingClasses::kIntVectorClass : ObjectEncodingClasses::kUIntVectorClass)
                ->construct(1, argv)));
            addObject(vector->toAtom());
            for (uint32_t i = 0; i < count; i++) {
                const uint32_t v = readU32();
                // Both forms read the same four bytes and differ only in the sign: 0xFFFFFFFF
                // becomes -1 or 4294967295.
                vector->setUintProperty(i, marker == kAmf3VectorInt ? core()->intToAtom(int32_t(v)) : core()->uintToAtom(v));
            }
            break;
        case kAmf3VectorDouble:
            requireBytes(count, 8);
            vector = static_cast<TypedVectorObject*>(
                objectOf(t->builtinClass(ObjectEncodingClasses::kDoubleVectorClass)->construct(1, argv)));
            addObject(vector->toAtom());
            for (uint32_t i = 0; i < count; i++) vector->setUintProperty(i, core()->doubleToAtom(readDouble()));
            break;
        default: {
            String* alias = core()->internString(readAmf3String());
            requireBytes(count, 1);
            // Both strings are interned, so comparing pointers compares the text.
            if (alias == core()->internConstantStringLatin1("*")) {
                vector = static_cast<TypedVectorObject*>(
                    objectOf(t->builtinClass(ObjectEncodingClasses::kObjectVectorClass)->construct(1, argv)));
            } else {
                auto* vectors = static_cast<VectorClass*>(t->builtinClass(ObjectEncodingClasses::kVectorClass));
                ClassClosure* element = t->classByAlias(alias);
                // A class object without instance traits cannot type a vector.
                if (!element->ivtable() || !element->ivtable()->traits) element = t->objectClass();
                vector = vectors->newVector(element, count);
            }
            addObject(vector->toAtom());
            for (uint32_t i = 0; i < count; i++) vector->setUintProperty(i, readAmf3Value());
            break;
        }
    }
    // The flag is read before the elements but applied only after the last one is stored.
    vector->setFixed(fixed);
    return vector->toAtom();
}

// Callers have read the value completely before this call, so a setter that throws leaves the
// stream at the next item. Errors of the reading itself arise outside this catch and still end the
// whole read.
void ObjectInput::storeProperty(ScriptObject* obj, String* name, Atom value) {
    AvmCore* c = core();
    Toplevel* t = m_inputToplevel;
    Exception* failed = catchException(c, [&] { t->setpublicproperty(obj->toAtom(), name, value); });
    if (!failed) return;
    // The failure is shown and the rest of the value is still read.
    String* text = nullptr;
    // Turning the thrown value into text can fail as well; then only the line break is written.
    catchException(c, [&] { text = c->string(failed->atom); });
    if (text) c->console.writeString(text);
    c->console.write("\n");
}

// ---- forwarding

ForwardingObjectInput::ForwardingObjectInput(Toplevel* toplevel, DataInput* source)
    : ObjectInput(toplevel), m_source(source) {
    // Byte order and encoding are copied once here; a later change on the source does not reach
    // this reader.
    endian = source->endian;
    objectEncoding = source->objectEncoding;
}

uint32_t ForwardingObjectInput::available() { return m_source->available(); }

// Reading moves the source's own position, so the source continues after the last byte taken here.
// The source is held by plain pointer and must outlive this reader.
void ForwardingObjectInput::read(void* buffer, uint32_t count) { m_source->read(buffer, count); }

}  // namespace corvex
