// An allocation observer that watches the first object allocated after it is set and,
// at the next allocation, which comes while that object is still being made, asks the
// object for its size; it records the size changes and owned blocks it hears of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "vm/core/MemoryObserver.h"
#include "vm/core/ScriptObject.h"

namespace corvex {

struct EarlySizeObserver : MemoryObserver {
    explicit EarlySizeObserver(int kind) : observerKind(kind) {}
    int kind() override { return observerKind; }
    void onAllocation(const void* item, size_t) override {
        if (!watched) {
            watched = static_cast<const ScriptObject*>(item);
        } else if (!asked) {
            asked = true;
            earlySize = watched->bytesUsed();
        }
    }
    void onDeallocation(const void*, size_t) override {}
    void onNewObject(const void*, uintptr_t) override {}
    void onTableResized(const void* subject) override { resized.push_back(subject); }
    void onTableAttached(const void* owner, const void* block) override { blocks.push_back({owner, block}); }
    void onCategorizedAllocation(const void*, const char*, size_t) override {}

    int observerKind;
    const ScriptObject* watched = nullptr;
    bool asked = false;
    size_t earlySize = 99;
    std::vector<const void*> resized;
    std::vector<std::pair<const void*, const void*>> blocks;
};

}  // namespace corvex
