/*
 * Executes a scalar shader program over rows of pixels, with registers that hold four 32-bit
 * lanes. The constructor copies and validates the program. Run then prepares the input slots and
 * constants and calls Step for each row, and Step repeats the whole program until the row's pixels
 * are done. Instructions are dispatched through a table of member functions whose Flow result
 * tells Step to go on, jump back or leave the row. The handlers share the lane window firstLane_
 * to endLane_ and the skip_ flag, which the if, else and end if handlers steer. The last part
 * places instances and their register files in single aligned blocks and frees them as a set.
 */
#include "kestrel/render/shader/ShaderInterpreter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "core/MathUtils.h"

namespace {

// Registers hold raw bits, so F and U reinterpret and do not convert: 1.0f is stored as
// 0x3F800000. Numeric conversion happens just in the explicit int and float instructions.
inline float F(uint32_t u) { return std::bit_cast<float>(u); }
inline uint32_t U(float f) { return std::bit_cast<uint32_t>(f); }
inline int32_t I(uint32_t u) { return int32_t(u); }

float Narrow(double v) { return float(v); }

}  // namespace

ShaderInterpreter::ShaderInterpreter(const ShaderInstruction* program, size_t available,
                                     const ShaderInputEntry* inputTable, uint32_t (*registers)[4])
    : registers_(registers) {
    for (ShaderInputSlot& s : slots) {
        s.sampleOffsetX = -0.5f;
        s.sampleOffsetY = -0.5f;
    }
    if (inputTable) std::copy(inputTable, inputTable + kShaderSlots, table);
    if (!program || available == 0 || program[0].op != kShaderHeader) return;
    int32_t count = program[0].dst;
    // The header's dst is the instruction count and its left the register count. Both are checked
    // before the copy below, which reads count records from the caller's memory.
    if (count < 1 || size_t(count) > available || program[0].left < 0) return;
    program_.assign(program, program + count);
    registerCount_ = program[0].left;
    precision = program[0].aux1;
    // A refused program is dropped entirely, so HasProgram answers false and Run returns at once.
    if (!Validate()) {
        program_.clear();
        registerCount_ = 0;
        return;
    }
    // One register more than the header names, at four lanes of 4 bytes each; zeroing makes a
    // register read before its first write give 0.
    if (registers_) std::memset(registers_, 0, size_t(registerCount_ + 1) * 16);
    // The first if carries the greatest nesting depth, which no program can
    // exceed its instruction count by.
    for (const ShaderInstruction& in : program_)
        if (in.op == kShaderIf) {
            // The depth comes from the program, so it is clamped. It sizes the if stack, and If
            // ends the row when nesting would go beyond it.
            ifCapacity_ = std::clamp<int32_t>(in.src, 0, count);
            break;
        }
}

ShaderInterpreter::~ShaderInterpreter() = default;

// Checks the register slots once at load, so that the handlers can index registers_ without
// testing. An instruction that gains a register operand needs its check here.
bool ShaderInterpreter::Validate() const {
    if (!registers_) return false;
    const int32_t n = registerCount_ + 1;
    // With 10 registers in the header n is 11, so a group of four may start at slot 7 at most and
    // covers 7 to 10. Subtracting the width from n avoids overflow for a huge slot.
    auto ok = [n](int32_t slot, int32_t width = 1) { return slot >= 0 && slot <= n - width; };
    for (const ShaderInstruction& in : program_) {
        bool good = true;
        if (in.op < 128) {
            // The lane loop forms addresses from dst, src and left even for unary operations, so
            // an unused left must name a valid slot too.
            good = ok(in.dst) && ok(in.src) && ok(in.left);
        } else {
            // Other fields of these instructions are not registers: the extra of a constant is its
            // value, the src of an if a nesting depth.
            switch (in.op) {
                case kShaderConstant:
                case kShaderCoordX:
                case kShaderCoordY:
                case kShaderIf: good = ok(in.dst); break;
                case kShaderSample: good = ok(in.dst, 4) && ok(in.src) && ok(in.left); break;
                case kShaderOutput: good = ok(in.dst, 4); break;
                case kShaderSelect: good = ok(in.dst) && ok(in.src) && ok(in.left) && ok(in.extra); break;
                default: break;
            }
        }
        if (!good) return false;
    }
    return true;
}

float ShaderInterpreter::RegisterFloat(int32_t slot, int32_t lane) const { return F(registers_[slot][lane]); }

