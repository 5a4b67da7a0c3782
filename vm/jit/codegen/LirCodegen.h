// The code writer of the method compiler: the verifier drives it through one method body
// and it writes LIR for every instruction, with the verifier's frame types deciding how
// each value is held. Instructions it does not translate make it decline the method,
// which then runs in the interpreter.
//
// Frame model: every local, scope entry and operand-stack entry has an 8-byte cell in one
// stack area. An entry whose static type is int, uint or Boolean holds a 32-bit integer,
// a Number entry a double, anything else an atom. Where control flow joins, every edge
// must leave an entry in the same form, or the method is declined.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "vm/core/Atom.h"
#include "vm/exec/CodeWriter.h"
#include "vm/jit/Arena.h"
#include "vm/jit/codegen/CodeWriterBase.h"
#include "vm/jit/codegen/DeadFrameStores.h"
#include "vm/jit/codegen/FrameValueTracker.h"
#include "vm/jit/codegen/JitListener.h"
#include "vm/jit/lir/LirBuffer.h"

namespace corvex {

class AvmCore;
class MopRangeFilter;
class LirCseFilter;
class LirPrinter;
class LirVerboseWriter;
class LirForwardingWriter;
class PrologueWriter;
class JitLog;
class FrameState;
class MethodInfo;
class MethodSignature;
class OsrDescriptor;
class PoolObject;
class Toplevel;
class Traits;
struct CallDescriptor;
struct CompiledCatch;

class Multiname;
namespace jit {
class BindingCaches;
struct BindingCache;
// The access regions of the frame's cells, and of everything else the translated code reaches.
inline constexpr AccessSet kVars = 1;
inline constexpr AccessSet kTags = 2;
inline constexpr AccessSet kOther = 4;
// The slot's offset and kind when every value of t is a script object that holds it.
bool slotLayout(Traits* t, uint32_t slot, uint32_t* offset, int32_t* kind);
}

class LirCodegen : public CodeWriterBase, public CodeWriter {
public:
    // How an entry of a given static type is held in its cell.
    enum class Repr : uint8_t { Int, Double, Atom };
    // The static types the translation tells apart.
    enum class Kind : uint8_t { Int, Uint, Boolean, Number, Other };
    static Kind kindOf(const Traits* t);
    // The kind tag of a cell that holds a value of kind k in its own form.
    static uint8_t tagOfKind(Kind k);
    static Repr reprOf(Kind k) { return k == Kind::Number ? Repr::Double : k == Kind::Other ? Repr::Atom : Repr::Int; }
    // An atom of a value of kind k in the form a cell of that kind holds.
    static uint64_t cellWord(Atom a, Kind k);
    // How entry i of state s is held: scope entries always as atoms, the others by type.
    static Repr formAt(const FrameState* s, int32_t i);

    // The method's LIR goes into buffer(), in the code arena; lineInfoSink: who hears of the
    // positions of its source lines.
    LirCodegen(MethodInfo* method, MethodSignature* ms, Toplevel* toplevel, JitListener* lineInfoSink = nullptr);
    ~LirCodegen() override;

    void write(const FrameState* state, const uint8_t* pc, uint32_t opcode, Traits* type) override;
    void writeWithOperand(const FrameState* state, const uint8_t* pc, uint32_t opcode, uint32_t operand,
                          Traits* type) override;
    void writeWithTwoOperands(const FrameState* state, const uint8_t* pc, uint32_t opcode, uint32_t operand1,
                              uint32_t operand2, Traits* type) override;
    void writeDirectCall(const FrameState* state, const uint8_t* pc, uint32_t opcode, MethodInfo* callee, int32_t id,
                         uint32_t argc, Traits* returnType) override;
    void writeDropUnder(const FrameState* state, const uint8_t* pc, uint32_t count) override;
    void writeNullCheck(const FrameState* state, uint32_t index) override;
    void writeCoercion(const FrameState* state, uint32_t index, Traits* type) override;
    void writeExtra1() override {}
    void writeExtra2() override {}
    void writePrologue(const FrameState* state, const uint8_t* pc, VerifierInfo* verifier) override;
    void writeEpilogue(const FrameState* state) override;
    void beginBlock(const FrameState* state) override;
    // With verbose output, prints the LIR of the instruction just written.
    void instructionVerified(const FrameState*, const uint8_t*, uint32_t) override;
    void beforeInstruction(const FrameState* state, const uint8_t* pc) override;
    // A verify error ended the walk: both arenas go now, before the writer does (its
    // destructor's second release finds nothing); nothing may be written after.
    void cleanup() override;

    // A loop header (osr->pc()) at which a call from the interpreter's loop goes on: the
    // entry, seeing ExecMgr::currentOsr set, fills the frame from the interpreter's and
    // jumps there; any other call runs from the start. The verifier's state at the header,
    // which says what each cell holds, is copied into osr when the header is written.
    void setOsrEntry(OsrDescriptor* osr);

    // Reads, writes and calls by name on receivers of types the verifier does not know go
    // through binding caches made in caches; without it, through the generic helpers.
    void setBindingCaches(jit::BindingCaches* caches) { m_caches = caches; }

    // The inline paths in front of the element helpers: Array reads and writes (also of
    // untyped receivers that are Arrays), and vector reads and writes. With a switch off
    // the helper alone is called.
    struct ElementFastPaths {
        bool arrayReads = true;
        bool arrayWrites = true;
        bool vectors = true;
    };
    void setElementFastPaths(const ElementFastPaths& paths) { m_elementPaths = paths; }

    // Whether a method with domain memory instructions and no calls reads the memory's base
    // and size once at its entry rather than in every block (on by default). When the body
    // turns out to call something that may run script after all, the code must not be used:
    // domainMemoryAtEntryFailed() says so, and the method is written again with this off.
    void setDomainMemoryAtEntry(bool on) { m_domainMemoryAtEntry = on; }
    bool domainMemoryAtEntryFailed() const;

    // The locals (bit i for local i) whose cells hold a Number as a 64-bit integer rather
    // than a double, where every value the body stores there is an integer it can follow
    // exactly (an int, a constant, the local's own value plus or minus one): a loop's
    // counter then stays an integer through its increment, compare and index uses. A store
    // of any other Number fails the code: wideLocalsFailed() says so, and the method is
    // written again with wideLocals(), which leaves those locals out. Off in methods with
    // handlers, entered at a loop header or under a debugger (those read cells by form).
    void setWideLocals(uint64_t mask) { m_wideLocals = mask; }
    uint64_t wideLocals() const { return m_wideLocals; }
    bool wideLocalsFailed() const { return m_wideFailed; }

    // Whether a switch of more than one case jumps through a table (on by default); off, it
    // compares the index with the cases. The back end declines a table whose targets expect
    // values in different registers: the method is then written again with this off.
    void setJumpTables(bool on) { m_jumpTables = on; }

    // Whether the code takes the receiver and its arguments in registers
    // (ExecMgr::DirectEntry) rather than in an area.
    bool directEntry() const { return m_direct; }

