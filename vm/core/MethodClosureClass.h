// The class object of method closures. It makes the closure of a method environment
// and a receiver, and keeps one per receiver in the environment's closure table, so
// that reading the same method of the same object twice gives the same closure while
// that closure is alive.
#pragma once

#include "vm/core/ClassClosure.h"

namespace corvex {

class MethodClosure;
class MethodEnv;

class MethodClosureClass : public ClassClosure {
public:
    explicit MethodClosureClass(VTable* cvtable);
    // The class-object creator of the MethodClosure class traits.
    static ClassClosure* create(VTable* cvtable);

    // The strong closure of env bound to savedThis.
    MethodClosure* create(MethodEnv* env, Atom savedThis);

    // Closures are made by reading methods, never by new: both give null.
    Atom construct(int32_t argc, Atom* argv) override;
    Atom call(int32_t argc, Atom* argv) override { return construct(argc, argv); }
};

}  // namespace corvex
