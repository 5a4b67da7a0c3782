#pragma once
// The runs of ActionScript 1 and 2 code in progress: each run (the frame's outermost run, a
// called frame, a function call) has a context with the registers it reserved on the
// player's register stacks and the blocks it still has to run. Values are the interpreter's
// atom words; this layer only reserves, clears and returns slots.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

class ActionList;
class ActionRuns;
namespace corvex { class GC; }

// A growable stack of atom slots.
class ActionScriptStack {
public:
    // The atom word of undefined.
    static constexpr uint64_t kUndefined = 2;
    static constexpr int32_t kMinCapacity = 128;

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return int32_t(slots_.size()); }
    uint64_t* At(int32_t i) { return i >= 0 && i < count_ ? &slots_[size_t(i)] : nullptr; }
    // Reserves n undefined slots; returns the first one's index.
    int32_t Reserve(int32_t n);
    // Returns the top n slots, set to undefined; false (nothing changes) when fewer are held.
    bool Release(int32_t n);

private:
    std::vector<uint64_t> slots_;
    int32_t count_ = 0;
};

class ActionContext {
public:
    // Below the runs' current context; reserves `registers` slots on the register stack.
    ActionContext(ActionRuns& runs, uint32_t registers);
    // A context that lives inside the interpreter's record of a running block or call: no
    // registers here, linked and unlinked (ActionRuns::Link) rather than made and destroyed,
    // so that a call costs no allocation.
    ActionContext() = default;
    ~ActionContext()
    {
        if (ownsActions && actions)
            DestroyActions();
        ClearValues();
        thisValue = ActionScriptStack::kUndefined;
    }
    ActionContext(const ActionContext&) = delete;
    ActionContext& operator=(const ActionContext&) = delete;

    // The first local register, or null when the run has none.
    uint64_t* GetLocalRegisters();
    void ClearValues() { scratchObject = runValue4 = runValue2 = nullptr; }
    // Makes the run's anonymous object when it has none and may have one.
    void* EnsureScratchObject();

    // Null for a context linked in by the interpreter.
    ActionRuns* runs = nullptr;
    int32_t localRegisterStart = -1;
    int32_t registerStart = -1;
    uint64_t thisValue = ActionScriptStack::kUndefined;
    ActionContext* next = nullptr;
    ActionList* actions = nullptr;
    // Values of the interpreter's run, opaque here.
    void* runValue1 = nullptr;
    void* runValue2 = nullptr;
    void* scratchObject = nullptr;
    void* runValue3 = nullptr;
    void* runValue4 = nullptr;
    void* runValue5 = nullptr;
    void* runValue6 = nullptr;
    uint32_t registerCount = 0;
    uint8_t ownerFlag = 1;
    uint8_t version = 0;
    uint8_t mode = 0;
    uint8_t localRegisterCount = 0;
    uint8_t mayCreateScratch = 1;
    // The context destroys its action list with itself.
    uint8_t ownsActions = 1;
    uint8_t frameCall = 0;
    int32_t frameCallState = 0;
    // A function call's or a called frame's context: one level deeper for the debugger's
    // stepping while it stands.
    uint8_t countsFrame = 0;
    // The action last run in the movie's data, recorded while a debugger watches the code.
    int32_t actionOffset = 0;

private:
    void DestroyActions();
};

// The player's stack of contexts and its two register stacks.
class ActionRuns {
public:
    ~ActionRuns();
    // The context becomes current.
    void SetActionContext(ActionContext* context);
    // Pops the current context, returning its registers; destroys it unless the interpreter
    // linked it in.
    void PopActionContext();
    // The interpreter's contexts, which live in its own records: the context becomes current,
    // and leaves again (from wherever it stands, should the nesting have been broken) without
    // being destroyed. A few stores each: every call of a script function makes both.
    void Link(ActionContext& context)
    {
        context.next = current_;
        current_ = &context;
        ++count_;
    }
    void Unlink(ActionContext& context)
    {
        if (current_ == &context) [[likely]] {
            current_ = context.next;
            --count_;
            return;
        }
        UnlinkBelowTop(context);
    }
    ActionContext* Current() const { return current_; }
    int32_t Depth() const { return count_; }

    ActionScriptStack registers;
    ActionScriptStack localRegisters;
    // Makes a plain script object marked as a run's scratch object (the interpreter's).
    std::function<void*()> createScratchObject;
    // When the outermost run ends, the collector's zero-count table is reaped so that what
    // lost its last reference during the run goes at once; not on the player's own worker
    // thread, and not without a collector.
    corvex::GC* gc = nullptr;
    std::thread::id workerThread;

private:
    void UnlinkBelowTop(ActionContext& context);

    ActionContext* current_ = nullptr;
    uint16_t count_ = 0;
};

// The state of an ActionTry block while it runs.
struct ActionTryFrame {
    static constexpr int kOffsetWords = 13;

    int32_t offsets[kOffsetWords];
    int32_t catchRegister;
    int32_t words[2];
    void* pointers[2];
    uint64_t thrown;

    ActionTryFrame() { Reset(); }
    void Reset()
    {
        for (int32_t& o : offsets)
            o = 0;
        catchRegister = -1;
        words[0] = words[1] = 0;
        pointers[0] = pointers[1] = nullptr;
        thrown = ActionScriptStack::kUndefined;
    }
};