    LirBuffer* buffer() const { return m_buffer; }
    // Null when the whole method was translated; else why it was declined.
    const char* declined() const { return m_declined; }
    // The last instruction of the method's LIR (valid when not declined).
    LirIns* lastIns() const { return m_last; }
    // In a method with exception handlers: the area of its exception frame, and where a throw
    // goes on in the code (its entry is written by the assembler; the frame's base and size
    // are to be filled in from the assembled fragment). Null otherwise.
    LirIns* exceptionFrameArea() const { return m_ef; }
    CompiledCatch* compiledCatch() const { return m_compiledCatch; }
    // The labels of the shared exits the body's paths leave by (the failed domain memory
    // checks, the catch), for the control-flow graph, which draws them apart.
    std::vector<LirIns*> exitLabels() const;
    // Once the LIR is complete: the chain's stages and their tables go before the assembler
    // runs, so that their memory serves it; nothing can be written after.
    void releasePipeline();
    // Bits of the core's verbose mask: the JIT's output at all (every JIT word sets it), the
    // final LIR, the live ranges, the assembler's name line, the assembler's lines as they
    // come; the native listing, with its bytes.
    static constexpr uint32_t kVerboseJit = 0x08000000;
    static constexpr uint32_t kVerboseLir = 0x40;
    static constexpr uint32_t kVerboseLiveRanges = 0x80;
    static constexpr uint32_t kVerboseAssembler = 0x14;
    static constexpr uint32_t kVerboseRaw = 0x01000000;
    // The control-flow graph as a file, with its blocks' or its instructions' text.
    static constexpr uint32_t kVerboseCfg = 0x800000;
    static constexpr uint32_t kVerboseCfgBlocks = 0x400000;
    static constexpr uint32_t kVerboseCfgInstructions = 0x200000;
    static constexpr uint32_t kVerboseNative = 0x4;
    static constexpr uint32_t kVerboseBytes = 0x8;
    // With verbose output for this method: the printer whose names the LIR lines used, and
    // the log they went to (the core's console). Null otherwise.
    LirPrinter* printer() const { return m_printer; }
    JitLog* verboseLog() const { return m_verboseLog; }
    // The core's JIT configuration word as this method is written with it, and whether its
    // writer chain shares common subexpressions.
    uint32_t configWord() const { return m_config; }
    bool sharesSubexpressions() const { return m_cse != nullptr; }
    // What the removal of dead frame stores needs to know of the method's frame.
    jit::FrameStores frameStores() const;
    // The source positions the body gave, for the line-info sink (none without one).
    const std::vector<JitListener::SourcePosition>& positions() const { return m_positions; }
    // Whether the code reports to an attached debugger: its frame is then read (and may be
    // changed) from outside at every call, so no store into it is dead.
    bool reportsToDebugger() const { return m_debugEntry != nullptr; }

private:
    struct KeptPair {
        LirIns* receiver;
        const Multiname* name;
        int32_t word;
        // Which keeping of the word this is: facts below hold for one keeping only.
        uint32_t serial = 0;
        bool operator==(const KeptPair&) const = default;
    };
    // A value, and the keeping (by serial) of a word while which it holds.
    struct WhileKept {
        LirIns* value;
        uint32_t serial;
    };
    struct Label {
        LirIns* placed = nullptr;
        std::vector<LirIns*> pending;
        // Entries of jump tables that wait for the label: the table and the entry's index.
        std::vector<std::pair<LirIns*, uint32_t>> pendingEntries;
        // What every edge written so far leaves in the cells (nothing before the first).
        FrameValueTracker::LabelState facts;
        // Entered with nothing of the frame known: a handler, from the catch; a loop header,
        // from the interpreter.
        bool resumed = false;
        // The kept pairs every edge written so far kept (once an edge was written).
        std::vector<KeptPair> keptPairs;
        bool keptMerged = false;
    };
    // What an edge into l leaves known: the cells' values and the kept pairs.
    void mergeEdgeInto(Label& l);

    void decline(const char* why);
    void declineInstruction(uint32_t opcode);
    // Keeps the position of a debugline or debugfile instruction (and reports it to an
    // attached debugger).
    void notePosition(const uint8_t* pc, uint32_t opcode);
    // With a debugger: the call-stack entry at the method's entry and its exit at each
    // return; the tags of the locals as their cells hold them now, written through w.
    void makeDebugAreas();
    void emitDebugEnter();
    void debugExit();
    uint8_t tagOf(int32_t i) const;
    void writeTags(LirWriter* w);
    // The address of the offset of the instruction that may throw next (a method with
    // exception handlers), else 0.
    LirIns* siteCellAddress();
    // Every call the body makes in its own stream goes through here.
    LirIns* emitCallIn(LirWriter* w, const CallDescriptor& d, LirIns** array);
    bool active(const uint8_t* pc) const {
        return !m_declined && pc != m_handledPc && !(pc > m_fusedFrom && pc <= m_fusedTo);
    }
    Kind kindAt(int32_t i) const;
    // Cells: a read gives the value the tracker knows the cell holds, else a load.
    LirIns* load(int32_t i);
    // Cell i read by op, which reads the form the cell holds.
    LirIns* loadCell(int32_t i, LirOpcode op);
    void store(int32_t i, LirIns* v);
    // The cell's value differs between the paths that joined here: it is read again.
    void forget(int32_t i);
    // The path being written starts from cell i holding v in the form r, whatever the path
    // before it stored.
    void takeBack(int32_t i, LirIns* v, Repr r);
    // The entry as an atom / converted to another kind.
    LirIns* boxed(int32_t i);
    // source: the static type v has, where the caller knows it.
    LirIns* convert(LirIns* v, Kind from, Kind to, Traits* target, const Traits* source = nullptr);
    LirIns* asDouble(int32_t i);
    // Whether cell i holds its Numbers as 64-bit integers.
    bool wideCell(int32_t i) const;
    // A Number read from a wide cell, whose integer is x.
    LirIns* wideNumber(LirIns* x);
    // The integer of a Number made by wideNumber, else null.
    LirIns* wideOperandOf(LirIns* d) const;
    // d for a path that seldom runs: a Number held as an integer converted there, so that the
    // common path need not convert it.
    LirIns* slowNumber(LirIns* d);
    // The 64-bit integer that Number d stores into wide cell i: d's exact integer, or its
    // wide operand plus or minus one (held at 2^53 and -2^53, where the double's sum rounds
    // back). Another Number fails the code (the cell is left out of the next writing).
    LirIns* wideWord(int32_t i, LirIns* d);
    // Completes an atom a helper left in cell i: converted to the form of the entry's type.
    void settlePending();

    LirIns* imm(int32_t v) { return m_w->emitImmInt(v, false); }
    LirIns* immq(uint64_t v) { return m_w->emitImmQuad(v, false); }
    LirIns* immd(double v) { return m_w->emitImmDouble(v, false); }
    // The program's own constants: blinded in the code when the configuration says so.
    LirIns* programImm(int32_t v) { return m_w->emitImmInt(v, true); }
    LirIns* programImmd(double v) { return m_w->emitImmDouble(v, true); }
    // The argument counts handed to helpers come from the program too.
    LirIns* countImm(int32_t v) { return programImm(v); }
    LirIns* op2(LirOpcode op, LirIns* a, LirIns* b) { return m_w->emit2(op, a, b); }
    LirIns* call(const CallDescriptor& d, std::initializer_list<LirIns*> args) { return callOn(m_w, d, args); }
    LirIns* callOn(LirWriter* w, const CallDescriptor& d, std::initializer_list<LirIns*> args);
    // d for a call on a path that seldom runs (a slow path that joins the fast one again,
    // or a dead end): the back end saves the registers around it rather than keep their
    // values in memory, and loads the arguments that have stack copies on that path.
    // A Number made from an int (intOperandOf's forms) made again from the int, for a
    // slow path that alone uses it; any other value as it is.
    LirIns* convertedAgain(LirIns* d);
    const CallDescriptor& cold(const CallDescriptor& d);
    LirIns* cellAddress(int32_t i);
    // A word of the frame, apart from the cells, that a typed vector's negative-index read
    // leaves its answer in for the load after the join (16 bytes: the answer sits at the
    // list's first-element offset), and a Number's conversion to int its int in.
    LirIns* readScratch() {
        m_readScratchUsed = true;
        return m_readScratch;
    }
    LirIns* listCookie() {
        m_listCookieUsed = true;
        return m_listCookie;
    }
    // The stage of domain memory accesses, made and put on top of the chain on first use.
    MopRangeFilter* domainMemory();
    // The checked address of a domain memory access of width bytes at index.
    LirIns* domainAddress(LirIns* index, int32_t width);

