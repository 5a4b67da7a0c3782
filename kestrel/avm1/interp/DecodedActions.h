#pragma once
// An action block decoded once into an array of operations: each action's place, where the
// next one starts, jump targets as operation numbers and the values of pushes read out of
// their bodies. The action loop runs the commonest actions from here and hands every other
// one (and every damaged record) to its reader of bytes, which is the reference for what an
// action does; a position that is no operation's start (a jump into the middle of an
// action) runs on bytes too. Nothing here refers to the heap: texts stay in the block's
// bytes and pool entries are read from the pool in force when the push runs.
#include <cstdint>
#include <memory>
#include <vector>

namespace avm1 {

struct DecodedActions {
    // How the loop runs an operation.
    enum Kind : uint8_t {
        kBytes,         // by the byte reader (anything without a case of its own)
        kEnd,           // action code 0
        kPush,          // a push whose values all read whole
        kPop,
        kStoreRegister,
        kJump,
        kIf,
        kArithmetic,    // Add2, Subtract, Multiply, Modulo on two numbers
        kCompare,       // Less2, Greater, StrictEquals, Equals2 on two numbers
        kStep,          // Increment, Decrement of an integer
        kNot,           // of a boolean
        kGetMember,
        kSetMember,
        kReturn,
        kCall,          // CallFunction, NewObject, CallMethod, NewMethod
        kPushCall,      // a push of words and registers, a count and a name before a CallFunction
        kPushNumeric,   // a push of words and registers before a kArithmetic or kCompare
        kPushGetMember, // a push ending in a register and a text before a kGetMember
        kPushArithmetics, // a kPushNumeric of two values or more before two kArithmetic in a row
        // A kPushGetMember of a store's object and name and a read's (o.x = o.x + 1), with the
        // read, a kPushNumeric of one value, a kArithmetic and a kSetMember after it
        kPushMemberUpdate,
        kPushMemberUpdate2, // the same with a kPushArithmetics of two values and its two kArithmetic
        kPushMemberCopy,    // the same with the read and a kSetMember alone (o.y = o.x)
        kPushReturn,        // a push of one word or register before a kReturn
        kArithmeticReturn,  // a kArithmetic before a kReturn (any other case takes it as kArithmetic)
        kPushRegisterInteger, // a kPushNumeric of two values: a register, then an integer
    };
    // One value of a push.
    struct Value {
        enum Type : uint8_t { kWord, kNumber, kText, kRegister, kPool };
        Type type = kWord;
        uint32_t index = 0;      // register or pool index; kText: TextPlace of its text
        uint64_t word = 0;       // the value of kWord
        double number = 0;       // kNumber (a double that is no 29-bit integer)
        const char* text = nullptr;  // kText, NUL-terminated in the block's bytes
    };
    // Of 48 bytes, which the action loop reaches with a shift.
    struct alignas(16) Op {
        Kind kind = kBytes;
        uint8_t code = 0;
        // kStoreRegister: the register; kCompare: the Nots taken with it; a fused kPush: 1
        // for an increment, 0 for a decrement; the kPushMember kinds: how many operations
        // after it the kSetMember lies.
        uint8_t operand = 0;
        // kStoreRegister: a Pop follows that the store takes with it; kCompare: an If
        // follows the Nots; kPush: it pushes a register that an Increment or Decrement and
        // a StoreRegister of the same register follow (the store's operation: targetOp).
        bool fused = false;
        int32_t pc = 0;
        // Where the next action starts (after what the operation takes with it).
        int32_t next = 0;
        // Jump and If (and a compare's fused If): the target's byte offset, unsettled; the
        // kPushMember kinds, which jump nowhere: kRowOneObject, with kRowOneMember or not.
        int32_t target = 0;
        // kCompare: where the next action starts after the Nots and the If it takes with a
        // boolean result (kPush: see `records`).
        int32_t after = 0;
        // The operations at `next`, `target` and `after` (-1: none starts there).
        int32_t nextOp = -1;
        int32_t targetOp = -1;
        int32_t afterOp = -1;
        // kPush: its values.
        uint32_t first = 0;
        uint32_t count = 0;
        // kPush: the push records after its own that it pushes too (0: none), which stay
        // operations of their own for code that goes to them, and the values of its own
        // record; with any, `after` and `afterOp` are where its own record ends.
        uint16_t records = 0;
        uint16_t ownCount = 0;
        // kGetMember and kSetMember: the member slot the operation found last, tried first the
        // next time (only a number: the slot's name is checked before it is used); kCall: the
        // global object's slot of the function a CallFunction found last; a kPushMember row of
        // one object: the count of changes of the pushed texts' keys at which it found its
        // texts' keys right last (0: never; the interpreter's counts start at 1).
        mutable uint32_t hint = 0;
    };

    static_assert(sizeof(Op) == 48);
    // Of a kPushMember row: the store's object is the read's, one register; and its name is
    // the read's text too (o.x = o.x + 1), so that the store goes to the slot the read found.
    static constexpr int32_t kRowOneObject = 1;
    static constexpr int32_t kRowOneMember = 2;

    // Decodes the block: the actions in a row from its start, up to its end or the first
    // record that is cut short (which the byte reader reports).
    static std::unique_ptr<DecodedActions> Decode(const uint8_t* code, int32_t length);
    // Where the interpreter's cache of pushed strings looks a text up: by its address in the
    // block's bytes, known when the block is decoded.
    static uint32_t TextPlace(const char* text)
    {
        return uint32_t((reinterpret_cast<uintptr_t>(text) * 0x9E3779B1u) >> 7);
    }
    // The word a pushed text's cached string is known by: the decoded form's serial (0: none)
    // and whether the text was read as before version 6, so that one compare checks both.
    static uint64_t TextStamp(uint64_t serial, int32_t version) { return serial << 1 | uint64_t(version < 6); }
    // The operation starting at a byte offset, or -1.
    int32_t OpAt(int32_t pc) const { return pc >= 0 && pc < int32_t(opAt.size()) ? opAt[size_t(pc)] : -1; }

    std::vector<Op> ops;
    std::vector<Value> values;
    std::vector<int32_t> opAt;
    // The count of the operations and the one at the block's start (-1: none), which every
    // call entering the block reads.
    uint32_t opCount = 0;
    int32_t entryOp = -1;
    // Unique to this decoding (never 0): the strings of its texts that the interpreter made
    // from the bytes this form was decoded from are known by it.
    uint64_t serial = 0;
};

} // namespace avm1
