// The writer of the object format: turns script values into bytes with its reference
// tables of strings, objects and class descriptions, class aliases, externalizable
// classes, dynamic-property writers and "Transient" members left out.
//
// A concrete writer supplies write() (where the bytes go) and may take over values
// itself through writeCustom(). The writer keeps every object and string it has
// numbered alive through a collected array that it holds, so it must live where the
// collector looks: on the stack of the thread that writes.
//
// Script errors leave by a long jump: code between a throw and its catcher never owns
// anything with a destructor, and the tables live in the writer, which the caller
// destroys after catching.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "vm/builtins/AmfTraitsInfo.h"
#include "vm/core/Atom.h"
#include "vm/core/DataIO.h"

namespace corvex {

class ArrayObject;
class AvmCore;
class ScriptObject;
class String;
class Traits;

// The per-stream state of a writer.
class ObjectEncoderBase {
public:
    explicit ObjectEncoderBase(Toplevel* toplevel) : m_encoderToplevel(toplevel) {}

    // The stored reference index, or -1 when absent.
    int32_t findString(String* s) const;
    int32_t findObject(const ScriptObject* o) const;
    int32_t findTraits(const Traits* t) const;
    // Add an entry with the next index (the table's size before).
    void addString(String* s);
    void addObject(ScriptObject* o);
    void addTraits(Traits* t, AmfTraitsInfo info);
    const AmfTraitsInfo& traitsInfo(int32_t index) const { return m_traitsInfos[size_t(index)]; }

protected:
    // Keeps a value numbered in a table alive while the stream lives.
    void pin(Atom a);

    Toplevel* m_encoderToplevel;
    std::vector<AmfTraitsInfo> m_traitsInfos;
    std::unordered_map<String*, int32_t> m_stringTable;
    std::unordered_map<const Traits*, int32_t> m_traitsTable;
    std::unordered_map<const ScriptObject*, int32_t> m_objectTable;
    ArrayObject* m_pins = nullptr;
};

class ObjectOutput : public DataOutput, public ObjectEncoderBase {
public:
    explicit ObjectOutput(Toplevel* toplevel) : ObjectEncoderBase(toplevel) {}
    ~ObjectOutput() override = default;
    Toplevel* toplevel() const override { return m_encoderToplevel; }

    // One name and value of a dynamic-property writer: the name as a string, then the
    // value. TypeError 2007 naming "name" for a null name.
    virtual void writeDynamicProperty(String* name, Atom value);
    // A concrete writer may write value itself and answer true.
    virtual bool writeCustom(Atom value) {
        (void)value;
        return false;
    }

    // A concrete writer may write value in the older format itself and answer true.
    virtual bool writeCustomAmf0(Atom value) {
        (void)value;
        return false;
    }

    void writeAmf3Value(Atom value);
    void writeAmf3String(String* s);
    // One value in the older format; what it cannot carry (byte arrays, vectors,
    // dictionaries, XML, externalizable objects) switches to the newer format.
    void writeAmf0Value(Atom value);
    // RangeError 2006 above kAmfU29Max.
    void writeU29(uint32_t value);
    // The sealed members a class's instances are written with, in order: public slots and
    // read-write accessors of every level, none marked "Transient".
    static void collectSealedNames(AvmCore* core, Traits* t, std::vector<String*>& out);

private:
    // The object-table step: writes the reference and answers true for an object met
    // before, else numbers it.
    bool objectReferenced(ScriptObject* obj);
    // The inline part of each kind, after its marker and the object-table step.
    void writeXML(ScriptObject* xml, uint8_t marker);
    void writeDate(ScriptObject* date, uint8_t marker);
    void writeArray(ScriptObject* array, uint8_t marker);
    void writeByteArray(ScriptObject* bytes, uint8_t marker);
    void writeDictionary(ScriptObject* dict, uint8_t marker);
    void writeVector(ScriptObject* vector, uint8_t marker);
    void writeObject(ScriptObject* obj, uint8_t marker);
    // The dynamic members and their end mark, in the format of the object being written.
    void writeDynamicMembers(ScriptObject* obj, bool amf0);
    // One dynamic member, name then value, in the format of the object being written.
    void writeMember(String* name, Atom value, bool amf0);
    // The older format's forms.
    bool amf0Referenced(ScriptObject* obj);
    void writeAmf0String(String* s);
    void writeAmf0Name(String* s);
    void writeAmf0Array(ScriptObject* array);
    void writeAmf0Object(ScriptObject* obj);
    void writeAmf0ObjectEnd();
    // The UTF-8 form of s into m_scratch.
    void utf8Of(String* s);
    int32_t traitsFor(ScriptObject* obj);
    // Writes the UTF-8 form of s after a length word (length << 1 | 1).
    void writeUTF8Inline(String* s);

    AvmCore* core() const;
    std::string m_scratch;
    // The older format's table: objects, arrays and typed objects in the order written.
    std::unordered_map<const ScriptObject*, uint32_t> m_amf0Objects;
    // The sealed member names of each class written in the older format.
    std::unordered_map<const Traits*, std::vector<String*>> m_amf0SealedNames;
    // Which format writeDynamicProperty writes: that of the object whose dynamic
    // members are being written.
    bool m_dynamicAmf0 = false;
};

// A writer whose bytes go straight to another stream, with that stream's byte order
// and object encoding.
class ForwardingObjectOutput : public ObjectOutput {
public:
    ForwardingObjectOutput(Toplevel* toplevel, DataOutput* sink);
    void write(const void* buffer, uint32_t count) override;

private:
    DataOutput* m_sink;
};

}  // namespace corvex