// The table is built on the first call and shared by all instances. Entries start as Ignore, so an
// opcode without a handler does nothing.
const ShaderInterpreter::Operation* ShaderInterpreter::Operations() {
    static const auto table = [] {
        struct Table {
            Operation op[256];
        } t;
        for (Operation& o : t.op) o = &ShaderInterpreter::Ignore;
        // Relies on the opcodes of each range being contiguous. A new opcode inside a range lands
        // in Arithmetic and has no effect until it gets a case there.
        for (int op = kShaderMove; op <= kShaderFloatToInt; ++op) t.op[op] = &ShaderInterpreter::Arithmetic;
        for (int op = kShaderIntAdd; op <= kShaderAndIfNonZero; ++op) t.op[op] = &ShaderInterpreter::Arithmetic;
        t.op[kShaderEnd] = &ShaderInterpreter::EndPass;
        t.op[kShaderSample] = &ShaderInterpreter::Sample;
        t.op[kShaderCoordX] = &ShaderInterpreter::ReadCoordinate;
        t.op[kShaderCoordY] = &ShaderInterpreter::ReadCoordinate;
        t.op[kShaderOutput] = &ShaderInterpreter::Output;
        t.op[kShaderSelect] = &ShaderInterpreter::Select;
        t.op[kShaderIf] = &ShaderInterpreter::If;
        t.op[kShaderElse] = &ShaderInterpreter::Else;
        t.op[kShaderEndIf] = &ShaderInterpreter::EndIf;
        return t;
    }();
    return table.op;
}

// Pixel pointers restart from the input table here, but lane coordinates and steps are taken as
// the caller left them in the slots, so they must be set before each run.
void ShaderInterpreter::Run(int32_t width, int32_t rows, int32_t lanes) {
    if (lanes < 1 || lanes > 4 || program_.empty() || width <= 0 || rows <= 0) return;
    width_ = width;
    rows_ = rows;
    lanes_ = lanes;
    firstLane_ = 0;
    endLane_ = lanes;
    lane_ = 0;
    depth_ = 0;
    skip_ = 0;
    // The inputs are those up to the first entry without data, counted afresh
    // each run.
    inputCount_ = kShaderSlots;
    for (int32_t i = 0; i < inputCount_; ++i) {
        const ShaderInputEntry& e = table[i];
        if (!e.data) {
            inputCount_ = i;
            break;
        }
        ShaderInputSlot& s = slots[i];
        s.passStepX = 4 * s.laneStepX;
        s.passStepY = 4 * s.laneStepY;
        s.data = e.data;
        // An input that is not streamed keeps pointing at its first pixel; slot 0 is exempt
        // because it walks along with the output.
        if (i > 0 && !(s.flags & kSlotStreamed)) {
            s.pixelStride = 0;
            s.rowSkip = 0;
            continue;
        }
        static const int32_t kElementSize[3] = {1, 2, 4};
        int32_t size = e.ElementType() < 3 ? kElementSize[e.ElementType()] : 4;
        // Bytes from the end of one row's pixels to the start of the next: 100 pixels of 4
        // one-byte channels with a stride of 512 leave 112. A negative stride of -512 gives -912,
        // which leads to the row before.
        s.rowSkip = e.RowStride() - e.Channels() * width * size;
        s.pixelStride = (s.flags & kSlotNoPixelAdvance) ? 0 : e.Channels() * size;
    }
    // Constants go into all four lanes once per run and no handler reloads them, so a program that
    // overwrites such a register does not get the value back on the next row.
    for (const ShaderInstruction& in : program_)
        if (in.op == kShaderConstant)
            for (uint32_t& lane : registers_[in.dst]) lane = uint32_t(in.extra);
    for (int32_t r = 0; r < rows; ++r) {
        if (abortFlag && *abortFlag) break;
        if (progress) ++*progress;
        Step();
    }
}

