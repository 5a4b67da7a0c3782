/*
 * Records the scope chains that activations, classes and functions will run under, at the moment
 * the verifier writes the instruction that creates them. Each chain is built from the declaring
 * scope of the method being verified; for classes and functions the scopes in the current frame
 * state are added. A class or function met again must yield a matching chain, or verification
 * fails, with a narrow exception for a method that creates itself. The capture comes before the
 * instruction is handed to CodeWriter.
 */
#include "vm/exec/ScopeCaptureWriter.h"

#include "vm/core/AvmCore.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/Verifier.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

void ScopeCaptureWriter::write(const FrameState* state, const uint8_t* pc, uint32_t opcode, Traits* type) {
    if (opcode == OP_newactivation) captureActivation();
    CodeWriter::write(state, pc, opcode, type);
}

void ScopeCaptureWriter::writeWithOperand(const FrameState* state, const uint8_t* pc, uint32_t opcode,
                                          uint32_t operand, Traits* type) {
    if (opcode == OP_newclass)
        captureClass(state, operand);
    else if (opcode == OP_newfunction)
        captureFunction(state, operand);
    CodeWriter::writeWithOperand(state, pc, opcode, operand, type);
}

void ScopeCaptureWriter::captureActivation() {
    MethodInfo* info = m_verifier->method();
    Traits* activation = info->activationTraits();
    // An activation that already has a scope keeps it, so writing the instruction again changes
    // nothing.
    if (!activation || activation->declaringScope()) return;
    GC* gc = info->pool()->core->getGC();
    ScopeTypeChain* outer = info->declaringScope();
    // Without an outer scope there is nothing to clone, and the chain starts from the activation
    // type alone.
    ScopeTypeChain* scope = outer ? outer->cloneWithNewTraits(gc, activation)
                                  : ScopeTypeChain::create(gc, activation, nullptr, nullptr, nullptr, nullptr);
    // The activation type and the method share one chain object.
    activation->setDeclaringScope(scope);
    info->setActivationScope(scope);
}

void ScopeCaptureWriter::captureClass(const FrameState* state, uint32_t classIndex) {
    MethodInfo* info = m_verifier->method();
    PoolObject* pool = info->pool();
    Toplevel* toplevel = m_verifier->getToplevel();
    GC* gc = pool->core->getGC();
    Traits* ctraits = pool->classes.get(classIndex);
    Traits* itraits = ctraits->itraits();
    // The base class object is the innermost scope when the class is created.
    if (state->scopeDepth == 0) toplevel->throwVerifyError(ErrorId::kAbcCorrupt);
    // The subtraction cannot wrap, because an empty scope stack was refused just above.
    Traits* innermost = state->scopeValue(state->scopeDepth - 1).traits;
    Traits* innermostInstance = innermost ? innermost->itraits() : nullptr;
    // For a class B extending A, the innermost scope must be A's class object, whose instance type
    // is A. If the new class has no base, both sides must be null.
    if (!itraits || innermostInstance != itraits->base()) toplevel->throwVerifyError(ErrorId::kAbcCorrupt);
    ScopeTypeChain* classScope = ScopeTypeChain::create(gc, ctraits, info->declaringScope(), state, nullptr, ctraits);
    // The class chain has to exist first, as it is the outer part of the instance chain. ctraits
    // goes in as well, so that instance code sees the class object.
    ScopeTypeChain* instanceScope = ScopeTypeChain::create(gc, itraits, classScope, nullptr, ctraits, itraits);
    // Signatures are resolved before any scope is stored, so an error thrown here leaves both
    // types without a new declaring scope.
    ctraits->resolveSignatures(toplevel);
    itraits->resolveSignatures(toplevel);
    // The two scopes are stored together below, so testing the class type covers both. A repeated
    // newclass must match them exactly, since the scopes already recorded are not replaced.
    if (ctraits->declaringScope()) {
        if (!ScopeTypeChain::equals(ctraits->declaringScope(), classScope) ||
            !ScopeTypeChain::equals(itraits->declaringScope(), instanceScope))
            toplevel->throwVerifyError(ErrorId::kAbcCorrupt);
    } else {
        ctraits->setDeclaringScope(classScope);
        itraits->setDeclaringScope(instanceScope);
    }
    if (m_verifier->isVerbose()) m_verifier->printScope("class-scope", ctraits->declaringScope());
}

void ScopeCaptureWriter::captureFunction(const FrameState* state, uint32_t methodIndex) {
    MethodInfo* info = m_verifier->method();
    PoolObject* pool = info->pool();
    AvmCore* core = pool->core;
    Toplevel* toplevel = m_verifier->getToplevel();
    MethodInfo* function = pool->methods.get(methodIndex);
    ScopeTypeChain* scope = ScopeTypeChain::create(core->getGC(), core->builtinTraits(BUILTIN_function),
                                                   info->declaringScope(), state, nullptr, nullptr);
    ScopeTypeChain* existing = function->declaringScope();
    // The first capture turns the method into a function with this scope; later ones only compare
    // with it.
    if (!existing) {
        function->makeIntoFunction(toplevel, scope);
    } else if (!ScopeTypeChain::equals(existing, scope)) {
        // Differing chains are tolerated only when the method being verified creates itself, and
        // then the type at the head of both chains must still agree.
        if (function != info) toplevel->throwVerifyError(ErrorId::kAbcCorrupt);
        if (existing->traits != scope->traits) {
            core->console.write("ERROR in ScopeChain::create, mismatched traits ")
                .writeTraits(existing->traits)
                .write(" ")
                .writeTraits(scope->traits)
                .write("\n");
            toplevel->throwVerifyError(ErrorId::kAbcCorrupt);
        }
    }
    // This prints the chain built just now, which in the tolerated case differs from the one the
    // function keeps.
    if (m_verifier->isVerbose()) m_verifier->printScope("function-scope", scope);
}

}  // namespace corvex