    Label& labelAt(const uint8_t* pc) { return m_labels[pc]; }
    // Leaves every live entry in the form the target block's merged type asks for.
    void prepareEdge(const FrameState* target);
    void branch(LirOpcode op, LirIns* cond, const uint8_t* target);
    void pollInterrupt();
    // A backward branch's sample check, written while the core's sampler samples.
    void sampleAtBackwardBranch();
    void lookupSwitch(const uint8_t* pc);
    // Whether every target wants each live entry in the same form (so that one set of
    // conversions ahead of the switch serves them all).
    bool targetsAgree(const std::vector<const uint8_t*>& targets);
    // A branch that makes no conversions (done ahead of it) to target's block.
    void rawBranch(LirOpcode op, LirIns* cond, const uint8_t* target);
    // Compares of index (known to lie in [lo, hi)) that lead to the cases' targets, in a
    // tree of depth log2 of the cases.
    void caseSearch(LirIns* index, const std::vector<const uint8_t*>& targets, uint32_t lo, uint32_t hi);
    // The same through jump tables, picked by compares when there are more cases than a
    // table may have.
    void jumpTables(LirIns* index, const std::vector<const uint8_t*>& targets, uint32_t lo, uint32_t hi);
    // Leaves cell i in the form want, as the edge into a block does.
    void fitCell(int32_t i, Repr want);
    // Before an instruction that may throw: every local in the form the handlers that
    // cover pc expect, and pc recorded for the catch dispatch.
    void guardSite(const uint8_t* pc);
    // The entry's branch to the loop header for a call moved from the interpreter.
    void writeOsrEntry();
    // A method with exception handlers: its exception frame and the offset of the
    // instruction that may throw next, in its own frame; the frame linked and its jump
    // buffer set; unlinked at each return; the catch at the end that the long jump of a
    // throw comes back to, which enters the handler that catches.
    void makeTryAreas();
    void emitTrySetup();
    void endTry();
    void writeCatchDispatch();
    // Into handler j from the dispatch, site the offset of the throw.
    void enterHandler(int32_t j, LirIns* site);
    // Whether a site that handler j may take finds the locals in another handler's forms.
    bool convertsForHandler(int32_t j) const;
    // The state of handler k when its range meets handler j's.
    const FrameState* overlappingHandler(int32_t k, int32_t j) const;

