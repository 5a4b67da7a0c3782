#include "kestrel/swf/tests/support/ActionAssembler.h"

#include <cstring>
#include <stdexcept>

namespace swftest {

namespace {

void Put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    Put16(v, uint16_t(x));
    Put16(v, uint16_t(x >> 16));
}

void PutStr(std::vector<uint8_t>& v, const std::string& s)
{
    v.insert(v.end(), s.begin(), s.end());
    v.push_back(0);
}

} // namespace

ActionAssembler& ActionAssembler::Op(uint8_t code)
{
    out_.push_back(code);
    return *this;
}

ActionAssembler& ActionAssembler::Op(uint8_t code, const std::vector<uint8_t>& body)
{
    out_.push_back(code);
    Put16(out_, uint16_t(body.size()));
    out_.insert(out_.end(), body.begin(), body.end());
    return *this;
}

ActionAssembler& ActionAssembler::PushRecord(const std::vector<uint8_t>& value) { return Op(0x96, value); }

ActionAssembler& ActionAssembler::Str(const std::string& s)
{
    std::vector<uint8_t> b{0};
    PutStr(b, s);
    return PushRecord(b);
}

ActionAssembler& ActionAssembler::Int(int32_t v)
{
    std::vector<uint8_t> b{7};
    Put32(b, uint32_t(v));
    return PushRecord(b);
}

ActionAssembler& ActionAssembler::Double(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    std::vector<uint8_t> b{6};
    Put32(b, uint32_t(bits >> 32));
    Put32(b, uint32_t(bits));
    return PushRecord(b);
}

ActionAssembler& ActionAssembler::Float(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    std::vector<uint8_t> b{1};
    Put32(b, bits);
    return PushRecord(b);
}

ActionAssembler& ActionAssembler::Null() { return PushRecord({2}); }
ActionAssembler& ActionAssembler::Undefined() { return PushRecord({3}); }
ActionAssembler& ActionAssembler::Bool(bool v) { return PushRecord({5, uint8_t(v ? 1 : 0)}); }
ActionAssembler& ActionAssembler::Reg(uint8_t r) { return PushRecord({4, r}); }

ActionAssembler& ActionAssembler::Const(uint16_t index)
{
    if (index < 256)
        return PushRecord({8, uint8_t(index)});
    return PushRecord({9, uint8_t(index), uint8_t(index >> 8)});
}

ActionAssembler& ActionAssembler::ConstantPool(const std::vector<std::string>& strings)
{
    std::vector<uint8_t> b;
    Put16(b, uint16_t(strings.size()));
    for (const std::string& s : strings)
        PutStr(b, s);
    return Op(0x88, b);
}

ActionAssembler& ActionAssembler::StoreRegister(uint8_t r) { return Op(0x87, {r}); }

ActionAssembler& ActionAssembler::Label(const std::string& name)
{
    labels_[name] = out_.size();
    return *this;
}

ActionAssembler& ActionAssembler::Jump(const std::string& label)
{
    Op(0x99, {0, 0});
    fixups_.push_back({out_.size() - 2, out_.size(), label});
    return *this;
}

ActionAssembler& ActionAssembler::If(const std::string& label)
{
    Op(0x9D, {0, 0});
    fixups_.push_back({out_.size() - 2, out_.size(), label});
    return *this;
}

ActionAssembler& ActionAssembler::GotoFrame(uint16_t frame)
{
    std::vector<uint8_t> b;
    Put16(b, frame);
    return Op(0x81, b);
}

ActionAssembler& ActionAssembler::GotoLabel(const std::string& label)
{
    std::vector<uint8_t> b;
    PutStr(b, label);
    return Op(0x8C, b);
}

ActionAssembler& ActionAssembler::SetTarget(const std::string& path)
{
    std::vector<uint8_t> b;
    PutStr(b, path);
    return Op(0x8B, b);
}

ActionAssembler& ActionAssembler::DefineFunction(const std::string& name, const std::vector<std::string>& params,
                                                 const ActionAssembler& body)
{
    std::vector<uint8_t> code = body.Bytes(false);
    std::vector<uint8_t> b;
    PutStr(b, name);
    Put16(b, uint16_t(params.size()));
    for (const std::string& p : params)
        PutStr(b, p);
    Put16(b, uint16_t(code.size()));
    Op(0x9B, b);
    out_.insert(out_.end(), code.begin(), code.end());
    return *this;
}

ActionAssembler& ActionAssembler::DefineFunction2(const std::string& name, uint8_t registers, uint16_t flags,
                                                  const std::vector<Param>& params, const ActionAssembler& body)
{
    std::vector<uint8_t> code = body.Bytes(false);
    std::vector<uint8_t> b;
    PutStr(b, name);
    Put16(b, uint16_t(params.size()));
    b.push_back(registers);
    Put16(b, flags);
    for (const Param& p : params) {
        b.push_back(p.reg);
        PutStr(b, p.name);
    }
    Put16(b, uint16_t(code.size()));
    Op(0x8E, b);
    out_.insert(out_.end(), code.begin(), code.end());
    return *this;
}

ActionAssembler& ActionAssembler::Try(const ActionAssembler& body, const ActionAssembler* catchBody,
                                      const std::string& catchName, int catchRegister, const ActionAssembler* finallyBody)
{
    std::vector<uint8_t> t = body.Bytes(false);
    std::vector<uint8_t> c = catchBody ? catchBody->Bytes(false) : std::vector<uint8_t>{};
    std::vector<uint8_t> f = finallyBody ? finallyBody->Bytes(false) : std::vector<uint8_t>{};
    // As compilers lay it out: a try body that ends normally jumps over the catch block to
    // the finally block (or past the statement), which then runs as ordinary code.
    if (catchBody) {
        t.push_back(0x99);
        Put16(t, 2);
        Put16(t, uint16_t(c.size()));
    }
    std::vector<uint8_t> b;
    b.push_back(uint8_t((catchBody ? 1 : 0) | (finallyBody ? 2 : 0) | (catchRegister >= 0 ? 4 : 0)));
    Put16(b, uint16_t(t.size()));
    Put16(b, uint16_t(c.size()));
    Put16(b, uint16_t(f.size()));
    if (catchRegister >= 0)
        b.push_back(uint8_t(catchRegister));
    else
        PutStr(b, catchName);
    Op(0x8F, b);
    out_.insert(out_.end(), t.begin(), t.end());
    out_.insert(out_.end(), c.begin(), c.end());
    out_.insert(out_.end(), f.begin(), f.end());
    return *this;
}

ActionAssembler& ActionAssembler::With(const ActionAssembler& body)
{
    std::vector<uint8_t> code = body.Bytes(false);
    std::vector<uint8_t> b;
    Put16(b, uint16_t(code.size()));
    Op(0x94, b);
    out_.insert(out_.end(), code.begin(), code.end());
    return *this;
}

ActionAssembler& ActionAssembler::Raw(const std::vector<uint8_t>& bytes)
{
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<uint8_t> ActionAssembler::Bytes(bool end) const
{
    std::vector<uint8_t> b = out_;
    for (const Fixup& f : fixups_) {
        auto it = labels_.find(f.label);
        if (it == labels_.end())
            throw std::runtime_error("no label " + f.label);
        int32_t offset = int32_t(it->second) - int32_t(f.after);
        b[f.field] = uint8_t(offset);
        b[f.field + 1] = uint8_t(uint32_t(offset) >> 8);
    }
    if (end)
        b.push_back(0);
    return b;
}

} // namespace swftest