// Runs one row, pass by pass. The width should be a multiple of the lanes: 6 pixels with 4 lanes
// take two passes and count 8.
void ShaderInterpreter::Step() {
    const Operation* ops = Operations();
    const int32_t count = int32_t(program_.size());
    pixelsDone_ = 0;
    while (pixelsDone_ < width_) {
        int32_t before = pixelsDone_;
        lane_ = 0;
        for (int32_t pc = 0; pc < count; ++pc) {
            const ShaderInstruction& in = program_[size_t(pc)];
            Flow f = (this->*ops[in.op])(in);
            if (f == Flow::kEndRow) {
                // Left mid-row: the lanes go back to all of the pass.
                firstLane_ = 0;
                endLane_ = lanes_;
                depth_ = 0;
                skip_ = 0;
                return;
            }
            // The loop's increment follows, so one less makes the jump land on the target itself.
            if (f == Flow::kJump) pc = jumpTo_ - 1;
        }
        // A program without an end instruction never finishes a pass.
        if (pixelsDone_ == before) return;
    }
    for (int32_t i = 0; i < kShaderSlots; ++i) {
        ShaderInputSlot& s = slots[i];
        if (i < inputCount_ && (i == 0 || (s.flags & kSlotStreamed))) s.data += s.rowSkip;
        if (!(s.flags & kSlotCoordinatesRead)) continue;
        for (int k = 0; k < 4; ++k) {
            if (s.flags & kSlotStreamed) {
                s.laneX[k] = s.rowStartX[k];
                s.laneY[k] = s.laneY[k] + 4 * s.rowStepY;
            } else {
                // The row start itself moves and the lanes restart from it, which undoes the steps
                // EndPass made along the row. With rowStepX 0 and rowStepY 1, a row starting at
                // (0.5, 0.5) is followed by one at (0.5, 1.5).
                s.rowStartX[k] += 4 * s.rowStepX;
                s.rowStartY[k] += s.rowStepY;
                s.laneX[k] = s.rowStartX[k];
                s.laneY[k] = s.rowStartY[k];
            }
        }
    }
}

// Moves everything on to the next group of pixels; Step's row loop depends on the count growing
// here. With a laneStepX of 1, lanes at 0.5 to 3.5 go to 4.5 to 7.5.
ShaderInterpreter::Flow ShaderInterpreter::EndPass(const ShaderInstruction&) {
    pixelsDone_ += lanes_;
    for (int32_t i = 0; i < kShaderSlots; ++i) {
        ShaderInputSlot& s = slots[i];
        if ((s.flags & kSlotAdvancesPerPass) && i < inputCount_) s.data += s.pixelStride * lanes_;
        if (!(s.flags & kSlotCoordinatesRead)) continue;
        for (int32_t k = 0; k < lanes_; ++k) {
            s.laneX[k] += s.passStepX;
            if (!(s.flags & kSlotStreamed)) s.laneY[k] += s.passStepY;
        }
    }
    return Flow::kNext;
}

// Applies f to the lanes of the current window, passing left, src and the old dst. Each lane is
// read before it is written, so dst may be the same register as an operand.
template <typename Fn>
ShaderInterpreter::Flow ShaderInterpreter::Lanes(const ShaderInstruction& in, Fn f) {
    uint32_t* d = registers_[in.dst];
    const uint32_t* l = registers_[in.left];
    const uint32_t* s = registers_[in.src];
    for (int32_t k = firstLane_; k < endLane_; ++k) d[k] = f(l[k], s[k], d[k]);
    return Flow::kNext;
}

