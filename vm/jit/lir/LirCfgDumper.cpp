/*
 * Draws the control flow of a LIR buffer as a GML graph. As a reader stage, read hands each
 * instruction on unchanged, but numbers it and notes branch edges and the instructions that start
 * blocks. printGml then walks the buffer again from finalIns, adds the fall-through edges, and
 * prints the blocks as nodes and after them the edges. The buffer must have been read to its start
 * before that, since node ids and block limits come from the first pass. Both passes run
 * backwards, so a block's last instruction is met first and its leader last.
 */
#include "vm/jit/lir/LirCfgDumper.h"

#include <string>

namespace corvex {

namespace {

bool isJumpOrBranch(LirOpcode op) {
    return op == LIR_j || op == LIR_jt || op == LIR_jf || isOverflowBranchOpcode(op);
}
// Edges from these opcodes are labelled 1 or 0; those of plain jumps and jump tables have no
// label.
bool isConditionalEdgeSource(LirOpcode op) {
    return op == LIR_jt || op == LIR_jf || op == LIR_brsavpc || isOverflowBranchOpcode(op);
}

}  // namespace

LirCfgDumper::LirCfgDumper(LirFilter* in, Arena* arena, int mode)
    : LirFilter(in),
      m_arena(arena),
      m_blockOf(makeArenaMap<decltype(m_blockOf)>(arena)),
      m_edges(makeArenaMap<decltype(m_edges)>(arena)),
      m_sources(newList()),
      m_blockStarts(makeArenaMap<decltype(m_blockStarts)>(arena)),
      m_numbers(makeArenaMap<decltype(m_numbers)>(arena)),
      m_mode(mode) {}

// m_sources lists each source once, in the order first seen, which is the order printGml prints
// edges in. Both ends first stand for themselves in m_blockOf; printGml points those inside a
// block to its leader once it reaches that.
void LirCfgDumper::recordEdge(LirIns* from, LirIns* to) {
    auto [at, added] = m_edges.try_emplace(from, newList());
    if (added) m_sources.push_back(from);
    at->second.push_back(to);
    m_blockOf[from] = from;
    m_blockOf[to] = to;
}

// Each run of other characters becomes one dot, and a dot at the end is dropped: "a::b/c()" gives
// "./a.b.c.gml".
std::string LirCfgDumper::fileNameFor(const std::string& methodName) {
    std::string file = "./";
    for (char c : methodName) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain)
            file += c;
        else if (file.back() != '.')
            file += '.';
    }
    if (file.size() > 2 && file.back() == '.') file.pop_back();
    return file + ".gml";
}

LirIns* LirCfgDumper::read() {
    // 1. Number the instruction in reading order.
    LirIns* x = in->read();
    m_numbers[x] = m_count++;
    // 2. Edges to branch targets.
    bool startAfter = false;
    LirOpcode op = x->opcode();
    if (isJumpOrBranch(op)) {
        // A target not yet patched has no edge, but the branch still ends its block.
        if (LirIns* t = x->branchTarget()) {
            recordEdge(x, t);
            m_blockStarts[t] = true;
        }
        startAfter = m_mode == kBlocks;
    } else if (op == LIR_jtbl) {
        for (uint32_t i = 0; i < x->jumpTableSize(); ++i) {
            if (LirIns* t = x->jumpTargets()[i]) {
                recordEdge(x, t);
                m_blockStarts[t] = true;
            }
        }
        startAfter = m_mode == kBlocks;
    }
    // 3. What follows a branch (in program order, the instruction read before) starts a block.
    if (m_last) {
        // In kInstructions mode everything but a constant leads a node of its own; otherwise a new
        // block starts here only after a jump, branch or jump table.
        if (m_mode == kInstructions ? !m_last->isImm() : startAfter) m_blockStarts[m_last] = true;
    }
    m_last = x;
    return x;
}

int LirCfgDumper::idOf(LirIns* leader) const {
    auto it = m_numbers.find(leader);
    // Reading numbers run backwards from 0, so this turns them round: of 10 instructions, the last
    // has id 10 and the first id 1.
    return m_count - (it == m_numbers.end() ? 0 : it->second);
}

std::string LirCfgDumper::labelOf(LirIns* x, LirPrinter* printer) const {
    if (m_mode == kInstructions)
        if (const char* name = printer->nameOf(x)) return name;
    char buf[LirPrinter::kInsBufSize];
    return printer->formatIns(buf, x);
}

