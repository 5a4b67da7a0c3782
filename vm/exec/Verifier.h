// The bytecode verifier: an abstract interpreter that proves a method body safe before it
// first runs and hands every instruction, with the types known at that point, to a chain
// of code writers.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "vm/core/TraitsBindings.h"
#include "vm/exec/CodeWriter.h"
#include "vm/exec/FrameState.h"

namespace corvex {

class AbcEnv;
class AvmCore;
class Exception;
class FrameState;
class MethodInfo;
class MethodSignature;
class Multiname;
class PoolObject;
class RestArrayUseTracker;
class ScopeTypeChain;
class String;
class Toplevel;
class Traits;
struct FrameValue;

// What writers may ask the verifier while it feeds them.
class VerifierInfo {
public:
    virtual ~VerifierInfo() {}
    virtual const uint8_t* getTryFrom() = 0;
    virtual const uint8_t* getTryTo() = 0;
    // Whether a basic block starts at pc.
    virtual bool hasFrameState(const uint8_t* pc) = 0;
    virtual int32_t getBlockCount() = 0;
    virtual bool hasReachableExceptions() = 0;
    // The merged entry state of the block at pc, or null.
    virtual FrameState* getFrameState(const uint8_t* pc) = 0;
};

class Verifier : public VerifierInfo {
public:
    static constexpr uint32_t kVerboseVerify = 0x20000000;
    // Whether every value of static type t has t as its own type: no subtype can add a
    // binding that a scope search would find first.
    static bool exactScopeType(const Traits* t);

    // abcEnv may be null while blocks get no environments of their own.
    Verifier(MethodInfo* info, MethodSignature* ms, Toplevel* toplevel, AbcEnv* abcEnv, bool forceVerbose = false);
    ~Verifier() override;
    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;

    // Both passes; returns when the body is valid, else raises a VerifyError. Before the
    // error leaves, everything the verifier holds is released, so it may jump past the
    // verifier's own frame.
    void verify(CodeWriter* coder);

    const uint8_t* getTryFrom() override { return tryFrom; }
    const uint8_t* getTryTo() override { return tryTo; }
    bool hasFrameState(const uint8_t* pc) override;
    int32_t getBlockCount() override { return int32_t(blocks.size()); }
    bool hasReachableExceptions() override { return reachableExceptions; }
    FrameState* getFrameState(const uint8_t* pc) override;

    MethodInfo* method() const { return info; }
    Toplevel* getToplevel() const { return toplevel; }
    bool isVerbose() const { return verbose; }
    // The traits printed in the verbose form of one chain entry.
    void printScope(const char* title, const ScopeTypeChain* scope);

private:
    struct Operands {
        uint32_t imm30 = 0;
        uint32_t imm30b = 0;
        int32_t imm24 = 0;
        int32_t imm8 = 0;
    };

    // Both passes inside a try region; the raised error, or null when the body is valid.
    Exception* runGuarded(CodeWriter* coder);
    void runPasses(CodeWriter* coder);
    void startPass();
    void checkFrameSizes();
    void parseExceptionHandlers();
    void setupEntryState();
    // Error 1000 when holding n more frame states would pass the verifier's memory budget.
    void reserveStates(int32_t n);
    void loadBlock(FrameState* blockState);
    const uint8_t* verifyBlock(const uint8_t* start);
    // Applies one instruction's rule; true when it ended the block.
    bool verifyInstruction(const uint8_t* pc, const uint8_t* nextpc, int opcode, const Operands& op);
    // The instructions that name properties, scopes, calls and slots.
    bool verifyNamedInstruction(const uint8_t* pc, int opcode, const Operands& op);
    void addExceptionEdges(const uint8_t* pc);
    void mergeIntoTarget(const uint8_t* from, const uint8_t* to, bool isExceptionEdge);
    bool mergeStates(FrameState* target);
    Traits* mergeTypes(Traits* a, Traits* b);
    const uint8_t* branchTarget(const uint8_t* nextpc, int64_t offset);
    void queue(FrameState* target);
    void freeStates();
    [[noreturn]] void verifyFailed(int32_t id, String* a1 = nullptr, String* a2 = nullptr, String* a3 = nullptr);
    void rerunVerbose();

