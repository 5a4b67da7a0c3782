// The C++ side of tests/fixtures/natives.abs: the typed functions its generated thunks
// call, and the layouts it names.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"
#include "vm/exec/NativeInitializer.h"

namespace corvex {
class String;
}

namespace sample {

// The native layout the sample's root class declares.
struct ObjectLayout {
    void* vtable;
    uintptr_t fields[5];
};
struct ObjectClassLayout;
struct HelperLayout;

// What the last call of note saw.
extern corvex::Atom lastNote;

int32_t twice(corvex::MethodEnv* env, corvex::Atom self, int32_t n);
int32_t twiceDebug(corvex::MethodEnv* env, corvex::Atom self, int32_t n);
double scale(corvex::MethodEnv* env, corvex::Atom self, double x, double by);
bool flag(corvex::MethodEnv* env, corvex::Atom self, bool b, uint32_t u);
corvex::String* label(corvex::MethodEnv* env, corvex::Atom self, corvex::String* s, corvex::Atom o);
HelperLayout* pick(corvex::MethodEnv* env, corvex::Atom self, HelperLayout* h, corvex::Atom other);
void note(corvex::MethodEnv* env, corvex::Atom self, corvex::Atom v);
uint32_t count(corvex::MethodEnv* env, ObjectClassLayout* self, int32_t first, int32_t restc,
               const corvex::Atom* restv);
corvex::ClassClosure* createObjectClass(corvex::VTable* classVTable);
corvex::ClassClosure* createHelperClass(corvex::VTable* classVTable);

}  // namespace sample
