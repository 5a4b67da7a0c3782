// The reader's older format. Objects, arrays and typed objects enter the reference table
// before their members are read, so a member may refer back to its container; dates and
// XML documents do not. A value after the switch marker is read in the newer format with
// this reader's tables of that format.
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ObjectEncodingClasses.h"
#include "vm/builtins/ObjectInput.h"
#include "vm/builtins/String.h"
#include "vm/builtins/XMLClass.h"
#include "vm/builtins/XMLObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {


// The smallest members: an empty name (two bytes) and the end marker.
constexpr uint32_t kObjectEndBytes = 3;

}  // namespace

Atom ObjectInput::readAmf0Value() {
    Toplevel* t = m_inputToplevel;
    AvmCore* c = core();
    c->stackCheck(t);
    const uint8_t marker = readU8();
    Atom custom = undefinedAtom;
    if (readCustomAmf0(marker, &custom)) return custom;
    switch (marker) {
        case kAmf0Number:
            return c->doubleToAtom(readDouble());
        case kAmf0Boolean:
            return readU8() ? trueAtom : falseAtom;
        case kAmf0String:
            return readAmf0String(readU16())->toAtom();
        case kAmf0LongString:
            return readAmf0String(readU32())->toAtom();
        case kAmf0Null:
            return nullObjectAtom;
        case kAmf0Undefined:
        case kAmf0Unsupported:
            return undefinedAtom;
        case kAmf0Reference:
            return readAmf0Reference();
        case kAmf0Object:
        case kAmf0TypedObject: {
            // A typed object names its class's alias; an unknown one gives an Object.
            ClassClosure* cls = marker == kAmf0TypedObject ? t->classByAlias(c->internString(readAmf0String(readU16())))
                                                           : t->objectClass();
            requireBytes(kObjectEndBytes, 1);
            Atom argv[1] = {nullObjectAtom};
            const Atom made = cls->construct(0, argv);
            addAmf0Object(made);
            if (isObjectAtom(made)) readAmf0Members(objectOf(made));
            return made;
        }
        case kAmf0EcmaArray:
        case kAmf0StrictArray: {
            const uint32_t count = readU32();
            // The associative count is a hint only; a strict array's values take at least
            // a byte each and must be there before room is made for them.
            const bool strict = marker == kAmf0StrictArray;
            requireBytes(strict ? count : kObjectEndBytes, 1);
            ArrayObject* array = static_cast<ArrayClass*>(t->builtinClass(Toplevel::kArrayClass))->newArray(strict ? count : 0);
            const Atom made = array->toAtom();
            addAmf0Object(made);
            if (strict) {
                for (uint32_t i = 0; i < count; i++) array->setUintProperty(i, readAmf0Value());
            } else {
                readAmf0Members(array);
            }
            return made;
        }
        case kAmf0Date: {
            const double time = readDouble();
            readU16();  // the time-zone field: reserved
            return makeDate(time);
        }
        case kAmf0XMLDocument: {
            // XML, as files of the other layer have always been read: that layer writes the XML
            // of the newer format under this marker too.
            String* text = readAmf0String(readU32());
            return xmlOfText(text, false);
        }
        case kAmf0SwitchToAmf3:
            return readAmf3Value();
        default:
            // The movie clip and record set markers are reserved; an end marker or
            // anything past the switch is damage.
            t->throwRangeError(ErrorId::kIndexOutOfBounds);
    }
}

void ObjectInput::addAmf0Object(Atom value) {
    if (!m_amf0Objects) m_amf0Objects = static_cast<ArrayClass*>(m_inputToplevel->builtinClass(Toplevel::kArrayClass))->newArray(0);
    m_amf0Objects->push(&value, 1);
}

Atom ObjectInput::readAmf0Reference() {
    const uint32_t index = readU16();
    if (!m_amf0Objects || index >= m_amf0Objects->getLength()) m_inputToplevel->throwRangeError(ErrorId::kIndexOutOfBounds);
    return m_amf0Objects->getUintProperty(index);
}

String* ObjectInput::readAmf0String(uint32_t length) {
    if (length == 0) return core()->emptyString();
    return readUTF8(length);
}

void ObjectInput::readAmf0Members(ScriptObject* obj) {
    AvmCore* c = core();
    for (;;) {
        String* name = readAmf0String(readU16());
        if (name->length() == 0) {
            if (readU8() != kAmf0ObjectEnd) m_inputToplevel->throwRangeError(ErrorId::kIndexOutOfBounds);
            return;
        }
        name = c->internString(name);
        pin(name->toAtom());
        storeProperty(obj, name, readAmf0Value());
    }
}

}  // namespace corvex
