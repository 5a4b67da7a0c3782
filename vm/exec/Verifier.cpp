// The verifier's driver: entry state, handler table, the two passes over the basic
// blocks, the merge of states where control flow joins, and the verbose trace.
#include "vm/exec/Verifier.h"

#include <cstdio>
#include <cstring>

#include "vm/core/AvmCore.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/ExceptionHandlerTable.h"
#include "vm/core/Sampler.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/RestArrayUseTracker.h"
#include "vm/exec/ScopeCaptureWriter.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

int32_t stackTopOf(const FrameState* state) { return state->sp(); }

}  // namespace

// The code bounds are set only for a method with a body; runPasses raises error 1001 for the
// others before it touches them. The rest tracker starts out in front of endOfPass1, the writer
// that pass 1 ends in.
Verifier::Verifier(MethodInfo* info, MethodSignature* ms, Toplevel* toplevel, AbcEnv* abcEnv, bool forceVerbose)
    : core(info->pool()->core), info(info), ms(ms), pool(info->pool()), toplevel(toplevel), abcEnv(abcEnv) {
    verbose = forceVerbose || core->isVerbose(kVerboseVerify, info);
    if (info->bodyPosition) {
        codeLength = int32_t(ms->codeLength);
        codeStart = ms->code;
        codeEnd = codeStart + codeLength;
    }
    declaringScope = info->declaringScope();
    restTracker = new RestArrayUseTracker(&endOfPass1, info, ms, stackTopOf);
}

Verifier::~Verifier() { freeStates(); }

// Runs both from the destructor and from the catch path of runGuarded, possibly one after the
// other, so everything freed is also nulled or cleared and a second call finds nothing to do.
void Verifier::freeStates() {
    FrameState::destroy(state);
    state = nullptr;
    for (const auto& block : blocks) FrameState::destroy(block.second);
    blocks.clear();
    // The worklist points at states that the block map owns and that are already destroyed here,
    // so it is only emptied.
    worklist.clear();
    // A failed verification never runs the destructor: the error unwinds past it.
    std::vector<FrameValue>().swap(edgeLocals);
    delete restTracker;
    restTracker = nullptr;
}

Traits* Verifier::builtin(int32_t code) const { return core->builtinTraits(code); }

int32_t Verifier::outerSize() const { return declaringScope ? declaringScope->size : 0; }

// ---- the block-state map

FrameState* Verifier::getFrameState(const uint8_t* pc) {
    const auto found = blocks.find(pc);
    return found != blocks.end() ? found->second : nullptr;
}

bool Verifier::hasFrameState(const uint8_t* pc) { return getFrameState(pc) != nullptr; }

// ---- driver

void Verifier::verify(CodeWriter* chain) {
    String* pseudoName = core->sampler ? core->sampler->lookupPseudoFrameName("[verify]") : nullptr;
    // Kept outside the inner braces so that the call stack entry is gone before the error is
    // raised again: throwing jumps out of this function and would skip its destructor.
    Exception* failure;
    {
        CallStackEntry pseudoFrame(core, pseudoName);
        failure = runGuarded(chain);
    }
    if (failure) core->throwException(failure);
}

// Gives null on success and the caught exception otherwise, leaving it to verify to raise it again
// once its own frame entry is closed.
Exception* Verifier::runGuarded(CodeWriter* chain) {
    ExceptionFrame frame;
    frame.beginTry(core);
    if (fsetjmp(frame.jmpbuf) == 0) {
        runPasses(chain);
        frame.endTry();
        return nullptr;
    }
    frame.beginCatch();
    // The states are outside the collected heap: free them before the error travels on.
    freeStates();
    return core->exceptionInFlight;
}

