// The conversion hooks of script objects that atoms and the text writer rely on. The
// object model fills in the rest of the class.
#pragma once

#include "gc/RCObject.h"
#include "vm/core/Atom.h"

namespace corvex {

class String;
class TextWriter;

class ScriptObject : public RCObject {
public:
    virtual Atom toAtom() const { return Atom(reinterpret_cast<uintptr_t>(this)) | kObjectType; }
    // ToPrimitive without a hint: valueOf, then toString.
    virtual Atom defaultValue() = 0;
    virtual String* toString() = 0;
    virtual void print(TextWriter& writer) const = 0;
};

}  // namespace corvex
