// What the object serializer knows of one class within one stream: its alias, whether
// it is dynamic or externalizable, and the names of the sealed members it carries. The
// writer keeps one per instance type written, the reader one per traits record read;
// a record's position in its stream's list is its traits reference number.
#pragma once

#include <cstdint>
#include <vector>

#include "vm/builtins/AmfFormat.h"

namespace corvex {

class ClassClosure;
class String;
class Toplevel;
class Traits;

struct AmfTraitsInfo {
    Toplevel* toplevel = nullptr;
    // The writer's instance type, or the reader's class to construct.
    Traits* traits = nullptr;
    ClassClosure* classClosure = nullptr;
    // Interned; empty when the class has no alias.
    String* alias = nullptr;
    bool dynamic = false;
    bool externalizable = false;
    // Interned member names, in the order their values are written.
    std::vector<String*> sealedNames;
};

}  // namespace corvex