void Verifier::runPasses(CodeWriter* chain) {
    if (!info->bodyPosition) verifyFailed(1001, info->getMethodName());
    if (!info->declaringTraitsOrScopeTraits()) verifyFailed(1039);

    // Pass 1: types only; the caller's chain sees nothing of it.
    if (verbose) core->console.write("\ntypecheck ").writeMethod(info).write("\n");
    emitPass = false;
    // The tracker watches pass 1 only if it is enabled at the start; what it has seen by the end
    // decides about LAZY_REST below.
    coder = restTracker->isEnabled() ? static_cast<CodeWriter*>(restTracker) : &endOfPass1;
    startPass();
    // A leading label may be the target of a backward branch, so the entry is then merged into a
    // block state of its own. The made-up origin codeStart - 1 makes this a forward edge, which
    // does not mark the block as a loop header. The test for length 0 keeps the first byte from
    // being read; verifyBlock then fails with 1020.
    if (codeLength == 0 || *codeStart != OP_label)
        verifyBlock(codeStart);
    else
        mergeIntoTarget(codeStart - 1, codeStart, false);
    // Takes the queued block with the lowest address until no merge changes a state any more. This
    // ends because merging only widens types and drops not-null marks, so a state can change only
    // a limited number of times.
    while (!worklist.empty()) {
        FrameState* next = worklist.begin()->second;
        worklist.erase(worklist.begin());
        // Cleared before the block is verified, so that a loop back to its own start can queue it
        // again.
        next->inWorklist = false;
        loadBlock(next);
        verifyBlock(next->pc);
    }
    coder->writeEpilogue(state);
    FrameState::destroy(state);
    state = nullptr;

    // Pass 2: every block once, in address order, with its final state. A method that
    // reads its rest array only by length and index need not build it.
    CodeWriter* emitted = chain;
    // The mark speaks of this verification only: one with a debugger attached since keeps
    // the array.
    info->flags &= ~MethodInfo::LAZY_REST;
    if (restTracker->isEnabled()) {
        info->flags |= MethodInfo::LAZY_REST;
        restTracker->startPass(chain);
        emitted = restTracker;
    }
    ScopeCaptureWriter capture(this, emitted);
    coder = &capture;
    if (verbose) core->console.write("\nverify ").writeMethod(info).write("\n");
    emitPass = true;
    startPass();
    const uint8_t* end = codeStart;
    // The first block has no recorded state if nothing branches to it; it is then verified from
    // the entry state that startPass has just built.
    if (!hasFrameState(codeStart)) end = verifyBlock(codeStart);
    for (const auto& block : blocks) {
        FrameState* blockState = block.second;
        // The end is where the previous block stopped. If that block stepped from offset 8 to 12
        // and a branch targets 10, the state at 10 lies below the end 12: the target is inside an
        // instruction. A gap between the end and the next block is code that pass 1 never reached,
        // and it is passed over.
        if (blockState->pc < end) verifyFailed(1021);
        loadBlock(blockState);
        end = verifyBlock(blockState->pc);
    }
    state->pc = codeEnd;
    coder->writeEpilogue(state);
    FrameState::destroy(state);
    state = nullptr;
    // The capture writer lives on this function's stack, so coder must not keep pointing at it.
    coder = nullptr;
}

// Called once per pass, with coder and emitPass already set. The frame sizes are checked first
// because the entry state is allocated from them.
void Verifier::startPass() {
    checkFrameSizes();
    parseExceptionHandlers();
    setupEntryState();
    // The emit pass starts from the same scope and entry state: shown once, before the
    // type-checking pass.
    if (verbose && !emitPass) {
        printScope("outer-scope", declaringScope);
        printState("", state);
    }
    coder->writePrologue(state, codeStart, this);
}

void Verifier::checkFrameSizes() {
    // One test for three fields: a bit at 2^30 or above in one of them, as every negative value
    // has, survives the OR. With each below 2^30, localCount + scopeDepth stays below 2^31. The
    // unsigned comparison of frameSize refuses negative sizes in the same way.
    const uint32_t sizes = uint32_t(ms->maxStack) | uint32_t(ms->localCount) | uint32_t(ms->scopeDepth);
    if (sizes >= 0x40000000u || uint32_t(ms->frameSize) >= uint32_t(MethodSignature::kFrameSizeLimit))
        toplevel->throwVerifyError(ErrorId::kAbcCorrupt);
}

