/*
 * Binds methods to their declarers, names them, and turns their ABC bytes into signatures that the
 * entries and the interpreter work from. A method starts unbound; setDeclarer ties it to a type,
 * or makeIntoFunction ties it to a closure's scope. m_declarer and m_activation each hold either a
 * Traits pointer or, with the low bit set, a scope chain pointer, so the bit must be cleared
 * before the address is used. The signature is referenced only weakly: resolveSignature makes and
 * checks it the first time, and fetchSignature parses it again once it has been collected.
 */
#include "vm/exec/MethodInfo.h"

#include <climits>
#include <cstring>
#include <new>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"
#include "vm/core/ExceptionHandlerTable.h"
#include "vm/core/Sampler.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Traits.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/MethodDebugInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/NameSites.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/RecentObjectCache.h"

namespace corvex {

MethodInfo* MethodInfo::create(GC* gc, int32_t methodId, PoolObject* pool, const uint8_t* infoPosition,
                               uint8_t abcFlags, const NativeMethodInfo* native) {
    MethodInfo* m = ::new (gc->alloc(sizeof(MethodInfo), kAllocFlags))
        MethodInfo(gc, methodId, pool, infoPosition, abcFlags, native);
    // The manager receives the method still unresolved; resolveSignature notifies it again once
    // the signature is known.
    pool->core->execMgr()->init(m, native);
    return m;
}

// The method has id -1 and no info bytes, so parseSignature builds its signature without reading
// any. RESOLVED is set while the weak reference is still empty: resolveSignature then returns at
// once, and the first fetchSignature does the parsing.
MethodInfo* MethodInfo::createInitializer(Traits* traits) {
    GC* gc = GC::getGC(traits);
    // Resolved before the manager sees it, so that it starts with its first-call entries.
    MethodInfo* m = ::new (gc->alloc(sizeof(MethodInfo), kAllocFlags))
        MethodInfo(gc, -1, traits->pool(), nullptr, 0, nullptr);
    m->flags |= RESOLVED;
    GC::writeBarrier(gc, m, reinterpret_cast<void**>(&m->m_declarer), traits);
    traits->pool()->core->execMgr()->init(m, nullptr);
    return m;
}

// The empty weak reference lets fetchSignature ask for the signature without a null test. Only
// methods without a native record start with ABC_METHOD, which isTrivial requires.
MethodInfo::MethodInfo(GC* gc, int32_t methodId, PoolObject* pool, const uint8_t* infoPosition, uint8_t abcFlags,
                       const NativeMethodInfo* native)
    : signature(gc->emptyWeakRef()),
      flags(uint32_t(abcFlags) | (native ? NEEDS_CODECONTEXT | NEEDS_DXNS : ABC_METHOD)),
      m_pool(pool),
      m_infoPosition(infoPosition),
      m_nativeInfo(native),
      m_methodId(methodId) {}

bool MethodInfo::gcTrace(GC* gc, size_t) {
    // This marks the weak reference, not the signature behind it.
    gc->markItem(signature);
    gc->markItem(m_pool);
    // The tag bit is masked off so that the collector sees the object's real address.
    gc->markItem(reinterpret_cast<void*>(m_declarer & ~uintptr_t(1)));
    gc->markItem(reinterpret_cast<void*>(m_activation & ~uintptr_t(1)));
    gc->markItem(m_handlerTable);
    gc->markItem(m_nameSites);
    gc->markItem(m_name);
    return false;
}

MethodInfo::~MethodInfo() {
    releaseCounted(m_name);
    m_name = nullptr;
}

// The table is built once; a later call gets the first table, whatever code and length it passes.
NameSiteTable* MethodInfo::makeNameSites(const uint8_t* code, uint32_t length) {
    if (!m_nameSites) {
        GC* gc = GC::getGC(this);
        GC::writeBarrier(gc, this, &m_nameSites, NameSiteTable::build(gc, m_pool, code, length));
    }
    return m_nameSites;
}

bool MethodInfo::setDeclarer(Traits* traits) {
    // BOUND is set even when the binding below is refused.
    extraFlags |= BOUND;
    // Both 0 and a bare tag bit mean that there is no declarer yet. Otherwise the first declarer
    // stays, the answer is false, and the warning appears only in verbose parsing.
    if (m_declarer > 1) {
        AvmCore* core = m_pool->core;
        if (core->isVerbose(AvmCore::kVerboseParse)) {
            core->console.write("WARNING: method ");
            print(core->console);
            core->console.write(" was already bound to ");
            if (Traits* t = declaringTraitsOrScopeTraits()) t->print(core->console);
            core->console.write("\n");
        }
        return false;
    }
    GC::writeBarrier(m_pool->core->getGC(), this, reinterpret_cast<void**>(&m_declarer), traits);
    flags |= HAS_DECLARER;
    return true;
}

void MethodInfo::setActivationTraits(Traits* traits) {
    GC::writeBarrier(m_pool->core->getGC(), this, reinterpret_cast<void**>(&m_activation), traits);
}

// The tagged word is stored whole: the collector finds the chain from the untagged
// address, as the tracer marks it.
void MethodInfo::setActivationScope(ScopeTypeChain* scope) {
    GC* gc = m_pool->core->getGC();
    GC::writeBarrier(gc, this, reinterpret_cast<void**>(&m_activation), scope);
    // The tag goes on only for a real scope. A null scope leaves the word 0, which reads as no
    // activation type.
    if (scope) m_activation |= 1;
}

Traits* MethodInfo::activationTraits() const {
    if (ScopeTypeChain* scope = activationScope()) return scope->traits;
    // A tagged word without a scope must not be returned as a Traits pointer, so it gives null.
    return (m_activation & 1) ? nullptr : reinterpret_cast<Traits*>(m_activation);
}

void MethodInfo::setHandlerTable(ExceptionHandlerTable* table) {
    GC::writeBarrier(m_pool->core->getGC(), this, reinterpret_cast<void**>(&m_handlerTable), table);
}

ScopeTypeChain* MethodInfo::declaringScope() const {
    // A closure's own scope comes first; other methods use the scope of their declaring type, or
    // null when they have none.
    if (ScopeTypeChain* scope = functionScope()) return scope;
    Traits* declarer = declaringTraits();
    return declarer ? declarer->declaringScope() : nullptr;
}

Traits* MethodInfo::declaringTraitsOrScopeTraits() const {
    if (ScopeTypeChain* scope = functionScope()) return scope->traits;
    return declaringTraits();
}

void MethodInfo::makeIntoFunction(Toplevel* toplevel, ScopeTypeChain* scope) {
    // A method can be bound only once, so one that already has a declarer or a scope is refused
    // with error 1107.
    if (isBound()) abcVerifyFailed(toplevel, 1107);
    // This flag must be set before the signature is resolved, because parseSignature widens
    // untyped closures only when it sees it.
    flags |= IS_FUNCTION;
    resolveSignature(toplevel);
    extraFlags |= BOUND;
    GC::writeBarrier(m_pool->core->getGC(), this, reinterpret_cast<void**>(&m_declarer), scope);
    // The barrier stores the plain pointer, and the tag is added afterwards to mark the word as a
    // scope.
    m_declarer |= 1;
}

namespace {

// The declarer's printed name, with the vector specializations' type names replaced by
// their class names when the core asks for that.
void writeDeclarerName(AvmCore* core, StringBuilder& out, Traits* declarer, bool includeAll) {
    // The name goes to a scratch buffer first, so that it can be searched before anything reaches
    // out.
    StringBuilder printed(core->getGC());
    TextWriter w(core);
    w.setSink(&printed);
    declarer->print(w, includeAll);
    if (!core->config.vectorClassNames) {
        out.append(printed.c_str(), size_t(printed.length()));
        return;
    }
    static const struct {
        const char* typeName;
        const char* className;
    } kVectorNames[] = {{"Vector.<Number>", "Vector$double"},
                        {"Vector.<int>", "Vector$int"},
                        {"Vector.<uint>", "Vector$uint"},
                        {"Vector.<*>", "Vector$object"}};
    const char* run = printed.c_str();
    const char* const end = run + printed.length();
    // run marks the start of the text not yet copied. For "Vector.<Vector.<int>>" the match is at
    // offset 8: "Vector.<" is copied, "Vector$int" is appended, and the final append adds the
    // closing ">".
    for (const char* p = run; p < end;) {
        bool replaced = false;
        for (const auto& v : kVectorNames) {
            const size_t n = std::strlen(v.typeName);
            // The length test comes first, so the comparison cannot read past the end of the
            // printed name.
            if (size_t(end - p) >= n && std::memcmp(p, v.typeName, n) == 0) {
                out.append(run, size_t(p - run));
                out.append(v.className);
                p += n;
                run = p;
                replaced = true;
                break;
            }
        }
        if (!replaced) p++;
    }
    out.append(run, size_t(end - run));
}

}  // namespace

String* MethodInfo::getMethodName(bool includeAll) const {
    // The cached name is the short form, so a request with includeAll neither uses nor fills it.
    if (m_name && !includeAll) return m_name;
    // A function closure is named after the type of its scope ("Function/name").
    Traits* declarer = declaringTraitsOrScopeTraits();
    String* name = buildMethodName(declarer, includeAll);
    const Sampler* sampler = m_pool->core->sampler;
    // The name is cached only while a sampler is enabled and the method has a declarer; otherwise
    // it is built anew on every call.
    if (!includeAll && declarer && sampler && sampler->isEnabled()) GC::writeBarrierRC(&m_name, name);
    return name;
}

String* MethodInfo::buildMethodName(Traits* declarer, bool includeAll) const {
    AvmCore* core = m_pool->core;
    String* result = nullptr;
    if (core->config.methodNames) {
        String* base = m_pool->getMethodNameString(m_methodId);
        // An empty name in the pool becomes the anonymous placeholder, while a null one falls
        // through to the numbered name at the end.
        if (base && base->length() == 0) base = core->constantString(AvmCore::kAnonymousString);
        if (declarer) {
            StringBuilder builder(core->getGC());
            TextWriter w(core);
            w.setSink(&builder);
            // The writer and this helper append to the same builder, so what w writes next lands
            // right after the declarer's name.
            writeDeclarerName(core, builder, declarer, includeAll);
            // An initializer gets no slash and no name of its own; for kinds other than class and
            // script the declarer's name stands alone. A getter size on Foo gives "Foo/get size".
            if (declarer->init() == this) {
                if (declarer->kind == TRAITSTYPE_CLASS) w.write("cinit");
                else if (declarer->kind == TRAITSTYPE_SCRIPT) w.write("$init");
                result = String::createUTF8(core, builder.c_str(), builder.length());
            } else if (base) {
                w.write((flags & IS_GETTER) ? "/get " : (flags & IS_SETTER) ? "/set " : "/").writeString(base);
                result = String::createUTF8(core, builder.c_str(), builder.length());
            }
        } else {
            result = base;
        }
    }
    // Reached when method names are switched off or the pool has none: method 42 becomes
    // "MethodInfo-42".
    if (!result)
        result = String::concat(core, core->newConstantStringLatin1("MethodInfo-"), core->intToString(m_methodId));
    return result;
}

bool MethodInfo::isInitializer() const {
    Traits* declarer = declaringTraits();
    return declarer && declarer->init() == this;
}

// The code counts only where a debugger recorded its length.
int32_t MethodInfo::codeLength() const {
    if (!bodyPosition || (flags & NATIVE)) return 0;
    const uint8_t* p = bodyPosition;
    // Each read moves p past one variable-length number, so the four must be consumed in order to
    // arrive at the code length.
    for (int i = 0; i < 4; i++) readU32(p);  // max_stack, local_count, the two scope depths
    return int32_t(readU32(p));
}

namespace {

bool isTrivialOpcode(uint8_t op, bool debugging) {
    switch (op) {
        case OP_bkpt:
            // Breakpoints, and the debug opcodes further down, count as trivial only while no
            // debugger is attached.
            return !debugging;
        case OP_nop: case OP_kill: case OP_label: case OP_popscope: case OP_pushnull:
        case OP_pushundefined: case OP_returnvoid: case OP_getlocal: case OP_setlocal:
        case OP_getglobalscope: case OP_getscopeobject: case OP_getouterscope: case OP_getglobalslot:
        case OP_typeof: case OP_not:
            return true;
        default:
            // The range tests rely on the opcodes between the two ends being numbered
            // contiguously.
            if (op >= OP_pushbyte && op <= OP_pushnamespace) return true;
            if (op >= OP_getlocal0 && op <= OP_setlocal3) return true;
            if (op >= OP_debug && op <= OP_timestamp) return !debugging;
            return false;
    }
}

}  // namespace

// The verdict is worked out once and kept in two flags, so it reflects whether a debugger was
// attached at the first call. An eligible method without a body counts as trivial.
bool MethodInfo::isTrivial() {
    if (flags & TRIVIAL_YES) return true;
    if (flags & TRIVIAL_NO) return false;
    bool trivial = (flags & ABC_METHOD) &&
                   !(flags & (NEED_ARGUMENTS | NEED_ACTIVATION | NEED_REST | NATIVE | SETS_DXNS));
    if (trivial && bodyPosition) {
        const uint8_t* p = bodyPosition;
        for (int i = 0; i < 4; i++) readU32(p);
        const uint32_t length = readU32(p);
        const uint8_t* const end = p + length;
        const bool debugging = m_pool->core->debugger != nullptr;
        while (trivial && p < end) {
            const uint8_t op = *p;
            trivial = isTrivialOpcode(op, debugging);
            uint32_t imm30, imm30b;
            int32_t imm24, imm8;
            // This call is what advances p. Without it the loop would take operand bytes for
            // opcodes or never move on.
            AvmCore::readOperands(&p, end, &imm30, &imm24, &imm30b, &imm8);
        }
    }
    flags |= trivial ? TRIVIAL_YES : TRIVIAL_NO;
    return trivial;
}

int32_t MethodInfo::bytesUsed() const {
    const uint8_t* p = m_infoPosition;
    const uint32_t paramCount = p ? readU32(p) : 0;
    const MethodDebugInfo* debug = debugInfo();
    // An estimate rather than a measurement: 3 parameters and 40 recorded code bytes give 112 + 48
    // + 40 = 200. Without a debug record the code adds nothing.
    return int32_t(112 + 16 * int64_t(paramCount) + (debug ? debug->codeLength : 0));
}

void MethodInfo::print(TextWriter& w) const {
    String* name = getMethodName();
    if (name) w.writeString(name);
    else w.write("?");
    w.write("()");
}

}  // namespace corvex

