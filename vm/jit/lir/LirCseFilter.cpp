#include "vm/jit/lir/LirCseFilter.h"

#include "vm/jit/lir/LirPrinter.h"

#include <bit>
#include <cstring>

namespace corvex {

namespace {

// Hash steps over 16-bit halves, 32-bit words and pointers, then a final avalanche.
uint32_t step(uint32_t h, uint32_t lo, uint32_t hi) {
    h += lo;
    h = (h << 16) ^ ((hi << 11) ^ h);
    h += h >> 11;
    return h;
}
uint32_t word32(uint32_t h, uint32_t x) { return step(h, x & 0xFFFF, x >> 16); }
uint32_t word64(uint32_t h, uint64_t p) { return word32(word32(h, uint32_t(p >> 32)), uint32_t(p)); }
uint32_t ptr(uint32_t h, const void* p) { return word64(h, reinterpret_cast<uint64_t>(p)); }
uint32_t opHash(uint32_t h, uint32_t opcode) {
    h += opcode;
    h ^= h << 10;
    h += h >> 1;
    return h;
}
uint32_t finish(uint32_t h) {
    h ^= h << 3;
    h += h >> 5;
    h ^= h << 4;
    h += h >> 17;
    h ^= h << 25;
    h += h >> 6;
    return h;
}

constexpr uint32_t kInitialCapacity[LirCseFilter::kValueKinds] = {34, 64, 16, 16, 256, 512, 16, 16, 64, 16, 16};
constexpr uint32_t kLoadInitialCapacity = 16;

int operandCount(int kind) { return kind - LirCseFilter::kOp1 + 1; }

}  // namespace

LirCseFilter::Key LirCseFilter::keyOf(int kind, const LirIns* ins) {
    Key k;
    k.kind = kind;
    k.op = ins->opcode();
    k.blind = ins->isBlind();
    switch (kind) {
        case kSmallImmI: case kImmI: case kImmF: k.bits = uint32_t(ins->immQ()); break;
        case kImmQ: case kImmD: k.bits = ins->immQ(); break;
        case kImmF4: ins->immF4(k.lanes); break;
        case kOp1: case kOp2: case kOp3: case kOp4:
            for (int i = 0; i < operandCount(kind); ++i) k.operands[i] = ins->oprnd(i + 1);
            break;
        case kCall:
            k.ci = ins->callInfo();
            k.args = ins->callArgs();
            break;
        default:  // loads
            k.operands[0] = ins->loadBase();
            k.disp = ins->disp();
            break;
    }
    hashOf(k);
    return k;
}

uint32_t LirCseFilter::hashOf(Key& k) {
    uint32_t h = 0;
    switch (k.kind) {
        case kSmallImmI: h = uint32_t(2 * k.bits + k.blind); break;
        case kImmI: case kImmF: h = finish(word32(0, uint32_t(k.bits))) + k.blind; break;
        case kImmQ: case kImmD: h = finish(word64(0, k.bits)) + k.blind; break;
        case kImmF4:
            for (float f : k.lanes) h = word32(h, std::bit_cast<uint32_t>(f));
            h = finish(h) + k.blind;
            break;
        case kOp1: case kOp2: case kOp3: case kOp4:
            h = opHash(0, k.op);
            for (int i = 0; i < operandCount(k.kind); ++i) h = ptr(h, k.operands[i]);
            h = finish(h);
            break;
        case kCall: {
            h = ptr(0, k.ci);
            for (int i = k.ci->argArrayLength() - 1; i >= 0; --i) h = ptr(h, k.args[i]);
            h = finish(h);
            break;
        }
        default:
            h = finish(word32(ptr(opHash(0, k.op), k.operands[0]), uint32_t(k.disp)));
            break;
    }
    k.hash = h;
    return h;
}

bool LirCseFilter::Key::matches(const LirIns* ins) const {
    if (kind != kCall && ins->opcode() != op) return false;
    switch (kind) {
        case kSmallImmI: case kImmI: case kImmF:
            return uint32_t(ins->immQ()) == uint32_t(bits) && ins->isBlind() == blind;
        case kImmQ: case kImmD: return ins->immQ() == bits && ins->isBlind() == blind;
        case kImmF4: {
            float l[4];
            ins->immF4(l);
            return std::memcmp(l, lanes, sizeof l) == 0 && ins->isBlind() == blind;
        }
        case kOp1: case kOp2: case kOp3: case kOp4:
            for (int i = 0; i < operandCount(kind); ++i)
                if (ins->oprnd(i + 1) != operands[i]) return false;
            return true;
        case kCall: {
            if (!isCallOpcode(ins->opcode()) || ins->callInfo() != ci) return false;
            LirIns** other = ins->callArgs();
            for (int i = 0; i < ci->argArrayLength(); ++i)
                if (other[i] != args[i]) return false;
            return true;
        }
        default:
            return ins->loadBase() == operands[0] && ins->disp() == disp;
    }
}

LirCseFilter::LirCseFilter(LirWriter* out, Arena* arena, int regionCount, const uint32_t* config)
    : LirWriter(out),
      m_regionCount(uint8_t(regionCount)),
      m_loadTableCount(uint8_t(regionCount + 2)),
      m_constTable(uint8_t(regionCount)),
      m_multipleTable(uint8_t(regionCount + 1)),
      m_arena(arena),
      m_known(makeArenaMap<decltype(m_known)>(arena)),
      m_config(config) {
    for (int k = 0; k < kValueKinds; ++k) initTable(m_values[k], kInitialCapacity[k]);
    for (int i = 0; i < m_loadTableCount; ++i) initTable(m_loads[i], kLoadInitialCapacity);
}

void LirCseFilter::initTable(Table& t, uint32_t capacity) {
    t.capacity = capacity;
    t.count = 0;
    t.slots = m_arena->allocateArray<LirIns*>(capacity);
}

void LirCseFilter::emptyTable(Table& t) {
    std::memset(t.slots, 0, sizeof(LirIns*) * t.capacity);
    t.count = 0;
}

void LirCseFilter::clearAll() {
    for (Table& t : m_values) emptyTable(t);
    for (int i = 0; i < m_loadTableCount; ++i) emptyTable(m_loads[i]);
    m_known.clear();
}

void LirCseFilter::forgetStores(AccessSet set) {
    // A store into several regions, or one past those told apart, may reach any of them.
    const uint8_t region = compactAccessSet(set);
    for (int r = 0; r < kForwardedRegions; ++r)
        if (region == kCompactAccessMultiple || region >= m_regionCount || r == region) m_lastStores[r] = LastStore();
}

uint32_t LirCseFilter::find(const Table& t, const Key& key) const {
    if (key.kind == kSmallImmI) return key.hash;
    uint32_t mask = t.capacity - 1;
    uint32_t slot = key.hash & mask;
    for (uint32_t k = 1; t.slots[slot] && !key.matches(t.slots[slot]); ++k) slot = (slot + k) & mask;
    return slot;
}

void LirCseFilter::insert(Table& t, int kind, uint32_t slot, LirIns* ins) {
    t.slots[slot] = ins;
    t.count += 1;
    if (kind == kSmallImmI || 4 * t.count < 3 * t.capacity) return;
    LirIns** old = t.slots;
    uint32_t oldCapacity = t.capacity;
    t.capacity *= 2;
    t.slots = m_arena->allocateArray<LirIns*>(t.capacity);
    uint32_t mask = t.capacity - 1;
    for (uint32_t i = 0; i < oldCapacity; ++i) {
        if (!old[i]) continue;
        uint32_t s = keyOf(kind, old[i]).hash & mask;
        for (uint32_t k = 1; t.slots[s]; ++k) s = (s + k) & mask;
        t.slots[s] = old[i];
    }
}

template <typename Pass>
LirIns* LirCseFilter::reuseOr(Key& key, Pass pass) {
    hashOf(key);
    Table& t = tableOf(key.kind);
    uint32_t slot = find(t, key);
    if (LirIns* found = t.slots[slot]) return found;
    LirIns* ins = pass();
    if (ins && !suspended()) insert(t, key.kind, slot, ins);
    return ins;
}

bool LirCseFilter::effectiveBlind(bool blind) const {
    return blind && m_config && (*m_config & LirBufferWriter::kBlindingBit) != 0;
}

LirIns* LirCseFilter::emit0(LirOpcode op) {
    if (op == LIR_label) forgetStores(kAccessAll);
    if (op == LIR_label && !suspended()) clearAll();
    return out->emit0(op);
}

LirIns* LirCseFilter::emit1(LirOpcode op, LirIns* a) {
    if (lirCseClass(op) != kCseAlways) return out->emit1(op, a);
    Key key;
    key.kind = kOp1;
    key.op = op;
    key.operands[0] = a;
    return reuseOr(key, [&] { return out->emit1(op, a); });
}

LirIns* LirCseFilter::emit2(LirOpcode op, LirIns* a, LirIns* b) {
    if (lirCseClass(op) != kCseAlways) return out->emit2(op, a, b);
    Key key;
    key.kind = kOp2;
    key.op = op;
    key.operands[0] = a;
    key.operands[1] = b;
    hashOf(key);
    Table& t = m_values[kOp2];
    uint32_t slot = find(t, key);
    if (LirIns* found = t.slots[slot]) {
        if (found->isCompare()) {
            auto known = m_known.find(found);
            if (known != m_known.end()) return emitImmInt(known->second ? 1 : 0, false);
        }
        return found;
    }
    LirIns* ins = out->emit2(op, a, b);
    if (ins && !suspended()) insert(t, kOp2, slot, ins);
    return ins;
}

LirIns* LirCseFilter::emit3(LirOpcode op, LirIns* a, LirIns* b, LirIns* c) {
    Key key;
    key.kind = kOp3;
    key.op = op;
    key.operands[0] = a;
    key.operands[1] = b;
    key.operands[2] = c;
    return reuseOr(key, [&] { return out->emit3(op, a, b, c); });
}

LirIns* LirCseFilter::emit4(LirOpcode op, LirIns* a, LirIns* b, LirIns* c, LirIns* d) {
    Key key;
    key.kind = kOp4;
    key.op = op;
    key.operands[0] = a;
    key.operands[1] = b;
    key.operands[2] = c;
    key.operands[3] = d;
    return reuseOr(key, [&] { return out->emit4(op, a, b, c, d); });
}

LirIns* LirCseFilter::emitGuard(LirOpcode op, LirIns* cond, GuardRecord* gr) {
    if (op != LIR_xt && op != LIR_xf) return out->emitGuard(op, cond, gr);
    Key key;
    key.kind = kOp1;
    key.op = op;
    key.operands[0] = cond;
    LirIns* ins = reuseOr(key, [&] { return out->emitGuard(op, cond, gr); });
    // Execution continues past xt only when the condition was false, past xf only when true.
    if (!suspended()) m_known[cond] = op == LIR_xf;
    return ins;
}

LirIns* LirCseFilter::emitOverflowGuard(LirOpcode op, LirIns* a, LirIns* b, GuardRecord* gr) {
    Key key;
    key.kind = kOp2;
    key.op = op;
    key.operands[0] = a;
    key.operands[1] = b;
    return reuseOr(key, [&] { return out->emitOverflowGuard(op, a, b, gr); });
}

LirIns* LirCseFilter::emitImmInt(int32_t v, bool blind) {
    blind = effectiveBlind(blind);
    Key key;
    key.kind = v >= 0 && v < kSmallImmLimit ? kSmallImmI : kImmI;
    key.op = LIR_immi;
    key.bits = uint32_t(v);
    key.blind = blind;
    return reuseOr(key, [&] { return out->emitImmInt(v, blind); });
}

LirIns* LirCseFilter::emitImmQuad(uint64_t v, bool blind) {
    blind = effectiveBlind(blind);
    Key key;
    key.kind = kImmQ;
    key.op = LIR_immq;
    key.bits = v;
    key.blind = blind;
    return reuseOr(key, [&] { return out->emitImmQuad(v, blind); });
}

LirIns* LirCseFilter::emitImmDouble(double v, bool blind) {
    blind = effectiveBlind(blind);
    Key key;
    key.kind = kImmD;
    key.op = LIR_immd;
    key.bits = std::bit_cast<uint64_t>(v);
    key.blind = blind;
    return reuseOr(key, [&] { return out->emitImmDouble(v, blind); });
}

LirIns* LirCseFilter::emitImmFloat(float v, bool blind) {
    blind = effectiveBlind(blind);
    Key key;
    key.kind = kImmF;
    key.op = LIR_immf;
    key.bits = std::bit_cast<uint32_t>(v);
    key.blind = blind;
    return reuseOr(key, [&] { return out->emitImmFloat(v, blind); });
}

LirIns* LirCseFilter::emitImmFloat4(const float* v, bool blind) {
    blind = effectiveBlind(blind);
    Key key;
    key.kind = kImmF4;
    key.op = LIR_immf4;
    std::memcpy(key.lanes, v, sizeof key.lanes);
    key.blind = blind;
    return reuseOr(key, [&] { return out->emitImmFloat4(v, blind); });
}

int LirCseFilter::loadTableFor(LirOpcode, uint8_t compact, LoadQualifier q) const {
    if (q == LoadQualifier::Const) return m_constTable;
    if (compact == kCompactAccessMultiple) return m_multipleTable;
    // Regions past those in use share the table of several regions: always forgotten on stores.
    return compact < m_regionCount ? compact : m_multipleTable;
}

LirIns* LirCseFilter::emitLoad(LirOpcode op, LirIns* base, int32_t disp, AccessSet set, LoadQualifier q) {
    if (!fitsInt16(disp)) {
        return emitLoad(op, addLargeDisplacement(this, base, disp), 0, set, q);
    }
    // 1. Forget loads of the regions written since the last load.
    if (m_pendingStores != 0) {
        for (int r = 0; r < m_regionCount; ++r)
            if (m_pendingStores & (1u << r)) emptyTable(m_loads[r]);
        emptyTable(m_loads[m_multipleTable]);
        m_pendingStores = 0;
    }
    // 2. Volatile loads are always read again.
    if (q == LoadQualifier::Volatile) return out->emitLoad(op, base, disp, set, q);
    const uint8_t region = compactAccessSet(set);
    if (q == LoadQualifier::Normal && region < m_regionCount && region < kForwardedRegions) {
        const LastStore& w = m_lastStores[region];
        if (w.value && w.load == op && w.base == base && w.disp == disp) return w.value;
    }
    // 3. Reuse an equal load of the same table.
    Key key;
    key.kind = kValueKinds + loadTableFor(op, compactAccessSet(set), q);
    key.op = op;
    key.operands[0] = base;
    key.disp = disp;
    hashOf(key);
    Table& t = tableOf(key.kind);
    uint32_t slot = find(t, key);
    if (LirIns* found = t.slots[slot]) return found;
    LirIns* ins = out->emitLoad(op, base, disp, set, q);
    if (!ins || suspended()) return ins;
    if (isLoadOpcode(ins->opcode())) {
        Key own = keyOf(kValueKinds + loadTableFor(ins->opcode(), ins->compactAccess(), ins->loadQualifier()), ins);
        Table& ot = tableOf(own.kind);
        insert(ot, own.kind, find(ot, own), ins);
    }
    return ins;
}

LirIns* LirCseFilter::emitStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp, AccessSet set) {
    if (!fitsInt16(disp)) {
        return emitStore(op, value, addLargeDisplacement(this, base, disp), 0, set);
    }
    m_pendingStores |= set;
    forgetStores(set);
    // Only whole words are answered, each by the load of its own width and form.
    const LirOpcode load = op == LIR_sti ? LIR_ldi : op == LIR_stq ? LIR_ldq : op == LIR_std ? LIR_ldd : LIR_start;
    const uint8_t region = compactAccessSet(set);
    if (!suspended() && load != LIR_start && region < m_regionCount && region < kForwardedRegions)
        m_lastStores[region] = {load, value, base, disp};
    return out->emitStore(op, value, base, disp, set);
}

LirIns* LirCseFilter::emitCall(const CallDescriptor* ci, LirIns** args) {
    if (!ci->isPure()) {
        m_pendingStores |= ci->storeSet;
        forgetStores(ci->storeSet);
        return out->emitCall(ci, args);
    }
    Key key;
    key.kind = kCall;
    key.ci = ci;
    key.args = args;
    return reuseOr(key, [&] { return out->emitCall(ci, args); });
}

}  // namespace corvex
