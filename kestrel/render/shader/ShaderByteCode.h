#pragma once
// Reads the byte code of a pixel shader (a stream of vector instruction records and
// declaration records) and lowers it into the scalar program the interpreter runs. Decoding
// succeeds as a whole or fails as a whole; the declarations (kernel name and metadata,
// parameters, texture inputs) are reported to the owner as they are met.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrel/render/shader/ShaderProgram.h"

// Parameter and metadata type codes of the byte code.
enum ShaderValueType : int32_t {
    kShaderTypeFloat = 1,
    kShaderTypeFloat2 = 2,
    kShaderTypeFloat3 = 3,
    kShaderTypeFloat4 = 4,
    kShaderTypeMatrix2 = 5,
    kShaderTypeMatrix3 = 6,
    kShaderTypeMatrix4 = 7,
    kShaderTypeInt = 8,
    kShaderTypeInt4 = 11,
    kShaderTypeString = 12,
    kShaderTypeBool = 13,
    kShaderTypeBool4 = 16,
};

// Values of a type code: 1 to 16 numbers, floats for codes 1 to 7, integers for 8 to 11 and
// 13 to 16; 0 for any other code.
int32_t ShaderTypeValueCount(int32_t type);
bool ShaderTypeIsFloat(int32_t type);

// Why a decode failed.
enum class ShaderDecodeError {
    kNone,
    kEndOfData,        // a record runs past the end of the bytes
    kBadOpcode,        // an opcode outside the code and declaration ranges
    kBadOperands,      // a register-kind, component-count, mask or matrix rule broken
    kBadControlFlow,   // else or end if without an if, a second else, an if left open
    kTooManyConstants, // literal constants would reach the decoder's temporaries
    kTooLarge,         // the program would grow beyond what any kernel needs
    kBadDeclaration,   // a string parameter, a wrong coordinate input, a metadata type, a version
    kBadTexture,       // a texture index with no input slot
    kNoOutput,         // no output declared, or an output type other than 1 to 4 floats
    kStopped,          // the owner stopped the decode from one of its reports
};
const char* ShaderDecodeErrorText(ShaderDecodeError e);

class ShaderByteCodeDecoder {
public:
    // The decoder reads `size` bytes at `data`, which must stay unchanged while it decodes.
    ShaderByteCodeDecoder(const uint8_t* data, size_t size);
    virtual ~ShaderByteCodeDecoder();
    ShaderByteCodeDecoder(const ShaderByteCodeDecoder&) = delete;
    ShaderByteCodeDecoder& operator=(const ShaderByteCodeDecoder&) = delete;

    // Runs the whole decode once. On failure the decoder holds no program.
    bool Decode();
    ShaderDecodeError Error() const { return error_; }
    // Byte offset of the record the decode failed on.
    size_t ErrorOffset() const { return errorOffset_; }
    // How far the decode read: the end of the bytes after a successful one.
    size_t Offset() const { return pos_ < size_ ? pos_ : size_; }

    // The program: header first, output and end last. Empty before a successful decode.
    const std::vector<ShaderInstruction>& Program() const { return program_; }
    std::vector<ShaderInstruction>& Program() { return program_; }
    // Output components (1 to 4 floats) and the texture inputs the program samples (the
    // greatest sampled index + 1).
    int32_t OutputType() const { return program_.empty() ? 0 : program_[0].src; }
    int32_t TexturesSampled() const { return program_.empty() ? 0 : program_[0].extra; }

    static int32_t ComponentCount(uint32_t mask);
    // The i-th component set in the mask, in the order x, y, z, w; 0 past the last one.
    static int32_t MaskComponent(int32_t i, uint32_t mask);

    // Most programs are far below this many instructions; a few bytes of matrix products
    // could otherwise ask for hundreds of megabytes.
    static constexpr size_t kMaxInstructions = size_t(1) << 20;
    // Literal constants sit below the decoder's temporaries.
    static constexpr int32_t kMaxConstants = 0x8000;

protected:
    // The declarations met, in order. `firstSlot` is the index of the parameter's first value
    // instruction (the owner stores the parameter's value into their extra fields); `ordinal`
    // counts the reported parameters from 0. An owner that must stop the decode calls Stop().
    virtual void OnKernelName(const std::string&) {}
    // `text` null for integer metadata.
    virtual void OnKernelMetadata(const std::string&, int32_t, const std::string*) {}
    virtual void OnParameterMetadataString(const std::string&, const std::string&, const std::string&) {}
    virtual void OnInput(const std::string&, int32_t, int32_t) {}
    virtual void OnParameter(const std::string&, int32_t, int32_t, int32_t, int32_t) {}
    // One of floats and ints is given, with `count` values; `key` null marks the default value.
    virtual void OnParameterMetadataValues(const std::string&, int32_t, const float*, const int32_t*, int32_t,
                                           const std::string*) {}
    void Stop() { stopped_ = true; }

private:
    struct Record;
    // Byte reading: past the end every read answers 0 and marks the stream exhausted.
    uint32_t ReadUInt32();
    uint16_t ReadUInt16LE();
    uint8_t ReadUInt8();
    float ReadFloat();
    std::string ReadString(size_t length);
    // Up to the next zero byte (consumed); false, at the end, when none follows.
    bool ReadCString(std::string* out);
    bool HasMore() const { return pos_ < size_; }

    bool Fail(ShaderDecodeError e);
    bool Emit(uint8_t op, int32_t dst, int32_t src, int32_t left, int32_t extra = 0);
    bool Move(int32_t dst, int32_t src) { return Emit(kShaderMove, dst, src, dst); }
    bool Op(uint8_t op, int32_t dst, int32_t src) { return Emit(op, dst, src, dst); }
    bool CodeRecord(const Record& r);
    bool ElementWise(const Record& r);
    bool MatrixRecord(const Record& r);
    bool Geometric(const Record& r);
    bool Compare(const Record& r);
    bool LoadConstant(const Record& r);
    bool Select(const Record& r);
    bool ControlFlow(const Record& r);
    bool Declaration(uint8_t opcode);
    bool ParameterDeclaration();
    bool ParameterMetadata();
    bool Finish();
    void Renumber();

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool exhausted_ = false;
    bool stopped_ = false;
    ShaderDecodeError error_ = ShaderDecodeError::kNone;
    size_t errorOffset_ = 0;

    std::vector<ShaderInstruction> program_;
    int32_t outputIndex_ = -1;
    uint8_t outputMask_ = 0;
    int32_t outputType_ = 0;
    size_t firstIf_ = 0;
    int32_t depth_ = 0, maxDepth_ = 0;
    std::vector<uint8_t> elseSeen_;
    int32_t constants_ = 0;
    int32_t textures_ = 0;
    // Literal constants by value: exact bits for integer loads, and for float loads the bits
    // with -0.0 folded into 0.0 (NaN never matches).
    std::unordered_map<uint32_t, int32_t> intConstants_, floatConstants_;
    bool haveParameter_ = false;
    std::string parameter_;
    int32_t parameterFirst_ = -1, parameterSlots_ = 0;
    int32_t ordinal_ = 0;
};
