// The reader of the object format: rebuilds script values from bytes with reference
// tables of the strings, complex values and class descriptions read so far.
//
// Every length and count in the input is checked against the bytes left before
// anything of that size is made, so damaged or hostile input ends in a script error
// (EOFError 2030 for bytes that are not there, RangeError 2006 for a bad reference or
// marker) and never in a large allocation. Values read are kept alive through a
// collected array the reader holds: the reader lives on the stack of the reading
// thread. Script errors leave by a long jump; the caller destroys the reader after
// catching.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/builtins/AmfTraitsInfo.h"
#include "vm/core/Atom.h"
#include "vm/core/DataIO.h"

namespace corvex {

class ArrayObject;
class AvmCore;
class ClassClosure;
class ScriptObject;
class String;

class ObjectInput : public DataInput {
public:
    explicit ObjectInput(Toplevel* toplevel) : m_inputToplevel(toplevel) {}
    ~ObjectInput() override = default;
    Toplevel* toplevel() const override { return m_inputToplevel; }

    // A concrete reader may read the value of a marker itself and answer true.
    virtual bool readCustom(uint8_t marker, Atom* value) {
        (void)marker;
        (void)value;
        return false;
    }

    // A concrete reader may read the value of a marker of the older format itself and
    // answer true.
    virtual bool readCustomAmf0(uint8_t marker, Atom* value) {
        (void)marker;
        (void)value;
        return false;
    }

    Atom readAmf3Value();
    String* readAmf3String();
    // One value in the older format.
    Atom readAmf0Value();
    uint32_t readU29();
    // A value the older format's references may name before any was read: the properties of
    // a shared object's file count its data object first.
    void addAmf0Object(Atom value);

private:
    Atom readXML(uint8_t marker);
    // The value of an XML text read: a document of the embedder's older class for the newer
    // format's document marker when it has one, else XML.
    Atom xmlOfText(String* text, bool document);
    Atom readDate();
    Atom readArray();
    Atom readObject();
    Atom readByteArray();
    Atom readDictionary();
    Atom readVector(uint8_t marker);
    // The first word of a complex value: a reference (answered in *found) or the
    // inline word's value (U29 >> 1).
    bool readReference(Atom* found, uint32_t* inlineValue);
    int32_t readTraits(uint32_t word);
    // Stores value under name as a public property; a failure is reported on the
    // console and reading goes on.
    void storeProperty(ScriptObject* obj, String* name, Atom value);
    // A Date of a time value made valid (NaN outside the range, whole milliseconds).
    Atom makeDate(double time);
    // The older format's forms.
    Atom readAmf0Reference();
    // Name and value pairs up to the empty name and the end marker.
    void readAmf0Members(ScriptObject* obj);
    String* readAmf0String(uint32_t length);
    // length bytes of UTF-8 made a string (after the check that they are there).
    String* readUTF8(uint32_t length);
    // EOFError 2030 unless count items of itemSize bytes can still follow.
    void requireBytes(uint64_t count, uint32_t itemSize);
    void addObject(Atom value);
    void pin(Atom a);

    AvmCore* core() const;

    Toplevel* m_inputToplevel;
    // The strings and complex values read inline, in order; also what keeps them alive.
    ArrayObject* m_strings = nullptr;
    ArrayObject* m_objects = nullptr;
    ArrayObject* m_pins = nullptr;
    std::vector<AmfTraitsInfo> m_traitsTable;
    // The older format's table of objects, arrays and typed objects read.
    ArrayObject* m_amf0Objects = nullptr;
    std::string m_scratch;
};

// A reader whose bytes come straight from another stream, with that stream's byte
// order and object encoding.
class ForwardingObjectInput : public ObjectInput {
public:
    ForwardingObjectInput(Toplevel* toplevel, DataInput* source);
    uint32_t available() override;
    void read(void* buffer, uint32_t count) override;

private:
    DataInput* m_source;
};

}  // namespace corvex
