#include "kestrel/api/ClipboardReferenceTable.h"

#include "gc/GC.h"
#include "gc/RCObject.h"
#include "kestrel/net/security/SecurityContext.h"

using namespace corvex;

namespace kestrel_api {

ClipboardReferenceTable::ClipboardReferenceTable(GC* gc) : GCRoot(gc, GCRoot::ExactTag()) {}

ClipboardReferenceTable::~ClipboardReferenceTable() { NotifyClipboardChanged(); }

bool ClipboardReferenceTable::Register(Atom reference, std::shared_ptr<const SecurityContext> context)
{
    if (!isObjectAtom(reference)) return false;
    for (Entry& e : entries_)
        if (e.value == reference) {
            e.context = std::move(context);
            return true;
        }
    // Counted, so that the collector's zero-count reaping leaves it alone too.
    gcRetain(atomPtr(reference));
    entries_.push_back({reference, std::move(context)});
    return true;
}

Atom ClipboardReferenceTable::Lookup(uint64_t reference, const SecurityContext* context) const
{
    for (const Entry& e : entries_) {
        if (uint64_t(e.value) != reference) continue;
        // Code without a sandbox reaches only what code without one put.
        const bool allowed = context ? e.context && context->CanAccess(e.context.get(), true) : !e.context;
        return allowed ? e.value : undefinedAtom;
    }
    return undefinedAtom;
}

void ClipboardReferenceTable::NotifyClipboardChanged()
{
    std::vector<Entry> gone;
    gone.swap(entries_);
    // The collector may be going with the machine: then nothing is released.
    if (getGC() && !getGC()->isDestroying())
        for (const Entry& e : gone) gcRelease(atomPtr(e.value));
}

bool ClipboardReferenceTable::gcTrace(GC* gc, size_t)
{
    for (const Entry& e : entries_) gc->markAtom(e.value);
    return false;
}

} // namespace kestrel_api