    void arithmetic(uint32_t opcode);
    // The add of entries a and b into a (LirCodegenAdd.cpp).
    void emitAdd(int32_t a, int32_t b);
    // Whether entry i makes an add join strings (a String the verifier knows is not null),
    // and entry i as the string it joins.
    bool joinsAsString(int32_t i) const;
    LirIns* stringForAdd(int32_t i);
    // The int atom of the int i plus the int atom atom, or a branch into *fallback.
    LirIns* intAtomAddFast(LirIns* i, LirIns* atom, std::vector<LirIns*>* fallback);
    // x + y, two int atoms' values shifted to the top of the word with one tag below them,
    // shifted back into that atom; an overflow branches into *fallback.
    LirIns* shiftedSum(LirIns* x, LirIns* y, std::vector<LirIns*>* fallback);
    // Cell a := fast's value, or slow's where fast branched to its fallback.
    LirIns* addWithFallback(int32_t a, const std::function<LirIns*(std::vector<LirIns*>*)>& fast,
                         const std::function<LirIns*()>& slow);
    void intAtomAdd(int32_t a, LirIns* left, LirIns* right, const CallDescriptor& helper, bool intLeft);
    // A Number and an atom (the Number first when doubleLeft): an int atom's value added to
    // the double inline, the sum boxed as numberToAtom does; any other atom through the helper.
    void doubleAtomAdd(int32_t a, LirIns* d, LirIns* atom, bool doubleLeft);
    // Of a rest or arguments array left out at the entry: its count, and element
    // index(sp) into cell sp - 1.
    LirIns* lazyRestCount();
    void lazyRestElement(int32_t sp, const Multiname* name);
    // The int an int atom constant holds, or -1 for any other value (a negative int too).
    static int64_t constantIntAtom(LirIns* atom);
    // Below it, a constant rest index plus the declared count stays far inside an int.
    static constexpr int64_t kConstantRestIndexLimit = int64_t(1) << 20;
    void atomAtomAdd(int32_t a, LirIns* left, LirIns* right);
    // ToInt32 of the double v; its int operand, or an int operation in place of the double
    // one (null when there is none that gives the same int).
    LirIns* doubleToInt(LirIns* v);
    LirIns* intOperandOf(LirIns* d);
    LirIns* narrowedToInt(LirIns* v);
    LirIns* dividedToInt(LirIns* v);
    // A read or write through cache c of a plain object's own property, tested inline
    // against what the cache kept (its vtable, the pair's index and the table's capacity),
    // the handler taking every other case.
    LirIns* cachedGet(jit::BindingCache* c, LirIns* receiver);
    void cachedSet(jit::BindingCache* c, LirIns* receiver, LirIns* value);
    // The address of the pair the cache kept in receiver's table, or a branch into
    // *fallback when the receiver is not an object the cache holds with its table alike.
    // With shape, a read right after another of the same object, with nothing between that
    // could change it: the first's vtable, table capacity and storage serve (two caches that
    // both hold the object's vtable find its table at the same offset); both fill it.
    struct OwnShape {
        LirIns* vtable = nullptr;
        LirIns* code = nullptr;
        LirIns* storage = nullptr;
    };
    LirIns* keptOwnPair(jit::BindingCache* c, LirIns* receiver, std::vector<LirIns*>* fallback,
                        OwnShape* shape = nullptr);
    // Two reads of one receiver, through caches c and d, on one test of its shape: both
    // inline, or both through their handlers in turn.
    std::pair<LirIns*, LirIns*> cachedGetPair(jit::BindingCache* c, jit::BindingCache* d, LirIns* receiver);
    // The read of a local's property that follows the one at pc on the same local, with only
    // the local's push between (no block starts, no handler could see the difference): its
    // pc and cache, else null.
    std::pair<const uint8_t*, jit::BindingCache*> pairedRead(const uint8_t* next, int32_t sp);
    // The object a receiver atom names, or a stand-in whose vtable no cache holds when it
    // names none (null included): made once a block for each receiver value, so that the
    // block's other sites on that receiver test its vtable alone.
    LirIns* objectOrStandIn(LirIns* receiver);
    // fast's value, or slow's where fast branched to one of its fallbacks: the two meet
    // in the scratch cell, stored with st and read back with ld.
    LirIns* joinInScratch(LirOpcode st, LirOpcode ld, const std::function<LirIns*(std::vector<LirIns*>*)>& fast,
                          const std::function<LirIns*()>& slow);
    // x % y of two Numbers; of two that are ints, a non-negative one by a positive one
    // on the ints inline (no zero to sign, no division to fault).
    LirIns* remainder(LirIns* x, LirIns* y);
    // The same for x, the Number of atom, by b, the int of y: the int atom's value inline,
    // the result with its atom (m_atomOfRemainder).
    LirIns* remainderOfAtom(LirIns* atom, LirIns* x, LirIns* b, LirIns* y);
    // An atom as a Number, an int atom's or a double atom's inline, any other through the
    // helper.
    LirIns* atomToNumber(LirIns* a);
    // An atom as an int or uint (its low 32 bits): an int atom's inline, any other through
    // the helper.
    LirIns* atomToInteger(LirIns* a);
    // A double as an atom: an int atom inline when it holds a non-zero int exactly, else
    // the boxing helper (which tells the zeros apart).
    LirIns* numberToAtom(LirIns* d);
    // A sum or difference of the Numbers of int atoms (or of one and an int) as an int atom
    // where it is in the int range, else as numberToAtom boxes it; null for any other d.
    LirIns* intAtomSumOf(LirIns* d);
    // numberToAtom's way for any double.
    LirIns* boxedNumber(LirIns* d);
    // The helper's comparison of two atoms, of two int atoms inline (kind as numericCompare
    // takes it).
    LirIns* compareAtomsInline(int kind, LirIns* a, LirIns* b);
    // The same of a typed number and an atom (either order): with an int atom compared
    // inline as two numbers, the number never boxed; any other atom through the helper.
    // Null when the entries are not one number and one atom.
    LirIns* numberAtomCompare(int32_t a, int32_t b, int kind);
    // The same as a branch to target when the answer is whenTrue (true: the method wrote it).
    bool numberAtomBranch(int32_t a, int32_t b, int kind, bool whenTrue, const uint8_t* target);
    // The two entries of such a compare, the number's kind, and which comes first; the fast
    // path's compare (the branches of other atoms into *fallback) and the helper's answer.
    struct NumberAndAtom {
        bool numberFirst = false;
        Kind kind = Kind::Other;
        LirIns* number = nullptr;
        LirIns* atom = nullptr;
    };
    bool numberAtomOperands(int32_t a, int32_t b, NumberAndAtom* out);
    LirIns* numberAtomFast(const NumberAndAtom& c, int kind, std::vector<LirIns*>* fallback);
    LirIns* numberAtomSlow(const NumberAndAtom& c, int kind);
    LirIns* widenedInteger(const NumberAndAtom& c);
    // pc: the compare's; an iftrue or iffalse right after it (no block starting there) is
    // written with it as one branch when the compare is of a number and an atom.
    void compareToBoolean(uint32_t opcode, const uint8_t* pc);
    // The test a compare's Boolean feeds alone, found from the compare's pc: the target
    // and the sense of the branch; false for a Boolean something else reads.
    struct FusedTest {
        const uint8_t* target = nullptr;
        bool whenTrue = false;
    };
    bool testOfJoin(const uint8_t* pc, FusedTest* out);
    bool fusedJoinTest(const uint8_t* next, FusedTest* out);
    void compareBranch(uint32_t opcode, const uint8_t* target);
    // The state an edge to target fits the cells for: the verifier's, or the one of the
    // join made past the test of a || or && whose first compare branched to it.
    const FrameState* edgeState(const uint8_t* target);
    // That join, where the test's fall-through meets the first compare's edge.
    void placeShortJoin();
    // What beginBlock and a short join share: the label placed with the edges into it.
    void placeJoin(Label& l, const FrameState* state);
    // iftrue (whenTrue) or iffalse of an atom: most tags answer inline (a word of 8 or more
    // is true), strings and doubles through the helper.
    void truthBranch(bool whenTrue, LirIns* atom, const uint8_t* target);
    // Lowers two numeric entries to a comparison: the LIR compare opcode for a, b.
    LirIns* numericCompare(int32_t a, int32_t b, int kind);
    // a == b (or ===) decided by the operands' types without the general helper: by identity
    // of objects, a test for null against null, two Strings by their text; else null.
    LirIns* typedEquality(int32_t a, int32_t b);
    // A compare of a char code (or a one-character string) with a constant as an int
    // compare of the code (op, the int compare), where out of range the int gives the same
    // answer; else null.
    LirIns* charCodeCompare(int32_t a, int32_t b, LirOpcode op);
    // The int twin of a char-code or char-at call (made once between two labels), or null.
    LirIns* replaceWithIntTwin(LirIns* call);
    struct IntTwin {
        LirIns* twin;
        uint32_t labels;
    };
    // convert_s and coerce_s of an entry that needs no general conversion: a typed number
    // or Boolean, or a String (coerce, or known not to be null); else null.
    LirIns* typedToString(int32_t i, bool coerce);
    // The same for an atom: a String passes inline, anything else goes to the helper.
    void atomToString(int32_t i, bool coerce);
    void returnValue(bool hasValue);
    // A method entered straight (no exception handlers) makes the checks of its entry and
    // keeps its own record in the core's chain of running code: the sample check and the
    // record's link on the way in, then the stack check once the frame's areas are made;
    // the sample check on the way out. A script error leaves by the long jump, and the
    // exception frame that catches it drops the record. A method whose body calls nothing
    // has none of it.
    void enterMethod();
    void checkStack();
    // The record's word of what the method's calls pass on, and the entry's sample check
    // (with the interrupt poll where the time limit was passed on).
    void passOnAtEntry(LirIns* caller);
    // A call that enters calleeEnv, emitted by emit, with the record marked for it around.
    LirIns* passingOn(LirIns* calleeEnv, const std::function<LirIns*()>& emit);
    // A branch, into *room, past what follows when the frame's floor is not below the
    // stack's limit; the test's first instruction.
    LirIns* floorCheck(LirIns** room);
    // The check written past the chain's stages; its first instruction.
    // name: the label after the check, in listings.
    LirIns* sampleCheck(const char* name);
    // A label's name in listings, a number after it when one is given (verbose mode only).
    void nameLabel(LirIns* label, const char* name, int32_t number = -1);
    void leaveMethod();
    // Whether the record of a method that links it late is the chain's head, that is linked
    // (first: the sequence's first instruction).
    LirIns* recordIsHead(LirIns** first = nullptr);
    LirIns* unlinkRecord();
    // With the record linked late (m_lateRecord): before a call, the record set up and
    // linked unless a call before did it already.
    void linkBeforeCall();
    // The same on a path that seldom runs (a slow path or a dead end): the helper alone.
    void linkOnColdPath();
    // Whether the frame, its cells and its call area, fits the room below the stack's limit
    // that a method may take without a check of its own.
    bool fitsLeafRoom() const;
    // The entry's checks, the record's links and the sample checks of a method whose body
    // calls nothing are removed (each run of them becomes a skip) once the body is written.
    struct ChainRun {
        LirIns* first = nullptr;
        LirIns* last = nullptr;
    };
    void dropChainRunsOfLeaf();
    // The late record's tests by its word where the method tests it before a call, else by
    // the chain's head, with no store at the entry.
    void keepLateRecordTests();
    // The record filled and linked, after the sample check; the stack check with its call.
    ChainRun linkRecord();
    ChainRun stackCheckRun();
    // Past the entry: the body goes into a buffer of its own, after a skip to the entry.
    void startBody();
    void coerceEntry(int32_t index, Traits* t);
    // The instructions that name properties and scopes run as the interpreter runs them,
    // through helpers, whatever early binding the verifier found.
    static bool runsLateBound(uint8_t opcode);
    void lateBound(const uint8_t* pc);
    // Element access by a numeric index (LirCodegenElements.cpp): false when the index
    // is not a number, and the general path is taken.
    bool narrowIndex(int32_t index, LirIns** value, Kind* kind);
    bool elementGet(int32_t object, int32_t index, Traits* resultType, const Multiname* name);
    bool elementSet(int32_t object, int32_t index, int32_t value, const Multiname* name);
    // The same with the index i of kind ik.
    void elementGetAt(int32_t object, LirIns* i, Kind ik, Traits* resultType, const Multiname* name);
    void elementSetAt(int32_t object, LirIns* i, Kind ik, int32_t value, const Multiname* name);
    // A Number index that is the sum (or difference) of two ints a and b.
    struct IndexSum {
        LirIns* a;
        LirIns* b;
        bool subtract;
    };
    bool indexSumOf(LirIns* d, IndexSum* sum);
    // fast with the sum as a uint index where it neither overflows nor is negative, else slow.
    void speculateIndex(const IndexSum& sum, const std::function<void(LirIns*)>& fast,
                        const std::function<void()>& slow);
    // fast with the int of the Number d where d comes back from it, else slow.
    void speculateIndex(LirIns* d, const std::function<void(LirIns*)>& fast, const std::function<void()>& slow);
    // fast with what test computes, unless one of the branches test adds is taken: then slow.
    void speculate(const std::function<LirIns*(std::vector<LirIns*>*)>& test, const std::function<void(LirIns*)>& fast,
                   const std::function<void()>& slow);
    // elementGet of an untyped index: an int atom in the int range, from 0, inline (false
    // when the receiver's type has no inline elements); any other value through the helper.
    bool atomIndexGet(int32_t object, int32_t index, Traits* resultType, const Multiname* name);
    // elementGet of a Number index d that is no known int: an int-valued one as the int,
    // inline (false when the receiver has no inline elements of atoms); any other through the
    // helper.
    bool numberIndexGet(int32_t object, LirIns* d, Traits* resultType, const Multiname* name);
    // The same for elementSet, on Arrays and untyped receivers.
    bool numberIndexSet(int32_t object, LirIns* d, int32_t value, const Multiname* name);
    // initproperty at a Number index that is such a sum; false: nothing written.
    bool indexSumInit(int32_t object, int32_t index, int32_t value, const Multiname* name);
    // Unless the branch skip on cond is taken, the element helper called with (env, obj,
    // name, i[, value]) raises an error or ends the process: a dead end past the chain's
    // stages, in the cold area. Gives the label where the code goes on (null when the
    // branch folded away).
    LirIns* elementDeadEnd(LirOpcode skip, LirIns* cond, const CallDescriptor& helper, LirIns* obj, const Multiname* name,
                        LirIns* i, LirIns* value = nullptr);
    // An atom a helper answered, as a value of kind k.
    LirIns* unboxTo(LirIns* atom, Kind k);
    bool isScopeCell(int32_t i) const;
    // Slot access of a receiver whose static type lays the slot out (LirCodegenSlots.cpp):
    // the inline read or write of an object's slot, or null when there is none; the
    // caller then writes the helper call that follows the branch (the null receiver's
    // path) and passes the branch to joinSlot.
    struct SlotPath {
        // The receiver as an atom, read ahead of both paths.
        LirIns* receiver = nullptr;
        LirIns* toSlow = nullptr;
        LirIns* done = nullptr;
        // The inline path is all there is (the receiver is never null): no helper call follows.
        bool complete = false;
    };
    // slotSet of an atom into an untyped slot at offset, the barrier taken only where needed.
    SlotPath untypedSlotSet(SlotPath path, uint32_t offset, LirIns* v, bool mayBeNull);
    // The helper a read of a null receiver calls, which raises the interpreter's error, and
    // its third argument, made by the writer it is given.
    struct NullReceiverRead {
        const CallDescriptor* helper;
        // The argument: a 64-bit constant, or a 32-bit one.
        bool quad;
        uint64_t value;
        LirIns* operand(LirWriter* w) const {
            return quad ? w->emitImmQuad(value, false) : w->emitImmInt(int32_t(uint32_t(value)), false);
        }
    };
    // With throwing, a receiver that may be null leaves for a dead end that calls its helper.
    SlotPath slotGet(int32_t object, uint32_t slot, Traits* resultType, const NullReceiverRead* throwing = nullptr);
    SlotPath slotSet(int32_t object, uint32_t slot, int32_t value);
    // callproperty, callproplex and callpropvoid of a name the receiver's type binds to a
    // slot that can hold a function: the slot read inline and its value called. false:
    // nothing written.
    bool slotFunctionCall(const uint8_t* pc, uint32_t nameIndex, uint32_t argc);
    // The global object's slots (getglobalslot, setglobalslot) read and written inline where
    // the global's static type lays the slot out: false, with nothing stored, otherwise.
    bool globalSlotGet(uint32_t slot, int32_t dest, Traits* resultType);
    bool globalSlotSet(uint32_t slot, int32_t value);
    // The global object: the outer scope 0, or without outer scopes the method's first scope
    // entry; *type is its static type, or null when it is not known to be an object.
    LirIns* globalObject(Traits** type);
    // finddef through the pool environment's table of earlier answers, read inline: the
    // helper runs only for a name not looked up before.
    void findDefinition(int32_t dest, uint32_t index);
    // The links of the chain from the method environment to the structures of its method
    // (LirCodegenGlobals.cpp): each read once, at the entry, by the first instruction that
    // needs it, and named in listings. A missing link reads as 0, and so does every link
    // past it. Once the entry can no longer take them (it has a loop's entry or the try
    // setup behind it), a link not read yet is read where it is needed.
    LirIns* loadEnvScope();
    LirIns* loadEnvVTable();
    LirIns* loadEnvAbcEnv();
    LirIns* loadEnvDomainEnv();
    LirIns* loadEnvToplevel();
    LirIns* loadFinddefTable();
    // The link at offset in from (a link of the chain, or the environment), into *cached.
    LirIns* loadEnvLink(LirIns** cached, LirIns* from, size_t offset, const char* name);
    void joinSlot(const SlotPath& path, int32_t result);
    // In an initializer's prologue, each slot the declaring type declares gets the value it
    // starts with, written into the receiver (entry 0) as the interpreter's entry writes it.
    struct SlotDefaultInitializer {
        LirCodegen* writer;
        void visit(Atom value, uint32_t slot, Traits* type);
    };
    void initDeclaredSlots();
    // A slot read: inline where the static type allows, else (and for a null receiver) the
    // helper d called with (env, receiver, operand).
    void slotRead(int32_t object, uint32_t slot, Traits* type, const NullReceiverRead& read);
    // A call the verifier bound to a method (callmethod with its dispatch id) or to an
    // interface method (through the receiver's interface table); false: written late-bound.
    bool boundCall(const uint8_t* pc, uint32_t opcode, MethodInfo* callee, int32_t id, uint32_t argc);
    // The bound call by dispatch id in the callee's native convention (LirCodegenCalls.cpp):
    // the result in the form of the callee's return type, or null when the frame does not
    // hold the arguments as the callee takes them.
    LirIns* unboxedBoundCall(int32_t receiver, int32_t dispId, uint32_t argc, MethodInfo* callee);
    // The same for an int, uint, Number or Boolean receiver, whose class's method runs.
    LirIns* primitiveBoundCall(int32_t receiver, int32_t dispId, uint32_t argc, MethodInfo* bound);
    // The entries from receiver on as the frame holds them, read once for every path.
    std::vector<LirIns*> entryValues(int32_t receiver, uint32_t argc);
    // Where entry may hold null: its value r leaves for a dead end, where raise writes (with
    // the writer it is given) the call that raises the interpreter's error.
    void leaveIfNull(int32_t entry, LirIns* r, const std::function<void(LirWriter*)>& raise);
    // The same where cond is when.
    void leaveWhen(bool when, LirIns* cond, const std::function<void(LirWriter*)>& raise);
    // The pending null check of the entry the verifier last asked about, written here.
    void checkReceiverNow();
    // Before the conversion of the value a typed vector's setproperty by an int or Number
    // index stores: the write at an index that is no element index (negative, fractional,
    // NaN, past 32 bits), which the interpreter makes by name and which fails without
    // converting the value.
    void guardVectorWriteIndex(int32_t value);
    // The method environment of dispatch id in the vtable of receiver, an object atom.
    LirIns* vtableMethodEnv(LirIns* receiver, int32_t dispId);
    // call of the function value in entry f with argc arguments through a cache of its
    // own: the plain function the cache kept (its vtable and environment the same) is
    // entered directly, its receiver null, undefined or an object; anything else goes to
    // callValueKept, which keeps the callee anew. False when the site takes the helper.
    bool functionValueCall(int32_t f, int32_t argc);
    // Reads, writes and calls the verifier bound to a getter, a setter or a method of the
    // base class (super forms), or to a typed vector's length (LirCodegenAccessors.cpp):
    // false, with nothing written, where the late-bound lowering is needed.
    bool boundAccess(const uint8_t* pc, uint32_t opcode, uint32_t nameIndex, uint32_t count, Traits* type);
    bool boundGetter(int32_t receiver, const Multiname* name);
    bool boundSetter(const uint8_t* pc, int32_t receiver, const Multiname* name);
    bool superGet(int32_t receiver, const Multiname* name, Traits* base);
    bool superSet(int32_t receiver, const Multiname* name, Traits* base);
    bool superCall(const uint8_t* pc, int32_t receiver, uint32_t argc, const Multiname* name, Traits* base);
    // setsuper of a base class's int, uint, Boolean or Number variable with a value of
    // another type: converted to the slot's type and stored inline.
    bool superSlotConverted(int32_t receiver, uint32_t slot, Traits* slotType, const Multiname* name);
    bool vectorLength(int32_t receiver, const Multiname* name);
    // The binding of name in t, or false when the lookup raises an error (which the
    // late-bound lowering then raises when the instruction runs).
    bool bindingOf(Traits* t, const Multiname* name, uint32_t* b);
    // Whether every value of type from is a value of type t, as it is held.
    static bool needsNoCoercion(const Traits* from, const Traits* t);
    // Whether every value of type t is true exactly when it is not null.
    static bool truthIsNotNull(const Traits* t);
    // Entry i converted to the form and type of a parameter of type t, without storing it.
    LirIns* coercedValue(int32_t i, Traits* t);
    // The base class's vtable of the running method's class; missing writes the dead end
    // of a class without a base.
    LirIns* baseVTable(const std::function<void(LirWriter*)>& missing);
    // constructsuper with argc arguments: the base class's initializer entered by its
    // environment in the base vtable; false: late-bound.
    bool superConstruct(const uint8_t* pc, uint32_t argc, Traits* base);
    // callstatic of the pool's method methodId, by its environment in the pool
    // environment's table; false: late-bound.
    bool staticCall(const uint8_t* pc, MethodInfo* callee, int32_t methodId, uint32_t argc);
    // The environment of the base class's method at dispId, of the running method's class.
    LirIns* superMethodEnv(LirIns* receiver, int32_t dispId, const Multiname* name);
    // The call on a super form's dead end that raises the interpreter's error (a null
    // receiver, a class without a base).
    void superFailure(LirWriter* w, LirIns* receiver, const Multiname* name);
    // The same for an interface method, found in the receiver's interface table; false
    // when the frame does not fit, else written with the late-bound call as the path of
    // receivers whose table does not answer.
    bool unboxedInterfaceCall(const uint8_t* pc, int32_t receiver, uint32_t argc, MethodInfo* callee,
                              const Multiname* name);
    // The call of interface method callee (of signature sig, which the frame fits), with
    // late() writing the late-bound path (its atom result, when keep, into the receiver's cell).
    void interfaceCall(int32_t receiver, uint32_t argc, MethodSignature* sig, MethodInfo* callee, bool keep,
                       const std::function<LirIns*()>& late);
    // The call of env's entry (direct where the callee has one) with the entries from
    // receiver on as the native words of sig, which the frame holds them as.
    LirIns* enterBound(int32_t receiver, uint32_t argc, MethodSignature* sig, LirIns* env);
    // The same with the receiver and arguments given (values[0] the receiver), each in the
    // form of its parameter's type.
    // known: the method every such env holds, where no receiver can have another.
    LirIns* enterBound(const std::vector<LirIns*>& values, MethodSignature* sig, LirIns* env,
                       MethodInfo* known = nullptr);
    // The callee itself where every receiver of type t calls it, else null.
    static MethodInfo* exactCallee(const Traits* t, MethodInfo* callee);
    // findpropstrict, findproperty and getlex whose holder the verifier found (opcode:
    // getscopeobject or getouterscope with the entry, getglobalscope, or finddef with the
    // defining script's traits as type) (LirCodegenScopes.cpp): the holder without the
    // scope search where the types searched first cannot answer, behind a test of the
    // local entries a subtype could answer in. false: late-bound.
    // getlex of a slot takes the holder here and the slot read the verifier asks for next.
    bool boundScopeFind(const uint8_t* pc, uint32_t opcode, uint32_t operand, Traits* type);
    // The global of another script that defines the name at index, into dest: the pool
    // environment's table of earlier answers, while the script still has that global.
    void otherScriptGlobal(int32_t dest, uint32_t index);
    // Whether t binds name (*binds); false when that is not known at compile time.
    bool scopeBinds(Traits* t, const Multiname* name, bool* binds);
    static bool findsName(uint8_t op);
    // constructprop of a class slot and construct of a class object whose class the
    // verifier knows (LirCodegenConstruct.cpp): a script class's or Array's instance made by
    // its creator and its initializer entered inline, new Object() made inline, anything
    // else through the late-bound helper. false: nothing written.
    bool boundConstructProperty(const uint8_t* pc, uint32_t nameIndex, uint32_t argc, Traits* classType);
    bool boundConstructValue(const uint8_t* pc, uint32_t argc);
    // Whether constructsuper with argc arguments to base does nothing: Object's empty
    // initializer, of a receiver known not to be null, with no debugger to see its frame.
    bool emptyBaseInitializer(uint32_t argc, Traits* base);
    // The initializer's signature of the instances of classType, when their construction
    // can be written inline.
    MethodSignature* constructibleClass(Traits* classType, uint32_t argc);
    // Object's own class type, whose class object makes a plain object for new Object().
    bool isObjectClass(const Traits* classType) const;
    // A construction: the entry of the class's holder (constructprop, with name) or of the
    // class object (construct), as it was read before the paths part.
    struct ConstructSite {
        int32_t receiver;
        uint32_t argc;
        Traits* classType;
        MethodSignature* sig;
        LirIns* receiverValue;
        Repr receiverForm;
        const Multiname* name;
    };
    ConstructSite siteOf(int32_t receiver, uint32_t argc, Traits* classType, MethodSignature* sig,
                         const Multiname* name);
    // The inline construction from the class object's pointer cls, and the late-bound one
    // that toSlow's branches (and those it adds) lead to; the result is in the receiver's cell.
    void constructInline(const ConstructSite& site, LirIns* cls, std::vector<LirIns*>* toSlow);
    // Whether the frame holds the arguments from receiver + 1 on as sig's parameters
    // take them unchanged.
    bool argumentsFitUnchanged(int32_t receiver, uint32_t argc, const MethodSignature* sig) const;
    // The callee's signature when the frame holds the receiver and the arguments as its
    // code takes them, else null.
    // strings: a String or Namespace receiver fits too (its vtable found by the caller).
    MethodSignature* unboxedCallSignature(int32_t receiver, uint32_t argc, MethodInfo* callee, bool strings = false);
    // The same where the arguments are converted on the way (only the receiver must fit).
    MethodSignature* boundSignature(int32_t receiver, uint32_t argc, MethodInfo* callee, bool strings = false);
    // Whether the frame holds the arguments as sig's parameters take them.
    bool argumentsHeldAsTaken(int32_t receiver, uint32_t argc, const MethodSignature* sig) const;
    // Whether sig accepts argc arguments in the call area.
    static bool takesCount(const MethodSignature* sig, uint32_t argc);
    // Whether a call with argc arguments of sig can carry them in registers: no more
    // words and doubles (its Numbers) than the direct entry takes.
    static bool takesDirectWords(const MethodSignature* sig, int32_t argc);
    // The call of target, calleeEnv's direct entry, with values (the receiver first) as
    // its words and doubles in registers.
    LirIns* directCall(const std::vector<LirIns*>& values, MethodSignature* sig, LirIns* calleeEnv, LirIns* target);
    // A callee's native result word as a value of the return type's kind.
    LirIns* resultOfNativeWord(LirIns* word, const Traits* rt);
    // The call of calleeEnv's entry (target, or the one the helper finds) with values (the
    // receiver first) as its native words.
    LirIns* unboxedCall(const std::vector<LirIns*>& values, MethodSignature* sig, LirIns* calleeEnv,
                        LirIns* target = nullptr);
    // The method's cache of one kind for name (one per name and kind), or null without caches.
    jit::BindingCache* bindingCache(int kind, const Multiname* name);
    // The handler a cache holds now, and the cache's address, for its indirect call.
    LirIns* cacheHandler(jit::BindingCache* cache);
    // Boxes entry first, then count - 1 entries from first + gap + 1 on, into the outgoing
    // argument area: a call's receiver and arguments (outgoingArgs, marked in the verbose
    // listing), or the values a literal is made of (atomsArea).
    LirIns* outgoingArgs(int32_t first, int32_t count, int32_t gap = 0);
    LirIns* atomsArea(int32_t first, int32_t count, int32_t gap = 0);
    // m completed from its run-time parts, the top one at entry top, in the frame's name record.
    LirIns* runtimeName(const Multiname* m, int32_t top);
    // The late-bound lowering of an instruction whose name has run-time parts (other than
    // the indexed forms).
    void lateBoundRuntimeName(const uint8_t* pc, const Multiname* m);
    // Calls of a few final builtin methods as typed helper calls or inline code
    // (LirCodegenBuiltins.cpp); false: the call is written the general way.
    struct BuiltinCallees;
    bool trySpecialisedBuiltinCall(uint32_t argc, int32_t dispId, MethodInfo* callee);
    bool inlineStringLength(int32_t receiver, const Multiname* name, Traits* type);
    // Whether the method name binding b gives on t is lowered as callee is (the verifier
    // binds Math.min of two arguments to the narrower _min).
    bool builtinLike(Traits* t, uint32_t binding, const MethodInfo* callee, uint32_t argc);
    // The first record for callee called with argc arguments, or -1.
    int32_t builtinRecordOf(const MethodInfo* callee, uint32_t argc);
    // Bit (builtin type) of what entry i is known to be; loadArgAs gives it as that type.
    uint32_t valueKindMask(int32_t i);
    LirIns* loadArgAs(int32_t i, int32_t builtinType);
    // value into the receiver's cell, or on toSlow's path (a null receiver) what slow()
    // answers, as a value of kind k.
    template <class F>
    void joinNullPath(int32_t receiver, LirIns* self, LirIns* toSlow, LirIns* value, Kind k, F slow);

