// The objects that scripts put on a clipboard of one kind by reference: the clipboard carries
// only the reference value (the object's own value word) with this process's id, and a reader of
// this process gets the object back when its code may reach the code that put it there. The
// table keeps each object alive until the clipboard of its kind changes hands or is cleared.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gc/GCRoot.h"
#include "vm/core/Atom.h"

class SecurityContext;

namespace kestrel_api {

class ClipboardReferenceTable : public corvex::GCRoot {
public:
    explicit ClipboardReferenceTable(corvex::GC* gc);
    ~ClipboardReferenceTable() override;
    ClipboardReferenceTable(const ClipboardReferenceTable&) = delete;
    ClipboardReferenceTable& operator=(const ClipboardReferenceTable&) = delete;

    // Keeps the value for `context` (the code that put it); a value put again takes the newer
    // context. Values that are no objects are not kept by reference: false.
    bool Register(corvex::Atom reference, std::shared_ptr<const SecurityContext> context);
    // The value, when it is kept and `context` may reach the context that put it (violations are
    // reported); undefined otherwise.
    corvex::Atom Lookup(uint64_t reference, const SecurityContext* context) const;
    // The clipboard of this kind was cleared or went to another owner: what it referred to goes.
    void NotifyClipboardChanged();
    size_t Count() const { return entries_.size(); }

    bool gcTrace(corvex::GC* gc, size_t cursor) override;

private:
    struct Entry {
        corvex::Atom value;
        std::shared_ptr<const SecurityContext> context;
    };
    std::vector<Entry> entries_;
};

} // namespace kestrel_api
