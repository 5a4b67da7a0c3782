/*
 * Keeps the nesting of script runs as a linked list of contexts, which may hold slots on the
 * shared register stacks. A context reserves its registers when constructed, becomes current
 * through SetActionContext and gives the slots back when popped. Slots are released from the top,
 * so runs holding registers must end in the reverse order of their start.
 */
#include "kestrel/render/displaylist/ActionContext.h"

#include "gc/GC.h"

#include "kestrel/render/displaylist/ActionList.h"

int32_t ActionScriptStack::Reserve(int32_t n)
{
    int32_t start = count_;
    if (n <= 0)
        return start;
    int64_t needed = int64_t(count_) + n;
    if (needed > Capacity()) {
        // Double; when that is still short, what is needed, at least the minimum.
        int64_t grown = Capacity() ? int64_t(Capacity()) * 2 : 0;
        // With capacity 128 and 100 held, reserving 200 needs 300, more than the doubled 256, so
        // it grows to 300; an empty stack asked for 10 gets 128.
        if (grown < needed)
            grown = needed > kMinCapacity ? needed : kMinCapacity;
        // Growth may move the storage: pointers from At go stale, indexes stay good.
        slots_.resize(size_t(grown), kUndefined);
    }
    for (int32_t i = start; i < start + n; ++i)
        slots_[size_t(i)] = kUndefined;
    count_ += n;
    return start;
}

bool ActionScriptStack::Release(int32_t n)
{
    if (n <= 0 || count_ < n)
        return false;
    count_ -= n;
    for (int32_t i = count_; i < count_ + n; ++i)
        slots_[size_t(i)] = kUndefined;
    return true;
}

ActionContext::ActionContext(ActionRuns& r, uint32_t n) : runs(&r), next(r.Current()), registerCount(n)
{
    if (n == 0)
        return;
    registerStart = r.registers.Reserve(int32_t(n));
}

void ActionContext::DestroyActions()
{
    ActionList* list = actions;
    actions = nullptr;
    delete list;
}

void* ActionContext::EnsureScratchObject()
{
    if (!scratchObject && mayCreateScratch && runs && runs->createScratchObject)
        scratchObject = runs->createScratchObject();
    return scratchObject;
}

uint64_t* ActionContext::GetLocalRegisters()
{
    return localRegisterStart < 0 || !runs ? nullptr : runs->localRegisters.At(localRegisterStart);
}

ActionRuns::~ActionRuns()
{
    while (current_)
        PopActionContext();
}

void ActionRuns::SetActionContext(ActionContext* context)
{
    // Its next must already point at the old top, as the registering constructor sets it.
    current_ = context;
    ++count_;
}

void ActionRuns::UnlinkBelowTop(ActionContext& context)
{
    // Walks the links themselves, so the head needs no special case; a context not found leaves
    // the count alone.
    for (ActionContext** at = &current_; *at; at = &(*at)->next)
        if (*at == &context) {
            *at = context.next;
            --count_;
            return;
        }
}

void ActionRuns::PopActionContext()
{
    ActionContext* c = current_;
    if (!c)
        return;
    current_ = c->next;
    --count_;
    if (c->registerCount)
        registers.Release(int32_t(c->registerCount));
    if (c->localRegisterCount)
        localRegisters.Release(c->localRegisterCount);
    // The interpreter's own contexts end with its records.
    if (c->runs)
        delete c;
    if (!current_ && gc && std::this_thread::get_id() != workerThread)
        gc->zct.reap(true);
}