// Frames the reader accepts may hold a hundred million slots, and every branch target keeps
// a state of the whole frame: without a bound, a few bytes of code could make the verifier
// take gigabytes and minutes before the script's time limit is ever looked at.
void Verifier::reserveStates(int32_t n) {
    constexpr uint64_t kBudget = uint64_t(256) << 20;
    const uint64_t perState = uint64_t(ms->frameSize > 0 ? ms->frameSize : 1) * sizeof(FrameValue);
    // The map does not count the working state, so callers include it in n: 1 for the entry state
    // alone, 2 for a new block state beside it. With 1 MiB per state, 256 states pass and the
    // 257th raises the memory error.
    if ((uint64_t(blocks.size()) + uint64_t(n)) * perState > kBudget) toplevel->throwMemoryError(ErrorId::kOutOfMemory);
}

// Works on a copy, because the block's recorded state must stay as merged: later edges are
// compared with it, and pass 2 starts from it.
void Verifier::loadBlock(FrameState* blockState) {
    state->copyFrom(blockState);
    state->pc = blockState->pc;
    if (verbose) printOffsetLabel("B", blockState->pc, state);
    coder->beginBlock(state);
}

void Verifier::setupEntryState() {
    // Slot 0 is the receiver, so n parameters need at least n + 1 locals: with paramCount 2 the
    // slots 0 to 2 are taken and localCount must be 3 or more.
    if (ms->paramCount >= ms->localCount) toplevel->throwVerifyError(ErrorId::kAbcCorrupt);
    if (!info->isInitializer() && !declaringScope) verifyFailed(1101, info->getMethodName());
    FrameState::destroy(state);
    // Nulled before reserveStates, which may throw: freeStates would otherwise destroy the same
    // state a second time.
    state = nullptr;
    reserveStates(1);
    state = FrameState::create(info, ms->frameSize, ms->localCount, ms->localCount + ms->scopeDepth);
    state->pc = codeStart;
    state->setType(0, ms->paramTraits(0), true);
    for (int32_t i = 1; i <= ms->paramCount; i++) state->setType(i, ms->paramTraits(i), false);
    int32_t firstPlain = ms->paramCount + 1;
    // The arguments or rest array takes one slot right behind the parameters; the locals after it
    // start untyped, which a null Traits stands for.
    if (info->flags & (MethodInfo::NEED_ARGUMENTS | MethodInfo::NEED_REST)) {
        if (firstPlain >= ms->localCount) verifyFailed(1025, core->intToString(firstPlain));
        state->setType(firstPlain++, builtin(BUILTIN_array), true);
    }
    for (int32_t i = firstPlain; i < ms->localCount; i++) state->setType(i, nullptr, false);
    state->scopeDepth = 0;
    state->stackDepth = 0;
    state->withBase = -1;
}