    // ---- rule helpers
    void checkStack(int32_t pop, int32_t push);
    void checkLocal(uint32_t index);
    void checkPoolIndex(uint32_t index, int32_t count);
    void checkExactly(const FrameValue& v, Traits* t);
    void coerce(int32_t index, Traits* t);
    void nullCheck(int32_t index);
    void setResult(int32_t index, Traits* t);
    // The type that multiname index names (VerifyError 1032 for an index out of the pool,
    // the pool resolver's errors for a name without a class).
    Traits* resolveType(uint32_t index);
    // The pool resolver's error, or null with the type in *type.
    Exception* resolveTypeGuarded(uint32_t index, Traits** type);
    int32_t readMultiname(uint32_t index, Multiname& m);
    void checkRuntimeNameParts(const Multiname& m, int32_t above);
    Traits* superCoercion(int32_t receiverIndex);
    // The element type of an int, uint or Number vector indexed by a number under a
    // public name; null otherwise.
    // The element type that a numeric-index access to a typed vector gives or takes;
    // reads of object vectors give theirs too where the content's version asks for it.
    Traits* vectorElementType(const FrameValue& receiver, const Multiname& m, const FrameValue& index, bool reading);
    // ---- early binding
    // The binding of m on t, t resolved first: none for the any type and for names with
    // run-time parts; TypeError 1008 when a namespace set finds different bindings.
    Binding lookupBinding(Traits* t, const Multiname& m);
    // The type a binding gives a read: a slot's type or a getter's return type.
    Traits* bindingType(Traits* t, Binding b);
    // The method the binding's dispatch id names in t.
    MethodInfo* boundMethod(Traits* t, uint32_t dispatchId);
    // The script that defines m in the method's pool and domain; null when none or
    // several do.
    MethodInfo* definingScript(const Multiname& m);
    // findpropstrict, findproperty and the first half of getlex.
    void findProperty(const uint8_t* pc, int opcode, uint32_t index, const Multiname& m, int32_t parts);
    // getproperty and the second half of getlex; the receiver is n - 1 under the top.
    void readProperty(const uint8_t* pc, uint32_t index, const Multiname& m, int32_t n, bool mayReadRest);
    void writeProperty(const uint8_t* pc, int opcode, uint32_t index, const Multiname& m, int32_t parts);
    void callProperty(const uint8_t* pc, int opcode, uint32_t index, const Multiname& m, int32_t parts,
                      uint32_t argc);
    // Math's and String's fast forms of a method call (Math.max as _max), or b unchanged.
    Binding specialCallBinding(Traits* t, const Multiname& m, uint32_t argc, Binding b);
    // A call of a class held in a slot, with one argument, as a conversion; false when
    // the class is not one that converts.
    bool callAsConversion(const uint8_t* pc, int opcode, Traits* slotType);
    // In the emit pass, a read of the rest array that the tracker cleared: written as a
    // read of the arguments. False when the read is an ordinary one.
    bool readRestArgument(const uint8_t* pc, uint32_t multinameIndex, const Multiname& m, int32_t n);
    void checkCallArgs(MethodInfo* callee, uint32_t argc);
    Traits* checkEarlySlot(Traits* t, uint32_t slot);
    Traits* globalScopeType(bool forSetter);
    int32_t outerSize() const;
    Traits* builtin(int32_t code) const;

    // ---- verbose output
    void printState(const char* label, const FrameState* s);
    void printValue(const FrameValue& v);
    void printSeparator();
    void printOffsetLabel(const char* prefix, const uint8_t* pc, const FrameState* s);

    AvmCore* core;
    const uint8_t* codeStart = nullptr;
    int32_t codeLength = 0;
    const uint8_t* codeEnd = nullptr;
    const uint8_t* tryFrom = nullptr;
    const uint8_t* tryTo = nullptr;
    MethodInfo* info;
    MethodSignature* ms;
    PoolObject* pool;
    CodeWriter* coder = nullptr;
    // The blocks waiting to be verified in pass 1, taken in address order. A table that
    // keeps its order at every insertion: a lookupswitch of n targets queues them all at
    // once, and a list walked or shifted per insertion made that n squared.
    std::map<const uint8_t*, FrameState*> worklist;
    Toplevel* toplevel;
    AbcEnv* abcEnv;
    ScopeTypeChain* declaringScope = nullptr;
    // The block-state map: the states by block start, in ascending order.
    std::map<const uint8_t*, FrameState*> blocks;
    FrameState* state = nullptr;
    // The locals the block's last exception edges carried, and where: a later throwing
    // instruction of the block that finds them unchanged has nothing new for the handlers
    // that took them, and skipping those merges keeps a long try body under many handlers
    // from costing instructions times handlers times locals.
    std::vector<FrameValue> edgeLocals;
    int32_t edgeOffset = -1;
    bool emitPass = false;
    bool reachableExceptions = false;
    bool verbose;
    EmptyWriter endOfPass1;
    // Owned; made for every verification, enabled only for methods with a rest or
    // arguments array.
    RestArrayUseTracker* restTracker = nullptr;
};

}  // namespace corvex