    MethodInfo* m_method;
    MethodSignature* m_ms;
    Toplevel* m_toplevel;
    LirBuffer* m_buffer;
    LirWriter* m_w = nullptr;
    // The end of the chain, past every stage: for code no later instruction is reached from
    // (a dead-end slow path), which must leave what the stages know untouched.
    LirWriter* m_plain = nullptr;
    // The entry's own stage, and the stage above it that sends the body to the body's
    // buffer once the entry is written; the body's first instruction.
    PrologueWriter* m_prologue = nullptr;
    LirForwardingWriter* m_redirect = nullptr;
    LirIns* m_bodySkip = nullptr;
    LirVerboseWriter* m_prologueVerbose = nullptr;
    LirCseFilter* m_cse = nullptr;
    // Only with verbose output: prints what reaches the buffer, "PROLOG" lines first.
    LirVerboseWriter* m_verbose = nullptr;
    LirPrinter* m_printer = nullptr;
    JitLog* m_verboseLog = nullptr;
    // Made at the method's first domain memory access; the branches of its failed checks.
    MopRangeFilter* m_domainMemory = nullptr;
    std::vector<LirIns*> m_domainFailures;
    LirIns* m_domainFailed = nullptr;
    const FrameState* m_state = nullptr;
    const char* m_declined = nullptr;
    std::vector<JitListener::SourcePosition> m_positions;
    String* m_positionFile = nullptr;
    // With a debugger: the area of the call-stack entry and the frame's tags, which are
    // written before calls once the entry is linked.
    LirIns* m_debugEntry = nullptr;
    LirIns* m_tags = nullptr;
    bool m_tagsLive = false;
    const uint8_t* m_handledPc = nullptr;
    // The dup, test and pop of a || or && whose first compare branched by itself: written
    // by nothing.
    const uint8_t* m_fusedFrom = nullptr;
    const uint8_t* m_fusedTo = nullptr;
    // The join such a compare skipped: its test may be the second compare's branch.
    const uint8_t* m_fusedJoin = nullptr;
    // The join past that test (no block of the verifier's) and the state edges into it
    // leave: the join's, less the tested Boolean. Owned.
    const uint8_t* m_shortJoinPc = nullptr;
    FrameState* m_shortJoinState = nullptr;
    int32_t m_pendingCell = -1;
    // objectOrStandIn's answers in the current block, by receiver value: each was written
    // on the block's straight path, before the site's first branch, so that it holds on
    // all the block's later code.
    std::vector<std::pair<LirIns*, LirIns*>> m_objectsOf;
    // Own properties of plain objects that a read or write found inline, by receiver value
    // and name: each names a word of m_keptCells that holds the pair's address where the
    // inline test held, and 0 where a handler ran or any call came after, since a call may
    // change the object's table. Later sites of the name on the receiver go to the pair while
    // the word is not 0, with no test of the shape. The oldest gives its word up to a new one.
    // A block start keeps those that every edge into it kept (Label::keptPairs); a loop head
    // or a handler, entered by edges not written yet, keeps none.
    static constexpr int32_t kKeptPairs = 4;
    std::vector<KeptPair> m_keptPairs;
    LirIns* m_keptCells = nullptr;
    bool m_keptCellsUsed = false;
    int32_t m_nextKeptWord = 0;
    uint32_t m_nextKeptSerial = 0;
    // Facts of the current block that hold while a kept word is not 0, which is only where
    // no call came after the word was written: values a read through the pair gave, values
    // known to be an int or a Boolean atom (an inline int add's operands and sum, an
    // inline write's value), and pairs known to hold such a value (no counted pointer).
    std::vector<WhileKept> m_readThrough;
    std::vector<WhileKept> m_plainWhileKept;
    std::vector<uint32_t> m_plainPairs;
    // The value each kept pair holds while its word is not 0: the last read through it or
    // inline write into it, until an inline write through another word, which may name the
    // same pair.
    std::vector<WhileKept> m_pairHolds;
    LirIns* pairHolds(uint32_t serial) const;
    bool plainWhileKept(LirIns* value, uint32_t serial) const;
    // Records an inline int add's facts: its way past the inline one is a call.
    void noteIntAdd(LirIns* sum, std::initializer_list<LirIns*> operands, const CallDescriptor& slowWay);
    void forgetKeptFacts();
    const KeptPair* keptPairOf(LirIns* receiver, const Multiname* name) const;
    int32_t keepPair(LirIns* receiver, const Multiname* name);
    void forgetKeptPairs(LirWriter* w);
    // The pair's address kept in k's word, or a branch into *fallback when it is 0.
    LirIns* keptPairAddress(const KeptPair& k, std::vector<LirIns*>* fallback);
    // The second read of a pair made at the first: its pc and the value it pushes.
    const uint8_t* m_pairedPc = nullptr;
    LirIns* m_pairedValue = nullptr;
    // The atom whose truth the iftrue or iffalse being written tests (the entry's Boolean is
    // never made), and the entry it was in.
    LirIns* m_truthAtom = nullptr;
    int32_t m_truthEntry = -1;
    // Where the block being written starts.
    const uint8_t* m_blockStart = nullptr;
    LirIns* m_env = nullptr;
    LirIns* m_vars = nullptr;
    LirIns* m_args = nullptr;
    LirIns* m_readScratch = nullptr;
    // The process's list cookie, read once at the entry (it never changes once chosen): the
    // inline element paths unscramble check words with it.
    LirIns* m_listCookie = nullptr;
    // Values made at the entry and read in loops are kept live to the end (their spill
    // slots must outlast every turn): these two only where a read uses them.
    bool m_readScratchUsed = false;
    bool m_listCookieUsed = false;
    // The chain's links read so far (loadEnvScope and the others).
    struct EnvLinks {
        LirIns* scope = nullptr;
        LirIns* vtable = nullptr;
        LirIns* abcEnv = nullptr;
        LirIns* domainEnv = nullptr;
        LirIns* toplevel = nullptr;
        LirIns* finddefTable = nullptr;
    } m_envLinks;
    // Whether links read later still go into the entry.
    bool m_entryTakesLinks = true;
    LirIns* m_frameRecord = nullptr;
    // The record is linked by the paths that call (linkBeforeCall), and unlinked at a return
    // when it was. m_writingChain: the calls being written are the chain's own;
    // m_linkedForCall: the next call's path has linked the record already; m_inlineLinks:
    // the links written inline so far.
    bool m_lateRecord = false;
    bool m_writingChain = false;
    bool m_linkedForCall = false;
    int32_t m_inlineLinks = 0;
    // A late record's entry store of its word, how many tests before calls read the word, and
    // the two tests of each way out, of which keepLateRecordTests keeps one.
    struct LateExit {
        ChainRun byHead;
        ChainRun byWord;
    };
    ChainRun m_lateWord;
    int32_t m_wordTests = 0;
    std::vector<LateExit> m_lateExits;
    // The entry's store of null into the cell of a rest or arguments array left out, in a
    // method linking its record late: the links write it instead.
    ChainRun m_restZero;
    std::vector<ChainRun> m_chainRuns;
    // The calls of the entry's stack check and of the sample checks.
    std::vector<const LirIns*> m_chainCalls;
    // The argument count the method was called with.
    LirIns* m_argc = nullptr;
    // The rest or arguments array's cell when the entry left the array out, and the
    // arguments its elements are read from then.
    int32_t m_restLocal = -1;
    LirIns* m_ap = nullptr;
    LirIns* m_last = nullptr;
    // The form each cell holds in memory; it differs from the entry's type only after an
    // edge boxed the entry for its target, and then m_typed holds the typed value for the
    // rest of the block.
    std::vector<Repr> m_memory;
    std::vector<LirIns*> m_typed;
    VerifierInfo* m_verifier = nullptr;
    std::map<const uint8_t*, Label> m_labels;
    uint32_t m_config = 0;
    jit::BindingCaches* m_caches = nullptr;
    std::map<std::pair<const Multiname*, int>, jit::BindingCache*> m_cachesByName;
    std::map<const CallDescriptor*, const CallDescriptor*> m_coldCalls;
    bool m_direct = false;
    const uint8_t* m_osrPc = nullptr;
    OsrDescriptor* m_osr = nullptr;
    ElementFastPaths m_elementPaths;
    bool m_domainMemoryAtEntry = true;
    bool m_jumpTables = true;
    LirIns* m_saveEip = nullptr;
    // The instruction whose offset the body stored into m_saveEip last.
    const uint8_t* m_savedSite = nullptr;
    LirIns* m_ef = nullptr;
    // Where the exception frame sends a throw; it lives with the pool's code.
    CompiledCatch* m_compiledCatch = nullptr;
    BuiltinCallees* m_builtins = nullptr;
    // The catch, where the code goes on after a throw on its way to the handler.
    LirIns* m_catchEntry = nullptr;
    int32_t m_frameSize = 0;
    // Whether the inline paths in front of the add, index-sum and string helpers are written:
    // not in a method of more bytecode or frame entries than these, whose code would grow by
    // more than the paths gain.
    static constexpr uint32_t kMaxInlinePathsCode = 49999;
    static constexpr int32_t kMaxInlinePathsFrame = 999;
    bool m_inlinePaths = true;
    // The type the verifier gave the instruction being written.
    Traits* m_type = nullptr;
    // The entry the verifier last asked to be checked for null, when it may be null.
    int32_t m_mayBeNull = -1;
    // Whether entry i may hold null here: the verifier marks an entry not null as soon as
    // it asks for the check, which the translation then makes.
    bool mayBeNull(int32_t i) const;
    // Whether the value entry i holds is known not to be null: it was checked before, or
    // was made not null (the receiver, a new object).
    bool knownNotNull(int32_t i) const;
    // What the last instruction made known: the value it checked, its result's fact.
    void takeFacts(const FrameState* state);
    FrameValueTracker* m_tracker = nullptr;
    // The value the instruction being written checks for null.
    LirIns* m_checked = nullptr;
    // The int twins made of calls, with the label count when each was made.
    std::map<LirIns*, IntTwin> m_intTwins;
    // The Numbers made of int entries (as an int's i2d, or the constant it folds to).
    std::set<LirIns*> m_intMade;
    // The atoms whose Numbers atomToNumber made, by Number; the atoms of remainders made
    // with their results, by result.
    std::map<LirIns*, LirIns*> m_atomOfNumber;
    std::map<LirIns*, LirIns*> m_atomOfRemainder;
    uint64_t m_wideLocals = 0;
    bool m_wideFailed = false;
    // The Numbers read from wide cells (each the q2d of the cell's integer).
    std::set<LirIns*> m_wideMade;
};

}  // namespace corvex