// The first pass to get here reads the handler records and keeps the table on the method; later
// passes and later verifiers find it there and return early.
void Verifier::parseExceptionHandlers() {
    if (ExceptionHandlerTable* table = info->handlerTable()) {
        // A table made by an earlier verifier comes without this one's address bounds, so they are
        // worked out again from its offsets.
        if (!tryFrom) {
            for (int32_t i = 0; i < table->exception_count; i++) {
                const ExceptionHandler& h = table->exceptions[i];
                if (!tryFrom || codeStart + h.from < tryFrom) tryFrom = codeStart + h.from;
                if (!tryTo || codeStart + h.to > tryTo) tryTo = codeStart + h.to;
            }
        }
        return;
    }
    // The handler records follow directly behind the code bytes; each readU32 moves p past the
    // number it read.
    const uint8_t* p = codeEnd;
    const int32_t count = int32_t(readU32(p));
    if (count < 0) verifyFailed(1054);
    if (count == 0) return;
    GC* gc = core->getGC();
    ExceptionHandlerTable* table = ExceptionHandlerTable::create(gc, count);
    for (int32_t i = 0; i < count; i++) {
        const int32_t from = int32_t(readU32(p));
        const int32_t to = int32_t(readU32(p));
        const int32_t target = int32_t(readU32(p));
        const uint8_t* typePosition = p;
        const uint32_t typeIndex = readU32(p);
        const uint32_t nameIndex = readU32(p);
        // Type index 0 means no declared type and leaves the handler's type null, that is untyped.
        Traits* type = typeIndex ? resolveType(typeIndex) : nullptr;
        Multiname name;
        if (nameIndex) {
            if (nameIndex >= uint32_t(pool->multinameCount)) verifyFailed(1107);
            pool->parseMultiname(name, nameIndex);
            // The variable's name must be fully known here: a qualified name with both parts
            // present, not an attribute, not taken from the stack at run time and not a set of
            // namespaces.
            const uint32_t notPlain = Multiname::ATTR | Multiname::RTNS | Multiname::RTNAME | Multiname::NSSET;
            if (!(name.flags & Multiname::QNAME) || (name.flags & notPlain) || !name.name || !name.ns)
                verifyFailed(1107);
        }
        if (verbose) {
            TextWriter& w = core->console;
            w.write("            exception[").writeInt(i).write("] from=").writeInt(from).write(" to=").writeInt(to);
            w.write(" target=").writeInt(target).write(" type=").writeTraits(type).write(" name=");
            if (nameIndex)
                w.writeMultiname(name);
            else
                w.write("(none)");
            w.write("\n");
        }
        // Requires from <= to <= target < codeLength. As the target never lies before the end of
        // its range, exception edges always run forward and their targets need no label.
        if (from < 0 || to < from || target < to || target >= codeLength) verifyFailed(1054);
        // These two span all ranges together, from the lowest from to the highest to, so that
        // verifyBlock can dismiss most instructions outside them without walking the table.
        if (!tryFrom || codeStart + from < tryFrom) tryFrom = codeStart + from;
        if (!tryTo || codeStart + to > tryTo) tryTo = codeStart + to;
        ExceptionHandler& h = table->exceptions[i];
        GC::writeBarrier(gc, table, &h.traits, type);
        Traits* scopeTraits =
            nameIndex ? Traits::newCatchTraits(toplevel, pool, typePosition, name.name, name.getNamespace())
                      : builtin(BUILTIN_object);
        GC::writeBarrier(gc, table, &h.scopeTraits, scopeTraits);
        h.from = from;
        h.to = to;
        h.target = target;
    }
    // Set only after every record has passed its checks: a failure on the way leaves the method
    // without a table.
    info->flags |= MethodInfo::HAS_EXCEPTIONS;
    info->setHandlerTable(table);
}

// ---- blocks