// Left is the first operand and src the second, so an instruction whose left equals its dst works
// in place, as d = d op s.
ShaderInterpreter::Flow ShaderInterpreter::Arithmetic(const ShaderInstruction& in) {
    if (skip_) return Flow::kNext;
    using u = uint32_t;
    auto unary = [&](auto g) { return Lanes(in, [g](u, u s, u) { return U(g(F(s))); }); };
    auto binary = [&](auto g) { return Lanes(in, [g](u l, u s, u) { return U(g(F(l), F(s))); }); };
    // The parameter type picks the double overload of the std functions; the result is then
    // narrowed to float.
    auto viaDouble = [&](double (*g)(double)) { return unary([g](float s) { return Narrow(g(s)); }); };
    // Comparisons write the integer 1 or 0, not a float; Select depends on the exact 1.
    auto compare = [&](auto g) { return Lanes(in, [g](u l, u s, u) { return u(g(F(l), F(s)) ? 1 : 0); }); };
    auto intCompare = [&](auto g) { return Lanes(in, [g](u l, u s, u) { return u(g(I(l), I(s)) ? 1 : 0); }); };
    switch (in.op) {
        case kShaderMove: return Lanes(in, [](u, u s, u) { return s; });
        case kShaderAdd: return binary([](float l, float s) { return l + s; });
        case kShaderSubtract: return binary([](float l, float s) { return l - s; });
        case kShaderMultiply: return binary([](float l, float s) { return l * s; });
        case kShaderDivide: return binary([](float l, float s) { return l / s; });
        // Min and max give src when either operand is NaN, because the comparison is then false:
        // min(NaN, 2) is 2, min(2, NaN) is NaN.
        case kShaderMin: return binary([](float l, float s) { return l < s ? l : s; });
        case kShaderMax: return binary([](float l, float s) { return l > s ? l : s; });
        // The result takes the sign of the divisor: for -1 and 3 the floor is -1, giving 2, where
        // std::fmod would give -1.
        case kShaderMod: return binary([](float l, float s) { return l - std::floor(l / s) * s; });
        case kShaderPow: return binary([](float l, float s) { return Narrow(corvex::Math_pow(l, s)); });
        // Src is the edge and left the tested value; a value equal to the edge gives 1.
        case kShaderStep: return binary([](float l, float s) { return s > l ? 0.0f : 1.0f; });
        case kShaderAtan2: return binary([](float l, float s) { return std::atan2(l, s); });
        case kShaderAbs: return Lanes(in, [](u, u s, u) { return s & 0x7FFFFFFFu; });
        case kShaderReciprocal: return unary([](float s) { return 1.0f / s; });
        case kShaderSin: return viaDouble(std::sin);
        case kShaderCos: return viaDouble(std::cos);
        case kShaderTan: return viaDouble(std::tan);
        case kShaderAsin: return viaDouble(std::asin);
        case kShaderAcos: return viaDouble(std::acos);
        case kShaderAtan: return viaDouble(std::atan);
        case kShaderSign: return unary([](float s) { return s > 0 ? 1.0f : s < 0 ? -1.0f : 0.0f; });
        case kShaderSqrt: return unary([](float s) { return std::sqrt(s); });
        case kShaderRsqrt: return unary([](float s) { return 1.0f / std::sqrt(s); });
        case kShaderExp: return viaDouble(std::exp);
        case kShaderExp2: return unary([](float s) { return Narrow(corvex::Math_pow(2.0, s)); });
        case kShaderLog: return viaDouble(std::log);
        // Natural logarithm divided by ln 2.
        case kShaderLog2: return unary([](float s) { return float(std::log(double(s))) / 0.6931472f; });
        case kShaderFloor: return unary([](float s) { return std::floor(s); });
        case kShaderCeil: return unary([](float s) { return std::ceil(s); });
        case kShaderFract: return unary([](float s) { return s - std::floor(s); });
        case kShaderFloatEqual: return compare([](float l, float s) { return l == s; });
        case kShaderFloatNotEqual: return compare([](float l, float s) { return l != s; });
        case kShaderFloatLess: return compare([](float l, float s) { return l < s; });
        case kShaderFloatLessEqual: return compare([](float l, float s) { return l <= s; });
        case kShaderFloatToInt: return Lanes(in, [](u, u s, u) { return u(ShaderFloatToInt(F(s))); });
        // Integer add, subtract and multiply work on unsigned values, so overflow wraps modulo
        // 2^32 instead of being undefined.
        case kShaderIntAdd: return Lanes(in, [](u l, u s, u) { return l + s; });
        case kShaderIntSubtract: return Lanes(in, [](u l, u s, u) { return l - s; });
        case kShaderIntMultiply: return Lanes(in, [](u l, u s, u) { return l * s; });
        case kShaderIntDivide:
            // Division by zero gives 0 and the one overflowing quotient wraps.
            return Lanes(in, [](u l, u s, u) {
                if (s == 0) return u(0);
                if (I(l) == std::numeric_limits<int32_t>::min() && I(s) == -1) return l;
                return u(I(l) / I(s));
            });
        case kShaderNot: return Lanes(in, [](u, u s, u) { return ~s; });
        case kShaderOr: return Lanes(in, [](u l, u s, u) { return l | s; });
        case kShaderAnd: return Lanes(in, [](u l, u s, u) { return l & s; });
        case kShaderXor: return Lanes(in, [](u l, u s, u) { return l ^ s; });
        case kShaderIntEqual: return intCompare([](int32_t l, int32_t s) { return l == s; });
        case kShaderIntNotEqual: return intCompare([](int32_t l, int32_t s) { return l != s; });
        case kShaderIntLess: return intCompare([](int32_t l, int32_t s) { return l < s; });
        case kShaderIntLessEqual: return intCompare([](int32_t l, int32_t s) { return l <= s; });
        case kShaderIntToFloat: return Lanes(in, [](u, u s, u) { return U(float(I(s))); });
        // Clears dst where src is 0 and otherwise keeps it, so a chain of these folds several
        // conditions into one register.
        case kShaderAndIfNonZero: return Lanes(in, [](u, u s, u d) { return s == 0 ? u(0) : d; });
        default: return Flow::kNext;
    }
}

