#pragma once
// Runs a decoded pixel shader on the CPU over rows of pixels, up to four
// pixels per pass: every instruction handles the four lanes of its registers
// in a straight loop, and only the body of an outermost if block runs lane
// by lane. Reads texture inputs, writes the output colour into a buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrel/render/shader/ShaderProgram.h"

// Where a slot's pixels are and how the coordinates of its lanes move.
struct ShaderInputSlot {
    float laneX[4], laneY[4];
    float rowStartX[4], rowStartY[4];
    float laneStepX, laneStepY;
    float rowStepX, rowStepY;
    float passStepX, passStepY;  // 4 x laneStep, set by Run
    float sampleOffsetX, sampleOffsetY;
    uint8_t* data;
    int32_t pixelStride;
    int32_t rowSkip;
    uint32_t flags;
};

enum : uint32_t {
    kSlotCoordinatesRead = 1,
    // Aligned one to one with the output pixels: read at the current position.
    kSlotStreamed = 2,
    kSlotNoPixelAdvance = 4,
    kSlotAdvancesPerPass = 8,
};

// Element types of an input-table entry's format (bits 0-3); bits 4-7 hold
// the channel count and bits 8-31 the signed row stride in bytes.
enum : uint32_t { kShaderPixels8 = 0, kShaderPixels16 = 1, kShaderPixelsFloat = 2 };

struct ShaderInputEntry {
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t format = 0;
    uint8_t* data = nullptr;  // null: no input

    uint32_t ElementType() const { return format & 0xF; }
    int32_t Channels() const { return int32_t((format >> 4) & 0xF); }
    int32_t RowStride() const { return int32_t(format) >> 8; }
    static uint32_t Format(uint32_t type, int32_t channels, int32_t stride) {
        return (type & 0xF) | (uint32_t(channels & 0xF) << 4) | (uint32_t(stride) << 8);
    }
};

constexpr int32_t kShaderSlots = 16;
// A main instance and the band copies handed out by GetInstance.
constexpr int32_t kShaderInstanceSet = 17;

class ShaderInterpreter {
public:
    // `registers` is the 16-byte aligned file of (program's register count + 1)
    // registers. A program that does not start with a header, or that names
    // a slot outside the register file, leaves the interpreter without one.
    ShaderInterpreter(const ShaderInstruction* program, size_t available, const ShaderInputEntry* inputTable,
                      uint32_t (*registers)[4]);
    ~ShaderInterpreter();
    ShaderInterpreter(const ShaderInterpreter&) = delete;
    ShaderInterpreter& operator=(const ShaderInterpreter&) = delete;

    bool HasProgram() const { return !program_.empty(); }
    int32_t RegisterCount() const { return registerCount_; }
    // Rows of `width` pixels, `lanes` pixels per pass (1 to 4).
    void Run(int32_t width, int32_t rows, int32_t lanes);
    // Instance `index` of the main's set (null above 15); instances above 0
    // first take the main's slots and input table.
    static ShaderInterpreter* GetInstance(ShaderInterpreter* main, int32_t index);

    uint32_t* Register(int32_t slot) { return registers_[slot]; }
    float RegisterFloat(int32_t slot, int32_t lane) const;

    ShaderInputSlot slots[kShaderSlots] = {};
    ShaderInputEntry table[kShaderSlots] = {};
    // Incremented per started row; a row is not started while the flag is set.
    int32_t* progress = nullptr;
    const uint8_t* abortFlag = nullptr;
    ShaderInterpreter* instances[kShaderInstanceSet] = {};
    void* block = nullptr;  // the allocation holding registers and instance
    uint8_t precision = 0;

private:
    enum class Flow { kNext, kEndRow, kJump };
    using Operation = Flow (ShaderInterpreter::*)(const ShaderInstruction&);
    struct IfEntry {
        uint32_t inactive;
        int32_t index;
    };
    static const Operation* Operations();
    bool Validate() const;
    void Step();
    Flow Ignore(const ShaderInstruction&) { return Flow::kNext; }
    Flow EndPass(const ShaderInstruction&);
    template <typename F>
    Flow Lanes(const ShaderInstruction& in, F f);
    Flow Arithmetic(const ShaderInstruction& in);
    Flow Select(const ShaderInstruction& in);
    Flow ReadCoordinate(const ShaderInstruction& in);
    Flow If(const ShaderInstruction& in);
    Flow Else(const ShaderInstruction& in);
    Flow EndIf(const ShaderInstruction& in);
    void RecomputeSkip();
    // Texture sampling and the output conversion.
    Flow Sample(const ShaderInstruction& in);
    void SampleStreamed(int32_t dst, ShaderInputSlot& slot, const ShaderInputEntry& e, uint8_t mask);
    Flow Output(const ShaderInstruction& in);

    std::vector<ShaderInstruction> program_;
    uint32_t (*registers_)[4];
    int32_t registerCount_ = 0;
    int32_t inputCount_ = kShaderSlots;
    int32_t width_ = 0, rows_ = 0, pixelsDone_ = 0;
    int32_t firstLane_ = 0, endLane_ = 0, lanes_ = 0;
    int32_t lane_ = 0;  // the lane an outermost if block runs for
    int32_t jumpTo_ = 0;
    std::vector<IfEntry> ifStack_;
    int32_t ifCapacity_ = 0;
    int32_t depth_ = 0;
    uint32_t skip_ = 0;
};

// One instance, or a set of 17 for band painting (the main first); each in
// one block with its register file in front of it. Null for a program the
// interpreter refuses.
ShaderInterpreter* CreateShaderInstances(const ShaderInstruction* program, size_t available,
                                         const ShaderInputEntry* inputTable, bool forBands);
void DestroyShaderInstances(ShaderInterpreter* main);

// Round to nearest, ties to even; NaN and values outside 32 bits give the
// most negative integer.
int32_t ShaderFloatToInt(float v);

// `size` bytes at `alignment`, the raw block kept in the 8 bytes before them; null for an
// alignment that is not a power of two or a size that cannot be had.
void* AlignedAlloc(size_t alignment, size_t size);
void AlignedFree(void* p);
