// A method read off an object without calling it: a function object that remembers the
// method's environment and the receiver, so that calling it later runs the method on
// that receiver. The weak form holds both only weakly; the player keeps listeners
// registered with a weak reference that way, so that they do not keep their receiver
// alive.
#pragma once

#include <cstdint>

#include "vm/builtins/FunctionObject.h"


namespace corvex {

class GCWeakReference;

class MethodClosure : public FunctionObject {
public:
    // A strong closure of env bound to savedThis, with prototype as its delegate and
    // its own prototype.
    static MethodClosure* create(VTable* vtable, ScriptObject* prototype, MethodEnv* env, Atom savedThis);
    ~MethodClosure() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // TypeError 1064 naming the method.
    Atom construct(int32_t argc, Atom* argv) override;
    // "MC{<receiver> <method>}@<object atom in hex>".
    void print(TextWriter& writer) const override;
    MethodClosure* asMethodClosure() override { return this; }
    MethodEnv* getCallMethodEnv() const override { return boundEnv(); }
    // A closure runs on its own receiver whatever receiver a call names.
    Atom getCoercedReceiver(Atom thisArg) override;

    // The receiver the method runs on; the null atom once a weak closure's receiver
    // was collected.
    virtual Atom boundReceiver() const { return m_savedThis; }
    // The environment the closure runs; null once a weak closure's was collected.
    virtual MethodEnv* boundEnv() const { return m_callEnv; }
    // Whether calling the closure still reaches its receiver.
    virtual bool isAlive() const { return true; }
    // A closure of the same method and receiver that holds both weakly; the closure
    // itself when there is nothing to hold weakly (a primitive receiver) or it is weak.
    virtual MethodClosure* makeWeak();
    virtual Atom receiverAtom() const { return m_savedThis; }
    virtual Atom receiverKey() const { return m_savedThis; }

    // Closures of the same environment and receiver are equal, strong or weak.
    static bool equals(const MethodClosure* a, const MethodClosure* b);
    // The key of a closure in the player's listener tables: equal closures hash alike.
    static uintptr_t hash(const MethodClosure* c);

protected:
    MethodClosure(VTable* vtable, MethodEnv* env);
    // Both destructors' steps.
    void clearFields();

    Atom m_savedThis = nullObjectAtom;  // counted
    GCWeakReference* m_weakEnv = nullptr;
    GCWeakReference* m_weakReceiver = nullptr;

private:
    static Atom strongCallEntry(FunctionObject* fn, int32_t argc, Atom* argv);
};

class WeakMethodClosure : public MethodClosure {
public:
    // The weak twin of strong; strong's receiver must be an object.
    static WeakMethodClosure* create(MethodClosure* strong);
    ~WeakMethodClosure() override;

    Atom boundReceiver() const override;
    MethodEnv* boundEnv() const override;
    bool isAlive() const override;
    MethodClosure* makeWeak() override { return this; }
    Atom receiverAtom() const override { return boundReceiver(); }
    Atom receiverKey() const override { return boundReceiver(); }

private:
    explicit WeakMethodClosure(VTable* vtable);
    static Atom weakCallEntry(FunctionObject* fn, int32_t argc, Atom* argv);
};

}  // namespace corvex