namespace corvex {

// Builds a signature without storing it, but may add to the method's flags. With a null toplevel
// the closure step is skipped; the flags left by the first parse then lead a later one to the same
// signature.
MethodSignature* MethodInfo::parseSignature(Toplevel* toplevel) {
    AvmCore* core = m_pool->core;
    GC* gc = core->getGC();
    Traits* receiver = (flags & HAS_DECLARER) ? declaringTraits() : core->builtinTraits(BUILTIN_object);
    MethodSignature* sig;
    int64_t maxStack, localCount, scopeDepth;
    if (m_infoPosition) {
        // The bytes are read strictly in sequence: parameter count, return type, parameter types,
        // name, flags and then the optional values. Skipping a field would shift everything after
        // it.
        const uint8_t* p = m_infoPosition;
        const int32_t paramCount = int32_t(readU32(p));
        sig = MethodSignature::create(gc, paramCount, (flags & HAS_OPTIONAL) ? paramCount : 0);
        sig->returnType = m_pool->resolveTypeName(readU32(p), toplevel, true);
        int32_t untyped = 0;
        for (int32_t i = 1; i <= paramCount; i++) {
            Traits* t = m_pool->resolveTypeName(readU32(p), toplevel, false);
            sig->setParamTraits(gc, i, t);
            if (!t) untyped++;
        }
        readU32(p);  // the name
        p++;         // the flags byte, already in flags
        if (untyped == paramCount) flags |= ALL_UNTYPED;
        if (toplevel && (flags & IS_FUNCTION)) {
            if (paramCount == 0) flags |= IGNORE_REST;
            if (untyped == paramCount && !sig->returnType && !(flags & HAS_OPTIONAL)) {
                // An untyped closure may be called with any number of arguments.
                flags |= HAS_OPTIONAL | IGNORE_REST;
                extraFlags |= ALL_OPTIONAL;
                // The first signature was made with no room for default values, since HAS_OPTIONAL
                // was clear then, so a wider one replaces it.
                MethodSignature* wider = MethodSignature::create(gc, paramCount, paramCount);
                wider->returnType = sig->returnType;
                for (int32_t i = 1; i <= paramCount; i++) wider->setParamTraits(gc, i, sig->paramTraits(i));
                sig = wider;
            }
        }
        // This must be tested before HAS_OPTIONAL: the closure step sets both flags, but the info
        // bytes hold no option list for such a method.
        if (extraFlags & ALL_OPTIONAL) {
            sig->optionalCount = paramCount;
            for (int32_t j = 0; j < paramCount; j++) sig->setDefaultValue(gc, j, undefinedAtom);
        } else if (flags & HAS_OPTIONAL) {
            const int32_t optionCount = int32_t(readU32(p));
            sig->optionalCount = optionCount;
            for (int32_t j = 0; j < optionCount; j++) {
                const uint32_t index = readU32(p);
                const uint8_t kind = *p++;
                // Optional values belong to the last parameters: with 5 parameters and 2 options,
                // j = 0 is parameter 4 and j = 1 is parameter 5.
                Traits* type = sig->paramTraits(paramCount - optionCount + j + 1);
                sig->setDefaultValue(gc, j, m_pool->getDefaultValue(toplevel, index, kind, type));
            }
        }
        maxStack = localCount = scopeDepth = 0;
    } else {
        sig = MethodSignature::create(gc, 0, 0);
        sig->returnType = core->builtinTraits(BUILTIN_void);
        // createInitializer does not set HAS_DECLARER, so the choice above gave Object; the
        // receiver's real type is put back here.
        receiver = declaringTraits();
        maxStack = 2;
        localCount = 1;
        scopeDepth = 0;
    }
    if (bodyPosition && !(flags & NATIVE)) {
        const uint8_t* p = bodyPosition;
        const uint32_t stack = readU32(p);
        const uint32_t locals = readU32(p);
        const uint32_t initScopeDepth = readU32(p);
        const uint32_t maxScopeDepth = readU32(p);
        sig->codeLength = readU32(p);
        sig->code = p;
        // Without info bytes the fixed sizes set above stand, even if there is a body.
        if (m_infoPosition) {
            maxStack = stack;
            localCount = locals;
            // Only the depth beyond the initial one needs room: a maximum of 9 with an initial 4
            // leaves 5.
            scopeDepth = int64_t(maxScopeDepth) - int64_t(initScopeDepth);
        }
    }
    // Sizes that do not fit count as negative: the frame cannot be made.
    auto fit = [](int64_t v) { return v > INT_MAX ? -1 : int32_t(v); };
    sig->maxStack = fit(maxStack);
    sig->localCount = fit(localCount);
    sig->scopeDepth = fit(scopeDepth);
    // The sum is made in 64 bits, so large counts cannot wrap into a small frame size. 3 locals, 2
    // scopes and a stack of 4 give 9.
    sig->frameSize = fit(localCount + scopeDepth + maxStack);
    // One 8-byte word for the receiver and one for each parameter: 2 parameters take 24 bytes.
    sig->argumentBytes = fit(8 + 8 * int64_t(sig->paramCount));
    sig->isNative = (flags & NATIVE) ? 1 : 0;
    sig->allowsExtraArgs = (flags & (NEED_ARGUMENTS | NEED_REST | IGNORE_REST)) ? 1 : 0;
    uint8_t shape = 0;
    // The length test keeps the two opcode reads inside the body.
    if (sig->codeLength >= 2 && sig->code[0] == OP_getlocal0 && sig->code[1] == OP_pushscope)
        shape |= MethodSignature::kPushesReceiver;
    if (!(flags & (NEED_REST | NEED_ARGUMENTS))) shape |= MethodSignature::kPlainFill;
    if (!sig->returnType)
        shape |= MethodSignature::kReturnsUntyped;
    else if (sig->returnType->builtinType == BUILTIN_int)
        shape |= MethodSignature::kReturnsInt;
    else if (sig->returnType->builtinType == BUILTIN_number)
        shape |= MethodSignature::kReturnsNumber;
    sig->setParamTraits(gc, 0, receiver);
    // The atom area is for calls in which no argument or result needs converting: untyped return,
    // untyped parameters, no rest or arguments object, and a receiver typed Object or not at all.
    // A single typed parameter rules it out.
    bool atomArea = (shape & MethodSignature::kPlainFill) && (shape & MethodSignature::kReturnsUntyped) &&
                    (!receiver || receiver->builtinType == BUILTIN_object);
    for (int32_t i = 1; atomArea && i <= sig->paramCount; i++) atomArea = !sig->paramTraits(i);
    if (atomArea) shape |= MethodSignature::kAtomArea;
    sig->entryShape = shape;
    return sig;
}

void MethodInfo::resolveSignature(Toplevel* toplevel) {
    if (flags & RESOLVED) return;
    AvmCore* core = m_pool->core;
    GC* gc = core->getGC();
    MethodSignature* sig = parseSignature(toplevel);
    // Native methods are exempt, as they need no interpreter frame.
    if (!(flags & NATIVE) && (sig->frameSize < 0 || sig->localCount < 0 || sig->scopeDepth < 0))
        abcVerifyFailed(toplevel, 1107);
    Traits* receiverType = sig->paramTraits(0);
    // A method whose receiver is an interface loses ABC_METHOD, and isTrivial then answers no
    // unless it has already kept a verdict.
    if (receiverType && receiverType->isInterface()) flags &= ~ABC_METHOD;
    flags |= RESOLVED;
    GC::writeBarrier(gc, this, &signature, gc->getWeakReference(sig));
    core->signatureCache()->add(sig);
    // The manager is told last, when the flag and the signature reference are both in place.
    core->execMgr()->notifyMethodResolved(this, sig);
}

// A signature parsed again is neither checked for size nor announced to the manager;
// resolveSignature did both. The caller must hold the result for as long as it uses it, since the
// method's own reference does not keep it alive.
MethodSignature* MethodInfo::fetchSignature() {
    if (void* held = signature->get()) return static_cast<MethodSignature*>(held);
    AvmCore* core = m_pool->core;
    GC* gc = core->getGC();
    MethodSignature* sig = parseSignature(nullptr);
    GC::writeBarrier(gc, this, &signature, gc->getWeakReference(sig));
    core->signatureCache()->add(sig);
    return sig;
}

}  // namespace corvex
