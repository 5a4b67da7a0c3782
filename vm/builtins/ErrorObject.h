// An instance of Error or of one of its subclasses. Besides the slots the class declares
// it holds the call stack captured when it was made, when the content or an attached
// debugger asks for stack traces.
#pragma once

#include "vm/core/ScriptObject.h"

namespace corvex {

class ClassClosure;
class StackTrace;

class ErrorObject : public ScriptObject {
public:
    // The instance creator of the error classes: an error object of cls's instance
    // vtable with cls's prototype as delegate.
    static ScriptObject* createInstanceProc(ClassClosure* cls);
    ErrorObject(VTable* vtable, ScriptObject* delegate);
    ~ErrorObject() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // Null unless stack traces are on; otherwise the error's own toString text, a line
    // break and the "\tat " lines of the captured stack.
    String* getStackTrace();
    StackTrace* stackTrace() const { return m_stackTrace; }

private:
    static bool tracesEnabled(AvmCore* core);

    StackTrace* m_stackTrace = nullptr;
};

}  // namespace corvex
