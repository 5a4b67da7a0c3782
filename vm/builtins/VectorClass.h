// The class objects of the vector types. Vector itself only applies its type argument:
// int, uint and Number give their own classes, no argument (*) gives Vector.<*>, and
// any other class a specialised class of Vector.<*>'s kind made once per element class
// and domain. The typed classes make vectors of their element type.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class Traits;
class TypedVectorObject;

class TypedVectorClass : public ClassClosure {
public:
    TypedVectorClass(VTable* cvtable, int32_t builtinNumber, Traits* typeTraits);
    bool gcTrace(GC* gc, size_t cursor) override;

    // Instance traits of the element type.
    Traits* typeTraits() const { return m_typeTraits; }
    void setTypeTraits(Traits* t);

    // new Vector.<T>(length = 0, fixed = false); more arguments: ArgumentError 1063.
    Atom construct(int32_t argc, Atom* argv) override;
    // Vector.<T>(x): x when it has the type; an object's elements converted otherwise.
    Atom call(int32_t argc, Atom* argv) override;

    TypedVectorObject* createVector(uint32_t length = 0, bool fixed = false);
    // A new vector of count entries: entry i converted from source's element i.
    virtual TypedVectorObject* createFromArrayLike(ScriptObject* source, uint32_t count);
    // The element value coerced to the element type (TypeError 1034 when impossible).
    Atom coerceElement(Atom value) const;
    // "Vector.<" + the element type's name + ">".
    String* vectorTypeName() const;

    // ---- class statics shared with Array's algorithms
    bool _every(Atom o, Atom callback, Atom thisObject);
    void _forEach(Atom o, Atom callback, Atom thisObject);
    bool _some(Atom o, Atom callback, Atom thisObject);
    // The sorted vector, an index array or 0; args are the sort arguments.
    Atom _sort(Atom o, ArrayObject* args);
    // x coerced to this class's instance type (TypeError 1034).
    Atom castToThisType(Atom x);

protected:
    virtual TypedVectorObject* allocateVector() = 0;
    static ScriptObject* createInstance(ClassClosure* cls);

private:
    Traits* m_typeTraits = nullptr;
};

class IntVectorClass final : public TypedVectorClass {
public:
    explicit IntVectorClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);

protected:
    TypedVectorObject* allocateVector() override;
};

class UIntVectorClass final : public TypedVectorClass {
public:
    explicit UIntVectorClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);

protected:
    TypedVectorObject* allocateVector() override;
};

class DoubleVectorClass final : public TypedVectorClass {
public:
    explicit DoubleVectorClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);

protected:
    TypedVectorObject* allocateVector() override;
};

class ObjectVectorClass final : public TypedVectorClass {
public:
    // Vector.<*> itself (builtin number 11), or a specialised class whose element type
    // is typeTraits (not registered).
    ObjectVectorClass(VTable* cvtable, Traits* typeTraits, bool specialised);
    static ClassClosure* create(VTable* cvtable);

protected:
    TypedVectorObject* allocateVector() override;
};

class VectorClass final : public ClassClosure {
public:
    explicit VectorClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);

    // Vector.<T>: one argument (TypeError 1128), null or a class (VerifyError 1107).
    Atom applyTypeArgs(int32_t argc, Atom* argv) override;
    // TypeError 1007: Vector without a type argument makes nothing.
    Atom construct(int32_t argc, Atom* argv) override;

    TypedVectorClass* getTypedVectorClass(ClassClosure* elementClass);
    static String* makeSpecialisedName(AvmCore* core, Traits* elementTraits);
    TypedVectorObject* newVector(ClassClosure* elementClass, uint32_t length);
};

}  // namespace corvex
