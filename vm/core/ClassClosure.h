// The object a class name evaluates to: a script object of the class vtable that holds
// the class's prototype.
#pragma once

#include <cstdint>

#include "vm/core/ScriptObject.h"

namespace corvex {

class String;

class ClassClosure : public ScriptObject {
public:
    // A class object of the class vtable, without delegate or prototype.
    explicit ClassClosure(VTable* cvtable);
    ~ClassClosure() override;
    bool gcTrace(GC* gc, size_t cursor) override;
    ClassClosure* asClassClosure() override { return this; }

    // The class's prototype object (null until made).
    ScriptObject* prototypePtr() const { return m_prototype; }
    void setPrototype(ScriptObject* p);

private:
    ScriptObject* m_prototype = nullptr;  // counted
};

// The class object of Error. Its throw operation is also used on the class objects of
// the other error classes, which derive from ClassClosure directly and not from this
// class; it therefore takes the class as an argument instead of being a member call.
class ErrorClass : public ClassClosure {
public:
    using ClassClosure::ClassClosure;
    // The message of errorID with %1 to %3 filled from a1 to a3 (a null argument drops
    // its placeholder); an instance of errorClass constructed from (message, errorID)
    // is thrown.
    [[noreturn]] static void throwError(ClassClosure* errorClass, int32_t errorID, String* a1 = nullptr,
                                        String* a2 = nullptr, String* a3 = nullptr);
};

}  // namespace corvex
