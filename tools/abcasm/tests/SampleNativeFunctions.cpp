#include "tools/abcasm/tests/SampleNativeFunctions.h"

namespace sample {

corvex::Atom lastNote = 0;

int32_t twice(corvex::MethodEnv*, corvex::Atom, int32_t n) { return n * 2; }
int32_t twiceDebug(corvex::MethodEnv* env, corvex::Atom self, int32_t n) { return twice(env, self, n) + 1; }
double scale(corvex::MethodEnv*, corvex::Atom, double x, double by) { return x * by; }
bool flag(corvex::MethodEnv*, corvex::Atom, bool b, uint32_t u) { return b && u == 7; }
corvex::String* label(corvex::MethodEnv*, corvex::Atom, corvex::String* s, corvex::Atom o) {
    return o == corvex::nullObjectAtom ? s : nullptr;
}
HelperLayout* pick(corvex::MethodEnv*, corvex::Atom, HelperLayout* h, corvex::Atom other) {
    return other == corvex::nullObjectAtom ? h : nullptr;
}
void note(corvex::MethodEnv*, corvex::Atom, corvex::Atom v) { lastNote = v; }
// The count of extra arguments, with the first argument and the first extra one.
uint32_t count(corvex::MethodEnv*, ObjectClassLayout*, int32_t first, int32_t restc, const corvex::Atom* restv) {
    return uint32_t(restc * 1000 + first * 10) + (restc > 0 ? uint32_t(restv[0]) : 0u);
}
// The tests only compare the table's pointers with these; no class object is made.
corvex::ClassClosure* createObjectClass(corvex::VTable*) { return nullptr; }
corvex::ClassClosure* createHelperClass(corvex::VTable*) { return nullptr; }

}  // namespace sample
