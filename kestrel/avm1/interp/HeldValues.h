#pragma once
// Script values that ordinary memory keeps for a while (a timer's function and arguments, a
// pending load's target): they are members of a holder object among the interpreter's roots,
// so the heap sees them, and nothing is done once the interpreter went.
#include <memory>

#include "kestrel/avm1/interp/Interpreter.h"

namespace avm1 {

class HeldValues {
public:
    explicit HeldValues(Interpreter& in) : in_(&in), life_(in.LifeToken()), holder_(in.NewObject(ObjectKind::kPlain)) {
        // Everybody's: the values are read whatever code runs then.
        holder_->SetSecurityContext(nullptr);
        in.AddRoot(holder_);
    }
    ~HeldValues() {
        if (!life_.expired()) in_->RemoveRoot(holder_);
    }
    HeldValues(const HeldValues&) = delete;
    HeldValues& operator=(const HeldValues&) = delete;

    bool Alive() const { return !life_.expired(); }
    void Set(uint32_t i, const ScriptAtom& v) {
        if (Alive()) holder_->SetMember(in_->IntName(int32_t(i)), v);
    }
    ScriptAtom Get(uint32_t i) const {
        if (!Alive()) return ScriptAtom();
        ScriptVariable* s = holder_->FindVariable(in_->IntName(int32_t(i)), true);
        return s ? s->value.Get().Resolved() : ScriptAtom();
    }

private:
    Interpreter* in_;
    std::weak_ptr<void> life_;
    ScriptObject* holder_;
};

}  // namespace avm1