// Takes left where the condition is exactly 1 and extra otherwise. Another nonzero value such as 2
// therefore picks extra, whereas If treats it as true.
ShaderInterpreter::Flow ShaderInterpreter::Select(const ShaderInstruction& in) {
    if (skip_) return Flow::kNext;
    uint32_t* d = registers_[in.dst];
    const uint32_t* c = registers_[in.src];
    const uint32_t* a = registers_[in.left];
    const uint32_t* b = registers_[in.extra];
    for (int32_t k = firstLane_; k < endLane_; ++k) d[k] = c[k] == 1 ? a[k] : b[k];
    return Flow::kNext;
}

ShaderInterpreter::Flow ShaderInterpreter::ReadCoordinate(const ShaderInstruction& in) {
    // Validate leaves aux3 unchecked, so the slot index is tested here.
    if (skip_ || in.aux3 >= kShaderSlots) return Flow::kNext;
    ShaderInputSlot& s = slots[in.aux3];
    // From now on EndPass and Step move this slot's lanes along.
    s.flags |= kSlotCoordinatesRead;
    const float* from = in.op == kShaderCoordX ? s.laneX : s.laneY;
    uint32_t* d = registers_[in.dst];
    for (int32_t k = firstLane_; k < endLane_; ++k) d[k] = U(from[k]);
    return Flow::kNext;
}

// Combines all open levels, so an inner block whose own condition holds stays skipped inside an
// inactive outer one.
void ShaderInterpreter::RecomputeSkip() {
    skip_ = 0;
    for (int32_t i = 0; i < depth_; ++i) skip_ |= ifStack_[size_t(i)].inactive;
}

// An outermost if narrows the window to a single lane, and EndIf jumps back here for the next one.
// With four lanes, an if at 10 and its end if at 20, instructions 10 to 20 run four times before
// 21. The instruction must lie in program_, as its index is taken from its address.
ShaderInterpreter::Flow ShaderInterpreter::If(const ShaderInstruction& in) {
    int32_t index = int32_t(&in - program_.data());
    if (depth_ == 0) {
        if (ifStack_.empty()) ifStack_.assign(size_t(std::max(ifCapacity_, 1)), IfEntry{0, 0});
        firstLane_ = lane_;
        endLane_ = lane_ + 1;
        if (lane_ == 0) ifStack_[0].index = index;
    }
    if (depth_ >= ifCapacity_) return Flow::kEndRow;
    // Pushed even while skipping, so that the matching else and end if find their own entry.
    // Inside a block firstLane_ is the one lane being run.
    ifStack_[size_t(depth_)].inactive = registers_[in.dst][firstLane_] == 0 ? 1 : 0;
    ++depth_;
    RecomputeSkip();
    return Flow::kNext;
}

ShaderInterpreter::Flow ShaderInterpreter::Else(const ShaderInstruction&) {
    if (depth_ == 0) return Flow::kNext;
    // Flips just the innermost level; the outer ones still count in RecomputeSkip.
    ifStack_[size_t(depth_ - 1)].inactive ^= 1;
    RecomputeSkip();
    return Flow::kNext;
}

ShaderInterpreter::Flow ShaderInterpreter::EndIf(const ShaderInstruction&) {
    if (depth_ == 0) return Flow::kNext;
    ifStack_[size_t(depth_ - 1)].inactive = 0;
    --depth_;
    RecomputeSkip();
    if (depth_ > 0) return Flow::kNext;
    // depth_ is 0 again, so the if jumped to is treated as outermost and takes the new lane_.
    if (lane_ + 1 < lanes_) {
        ++lane_;
        jumpTo_ = ifStack_[0].index;
        return Flow::kJump;
    }
    // Without reopening the window, the instructions after the block would run for the last lane
    // alone.
    firstLane_ = 0;
    endLane_ = lanes_;
    lane_ = 0;
    return Flow::kNext;
}

