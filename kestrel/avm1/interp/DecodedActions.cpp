#include "kestrel/avm1/interp/DecodedActions.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/object/ScriptAtom.h"

namespace avm1 {

namespace {

uint32_t Word32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// A number pushed as the action loop would push it: a 29-bit integer (-0 too) is a word,
// anything else is boxed when pushed.
DecodedActions::Value NumberValue(double d)
{
    DecodedActions::Value v;
    const int32_t t = d > -2147483649.0 && d < 2147483648.0 ? int32_t(d) : INT32_MIN;
    const int32_t i = int32_t(uint32_t(t) << 3) >> 3;
    if (double(i) == d) {
        v.word = uint64_t(int64_t(i) * 8);
        return v;
    }
    v.type = DecodedActions::Value::kNumber;
    v.number = d;
    return v;
}

// The values of a push body when every one reads whole and of a known type; false otherwise
// (the byte reader then pushes what it can and reports the rest).
bool DecodePush(const uint8_t* q, const uint8_t* e, std::vector<DecodedActions::Value>* out)
{
    static constexpr int8_t kSize[10] = {-1, 4, 0, 0, 1, 1, 8, 4, 1, 2};
    while (q < e) {
        const uint8_t type = *q++;
        DecodedActions::Value v;
        if (type == 0) {
            const void* nul = std::memchr(q, 0, size_t(e - q));
            if (!nul)
                return false;
            v.type = DecodedActions::Value::kText;
            v.text = reinterpret_cast<const char*>(q);
            v.index = DecodedActions::TextPlace(v.text);
            q = static_cast<const uint8_t*>(nul) + 1;
            out->push_back(v);
            continue;
        }
        const int32_t size = type < 10 ? kSize[type] : -1;
        if (size < 0 || e - q < size)
            return false;
        switch (type) {
        case 1: {
            const uint32_t bits = Word32(q);
            float f;
            std::memcpy(&f, &bits, 4);
            v = NumberValue(f);
            break;
        }
        case 2: v.word = ScriptAtom::kNullWord; break;
        case 3: v.word = ScriptAtom::kUndefinedWord; break;
        case 4:
            v.type = DecodedActions::Value::kRegister;
            v.index = q[0];
            break;
        case 5: v.word = q[0] ? ScriptAtom::kTrueWord : ScriptAtom::kFalseWord; break;
        case 6: {
            // The high word comes first, each word little-endian.
            const uint64_t bits = (uint64_t(Word32(q)) << 32) | Word32(q + 4);
            double d;
            std::memcpy(&d, &bits, 8);
            v = NumberValue(d);
            break;
        }
        case 7: v = NumberValue(double(int32_t(Word32(q)))); break;
        default:
            v.type = DecodedActions::Value::kPool;
            v.index = type == 8 ? q[0] : uint32_t(q[0] | (q[1] << 8));
            break;
        }
        q += size;
        out->push_back(v);
    }
    return true;
}

DecodedActions::Kind KindOf(uint8_t code)
{
    switch (code) {
    case kActionEnd: return DecodedActions::kEnd;
    case kActionPop: return DecodedActions::kPop;
    case kActionAdd2:
    case kActionSubtract:
    case kActionMultiply:
    case kActionModulo: return DecodedActions::kArithmetic;
    case kActionLess2:
    case kActionGreater:
    case kActionStrictEquals:
    case kActionEquals2: return DecodedActions::kCompare;
    case kActionIncrement:
    case kActionDecrement: return DecodedActions::kStep;
    case kActionNot: return DecodedActions::kNot;
    case kActionGetMember: return DecodedActions::kGetMember;
    case kActionSetMember: return DecodedActions::kSetMember;
    case kActionReturn: return DecodedActions::kReturn;
    case kActionCallFunction:
    case kActionNewObject:
    case kActionCallMethod:
    case kActionNewMethod: return DecodedActions::kCall;
    default: return DecodedActions::kBytes;
    }
}

} // namespace

std::unique_ptr<DecodedActions> DecodedActions::Decode(const uint8_t* code, int32_t length)
{
    static std::atomic<uint64_t> serials{0};
    auto d = std::make_unique<DecodedActions>();
    d->serial = ++serials;
    if (!code || length <= 0)
        return d;
    d->opAt.assign(size_t(length), -1);
    int32_t pc = 0;
    while (pc < length) {
        Op op;
        op.pc = pc;
        op.code = code[pc];
        d->opAt[size_t(pc)] = int32_t(d->ops.size());
        if (op.code < 0x80) {
            op.kind = KindOf(op.code);
            op.next = pc + 1;
        } else {
            // A record cut short ends the decoding; the byte reader reports it.
            if (pc + 3 > length || pc + 3 + (code[pc + 1] | (code[pc + 2] << 8)) > length) {
                d->ops.push_back(op);
                break;
            }
            const int32_t bodyLen = code[pc + 1] | (code[pc + 2] << 8);
            const uint8_t* body = code + pc + 3;
            op.next = pc + 3 + bodyLen;
            switch (op.code) {
            case kActionPush:
                op.first = uint32_t(d->values.size());
                if (DecodePush(body, body + bodyLen, &d->values)) {
                    op.kind = kPush;
                    op.count = uint32_t(d->values.size()) - op.first;
                } else {
                    d->values.resize(op.first);
                }
                break;
            case kActionStoreRegister:
                if (bodyLen >= 1) {
                    op.kind = kStoreRegister;
                    op.operand = body[0];
                }
                break;
            case kActionJump:
            case kActionIf:
                if (bodyLen >= 2) {
                    op.kind = op.code == kActionJump ? kJump : kIf;
                    op.target = op.next + int16_t(body[0] | (body[1] << 8));
                }
                break;
            default: break;
            }
        }
        const int32_t after = op.next;
        if (op.kind == kStoreRegister && op.next < length && code[op.next] == kActionPop) {
            // A Pop right after is taken with the store.
            op.fused = true;
            ++op.next;
        } else if (op.kind == kCompare) {
            // Up to two Nots and an If after a comparison are taken with it when its result
            // is a boolean; `next` stays for a result that is not one.
            int32_t p = op.next;
            while (op.operand < 2 && p < length && code[p] == kActionNot) {
                ++op.operand;
                ++p;
            }
            op.fused = p + 5 <= length && code[p] == kActionIf;
            op.after = op.fused ? p + 5 : p;
            if (op.fused)
                op.target = p + 5 + int16_t(code[p + 3] | (code[p + 4] << 8));
        }
        d->ops.push_back(op);
        pc = after;
    }
    for (Op& op : d->ops) {
        op.nextOp = d->OpAt(op.next);
        op.targetOp = d->OpAt(op.target);
        op.afterOp = d->OpAt(op.after);
    }
    // A register stepped in place (push r:n; increment or decrement; storeregister n), as
    // compilers lay out i++ and i--.
    for (Op& op : d->ops) {
        if (op.kind != kPush || op.count != 1 || d->values[op.first].type != Value::kRegister)
            continue;
        const int32_t step = op.nextOp;
        const int32_t store = step >= 0 && d->ops[size_t(step)].kind == kStep ? d->ops[size_t(step)].nextOp : -1;
        if (store < 0 || d->ops[size_t(store)].kind != kStoreRegister ||
            d->ops[size_t(store)].operand != d->values[op.first].index)
            continue;
        op.fused = true;
        op.operand = d->ops[size_t(step)].code == kActionIncrement ? 1 : 0;
        op.targetOp = store;
    }
    // Push records in a row, as some compilers lay out one value each, pushed by the first
    // (each record after it keeps its operation as it was decoded, for code that goes there).
    for (size_t k = 0; k < d->ops.size(); ++k) {
        Op& op = d->ops[k];
        if (op.kind != kPush || op.fused || op.count > 0xFFFF)
            continue;
        op.ownCount = uint16_t(op.count);
        for (int32_t n = op.nextOp; n > int32_t(k) && op.records < 0xFFFF; n = d->ops[size_t(n)].nextOp) {
            const Op& more = d->ops[size_t(n)];
            if (more.kind != kPush || more.fused || more.first != op.first + op.count)
                break;
            if (op.records == 0) {
                op.after = op.next;
                op.afterOp = op.nextOp;
            }
            ++op.records;
            op.count += more.count;
            op.next = more.next;
            op.nextOp = more.nextOp;
        }
    }
    // A push of a call's count and name (after arguments in registers or words, if any; in one
    // record or in a row of them) right before its CallFunction, as compilers lay out a call
    // of a function by name: the call may be made from the values where they lie, the count
    // and the name never pushed.
    for (Op& op : d->ops) {
        if (op.kind != kPush || op.fused || op.count < 2 || op.nextOp < 0 ||
            d->ops[size_t(op.nextOp)].kind != kCall || d->ops[size_t(op.nextOp)].code != kActionCallFunction)
            continue;
        const Value* v = d->values.data() + op.first;
        const Value& count = v[op.count - 2];
        bool quick = count.type == Value::kWord && (count.word & ScriptAtom::kTagMask) == 0 &&
                     v[op.count - 1].type == Value::kText;
        for (uint32_t k = 0; quick && k + 2 < op.count; ++k)
            quick = v[k].type == Value::kWord || v[k].type == Value::kRegister;
        if (quick)
            op.kind = kPushCall;
    }
    // A push of operands (in one record or in a row of them) right before the numeric action
    // that takes them (i < n, n - 1, x % 7): the action may take them from where the push
    // reads them, never pushed.
    for (Op& op : d->ops) {
        if (op.kind != kPush || op.fused || op.count == 0 || op.nextOp < 0 ||
            (d->ops[size_t(op.nextOp)].kind != kArithmetic && d->ops[size_t(op.nextOp)].kind != kCompare))
            continue;
        const Value* v = d->values.data() + op.first;
        bool quick = true;
        for (uint32_t k = 0; quick && k < op.count; ++k)
            quick = v[k].type == Value::kWord || v[k].type == Value::kRegister;
        if (quick)
            op.kind = kPushNumeric;
        // Two arithmetic actions in a row (x + i % 7): the first may hand its result to the
        // second as it is.
        const Op& num = d->ops[size_t(op.nextOp)];
        if (quick && op.count >= 2 && num.kind == kArithmetic && num.nextOp >= 0 &&
            d->ops[size_t(num.nextOp)].kind == kArithmetic)
            op.kind = kPushArithmetics;
        // The commonest of them (n - 1, i < 10) in a form of its own, which reads no types.
        if (op.kind == kPushNumeric && op.count == 2 && v[0].type == Value::kRegister &&
            v[1].type == Value::kWord && (v[1].word & ScriptAtom::kTagMask) == ScriptAtom::kTagInteger)
            op.kind = kPushRegisterInteger;
    }
    // A push that ends in a member's object in a register and its name before the read of it
    // (o.x): the read may take both from where the push reads them.
    for (Op& op : d->ops) {
        if (op.kind != kPush || op.fused || op.count < 2 || op.nextOp < 0 ||
            d->ops[size_t(op.nextOp)].kind != kGetMember)
            continue;
        const Value* v = d->values.data() + op.first + op.count - 2;
        if (v[0].type == Value::kRegister && v[1].type == Value::kText)
            op.kind = kPushGetMember;
    }
    // A member stored from a read of one in a register, as is or after arithmetic on it: the
    // read's value and the arithmetic's result may go to the store as they are. The push's
    // `operand` is the distance to the store, the operations in a row after its records.
    const int32_t opCount = int32_t(d->ops.size());
    const auto rowOf = [&](int32_t k, std::initializer_list<Kind> kinds) {
        for (const Kind kind : kinds) {
            if (k < 0 || k >= opCount || d->ops[size_t(k)].kind != kind)
                return -1;
            const Op& o = d->ops[size_t(k)];
            if (kind == kSetMember)
                return k;
            if (o.nextOp != k + 1 + o.records)
                return -1;
            k = o.nextOp;
        }
        return -1;
    };
    for (int32_t k = 0; k < opCount; ++k) {
        Op& op = d->ops[size_t(k)];
        const Value* v = d->values.data() + op.first;
        if (op.kind != kPushGetMember || op.count != 4 || v[0].type != Value::kRegister || v[1].type != Value::kText)
            continue;
        int32_t store;
        Kind kind = kPushMemberCopy;
        if ((store = rowOf(k, {kPushGetMember, kGetMember, kSetMember})) < 0) {
            const int32_t operands = op.nextOp + 1;
            const uint32_t count = operands < opCount ? d->ops[size_t(operands)].count : 0;
            kind = count == 1 ? kPushMemberUpdate : kPushMemberUpdate2;
            store = count == 1   ? rowOf(k, {kPushGetMember, kGetMember, kPushNumeric, kArithmetic, kSetMember})
                    : count == 2 ? rowOf(k, {kPushGetMember, kGetMember, kPushArithmetics, kArithmetic, kArithmetic,
                                             kSetMember})
                                 : -1;
        }
        if (store > k && store - k <= 0xFF) {
            op.kind = kind;
            op.operand = uint8_t(store - k);
            if (v[2].index == v[0].index)
                op.target = std::strcmp(v[1].text, v[3].text) == 0 ? kRowOneObject | kRowOneMember : kRowOneObject;
        }
    }
    // A value pushed, or an arithmetic result, to be returned at once (return n, return a + b).
    for (int32_t k = 0; k + 1 < opCount; ++k) {
        Op& op = d->ops[size_t(k)];
        if (op.kind == kArithmetic && op.nextOp == k + 1 && d->ops[size_t(k + 1)].kind == kReturn) {
            op.kind = kArithmeticReturn;
            continue;
        }
        if (op.kind != kPush || op.fused || op.count != 1 || op.records != 0 || op.nextOp != k + 1 ||
            d->ops[size_t(k + 1)].kind != kReturn)
            continue;
        const Value::Type type = d->values[op.first].type;
        if (type == Value::kWord || type == Value::kRegister)
            op.kind = kPushReturn;
    }
    d->opCount = uint32_t(d->ops.size());
    d->entryOp = d->OpAt(0);
    return d;
}

} // namespace avm1
