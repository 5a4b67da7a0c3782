/*
 * Connects the script members of RegExp to RegExpObject. The accessors, exec and test forward to
 * an object that is already typed, while the prototype functions take a bare Atom and pass it
 * through asRegExp first; both ways of matching end in RegExpObject::exec. No state is kept here:
 * lastIndex and the flags live in the object, so a call sees what the one before it left.
 */
#include "vm/builtins/RegExpNatives.h"

#include <string>

#include "vm/builtins/PrototypeFunctions.h"
#include "vm/builtins/RegExpClass.h"
#include "vm/builtins/RegExpObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

namespace corvex {

RegExpObject* RegExpNatives::asRegExp(MethodEnv* env, Atom self) {
    // The cast relies on receiverOf having refused a receiver that is not an instance of the
    // toplevel's RegExp class.
    return static_cast<RegExpObject*>(PrototypeFunctions::receiverOf(env, self, env->toplevel()->regExpClass()));
}

void RegExpNatives::construct(MethodEnv* env, RegExpObject* self, int32_t argc, const Atom* argv) {
    // Here argv[0] is the first argument, not the receiver as in RegExpClass::construct.
    RegExpClass::initialize(env->toplevel(), self, argc >= 1 ? argv[0] : undefinedAtom,
                            argc >= 2 ? argv[1] : undefinedAtom);
}

String* RegExpNatives::get_source(MethodEnv*, RegExpObject* self) { return self->get_source(); }
bool RegExpNatives::get_global(MethodEnv*, RegExpObject* self) { return self->get_global(); }
bool RegExpNatives::get_ignoreCase(MethodEnv*, RegExpObject* self) { return self->get_ignoreCase(); }
bool RegExpNatives::get_multiline(MethodEnv*, RegExpObject* self) { return self->get_multiline(); }
bool RegExpNatives::get_dotall(MethodEnv*, RegExpObject* self) { return self->get_dotall(); }
bool RegExpNatives::get_extended(MethodEnv*, RegExpObject* self) { return self->get_extended(); }
int32_t RegExpNatives::get_lastIndex(MethodEnv*, RegExpObject* self) { return self->get_lastIndex(); }
void RegExpNatives::set_lastIndex(MethodEnv*, RegExpObject* self, int32_t i) { self->set_lastIndex(i); }
Atom RegExpNatives::exec(MethodEnv*, RegExpObject* self, String* subject) { return self->exec(subject); }
bool RegExpNatives::test(MethodEnv*, RegExpObject* self, String* subject) {
    // With g set, repeated calls walk the subject: /a/g on "aa" answers true (lastIndex 1), true
    // (lastIndex 2), then false, which puts lastIndex back to 0.
    return !isNull(self->exec(subject));
}

Atom RegExpNatives::protoExec(MethodEnv* env, Atom self, String* subject) {
    return asRegExp(env, self)->exec(subject);
}
bool RegExpNatives::protoTest(MethodEnv* env, Atom self, String* subject) {
    return test(env, asRegExp(env, self), subject);
}

String* RegExpNatives::protoToString(MethodEnv* env, Atom self) {
    RegExpObject* r = asRegExp(env, self);
    AvmCore* c = env->core();
    // Starts with the closing slash, so source "ab" with g and m gives "/ab/gm", and without flags
    // "/ab/".
    std::string flags = "/";
    if (r->get_global()) flags += 'g';
    if (r->get_ignoreCase()) flags += 'i';
    if (r->get_multiline()) flags += 'm';
    if (r->get_dotall()) flags += 's';
    if (r->get_extended()) flags += 'x';
    String* text = String::concat(c, c->internConstantStringLatin1("/"), r->get_source());
    return String::concat(c, text, c->newStringLatin1(flags.c_str(), int32_t(flags.size())));
}

}  // namespace corvex