const uint8_t* Verifier::verifyBlock(const uint8_t* start) {
    // Verifies from start on the working state and returns the address where the block ended. It
    // stops before a label or an address with a recorded state, or after an instruction for which
    // verifyInstruction returns true.
    if (start >= codeEnd) verifyFailed(1020);
    // Read before the flag is cleared: a loop header inside a try range gets exception edges even
    // if its first instruction cannot throw.
    const bool isLoopHeader = state->targetOfBackwardsBranch;
    state->targetOfBackwardsBranch = false;
    state->targetOfExceptionBranch = false;
    // The remembered edge counts within one block only, since the next block starts with other
    // locals.
    edgeOffset = -1;
    const uint8_t* prev = start;
    for (const uint8_t* pc = start; pc < codeEnd;) {
        coder->beforeInstruction(state, pc);
        const int opcode = *pc;
        const int32_t offset = int32_t(pc - codeStart);
        // A negative operand count marks a byte that is no valid opcode.
        if (opcodeInfo[opcode].operandCount < 0)
            verifyFailed(1011, info->getMethodName(), core->intToString(opcode), core->intToString(offset));
        state->pc = pc;
        // The next block begins here, so the current state flows into it as a forward edge from
        // prev. The first instruction is exempt, or a block starting at a label would end before
        // it began. In pass 2 the merge does nothing and only the end address matters.
        if (pc != start && (opcode == OP_label || hasFrameState(pc))) {
            mergeIntoTarget(prev, pc, false);
            return pc;
        }
        if (pc >= tryFrom && pc < tryTo && (opcodeInfo[opcode].canThrow || (pc == start && isLoopHeader)))
            addExceptionEdges(pc);

        Operands op;
        const uint8_t* nextpc = pc;
        AvmCore::readOperands(&nextpc, codeEnd, &op.imm30, &op.imm24, &op.imm30b, &op.imm8);
        if (opcode != OP_pushshort && (op.imm30 >= 0x40000000u || op.imm30b >= 0x40000000u)) verifyFailed(1107);
        // The operands of the last instruction may not run past the code.
        if (nextpc > codeEnd) verifyFailed(1012);
        if (verbose) {
            TextWriter& w = core->console;
            w.write("  ").writeInt(offset).write(":");
            core->printInstruction(w, pc, codeEnd, opcode, offset, pool);
            w.write("\n");
        }
        if (verifyInstruction(pc, nextpc, opcode, op)) return nextpc;
        coder->instructionVerified(state, pc, uint32_t(opcode));
        if (verbose) printState("", state);
        // An instruction that does not end the block needs a successor inside the code.
        if (nextpc >= codeEnd) verifyFailed(1020);
        prev = pc;
        pc = nextpc;
    }
    return codeEnd;
}

// Merges the state before this instruction into every handler that covers it, as the handler would
// find it: the locals as they are, no scopes, and the exception as the only stack value. An
// unchanged set of locals is not merged twice into the same handler.
void Verifier::addExceptionEdges(const uint8_t* pc) {
    ExceptionHandlerTable* table = info->handlerTable();
    if (!table) return;
    const int32_t offset = int32_t(pc - codeStart);
    const int32_t locals = state->scopeBase;
    bool same = edgeOffset >= 0;
    for (int32_t i = 0; same && i < locals; i++) {
        const FrameValue& a = state->value(i);
        const FrameValue& b = edgeLocals[size_t(i)];
        same = a.traits == b.traits && a.notNull == b.notNull && a.isWith == b.isWith && a.storageKinds == b.storageKinds;
    }
    if (!same) {
        edgeLocals.resize(size_t(locals));
        for (int32_t i = 0; i < locals; i++) edgeLocals[size_t(i)] = state->value(i);
    }
    // The offset of the previous edge if its locals equal the present ones, else -1. With edges at
    // 10 and 14 and equal locals, a handler for 8 to 20 already had them at 10 and is skipped,
    // while one for 12 to 20 is still merged.
    const int32_t took = same ? edgeOffset : -1;
    edgeOffset = offset;
    for (int32_t i = 0; i < table->exception_count; i++) {
        const ExceptionHandler& h = table->exceptions[i];
        if (offset < h.from || offset >= h.to) continue;
        // It covered the last edge too, which gave it these very locals.
        if (took >= 0 && h.from <= took) continue;
        // Before anything of the stack is saved: without a stack there is no first entry.
        if (ms->maxStack == 0) verifyFailed(1023);
        const int32_t savedScopeDepth = state->scopeDepth;
        const int32_t savedStackDepth = state->stackDepth;
        // The push below overwrites the first stack entry, so that value is saved along with both
        // depths; the instruction itself is verified afterwards on the restored state.
        const FrameValue savedFirst = state->stackValue(0);
        state->scopeDepth = 0;
        state->stackDepth = 0;
        state->push(h.traits, isNonNullableType(h.traits));
        mergeIntoTarget(pc, codeStart + h.target, true);
        state->scopeDepth = savedScopeDepth;
        state->stackDepth = savedStackDepth;
        state->stackValue(0) = savedFirst;
        reachableExceptions = true;
    }
}