// Index 0 is the main itself. The others get the main's current slots and table on each call,
// overwriting earlier changes, so per-band settings belong after it. A set made without bands
// gives null for them.
ShaderInterpreter* ShaderInterpreter::GetInstance(ShaderInterpreter* main, int32_t index) {
    if (!main || index < 0 || index >= kShaderSlots) return nullptr;
    ShaderInterpreter* it = main->instances[index];
    if (it && index > 0) {
        std::copy(main->slots, main->slots + kShaderSlots, it->slots);
        std::copy(main->table, main->table + kShaderSlots, it->table);
    }
    return it;
}

// --- instance sets ------------------------------------------------------

void* AlignedAlloc(size_t alignment, size_t size) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    // The slack and the pointer slot must not wrap the request around to a few bytes.
    if (size > std::numeric_limits<size_t>::max() - alignment - 8) return nullptr;
    auto* raw = static_cast<uint8_t*>(std::malloc(size + alignment + 8));
    if (!raw) return nullptr;
    // Leaves at least 8 bytes before the result: raw 0x1010 with alignment 16 gives 0x1020, and
    // the raw pointer is kept at 0x1018. It is stored with memcpy because a small alignment can
    // leave that place unaligned.
    uintptr_t p = (reinterpret_cast<uintptr_t>(raw) + 8 + alignment - 1) & ~uintptr_t(alignment - 1);
    std::memcpy(reinterpret_cast<void*>(p - 8), &raw, sizeof raw);
    return reinterpret_cast<void*>(p);
}

// Takes just pointers from AlignedAlloc, since it reads the raw block's address from the 8 bytes
// in front; null is ignored.
void AlignedFree(void* p) {
    if (!p) return;
    void* raw;
    std::memcpy(&raw, static_cast<uint8_t*>(p) - 8, sizeof raw);
    std::free(raw);
}

ShaderInterpreter* CreateShaderInstances(const ShaderInstruction* program, size_t available,
                                         const ShaderInputEntry* inputTable, bool forBands) {
    if (!program || available == 0 || program[0].op != kShaderHeader || program[0].left < 0 ||
        program[0].left > (1 << 20))
        return nullptr;
    // A multiple of 16, so the instance placed right behind the registers is aligned as well: 100
    // registers take 1616 bytes.
    size_t regBytes = (size_t(program[0].left) + 1) * 16;
    static_assert(alignof(ShaderInterpreter) <= 16);
    int32_t n = forBands ? kShaderInstanceSet : 1;
    ShaderInterpreter* set[kShaderInstanceSet] = {};
    for (int32_t i = 0; i < n; ++i) {
        auto* block = static_cast<uint8_t*>(AlignedAlloc(16, regBytes + sizeof(ShaderInterpreter)));
        if (!block) break;
        auto* it = new (block + regBytes)
            ShaderInterpreter(program, available, inputTable, reinterpret_cast<uint32_t(*)[4]>(block));
        it->block = block;
        set[i] = it;
        if (!it->HasProgram() || !set[0]) break;
    }
    // All or nothing: one failed allocation or refused program releases the instances already
    // built.
    bool complete = true;
    for (int32_t i = 0; i < n; ++i) complete = complete && set[i] && set[i]->HasProgram();
    if (!complete) {
        for (ShaderInterpreter* it : set) {
            if (!it) continue;
            // Read before the destructor runs, as the pointer is a member of the object inside
            // that block.
            void* block = it->block;
            it->~ShaderInterpreter();
            AlignedFree(block);
        }
        return nullptr;
    }
    // Just the main gets the list, with itself at index 0.
    std::copy(set, set + n, set[0]->instances);
    return set[0];
}

// Expects the main instance; a band copy has an empty list, so nothing would be freed. The list is
// copied out first because it lives inside the main, which is destroyed last.
void DestroyShaderInstances(ShaderInterpreter* main) {
    if (!main) return;
    ShaderInterpreter* set[kShaderInstanceSet];
    std::copy(main->instances, main->instances + kShaderInstanceSet, set);
    for (int32_t i = kShaderInstanceSet - 1; i >= 0; --i) {
        ShaderInterpreter* it = set[i];
        if (!it) continue;
        void* block = it->block;
        it->~ShaderInterpreter();
        AlignedFree(block);
    }
}
