#pragma once
// Values of the ActionScript 1 and 2 world in the AMF0 byte form that shared objects store:
// numbers, booleans, strings, objects, arrays, dates, null and undefined, with references for
// objects met again (so cycles and shared objects survive). Functions and members made by
// addProperty are not stored; a clip goes as undefined. Reading never trusts the bytes: a damaged or unknown value
// stops it, keeping what was read before.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/avm1/object/ScriptObject.h"

#include "kestrel/avm1/object/NativeCall.h"

class AMFByteStream;

namespace avm1 {

class Interpreter;

namespace amf0 {

// The serializer of the other script layer's values (objects of kind kScript3Peer), which
// travel in its own format after the switch marker.
class Amf3Values {
public:
    virtual ~Amf3Values() = default;
    // Writes the object, the switch marker first; false when it has no such form.
    virtual bool Write(ScriptObject* o, AMFByteStream& out) = 0;
    // Reads one value after the switch marker; false when the bytes were damaged.
    virtual bool Read(AMFByteStream& in, ScriptAtom* out) = 0;
};

struct Amf0Options {
    // Arrays whose enumerable members are all indexes go as strict arrays (elements without
    // names), as a server's calls expect them.
    bool strictArrays = false;
    // Without one, such objects go as unsupported and a switch marker read stops the reading.
    Amf3Values* amf3 = nullptr;
};

// The members of `data` as a shared object's properties: each name, its value and a state
// byte (0 when `local`: a file keeps no sending state; else the slot's own, for a server's
// copy); `data` itself is the first object of the references. True when a member was written.
// `amf3Values` gets the count of complex values of the newer format written, for the kept
// members written after.
bool WriteProperties(ScriptObject* data, std::vector<uint8_t>* out, bool local = true, uint32_t* amf3Values = nullptr);
// Each member of `data` that WriteProperties stores, its value by itself (references only
// within that value): the form in which the other script layer's view of the same shared
// object reads it. True unless `data` is null.
bool WriteMemberValues(ScriptObject* data, std::map<std::string, std::vector<uint8_t>>* out);
// The members of `data` changed since they were last sent, as change records for a server
// (event byte, u32 length, name, value); each is marked sent. True when a record was written.
bool WriteChanges(ScriptObject* data, std::vector<uint8_t>* out);
// Members of a shared object's data that this layer has no value for (the other layer's byte
// arrays, vectors, dictionaries): each one's value in the newer format (AMF3), as it was read,
// to be written back unchanged.
using KeptMembers = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// Reads properties into `data` up to the end; false when the bytes were damaged (what was read
// up to there stays). Members whose state byte says changed or sent are marked changed. With
// `kept`, a member whose value follows the switch marker goes there when its bytes mean the
// same wherever they are written, else `*lost` is set (nothing could keep it); such values
// deeper down are kept on the object holding them, and written back with it. An XML value of
// the newer format's older XML kind is read as XML and written back as that kind. With
// `keepClassNames`, a typed object whose class is not registered keeps its class name.
bool ReadProperties(Interpreter& in, ScriptObject* data, const uint8_t* bytes, size_t length,
                    KeptMembers* kept = nullptr, bool* lost = nullptr, bool keepClassNames = false);
// After WriteProperties: the kept members whose names `data` does not hold (a script's own
// value replaces the kept one, which is dropped). True when one was written.
bool WriteKeptMembers(Interpreter& in, ScriptObject* data, KeptMembers* kept, std::vector<uint8_t>* out,
                      uint32_t amf3Values = 0);
// Values back to back (a message's), with one reference table for all of them; functions and
// clips go as undefined.
void WriteValues(ArgList values, std::vector<uint8_t>* out, const Amf0Options& options = {});
// Values back to back up to the end of the bytes into `out`; false when the bytes were damaged
// (the values read before stay).
bool ReadValues(Interpreter& in, const uint8_t* bytes, size_t length, AtomVector* out,
                const Amf0Options& options = {});

}  // namespace amf0
}  // namespace avm1