const uint8_t* Verifier::branchTarget(const uint8_t* nextpc, int64_t offset) {
    // Offsets count from the end of the branch instruction: with nextpc at 12, an offset of -4
    // gives 8. The sum is made in 64 bits so that a large offset cannot wrap into the valid range.
    const int64_t target = int64_t(nextpc - codeStart) + offset;
    if (target < 0 || target >= codeLength) verifyFailed(1021);
    return codeStart + target;
}

// Records that control can pass from one address to another with the current working state, and
// queues the target if that teaches it something new.
void Verifier::mergeIntoTarget(const uint8_t* from, const uint8_t* to, bool isExceptionEdge) {
    // After pass 1 the states are final; pass 2 also walks the block map while verifying, so
    // nothing may be added to it.
    if (emitPass) return;
    if (to < codeStart || to >= codeEnd) verifyFailed(1021);
    const bool backward = from >= to;
    FrameState* target = getFrameState(to);
    // Code at or before the branch has been passed already. Without a label or a recorded state
    // there, no block was begun at that address and there is no state to merge with.
    if (backward && !target && *to != OP_label) verifyFailed(1021);
    bool changed;
    if (target) {
        changed = mergeStates(target);
    } else {
        if (!backward) {
            // A block already verified as running across the target must now end there.
            const auto after = blocks.lower_bound(to);
            if (after != blocks.begin()) {
                FrameState* runner = std::prev(after)->second;
                // The runner is the last block that starts before the new target. Say a branch at
                // 10 targets 30 and a block at 20 is already verified: it may have run across 30,
                // so it is queued again, now stops at 30 and merges its state there. A block
                // already waiting will do so anyway.
                if (runner->pc > from && !runner->inWorklist) {
                    if (verbose) {
                        printSeparator();
                        printOffsetLabel("RE-QUEUE B", runner->pc, nullptr);
                    }
                    queue(runner);
                }
            }
        }
        reserveStates(2);
        target = FrameState::create(info, state->frameSize, state->scopeBase, state->stackBase);
        target->copyFrom(state);
        target->pc = to;
        // The working state's flags describe another block; the new one gets its own below, from
        // the kind of this edge.
        target->targetOfBackwardsBranch = false;
        target->targetOfExceptionBranch = false;
        blocks.emplace(to, target);
        changed = true;
        if (verbose) {
            printSeparator();
            printOffsetLabel("MERGE FIRST B", to, target);
            printSeparator();
        }
    }
    // A flag that is new also queues the block, even if no type changed, because verifyBlock
    // treats a loop header differently.
    bool flagsChanged = false;
    if (backward && !target->targetOfBackwardsBranch) target->targetOfBackwardsBranch = flagsChanged = true;
    if (isExceptionEdge && !target->targetOfExceptionBranch) target->targetOfExceptionBranch = flagsChanged = true;
    if (!target->inWorklist && (changed || flagsChanged)) queue(target);
}

// Keyed by address, so the first entry is the lowest block. The flag must agree with the worklist:
// it keeps a block from being queued twice.
void Verifier::queue(FrameState* target) {
    target->inWorklist = true;
    worklist.emplace(target->pc, target);
}

// Gives the type that holds the values of both paths. Null, for untyped, absorbs everything. Two
// different classes meet at their nearest common base, found by walking up from a until b derives
// from it; without one the result is untyped.
Traits* Verifier::mergeTypes(Traits* a, Traits* b) {
    if (a == b) return a;
    if (!a || !b) return nullptr;
    Traits* nullType = builtin(BUILTIN_null);
    auto holdsNullAsItself = [](const Traits* t) {
        switch (t->builtinType) {
            case BUILTIN_boolean:
            case BUILTIN_int:
            case BUILTIN_number:
            case BUILTIN_object:
            case BUILTIN_uint:
            case BUILTIN_void:
                return true;
            default:
                return false;
        }
    };
    // Null joined with a type such as String keeps String. For the types listed above, null with
    // int for example, this shortcut does not apply and the walk over the bases decides.
    if (a == nullType && !holdsNullAsItself(b)) return b;
    if (b == nullType && !holdsNullAsItself(a)) return a;
    // Every int and uint is a Number: a value that is one on one path and another on the
    // other is a Number, which the compiled code holds as a double rather than as an atom it
    // would box at every turn of a loop whose counter starts as an int.
    auto isNumeric = [](const Traits* t) {
        return t->builtinType == BUILTIN_int || t->builtinType == BUILTIN_uint || t->builtinType == BUILTIN_number;
    };
    if (isNumeric(a) && isNumeric(b)) return builtin(BUILTIN_number);
    for (Traits* p = a; p; p = p->base())
        if (b->derivesFrom(p)) return p;
    return nullptr;
}

