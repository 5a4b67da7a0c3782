#pragma once
// Queues of ActionScript 1 and 2 blocks waiting to run after the frame. A block that must
// not run any more is neutralised in place (no target, no bytes), never unlinked, so that a
// run walking the list stays valid.
#include <cstdint>

class ScriptThread;

struct ActionNode {
    ScriptThread* target = nullptr;
    // The security context the block runs in; opaque here.
    void* context = nullptr;
    ActionNode* next = nullptr;
    void* extra = nullptr;
    int32_t absoluteOffset = 0;
    int32_t absoluteOffsetCopy = 0;
    // Null for a node that only triggers an event or a class constructor.
    const uint8_t* data = nullptr;
    void* auxData = nullptr;
    int32_t resumeOffset = 0;
    // -1 for a plain block, else the clip event's bit number.
    int32_t eventIndex = -1;
    int32_t length = 0;
    uint8_t contextFlag = 0;

    bool IsNeutralised() const { return !target && !data; }
    void Neutralise()
    {
        data = nullptr;
        target = nullptr;
        eventIndex = -1;
    }
};

class ActionList {
public:
    ActionList() = default;
    ~ActionList();
    ActionList(const ActionList&) = delete;
    ActionList& operator=(const ActionList&) = delete;

    struct Block {
        const uint8_t* data = nullptr;
        int32_t absoluteOffset = 0;
        ScriptThread* target = nullptr;
        int32_t eventIndex = -1;
        void* context = nullptr;
        void* extra = nullptr;
        int32_t length = 0;
        void* auxData = nullptr;
        uint8_t contextFlag = 0;
    };
    // Appends a node; a closed list takes nothing. False when nothing was queued.
    bool Append(const Block& block);
    // Moves every node of `target` to the end of `to`, in order; with `keepHead` the first
    // node stays even when it matches.
    void MoveActionsOf(ScriptThread* target, ActionList& to, bool keepHead);
    // The nodes of `from` go in front of this list's; `from` becomes empty.
    void PrependFrom(ActionList& from);
    void Detach() { head = tail = nullptr; }
    void PopAndDestroy();
    // Neutralises the nodes of `target`; with `check`, only those for which it answers false.
    template <class Check>
    void ForgetTarget(ScriptThread* target, Check check)
    {
        for (ActionNode* n = head; n; n = n->next) {
            if (n->target == target && !check(*n))
                n->Neutralise();
        }
    }
    void ForgetTarget(ScriptThread* target)
    {
        ForgetTarget(target, [](const ActionNode&) { return false; });
    }
    static void SetResumeOffset(ActionNode* node, int32_t offset)
    {
        if (node->data)
            node->resumeOffset = offset;
    }
    int Count() const;
    void Clear();

    ActionNode* head = nullptr;
    ActionNode* tail = nullptr;
    bool closed = false;
};
