// The object a class name evaluates to. For now it carries only what raising script
// errors needs: constructing an instance from arguments.
#pragma once

#include <cstdint>

#include "vm/core/ScriptObject.h"

namespace corvex {

class String;

class ClassClosure : public ScriptObject {
public:
    // Creates an instance: argv[0] is the receiver slot, argv[1..argc] the arguments.
    // Returns the new instance's atom.
    virtual Atom construct(int32_t argc, Atom* argv) = 0;
};

// The class object of Error. Its throw operation is also used on the class objects of
// the other error classes, which derive from ClassClosure directly and not from this
// class; it therefore takes the class as an argument instead of being a member call.
class ErrorClass : public ClassClosure {
public:
    // The message of errorID with %1 to %3 filled from a1 to a3 (a null argument drops
    // its placeholder); an instance of errorClass constructed from (message, errorID)
    // is thrown.
    [[noreturn]] static void throwError(ClassClosure* errorClass, int32_t errorID, String* a1 = nullptr,
                                        String* a2 = nullptr, String* a3 = nullptr);
};

}  // namespace corvex