// Merges the working state into the target and tells whether the target changed, which is what
// makes mergeIntoTarget verify it again. Both depths must agree, since slots are merged one to
// one.
bool Verifier::mergeStates(FrameState* target) {
    if (verbose) {
        printSeparator();
        printOffsetLabel("MERGE CURRENT ", state->pc, state);
        printOffsetLabel("MERGE TARGET B", target->pc, target);
    }
    if (state->stackDepth != target->stackDepth)
        verifyFailed(1030, core->intToString(state->stackDepth), core->intToString(target->stackDepth));
    if (state->scopeDepth != target->scopeDepth)
        verifyFailed(1031, core->intToString(state->scopeDepth), core->intToString(target->scopeDepth));
    bool changed = false;
    auto mergeValue = [&](int32_t i) {
        const FrameValue& cur = state->value(i);
        FrameValue& dst = target->value(i);
        if (cur.isWith != dst.isWith)
            verifyFailed(1068, core->traitsToString(cur.traits), core->traitsToString(dst.traits));
        Traits* t = mergeTypes(cur.traits, dst.traits);
        // Not null only if it is so on both paths.
        const uint8_t notNull = cur.notNull && dst.notNull;
        uint16_t kinds = cur.storageKinds | dst.storageKinds;
        const uint16_t stringOrObject = 1 << SLOT_string | 1 << SLOT_object;
        const uint16_t namespaceOrObject = 1 << SLOT_namespace | 1 << SLOT_object;
        // For a String, the string and object kinds together count as string alone, so the slot
        // keeps a single kind; a further kind beside them leaves the set as it is. Namespaces are
        // handled alike.
        if (t && t->builtinType == BUILTIN_string && kinds == stringOrObject) kinds = 1 << SLOT_string;
        if (t && t->builtinType == BUILTIN_namespace && kinds == namespaceOrObject) kinds = 1 << SLOT_namespace;
        if (t != dst.traits || notNull != dst.notNull || kinds != dst.storageKinds) changed = true;
        dst.traits = t;
        dst.notNull = notNull;
        dst.storageKinds = kinds;
    };
    // Only live slots take part: all locals, then the scopes and stack entries up to the current
    // depths.
    for (int32_t i = 0; i < state->scopeBase; i++) mergeValue(i);
    for (int32_t i = 0; i < state->scopeDepth; i++) mergeValue(state->scopeBase + i);
    for (int32_t i = 0; i < state->stackDepth; i++) mergeValue(state->stackBase + i);
    if (verbose) {
        printOffsetLabel("AFTER MERGE B", target->pc, target);
        printSeparator();
    }
    return changed;
}

// ---- failures

void Verifier::verifyFailed(int32_t id, String* a1, String* a2, String* a3) {
    // With tracing of failures on, the method is verified again with output before the error is
    // raised. The rerun is itself verbose, so its own failure does not start another one.
    if (!verbose && core->config.traceFailedVerify) rerunVerbose();
    toplevel->throwVerifyError3(id, a1, a2, a3);
}

