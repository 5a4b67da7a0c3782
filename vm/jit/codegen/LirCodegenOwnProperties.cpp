// Reads and writes of plain objects' own properties through binding caches, tested inline:
// the receiver's vtable is the cache's guard, its table has the capacity of the one the
// cache last found the name in, and the pair at the kept index holds the name's key with a
// live value. Objects made alike (the same names added in the same order) hold each name
// at the same index, so that the test holds for all of them; any other case calls the
// cache's handler, which answers and keeps the index anew. Whether the receiver is an object
// at all is found once a block for each receiver value: a receiver that is none stands in
// as an object whose vtable no guard matches.
#include <algorithm>
#include <cassert>

#include "vm/builtins/String.h"
#include "vm/core/AtomHashtable.h"
#include "vm/core/ScriptObject.h"
#include "vm/exec/Multiname.h"
#include "vm/jit/codegen/BindingCache.h"
#include "vm/jit/codegen/LirCodegen.h"
#include "vm/jit/lir/LirCseFilter.h"

namespace corvex {

using jit::kOther;

namespace {
// Stands for any receiver that is not an object: its vtable word is odd, as no vtable's
// address is, so that no cache's guard takes it.
alignas(16) const uint64_t kNotAnObject[8] = {1, 1, 1, 1, 1, 1, 1, 1};
// Whether inline writes under these names may write the same pair: the inline ways find a
// pair by its key, the name's interned String, so that two different interned names never do.
bool mayShareKey(const Multiname* a, const Multiname* b) {
    return !a->name || !b->name || !a->name->isInterned() || !b->name->isInterned() || a->name == b->name;
}

}  // namespace

LirIns* LirCodegen::objectOrStandIn(LirIns* receiver) {
    for (const auto& [r, o] : m_objectsOf)
        if (r == receiver) return o;
    assert(ScriptObject::vtableOffset() + 8 <= sizeof(kNotAnObject));
    // The address under an object's tag, and null's (0) replaced in turn: two choices
    // rather than one of a combined test, which would be made in flags turned into words.
    LirIns* standIn = immq(reinterpret_cast<uint64_t>(&kNotAnObject[0]));
    LirIns* tagged = emitChoose(m_w, op2(LIR_eqq, op2(LIR_andq, receiver, immq(kAtomTagMask)), immq(kObjectType)),
                                op2(LIR_subq, receiver, immq(kObjectType)), standIn, m_useCmov);
    LirIns* o = emitChoose(m_w, op2(LIR_eqq, tagged, immq(0)), standIn, tagged, m_useCmov);
    m_objectsOf.push_back({receiver, o});
    return o;
}

LirIns* LirCodegen::keptOwnPair(jit::BindingCache* c, LirIns* receiver, std::vector<LirIns*>* fallback,
                                OwnShape* shape) {
    LirIns* cache = immq(reinterpret_cast<uint64_t>(c));
    // The cache changes as it specialises: every field is read at every use.
    const auto field = [&](LirOpcode ld, int32_t offset) {
        return m_w->emitLoad(ld, cache, offset, kOther, LoadQualifier::Volatile);
    };
    const auto unless = [&](LirIns* condition) { fallback->push_back(m_w->emitBranch(LIR_jf, condition, nullptr)); };
    LirIns* object = objectOrStandIn(receiver);
    const bool shared = shape && shape->vtable;
    LirIns* vtable =
        shared ? shape->vtable
               : m_w->emitLoad(LIR_ldq, object, int32_t(ScriptObject::vtableOffset()), kOther, LoadQualifier::Normal);
    // The own guard is the vtable only while an own-property handler is specialised, so that
    // the table offset, capacity and pair read below are that handler's.
    unless(op2(LIR_eqq, vtable, field(LIR_ldq, jit::kCacheOwnGuardOffset)));
    LirIns* code = shared ? shape->code : nullptr;
    LirIns* storage = shared ? shape->storage : nullptr;
    if (!shared) {
        LirIns* table = op2(LIR_addq, object, m_w->emit1(LIR_ui2uq, field(LIR_ldi, jit::kCacheSlotKindOffset)));
        code =
            m_w->emitLoad(LIR_ldi, table, int32_t(AtomHashtable::capacityCodeOffset()), kOther, LoadQualifier::Normal);
        storage =
            op2(LIR_andq,
                m_w->emitLoad(LIR_ldq, table, int32_t(AtomHashtable::storageOffset()), kOther, LoadQualifier::Normal),
                immq(~uint64_t(AtomHashtable::kFlagMask)));
    }
    unless(op2(LIR_eqi, code, field(LIR_ldi, jit::kCacheOwnCapacityOffset)));
    if (shape) *shape = OwnShape{vtable, code, storage};
    LirIns* pair = op2(LIR_addq, storage, field(LIR_ldq, jit::kCacheOwnPairOffset));
    LirIns* key = m_w->emitLoad(LIR_ldq, pair, 0, kOther, LoadQualifier::Normal);
    unless(op2(LIR_eqq, key, field(LIR_ldq, jit::kCacheTargetOffset)));
    return pair;
}

const LirCodegen::KeptPair* LirCodegen::keptPairOf(LirIns* receiver, const Multiname* name) const {
    for (const KeptPair& k : m_keptPairs)
        if (k.receiver == receiver && k.name == name) return &k;
    return nullptr;
}

int32_t LirCodegen::keepPair(LirIns* receiver, const Multiname* name) {
    // Kept before the site's paths are written, so that its handler's call clears the word.
    const int32_t word = m_nextKeptWord;
    m_nextKeptWord = (m_nextKeptWord + 1) % kKeptPairs;
    std::erase_if(m_keptPairs, [&](const KeptPair& k) { return k.word == word; });
    m_keptPairs.push_back({receiver, name, word, ++m_nextKeptSerial});
    m_keptCellsUsed = true;
    return word;
}

void LirCodegen::forgetKeptPairs(LirWriter* w) {
    for (const KeptPair& k : m_keptPairs) w->emitStore(LIR_stq, w->emitImmQuad(0, false), m_keptCells, 8 * k.word, kOther);
}

void LirCodegen::forgetKeptFacts() {
    m_readThrough.clear();
    m_plainWhileKept.clear();
    m_plainPairs.clear();
    m_pairHolds.clear();
}

LirIns* LirCodegen::pairHolds(uint32_t serial) const {
    for (const WhileKept& f : m_pairHolds)
        if (f.serial == serial) return f.value;
    return nullptr;
}

bool LirCodegen::plainWhileKept(LirIns* value, uint32_t serial) const {
    for (const WhileKept& f : m_plainWhileKept)
        if (f.value == value && f.serial == serial) return true;
    return false;
}

void LirCodegen::noteIntAdd(LirIns* sum, std::initializer_list<LirIns*> operands, const CallDescriptor& slowWay) {
    // A pure helper clears no word: a word that is not 0 then says nothing of the way taken.
    if (slowWay.isPure()) return;
    for (const KeptPair& k : m_keptPairs) {
        m_plainWhileKept.push_back({sum, k.serial});
        for (LirIns* x : operands) {
            m_plainWhileKept.push_back({x, k.serial});
            // The pair held x when it was read; only inline writes, of ints and Booleans,
            // change it with no call between.
            for (const WhileKept& r : m_readThrough)
                if (r.value == x && r.serial == k.serial) m_plainPairs.push_back(k.serial);
        }
    }
}

LirIns* LirCodegen::keptPairAddress(const KeptPair& k, std::vector<LirIns*>* fallback) {
    LirIns* pair = m_w->emitLoad(LIR_ldq, m_keptCells, 8 * k.word, kOther, LoadQualifier::Volatile);
    fallback->push_back(m_w->emitBranch(LIR_jt, op2(LIR_eqq, pair, immq(0)), nullptr));
    return pair;
}

LirIns* LirCodegen::cachedGet(jit::BindingCache* c, LirIns* receiver) {
    const KeptPair* kept = keptPairOf(receiver, c->name);
    if (!kept) keepPair(receiver, c->name);
    const KeptPair k = *keptPairOf(receiver, c->name);
    // Where the word is not 0, no call came since the pair's value was last read or written
    // inline, and no inline write through another word: the pair holds that value still.
    LirIns* held = kept ? pairHolds(k.serial) : nullptr;
    LirIns* value = joinInScratch(
        LIR_stq, LIR_ldq,
        [&](std::vector<LirIns*>* fallback) {
            LirIns* pair = kept ? keptPairAddress(k, fallback) : keptOwnPair(c, receiver, fallback);
            if (held) return held;
            LirIns* value = m_w->emitLoad(LIR_ldq, pair, 8, kOther, LoadQualifier::Normal);
            if (kept) return value;
            // A pair whose value is 0 holds no property. A kept pair's value was found live
            // when its word was written, and only a call empties a pair (a delete or a
            // rehash); every call clears the words, and the inline writes store live values.
            fallback->push_back(m_w->emitBranch(LIR_jt, op2(LIR_eqq, value, immq(0)), nullptr));
            m_w->emitStore(LIR_stq, pair, m_keptCells, 8 * k.word, kOther);
            return value;
        },
        [&]() -> LirIns* {
            return call(jit::getCacheHandler(),
                        {cacheHandler(c), immq(reinterpret_cast<uint64_t>(c)), m_env, receiver});
        });
    // Where the word is not 0 the inline way read it, and no call came since.
    m_readThrough.push_back({value, k.serial});
    if (!held) m_pairHolds.push_back({value, k.serial});
    return value;
}

std::pair<LirIns*, LirIns*> LirCodegen::cachedGetPair(jit::BindingCache* c, jit::BindingCache* d, LirIns* receiver) {
    if (m_cse) m_cse->suspendDepth++;
    LirIns* cell = readScratch();
    std::vector<LirIns*> fallback;
    OwnShape shape;
    LirIns* values[2];
    jit::BindingCache* caches[2] = {c, d};
    LirIns* pairs[2];
    int32_t words[2] = {-1, -1};
    for (int i = 0; i < 2; i++)
        if (!keptPairOf(receiver, caches[i]->name)) words[i] = keepPair(receiver, caches[i]->name);
    for (int i = 0; i < 2; i++) {
        pairs[i] = keptOwnPair(caches[i], receiver, &fallback, &shape);
        values[i] = m_w->emitLoad(LIR_ldq, pairs[i], 8, kOther, LoadQualifier::Normal);
        // A pair whose value is 0 holds no property.
        fallback.push_back(m_w->emitBranch(LIR_jt, op2(LIR_eqq, values[i], immq(0)), nullptr));
    }
    for (int i = 0; i < 2; i++)
        if (words[i] >= 0) m_w->emitStore(LIR_stq, pairs[i], m_keptCells, 8 * words[i], kOther);
    // The first value is stored last on each way, so that it may meet in a register.
    m_w->emitStore(LIR_stq, values[1], cell, 8, kOther);
    m_w->emitStore(LIR_stq, values[0], cell, 0, kOther);
    LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* slow = m_w->emit0(LIR_label);
    for (LirIns* branch : fallback)
        if (branch) branch->setBranchTarget(slow);
    // The handlers in the order of the reads: a getter of the first runs before the second read.
    for (int i = 0; i < 2; i++) {
        values[i] = call(jit::getCacheHandler(),
                         {cacheHandler(caches[i]), immq(reinterpret_cast<uint64_t>(caches[i])), m_env, receiver});
    }
    m_w->emitStore(LIR_stq, values[1], cell, 8, kOther);
    m_w->emitStore(LIR_stq, values[0], cell, 0, kOther);
    LirIns* joined = m_w->emit0(LIR_label);
    if (done) done->setBranchTarget(joined);
    if (m_cse) m_cse->suspendDepth--;
    LirIns* first = m_w->emitLoad(LIR_ldq, cell, 0, kOther, LoadQualifier::Normal);
    LirIns* next = m_w->emitLoad(LIR_ldq, cell, 8, kOther, LoadQualifier::Normal);
    // Where a word kept here is not 0 the inline way read both, and no call came since.
    for (int i = 0; i < 2; i++)
        if (words[i] >= 0)
            if (const KeptPair* k = keptPairOf(receiver, caches[i]->name)) {
                m_readThrough.push_back({i == 0 ? first : next, k->serial});
                m_pairHolds.push_back({i == 0 ? first : next, k->serial});
            }
    return {first, next};
}

void LirCodegen::cachedSet(jit::BindingCache* c, LirIns* receiver, LirIns* value) {
    if (m_cse) m_cse->suspendDepth++;
    std::vector<LirIns*> fallback;
    const KeptPair* kept = keptPairOf(receiver, c->name);
    if (!kept) keepPair(receiver, c->name);
    const KeptPair k = *keptPairOf(receiver, c->name);
    LirIns* pair = kept ? keptPairAddress(k, &fallback) : keptOwnPair(c, receiver, &fallback);
    if (!kept) m_w->emitStore(LIR_stq, pair, m_keptCells, 8 * k.word, kOther);
    // In place only what needs no barrier: a Boolean or an int over a value that is no
    // counted pointer (and not 0, which is no property). Past a kept word's test, what
    // the block found while the word stays written may say so already.
    if (!kept || !plainWhileKept(value, k.serial)) {
        fallback.push_back(m_w->emitBranch(
            LIR_jf,
            op2(LIR_leuq, op2(LIR_subq, op2(LIR_andq, value, immq(kAtomTagMask)), immq(kBooleanType)), immq(1)),
            nullptr));
    }
    if (!kept || std::find(m_plainPairs.begin(), m_plainPairs.end(), k.serial) == m_plainPairs.end()) {
        LirIns* old = m_w->emitLoad(LIR_ldq, pair, 8, kOther, LoadQualifier::Normal);
        fallback.push_back(m_w->emitBranch(
            LIR_jf, op2(LIR_geuq, op2(LIR_andq, old, immq(kAtomTagMask)), immq(kSpecialType)), nullptr));
    }
    m_w->emitStore(LIR_stq, value, pair, 8, kOther);
    LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* slow = m_w->emit0(LIR_label);
    for (LirIns* branch : fallback)
        if (branch) branch->setBranchTarget(slow);
    call(jit::setCacheHandler(), {cacheHandler(c), immq(reinterpret_cast<uint64_t>(c)), receiver, value, m_env});
    LirIns* joined = m_w->emit0(LIR_label);
    if (done) done->setBranchTarget(joined);
    if (m_cse) m_cse->suspendDepth--;
    // The inline way may have written the pair another word names: the same object by
    // another receiver, under a name of the same key.
    std::erase_if(m_pairHolds, [&](const WhileKept& f) {
        for (const KeptPair& other : m_keptPairs)
            if (other.serial == f.serial) return mayShareKey(other.name, c->name);
        return true;
    });
    // Where the word is not 0 the inline way wrote: the pair holds the value, an int or a
    // Boolean.
    if (const KeptPair* now = keptPairOf(receiver, c->name); now && now->serial == k.serial) {
        m_pairHolds.push_back({value, k.serial});
        m_plainWhileKept.push_back({value, k.serial});
        m_plainPairs.push_back(k.serial);
        m_readThrough.push_back({value, k.serial});
    }
}

}  // namespace corvex
