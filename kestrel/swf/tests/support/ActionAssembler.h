#pragma once
// Writes ActionScript 1 and 2 action records for test movies: opcodes with their bodies,
// push records, labels for Jump and If, and nested bodies for functions, try and with.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace swftest {

class ActionAssembler {
public:
    // A record without a body (codes below 0x80) or with one.
    ActionAssembler& Op(uint8_t code);
    ActionAssembler& Op(uint8_t code, const std::vector<uint8_t>& body);
    // Push records, one value each.
    ActionAssembler& Str(const std::string& s);
    ActionAssembler& Int(int32_t v);
    ActionAssembler& Double(double v);
    ActionAssembler& Float(float v);
    ActionAssembler& Null();
    ActionAssembler& Undefined();
    ActionAssembler& Bool(bool b);
    ActionAssembler& Reg(uint8_t r);
    ActionAssembler& Const(uint16_t index);
    ActionAssembler& ConstantPool(const std::vector<std::string>& strings);
    ActionAssembler& StoreRegister(uint8_t r);
    // Common sequences.
    ActionAssembler& Trace() { return Op(0x26); }
    ActionAssembler& GetVar(const std::string& name) { return Str(name).Op(0x1C); }
    ActionAssembler& Label(const std::string& name);
    ActionAssembler& Jump(const std::string& label);
    ActionAssembler& If(const std::string& label);
    ActionAssembler& GotoFrame(uint16_t frame);
    ActionAssembler& GotoLabel(const std::string& label);
    ActionAssembler& SetTarget(const std::string& path);
    ActionAssembler& DefineFunction(const std::string& name, const std::vector<std::string>& params,
                                    const ActionAssembler& body);
    struct Param {
        uint8_t reg;
        std::string name;
    };
    ActionAssembler& DefineFunction2(const std::string& name, uint8_t registers, uint16_t flags,
                                     const std::vector<Param>& params, const ActionAssembler& body);
    // Try with an optional catch (by name, or by register when catchRegister >= 0) and an
    // optional finally block. With a catch block the try body ends with a jump over it.
    ActionAssembler& Try(const ActionAssembler& body, const ActionAssembler* catchBody, const std::string& catchName,
                         int catchRegister, const ActionAssembler* finallyBody);
    ActionAssembler& With(const ActionAssembler& body);
    // Raw bytes (for malformed records).
    ActionAssembler& Raw(const std::vector<uint8_t>& bytes);

    // The records, labels resolved; with `end`, closed by the End action.
    std::vector<uint8_t> Bytes(bool end = true) const;

private:
    struct Fixup {
        size_t field;   // the int16 offset's position
        size_t after;   // the position its offset counts from
        std::string label;
    };
    ActionAssembler& PushRecord(const std::vector<uint8_t>& value);
    std::vector<uint8_t> out_;
    std::map<std::string, size_t> labels_;
    std::vector<Fixup> fixups_;
};

} // namespace swftest
