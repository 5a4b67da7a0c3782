// Calling unboxed code with atoms: the generic invoker, the conversions on the way in
// and out, and the core's generic call and apply.
#include <cstring>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/Interpreter.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/OperationHelpers.h"

namespace corvex {
namespace {

// Buffers up to this size live on the machine stack.
constexpr uint64_t kMaxStackBuffer = 4000;

// Keeps the bits of the double as they are, so 1.0 becomes the word 0x3FF0000000000000; a cast
// would convert the value and drop its fraction.
uintptr_t doubleWord(double d) {
    uintptr_t w;
    std::memcpy(&w, &d, sizeof w);
    return w;
}

// The byte size of the native buffer for argc arguments: the declared area and one
// word per extra argument. A size beyond 32 bits cannot be allocated at all.
uint32_t bufferBytes(const MethodSignature* ms, uint64_t argc) {
    const uint64_t extra = argc > uint64_t(ms->paramCount) ? argc - uint64_t(ms->paramCount) : 0;
    // Summed in 64 bits so that a huge count meets the limit below and cannot wrap to a small
    // size. With argumentBytes 24, paramCount 2 and argc 4 the size is 24 + 16 = 40; fewer
    // arguments than declared still get the whole declared area.
    const uint64_t bytes = uint64_t(ms->argumentBytes) + 8 * extra;
    if (bytes > 0xFFFFFFFFu) GCHeap::abortObjectTooLarge();
    return uint32_t(bytes);
}

// Fills the native buffer (receiver, declared arguments converted, extra ones as atoms),
// calls impl and boxes its result. arg(i) gives argument i from 1.
template <class Arg>
Atom callUnboxed(MethodEnv* env, MethodSignature* ms, Atom receiver, int32_t argc, Arg arg) {
    AvmCore* core = env->core();
    GC* gc = core->getGC();
    const uint32_t bytes = bufferBytes(ms, uint64_t(uint32_t(argc)));
    // Stays empty for a buffer on the machine stack, so mark.gc tells at the end whether there is
    // anything to pop. Memory from alloca belongs to this frame, which is why impl has to be
    // called from here.
    GC::AllocaMark mark{nullptr, nullptr};
    uintptr_t* ap;
    if (bytes <= kMaxStackBuffer) {
        ap = static_cast<uintptr_t*>(__builtin_alloca(bytes));
    } else {
        ap = static_cast<uintptr_t*>(GC::allocaPush(gc, bytes, mark));
    }
    // The receiver is unboxed without a type check, so it must fit parameter 0 already; the
    // declared arguments go through the checked conversion.
    ap[0] = ExecMgr::unboxAtom(receiver, ms->paramTraits(0));
    const int32_t declared = argc < ms->paramCount ? argc : ms->paramCount;
    // All conversions come before the call, so an error in one leaves the method unstarted. With
    // paramCount 3 and argc 2, slots 1 and 2 are filled and slot 3 is not written; impl gets argc
    // to tell the difference.
    for (int32_t i = 1; i <= declared; i++) ap[i] = ExecMgr::coerceUnbox(env, arg(i), ms->paramTraits(i));
    for (int32_t i = declared + 1; i <= argc; i++) ap[i] = arg(i);
    MethodInfo* m = env->method();
    // A sample the sampler asked for is taken on both sides of the native code.
    if (core->sampleCheck()) core->takeSample();
    Atom result;
    // A Number comes back as a double and not as a word, so impl must be called through the
    // pointer type with that return type. In the other branch boxResult does not read the 0.
    if (ms->returnType && ms->returnType->builtinType == BUILTIN_number) {
        const double d = reinterpret_cast<NativeEntryFPR>(m->impl)(env, argc, ap);
        result = ExecMgr::boxResult(core, ms, doubleWord(d), d);
    } else {
        result = ExecMgr::boxResult(core, ms, reinterpret_cast<NativeEntry>(m->impl)(env, argc, ap), 0);
    }
    if (core->sampleCheck()) core->takeSample();
    if (mark.gc) GC::allocaPopTo(mark.gc, mark.top);
    return result;
}

// A buffer of atoms [thisArg, args...] for an invoker; fill(argv) fills 1..argc.
template <class Fill>
Atom callInvoker(MethodEnv* env, Atom thisArg, uint32_t argc, Fill fill) {
    // The receiver counts as one more atom. With 8-byte atoms, 499 arguments take 4000 bytes and
    // stay on the machine stack, while 500 take 4008 and go to allocaPush.
    const uint64_t bytes = (uint64_t(argc) + 1) * sizeof(Atom);
    if (bytes > 0xFFFFFFFFu) GCHeap::abortObjectTooLarge();
    GC::AllocaMark mark{nullptr, nullptr};
    Atom* argv;
    if (bytes <= kMaxStackBuffer) argv = static_cast<Atom*>(__builtin_alloca(bytes));
    else argv = static_cast<Atom*>(GC::allocaPush(env->core()->getGC(), bytes, mark));
    argv[0] = thisArg;
    fill(argv);
    Atom result = env->coerceEnter(int32_t(argc), argv);
    if (mark.gc) GC::allocaPopTo(mark.gc, mark.top);
    return result;
}

}  // namespace

uintptr_t ExecMgr::unboxAtom(Atom a, const Traits* t) {
    switch (t ? t->builtinType : uint8_t(BUILTIN_any)) {
        case BUILTIN_any:
        case BUILTIN_object:
        case BUILTIN_void:
            return a;
        case BUILTIN_boolean:
            return a > 7 ? 1 : 0;
        case BUILTIN_int:
        case BUILTIN_uint:
            // An integer not held as an intptr atom is read as a double. Both ways keep 32 bits
            // and clear the upper half, so -1 becomes 0x00000000FFFFFFFF.
            return atomIsIntptr(a) ? uintptr_t(uint32_t(uint64_t(atomGetIntptr(a))))
                                   : uintptr_t(uint32_t(AvmCore::integer_d(atomGetDouble(a))));
        case BUILTIN_number:
            return doubleWord(AvmCore::number_d(a));
        default:
            return a & ~kAtomTagMask;
    }
}

uintptr_t ExecMgr::coerceUnbox(MethodEnv* env, Atom a, Traits* t) {
    if (!t) return a;
    switch (t->builtinType) {
        case BUILTIN_any:
            return a;
        case BUILTIN_boolean:
            return AvmCore::boolean(a) ? 1 : 0;
        case BUILTIN_int:
            return atomIsIntptr(a) ? uintptr_t(uint32_t(int32_t(atomGetIntptr(a)))) : uint32_t(AvmCore::integer(a));
        case BUILTIN_uint:
            // The signed conversion serves uint as well, because just its 32 bits are kept: -1
            // arrives as 4294967295.
            return uintptr_t(uint32_t(AvmCore::integer(a)));
        case BUILTIN_number:
            return doubleWord(atomIsNumber(a) ? AvmCore::number_d(a) : AvmCore::number(a));
        case BUILTIN_string:
            return isNullOrUndefined(a) ? 0 : reinterpret_cast<uintptr_t>(env->core()->string(a));
        case BUILTIN_object:
            // An Object stays an atom but cannot be undefined, unlike a value of the any type.
            return a == undefinedAtom ? nullObjectAtom : a;
        case BUILTIN_null:
        case BUILTIN_void:
            return 0;
        default:
            if (isNullOrUndefined(a)) return 0;
            // The general coercion answers with a or raises TypeError 1034.
            return coerceAtom(env->toplevel(), a, t) & ~kAtomTagMask;
    }
}

// number is read for a Number result and word for the other types, so just the one that applies
// has to be valid.
Atom ExecMgr::boxResult(AvmCore* core, const MethodSignature* ms, uintptr_t word, double number) {
    const Traits* t = ms->returnType;
    if (!t) return word;
    switch (t->builtinType) {
        case BUILTIN_number:
            return core->doubleToAtom(number);
        case BUILTIN_any:
        case BUILTIN_object:
        case BUILTIN_void:
            return word;
        case BUILTIN_boolean:
            return word ? trueAtom : falseAtom;
        case BUILTIN_int:
            // The low 32 bits alone count: the word 0xFFFFFFFF gives -1 here and 4294967295 as a
            // uint.
            return core->intToAtom(int32_t(word));
        case BUILTIN_uint:
            return core->uintToAtom(uint32_t(word));
        // From here on the word is a bare pointer that gets its tag back; a null pointer becomes
        // the tag alone.
        case BUILTIN_namespace:
            return word | kNamespaceType;
        case BUILTIN_string:
            return word | kStringType;
        default:
            return word | kObjectType;
    }
}

Atom ExecMgr::invokeGeneric(MethodEnv* env, int32_t argc, Atom* argv) {
    MethodSignature* ms = env->resolvedSignature();
    // The signature at hand: no second resolution for the count's check.
    if (!ms->acceptsArgumentCount(argc)) env->argcError(argc);
    return callUnboxed(env, ms, argv[0], argc, [argv](int32_t i) { return argv[i]; });
}

void* ExecMgr::atomWordsCode(MethodInfo* m, int32_t argc) {
    // RESOLVED is tested before the signature is fetched below. The limit on argc leaves room for
    // the receiver, which with four arguments fills the five words of a direct entry.
    if (!(m->flags & MethodInfo::RESOLVED) || !(m->flags & MethodInfo::JIT_IMPL) ||
        !(m->extraFlags & MethodInfo::DIRECT_CODE) || argc >= kDirectWords)
        return nullptr;
    const MethodSignature* ms = m->getMethodSignature();
    return ms->paramCount == argc && (ms->entryShape & MethodSignature::kAtomArea) ? m->jitCode : nullptr;
}

Atom ExecMgr::callAtomWords(void* code, MethodEnv* env, int32_t argc, const Atom* w) {
    const DirectEntry entry = reinterpret_cast<DirectEntry>(code);
    // Reads just w[0] to w[argc]; the unused words and the doubles are passed as 0, as no entry is
    // a Number. The untyped result is an atom already and needs no boxing. The default case stands
    // for argc 4, the most that atomWordsCode lets through.
    switch (argc) {
        case 0:
            return Atom(entry(env, 0, w[0], 0, 0, 0, 0, 0, 0, 0, 0));
        case 1:
            return Atom(entry(env, 1, w[0], w[1], 0, 0, 0, 0, 0, 0, 0));
        case 2:
            return Atom(entry(env, 2, w[0], w[1], w[2], 0, 0, 0, 0, 0, 0));
        case 3:
            return Atom(entry(env, 3, w[0], w[1], w[2], w[3], 0, 0, 0, 0, 0));
        default:
            return Atom(entry(env, 4, w[0], w[1], w[2], w[3], w[4], 0, 0, 0, 0));
    }
}

Atom ExecMgr::call(MethodEnv* env, Atom thisArg, int32_t argc, Atom* argv) {
    if (argc == 0) {
        Atom receiver[1] = {thisArg};
        return env->coerceEnter(0, receiver);
    }
    MethodInfo* m = env->method();
    // Unboxed code is called straight from the caller's array, which saves a copy of the atoms
    // with the receiver in front. This path bypasses the invoker, so the argument count is checked
    // here.
    if (m->extraFlags & MethodInfo::UNBOXED_IMPL) {
        MethodSignature* ms = env->resolvedSignature();
        if (!ms->acceptsArgumentCount(argc)) env->argcError(argc);
        return callUnboxed(env, ms, thisArg, argc, [argv](int32_t i) { return argv[i - 1]; });
    }
    return callInvoker(env, thisArg, uint32_t(argc), [&](Atom* out) {
        std::memcpy(out + 1, argv, size_t(argc) * sizeof(Atom));
    });
}

Atom ExecMgr::apply(MethodEnv* env, Atom thisArg, ArrayObject* args) {
    const uint32_t length = args ? args->getLengthProperty() : 0;
    // The count is passed on as a signed 32-bit number, so 2147483647 is the greatest length that
    // fits.
    if (length >= 0x80000000u) GCHeap::abortObjectTooLarge();
    if (length == 0) {
        Atom receiver[1] = {thisArg};
        return env->coerceEnter(0, receiver);
    }
    const int32_t argc = int32_t(length);
    MethodInfo* m = env->method();
    if (m->extraFlags & MethodInfo::UNBOXED_IMPL) {
        MethodSignature* ms = env->resolvedSignature();
        if (!ms->acceptsArgumentCount(argc)) env->argcError(argc);
        return callUnboxed(env, ms, thisArg, argc, [args](int32_t i) { return args->getUintProperty(uint32_t(i - 1)); });
    }
    return callInvoker(env, thisArg, length, [&](Atom* out) {
        for (uint32_t i = 0; i < length; i++) out[i + 1] = args->getUintProperty(i);
    });
}

}  // namespace corvex
