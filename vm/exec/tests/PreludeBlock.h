// Writes and reads a test block whose first classes stand for builtin types: after
// decoding, class i's instance traits become the builtin traits of codes[i], and the null
// and void types are made. Types of an earlier block of the test are forgotten first, so
// that they do not become bases of this one's. A method of such a block is verified and
// given the interpreter with verifyForInterpreter.
#pragma once

#include <cstdint>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/core/Domain.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/CodeWriter.h"
#include "vm/exec/Interpreter.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/NativeInitializer.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/Verifier.h"
#include "vm/exec/tests/AbcWriter.h"

namespace corvex {

// Verifies method and installs the interpreter behind it; what the verifier threw, if
// anything.
inline CaughtError verifyForInterpreter(AvmCore* core, Toplevel* toplevel, MethodInfo* method) {
    CaughtError e = catchScriptError(core, [&] {
        method->resolveSignature(toplevel);
        EmptyWriter empty;
        Verifier v(method, method->getMethodSignature(), toplevel, nullptr);
        v.verify(&empty);
    });
    if (!e.thrown && !installInterpreter(method)) e.message = "not installed";
    return e;
}

// The pool, or null with the decoding error in *error. natives, when given, are the
// entries of the block's native methods.
inline PoolObject* decodePreludeBlock(AvmCore* core, Toplevel* toplevel, const std::vector<uint8_t>& bytes,
                                      const int32_t* codes, uint32_t codeCount, CaughtError* error,
                                      const NativeMethodInfo* nativeMethods = nullptr) {
    for (int32_t code = BUILTIN_array; code <= BUILTIN_xml; code++) core->setBuiltinTraits(code, nullptr);
    Domain* domain = Domain::create(core, nullptr);
    CodeBuffer* code = CodeBuffer::copyOf(core->getGC(), bytes.data(), bytes.size());
    NativeInitializer natives(core, nullptr, bytes.data(), bytes.size(), 64, 16);
    if (nativeMethods) natives.fillMethods(nativeMethods);
    PoolObject* pool = nullptr;
    PoolObject** out = &pool;
    *error = catchScriptError(core, [&] { *out = AbcParser::decodeAbc(core, code, toplevel, domain, &natives, 0); });
    if (error->thrown) return nullptr;
    for (uint32_t i = 0; i < codeCount; i++) {
        Traits* t = pool->classes.get(i)->itraits();
        t->builtinType = uint8_t(codes[i]);
        core->setBuiltinTraits(codes[i], t);
    }
    for (int32_t c : {int32_t(BUILTIN_null), int32_t(BUILTIN_void)}) {
        Traits* t = Traits::newTraits(core, pool, nullptr, 32, 0, nullptr, TRAITSTYPE_SINGLETON);
        t->builtinType = uint8_t(c);
        t->flags |= Traits::kCatchOrSingleton;
        t->setName(core->internStringLatin1(c == BUILTIN_null ? "null" : "void"), core->getPublicNamespace());
        core->setBuiltinTraits(c, t);
    }
    return pool;
}

// Writes one class per name, the first the base of the others, each with empty
// initializers; answers the classes' names (multinames in namespace pub).
inline std::vector<uint32_t> writePreludeClasses(test::AbcWriter& w, uint32_t pub,
                                                 const std::vector<const char*>& classNames) {
    std::vector<uint32_t> names;
    for (const char* c : classNames) names.push_back(w.qname(pub, w.addString(c)));
    for (size_t i = 0; i < names.size(); i++) {
        test::AbcWriter::Class c;
        c.name = names[i];
        c.super = i == 0 ? 0 : names[0];
        c.iinit = w.addMethod(test::AbcWriter::Method());
        c.cinit = w.addMethod(test::AbcWriter::Method());
        w.addClass(c);
    }
    return names;
}

// The six classes that most test blocks start with, in this order; tests bring them in
// with a using-directive.
namespace basicprelude {
enum PreludeClass : uint32_t { kObject, kInt, kUint, kNumber, kBoolean, kString, kClassCount };
inline const char* const kClassNames[] = {"Object", "int", "uint", "Number", "Boolean", "String"};
inline const int32_t kBuiltinCodes[] = {BUILTIN_object, BUILTIN_int,     BUILTIN_uint,
                                        BUILTIN_number, BUILTIN_boolean, BUILTIN_string};
}  // namespace basicprelude

}  // namespace corvex