void Verifier::rerunVerbose() {
    Verifier rerun(info, ms, toplevel, abcEnv, true);
    // The bounds go along because parseExceptionHandlers leaves bounds that are set untouched when
    // the table exists.
    rerun.tryFrom = tryFrom;
    rerun.tryTo = tryTo;
    EmptyWriter nothing;
    ExceptionFrame frame;
    // The rerun raises its error again out of verify, so it needs a frame of its own here;
    // otherwise that error would leave in place of the first.
    frame.beginTry(core);
    if (fsetjmp(frame.jmpbuf) == 0) {
        rerun.verify(&nothing);
        frame.endTry();
    } else {
        // Only the trace was wanted; the first error is the one raised.
        frame.beginCatch();
    }
}

// ---- verbose output

void Verifier::printSeparator() { core->console.write("------------------------------------\n"); }

// With a null state only the label line is written, as for the re-queue notice.
void Verifier::printOffsetLabel(const char* prefix, const uint8_t* pc, const FrameState* s) {
    char label[64];
    std::snprintf(label, sizeof label, "%s%d:", prefix, int(pc - codeStart));
    if (s)
        printState(label, s);
    else
        core->console.write(label).write("\n");
}

void Verifier::printValue(const FrameValue& v) {
    TextWriter& w = core->console;
    w.writeTraits(v.traits);
    // The mark ~ means not null. It is left out for the types listed here, even if the flag is
    // set.
    if (v.notNull && v.traits) {
        switch (v.traits->builtinType) {
            case BUILTIN_int:
            case BUILTIN_number:
            case BUILTIN_uint:
            case BUILTIN_boolean:
            case BUILTIN_null:
            case BUILTIN_void:
                break;
            default:
                w.write("~");
        }
    } else if (v.notNull) {
        w.write("~");
    }
    if (v.storageKinds) {
        static const char kLetters[] = "ASNOIUBD";
        w.write("[");
        // Each bit of the kinds prints the letter at its own position: bits 0 and 4 together give
        // [AI].
        for (int k = 0; k < 8; k++)
            if (v.storageKinds & (1 << k)) w.writeChar(kLetters[k]);
        w.write("]");
    }
}

// One line per state: the locals in brackets, the scopes in braces, the stack in parentheses, then
// B for the target of a backward branch and E for that of an exception edge.
void Verifier::printState(const char* label, const FrameState* s) {
    TextWriter& w = core->console;
    char head[32];
    std::snprintf(head, sizeof head, "%-23s[", label);
    w.write(head);
    for (int32_t i = 0; i < s->scopeBase; i++) {
        if (i) w.write(" ");
        printValue(s->value(i));
    }
    w.write("] {");
    for (int32_t i = 0; i < s->scopeDepth; i++) {
        if (i) w.write(" ");
        printValue(s->scopeValue(i));
    }
    w.write("} (");
    int32_t first = 0;
    // Only the top 20 stack entries are shown, behind the frame index of the first one: with depth
    // 25 and stackBase 10 the list starts at entry 5 with "...15: ".
    if (s->stackDepth > 20) {
        first = s->stackDepth - 20;
        w.write("...").writeInt(s->stackBase + first).write(": ");
    }
    for (int32_t i = first; i < s->stackDepth; i++) {
        if (i > first) w.write(" ");
        printValue(s->stackValue(i));
    }
    w.write(")");
    if (s->targetOfBackwardsBranch) w.write(" B");
    if (s->targetOfExceptionBranch) w.write(" E");
    w.write("\n");
}

// Writes the types of the outer scopes from index 0 up, with *! for an entry without traits and
// null for a missing chain.
void Verifier::printScope(const char* title, const ScopeTypeChain* scope) {
    TextWriter& w = core->console;
    w.write("  ").write(title).write(" = ");
    if (!scope) {
        w.write("null\n");
        return;
    }
    w.write("[");
    for (int32_t i = 0; i < scope->size; i++) {
        if (i) w.write(" ");
        if (Traits* t = scope->entryTraits(i))
            w.writeTraits(t);
        else
            w.write("*!");
    }
    w.write("]\n");
}

}  // namespace corvex
