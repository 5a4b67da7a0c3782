// The object a class name evaluates to: it holds the class's prototype and knows how to
// create instances. Called as a function it converts its argument to the class's type;
// constructed, it creates and initializes an instance.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/core/ScriptObject.h"
#include "vm/core/VTable.h"

namespace corvex {

class String;

class ClassClosure : public ScriptObject {
public:
    static constexpr uint32_t kAllocFlags = ScriptObject::kAllocFlags;

    // A class object of the class vtable cvtable. Its instance creator is chosen from
    // the instance vtable's (inherited) creator; the instance vtable then holds the
    // lazy creator until the first instance.
    explicit ClassClosure(VTable* cvtable);
    // The same, choosing from creator instead (classes that bring their own).
    ClassClosure(VTable* cvtable, CreateInstanceProc creator);
    ~ClassClosure() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // A script object of vtable vt sized for its traits' slots, with delegate as its
    // prototype and (for dynamic traits) room for capacity dynamic properties.
    static ScriptObject* newObjectOf(VTable* vt, ScriptObject* delegate, int32_t capacity = 0);
    // Memory for a class object of the class vtable cvtable: size bytes for the native
    // part, then the class traits' slot area.
    static void* allocClassObject(VTable* cvtable, size_t size);
    // Memory for an instance of a native class: size bytes for the native part, then the
    // instance traits' slot area.
    static void* allocInstance(VTable* ivtable, size_t size);

    // ---- instance creators
    // A plain script object of the class's instance vtable, with the prototype as
    // delegate.
    static ScriptObject* createScriptObjectProc(ClassClosure* cls);
    // The instance vtable's creator until the first instance: gives a class without a
    // prototype Object's, installs the chosen creator and calls it.
    static ScriptObject* lazyCreateInstanceProc(ClassClosure* cls);
    // ArgumentError 2012 naming the class.
    static ScriptObject* cantInstantiateCreateInstanceProc(ClassClosure* cls);
    // The creator of a vtable without a base: TypeError 1107.
    static ScriptObject* impossibleCreateInstanceProc(ClassClosure* cls);
    // The class-object creator of classes that bring none of their own: the class
    // object of cvtable with a new plain Object as prototype. A class with a base takes
    // its starting creator from the base class object, the innermost scope of its
    // initializer's chain (VerifyError 1107 when that is not a class object).
    static ClassClosure* createClassClosure(VTable* cvtable);

    // ---- prototype
    ScriptObject* prototypePtr() const { return m_prototype; }
    // Stores p; a null p sends the next instance through the lazy creator again.
    void setPrototype(ScriptObject* p);
    // A new plain Object of the toplevel's Object class.
    void createDefaultPrototype();
    // The native accessors: undefined for none; a store takes null, undefined or an
    // object (TypeError 1049 otherwise).
    Atom get_prototype() const;
    void set_prototype(Atom value);
    // "constructor" on the prototype: this class object, not enumerable.
    void setConstructorProperty();
    // A plain instance of this class (for Object's class object, a plain Object) whose
    // dynamic table has room for capacity properties.
    ScriptObject* newPlainObject(int32_t capacity = 0);

    // ---- creating instances
    CreateInstanceProc createInstanceProc() const { return m_createInstance; }
    Atom construct(int32_t argc, Atom* argv) override;
    Atom constructWith(CreateInstanceProc creator, int32_t argc, Atom* argv);
    // construct(0) through the virtual slot; ArgumentError 2012 unless it makes an object.
    ScriptObject* constructObject();

    // ---- type operations
    // The class as a conversion function: one argument (ArgumentError 1112), converted
    // to the instance type (TypeError 1034).
    Atom call(int32_t argc, Atom* argv) override;
    Atom coerceArgument(Atom value);
    bool isType(Atom value);
    Atom asType(Atom value) { return isType(value) ? value : nullObjectAtom; }

    // ---- text forms and sizes
    String* toStringTag() const override;
    void print(TextWriter& writer) const override;
    size_t bytesUsed() const override;
    ClassClosure* asClassClosure() override { return this; }

    VTable* ivtable() const { return vtable() ? vtable()->ivtable : nullptr; }

private:
    void chooseCreator(CreateInstanceProc start);
    [[noreturn]] void throwCantInstantiate();

    ScriptObject* m_prototype = nullptr;  // counted
    CreateInstanceProc m_createInstance = nullptr;
};

// The class object of Error (ErrorClass.cpp). Its throw operation is also used on the
// class objects of the other error classes, which derive from ClassClosure directly and
// not from this class; it therefore takes the class as an argument instead of being a
// member call.
class ErrorClass : public ClassClosure {
public:
    // Its instances are error objects; so is its prototype, whose delegate is Object's
    // prototype.
    explicit ErrorClass(VTable* cvtable);
    // The class-object creator of the Error class traits.
    static ClassClosure* create(VTable* cvtable);
    // Error(...) called as a function makes an error exactly as new Error(...) does.
    Atom call(int32_t argc, Atom* argv) override { return construct(argc, argv); }
    // The core's message of an error id: "Error #<id>", with ": " and the text when
    // error texts are on.
    String* getErrorMessage(int32_t index);
    // The message of errorID with %1 to %3 filled from a1 to a3 (a null argument drops
    // its placeholder); an instance of errorClass constructed from (message, errorID)
    // is thrown.
    [[noreturn]] static void throwError(ClassClosure* errorClass, int32_t errorID, String* a1 = nullptr,
                                        String* a2 = nullptr, String* a3 = nullptr);
};

// The common class object of the native error classes other than Error (EvalError,
// TypeError, ArgumentError and the rest): their instances are error objects too.
class StandardErrorClassBase : public ClassClosure {
public:
    explicit StandardErrorClassBase(VTable* cvtable);
    // The class-object creator of each of those classes' traits.
    static ClassClosure* create(VTable* cvtable);
    // Called as a function, each of these classes constructs, as Error does.
    Atom call(int32_t argc, Atom* argv) override { return construct(argc, argv); }
};

}  // namespace corvex
