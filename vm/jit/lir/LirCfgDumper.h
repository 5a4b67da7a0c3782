// The control-flow graph of a method's LIR as a GML file: one node per block, one edge per
// jump, branch or fall-through. A reader stage that records edges while the LIR is pulled
// through it, then writes the graph.
#pragma once

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "vm/jit/lir/LirBuffer.h"
#include "vm/jit/lir/LirPrinter.h"

namespace corvex {

class LirCfgDumper : public LirFilter {
public:
    enum Mode { kPlain = 0, kBlocks = 1, kInstructions = 2 };

    // Every map and list lives in arena, which the caller frees after the dump.
    LirCfgDumper(LirFilter* in, Arena* arena, int mode);

    // The graph file of a method in the current directory: its name with every run of
    // characters other than ASCII letters and digits made one '.', none at the end, so that
    // no name reaches another directory.
    static std::string fileNameFor(const std::string& methodName);

    LirIns* read() override;
    void printGml(std::FILE* file, LirPrinter* printer, const std::unordered_set<LirIns*>& proxies);

private:
    using InsList = std::vector<LirIns*, ArenaAllocator<LirIns*>>;

    InsList newList() const { return InsList(ArenaAllocator<LirIns*>(m_arena)); }
    void recordEdge(LirIns* from, LirIns* to);
    int idOf(LirIns* leader) const;
    std::string labelOf(LirIns* x, LirPrinter* printer) const;
    // block holds the instructions last first: its leader is at the back.
    void printBlock(std::FILE* file, LirPrinter* printer, const InsList& block,
                    const std::unordered_set<LirIns*>& proxies);

    Arena* m_arena;
    ArenaMap<LirIns*, LirIns*> m_blockOf;
    ArenaMap<LirIns*, InsList> m_edges;
    InsList m_sources;  // edge sources in the order first recorded
    ArenaMap<LirIns*, bool> m_blockStarts;
    ArenaMap<LirIns*, int> m_numbers;
    LirIns* m_last = nullptr;
    int m_count = 1;
    int m_mode;
};

}  // namespace corvex
