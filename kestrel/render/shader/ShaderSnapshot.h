#pragma once
// A decoded shader with the inputs a script bound to it, frozen for painting: the shape of a
// shader fill's source, which also owns copies of the bound pixels (16-byte aligned), so that
// filters and fills can keep painting with it while the script changes its shader. Shared by
// counted reference and never changed once shared.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/render/shader/ShaderInterpreter.h"
#include "kestrel/render/shape/DrawCommands.h"

struct ShaderSnapshot : kshape::DrawCommandList::ShaderSource {
    ShaderSnapshot() = default;
    ShaderSnapshot(const ShaderSnapshot&) = delete;
    ShaderSnapshot& operator=(const ShaderSnapshot&) = delete;

    // A block of `bytes` aligned bytes that the snapshot keeps; null when it cannot be had.
    uint8_t* Keep(size_t bytes) {
        void* p = AlignedAlloc(16, bytes);
        if (!p) return nullptr;
        blocks.emplace_back(static_cast<uint8_t*>(p));
        return static_cast<uint8_t*>(p);
    }

    struct BlockFree {
        void operator()(uint8_t* p) const { AlignedFree(p); }
    };
    std::vector<std::unique_ptr<uint8_t, BlockFree>> blocks;
};