void LirCfgDumper::printBlock(std::FILE* file, LirPrinter* printer, const InsList& block,
                              const std::unordered_set<LirIns*>& proxies) {
    // The list is kept last first, so back() is the leader, and the leader alone decides the
    // node's shape.
    LirIns* l = block.back();
    LirOpcode op = l->opcode();
    const char* shape = "roundrectangle";
    // A conditional branch that leads its node has both edges by now: the taken one from read, and
    // the fall-through one that printGml records before printing the node.
    auto edges = m_edges.find(l);
    if (isGuardOpcode(op) || isOverflowGuardOpcode(op))
        shape = "hexagon";
    else if (proxies.count(l))
        shape = "ellipse";
    else if (edges != m_edges.end() && edges->second.size() >= 2)
        shape = "diamond";
    std::fprintf(file, "  node [\n    id %d\n    graphics [\n      type \"%s\"\n    ]\n", idOf(l), shape);
    std::fprintf(file, "    LabelGraphics [\n      alignment \"left\"\n      fontName  \"Consolas\"\n");
    std::fprintf(file, "      anchor    \"tl\"\n");
    std::fprintf(file, "      text      \"%s\n", labelOf(l, printer).c_str());
    for (auto it = block.rbegin() + 1; it != block.rend(); ++it)
        std::fprintf(file, "\t%s\n", labelOf(*it, printer).c_str());
    std::fprintf(file, "      \"\n    ]\n  ]\n");
}

void LirCfgDumper::printGml(std::FILE* file, LirPrinter* printer, const std::unordered_set<LirIns*>& proxies) {
    // 1. Header.
    std::fprintf(file, "graph [ directed 1 hierarchic 1\n");
    // 2. Blocks, found walking backwards from the last instruction.
    // The block grows at its front as the walk goes back: it is kept last first.
    InsList block = newList();
    // Edge ends met before their block's leader is known wait here.
    InsList pending = newList();
    LirIns* closedLeader = nullptr;
    bool closedNow = false;
    LirIns* c = finalIns();
    for (; !c->isop(LIR_start); c = previousIns(c)) {
        LirOpcode op = c->opcode();
        // a. The fall-through edge into the block closed just before.
        if (closedNow && op != LIR_j && op != LIR_jtbl && !isRetOpcode(op)) recordEdge(c, closedLeader);
        closedNow = false;
        if (m_blockStarts.count(c)) {
            // b. c leads its block: print it.
            for (LirIns* p : pending) m_blockOf[p] = c;
            block.push_back(c);
            printBlock(file, printer, block, proxies);
            block.clear();
            pending.clear();
            closedLeader = c;
            closedNow = true;
        } else {
            // c. Part of the block being collected.
            if (!c->isImm()) block.push_back(c);
            // This holds for constants too: one that stands just before a leader is not listed,
            // yet the fall-through edge leaves from it, so it needs its own block's leader.
            if (m_blockOf.count(c)) pending.push_back(c);
        }
    }
    // 3. The first block, led by start, then every edge.
    if (closedNow) recordEdge(c, closedLeader);
    for (LirIns* p : pending) m_blockOf[p] = c;
    block.push_back(c);
    printBlock(file, printer, block, proxies);

    // Ids from idOf are 1 or more, so counting down from -2 cannot clash with them. In
    // kInstructions mode each edge to a proxy gets a separate node; otherwise such edges are left
    // out.
    int proxyId = -2;
    for (LirIns* s : m_sources) {
        for (LirIns* t : m_edges.at(s)) {
            int sid = idOf(m_blockOf[s]);
            int tid = idOf(m_blockOf[t]);
            if (proxies.count(t)) {
                if (m_mode != kInstructions) continue;
                tid = proxyId--;
                std::fprintf(file, "  node [\n    id %d\n    graphics [\n      type \"%s\"\n    ]\n", tid, "ellipse");
                std::fprintf(file, "    LabelGraphics [\n      text      \"%s\"\n",
                             labelOf(m_blockOf[t], printer).c_str());
                std::fprintf(file, "      alignment \"left\"\n      fontName  \"Consolas\"\n      anchor    \"tl\"\n");
                std::fprintf(file, "    ]\n  ]\n");
            }
            const char* style = "dashed";
            const char* fill = "#AAAAAA";
            const char* width = nullptr;
            const char* label = nullptr;
            if (isConditionalEdgeSource(s->opcode())) {
                bool taken = t == s->branchTarget();
                if (taken) style = "solid", fill = nullptr;
                // The label is the condition's value along the edge: for LIR_jf the taken edge
                // gets 0 and the fall-through edge 1, for the other opcodes the reverse.
                bool jf = s->isop(LIR_jf);
                label = taken != jf ? "1" : "0";
            }
            // Ids rise in program order, so a smaller target id marks an edge that leads back, as
            // a loop's does. An edge from a block to itself has equal ids and keeps the style set
            // above.
            if (tid < sid) style = "solid", fill = "#E00000", width = "2";
            std::fprintf(file, "  edge [\n    source %d\n    target %d\n    graphics [\n      arrow \"last\"\n", sid,
                         tid);
            std::fprintf(file, "      style \"%s\"\n", style);
            if (fill) std::fprintf(file, "      fill \"%s\"\n", fill);
            if (width) std::fprintf(file, "      width %s\n", width);
            std::fprintf(file, "    ]\n    LabelGraphics [\n");
            if (label) std::fprintf(file, "      text      \"%s\"\n", label);
            std::fprintf(file, "      model     \"three_center\"\n      fontStyle \"bold\"\n    ]\n  ]\n");
        }
    }
    std::fprintf(file, "]\n");
}

}  // namespace corvex
