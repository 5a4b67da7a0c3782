// Element access by a numeric index. Arrays and vectors read in bounds, with their lists'
// check words intact, take an inline path; everything else, and every index the inline
// path does not take, goes to the helper that does what the interpreter does for the same
// instruction, so that the errors (range, null, a corrupt list) are the interpreter's own.
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/ListImpl.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/FrameState.h"
#include "vm/jit/codegen/ElementHelpers.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/LirCodegen.h"
#include "vm/jit/lir/LirCseFilter.h"
#include "vm/jit/lir/LirPrinter.h"

namespace corvex {
namespace {

using jit::kOther;

// Where the inline path finds an instance's elements: the length and list-storage fields
// of the instance, and in the storage the check word and the first element.
struct ElementLayout {
    int32_t length = 0;
    int32_t storage = 0;
    int32_t check = 0;
    int32_t first = 0;
    int32_t shift = 0;
    LirCodegen::Kind element = LirCodegen::Kind::Other;
    // Atom lists hold 0 for a hole or a grown entry; those go to the helper.
    bool zeroIsMissing = false;
    // The receiver's static type does not make it an Array: the inline path first checks
    // that it is an object whose type is exactly Array.
    const Traits* exactly = nullptr;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
int32_t tracedCheckOffset() { return int32_t(offsetof(TracedListData, guard)); }
int32_t vtableTraitsOffset() { return int32_t(offsetof(VTable, traits)); }
#pragma GCC diagnostic pop

template <class V, class List>
ElementLayout dataListLayout(LirCodegen::Kind element, int32_t shift) {
    ElementLayout l;
    const size_t list = V::offsetOfList();
    l.length = int32_t(list + List::offsetOfLength());
    l.storage = int32_t(list + List::offsetOfStorage());
    l.check = 0;
    l.first = int32_t(List::kFirstEntry);
    l.shift = shift;
    l.element = element;
    return l;
}

ElementLayout atomListLayout(size_t lengthField, size_t list) {
    ElementLayout l;
    l.length = int32_t(lengthField);
    l.storage = int32_t(list + AtomList::offsetOfStorage());
    l.check = tracedCheckOffset();
    l.first = int32_t(TracedListData::kHeader);
    l.shift = 3;
    l.element = LirCodegen::Kind::Other;
    l.zeroIsMissing = true;
    return l;
}

// The layout for a receiver of static type t, or false when it has no inline path.
bool layoutFor(AvmCore* core, const Traits* t, ElementLayout* out) {
    using Kind = LirCodegen::Kind;
    if (!t) return false;
    switch (t->builtinType) {
        case BUILTIN_vectorInt: *out = dataListLayout<IntVectorObject, DataList<int32_t>>(Kind::Int, 2); return true;
        case BUILTIN_vectorUint:
            *out = dataListLayout<UIntVectorObject, DataList<uint32_t>>(Kind::Uint, 2);
            return true;
        case BUILTIN_vectorDouble:
            *out = dataListLayout<DoubleVectorObject, DataList<double>>(Kind::Number, 3);
            return true;
        // A simple array keeps every element from 0 up to its simple length in its list;
        // any other has a simple length of 0 and so always takes the helper.
        case BUILTIN_array:
            *out = atomListLayout(ArrayObject::offsetOfSimpleLength(), ArrayObject::offsetOfDenseList());
            return true;
        default: break;
    }
    const Traits* objectVector = core->builtinTraits(BUILTIN_vectorObject);
    if (objectVector && t->isSubtypeOf(objectVector)) {
        const size_t list = ObjectVectorObject::offsetOfList();
        *out = atomListLayout(list + AtomList::offsetOfLength(), list);
        return true;
    }
    return false;
}

// The layout for a receiver whose static type says nothing of its elements (untyped or
// Object): a simple Array's, behind a check of the receiver's exact type.
bool untypedLayoutFor(AvmCore* core, const Traits* t, ElementLayout* out) {
    if (t && t->builtinType != BUILTIN_object) return false;
    const Traits* array = core->builtinTraits(BUILTIN_array);
    if (!array || !layoutFor(core, array, out)) return false;
    out->exactly = array;
    return true;
}

// Whether the atom a is undefined, a Boolean or an int: a word that holds no reference,
// so that storing it or overwriting it needs neither the write barrier nor a count.
// The tag is tested in the atom's full width, which needs no narrowing copy of it.
LirIns* holdsNoReference(LirWriter* w, LirIns* a) {
    LirIns* tag = w->emit2(LIR_andq, a, w->emitImmQuad(kAtomTagMask, false));
    LirIns* fromSpecial = w->emit2(LIR_subq, tag, w->emitImmQuad(kSpecialType, false));
    return w->emit2(LIR_ltuq, fromSpecial, w->emitImmQuad(kIntptrType - kSpecialType + 1, false));
}

// What the inline path tests of a list: its storage, and whether the index is below its
// bound. A typed vector's bound is its length when the length and the storage's check word
// agree, else 0, so that one test covers both and a damaged list sends every index to the
// helper (its loops read and write several elements a block, each then with one test). An
// atom list's bound is its length, and intact the separate test of the check word (its
// accesses test more of each element, and seldom come more than one a block).
struct CheckedList {
    LirIns* storage = nullptr;
    LirIns* bound = nullptr;
    LirIns* inBounds = nullptr;
    LirIns* intact = nullptr;
};

// The list of obj, read after the tests of the receiver (a null object where obj may be
// null; for an untyped receiver, anything but an object of exactly the layout's type), which
// branch to the slow path (the branches are appended to slow); the index is tested there
// too when boundsFirst, else that test is left to the caller. With leaveWhen, a null object
// leaves through it (given the test) instead.
CheckedList checkElementList(LirWriter* w, LirIns* obj, bool mayBeNull, LirIns* i, const ElementLayout& l,
                             LirIns* cookie, std::vector<LirIns*>* slow, bool boundsFirst,
                             const std::function<void(LirIns*)>* leaveWhen = nullptr) {
    if (l.exactly) {
        LirIns* tag = w->emit2(LIR_andq, obj, w->emitImmQuad(kAtomTagMask, false));
        slow->push_back(w->emitBranch(LIR_jf, w->emit2(LIR_eqq, tag, w->emitImmQuad(kObjectType, false)), nullptr));
    }
    LirIns* p = nullptr;
    int32_t untag = 0;
    if (!l.exactly && obj->isop(LIR_orq) && obj->oprnd2()->isop(LIR_immq) && obj->oprnd2()->immQ() == kObjectType) {
        p = obj->oprnd1();
    } else {
        // The static type, or for an untyped receiver the tag test just made, makes the entry
        // an object atom (null is the bare tag): the fields are read past the tag instead of
        // through a masked copy.
        p = obj;
        untag = int32_t(kObjectType);
    }
    // Null passes the type tag test, so an untyped receiver is always tested.
    if (mayBeNull || l.exactly) {
        LirIns* none = w->emitImmQuad(untag ? uint64_t(nullObjectAtom) : 0, false);
        LirIns* isNull = w->emit2(LIR_eqq, p, none);
        if (leaveWhen && !l.exactly) (*leaveWhen)(isNull);
        else slow->push_back(w->emitBranch(LIR_jt, isNull, nullptr));
    }
    if (l.exactly) {
        LirIns* vt =
            w->emitLoad(LIR_ldq, p, int32_t(ScriptObject::vtableOffset()) - untag, kOther, LoadQualifier::Normal);
        LirIns* traits = w->emitLoad(LIR_ldq, vt, vtableTraitsOffset(), kOther, LoadQualifier::Normal);
        LirIns* expected = w->emitImmQuad(reinterpret_cast<uint64_t>(l.exactly), false);
        slow->push_back(w->emitBranch(LIR_jf, w->emit2(LIR_eqq, traits, expected), nullptr));
    }
    CheckedList c;
    LirIns* length = w->emitLoad(LIR_ldi, p, l.length - untag, kOther, LoadQualifier::Normal);
    // An atom list's index is tested before its storage is read.
    auto testBounds = [&] {
        c.inBounds = w->emit2(LIR_ltui, i, c.bound);
        if (boundsFirst) slow->push_back(w->emitBranch(LIR_jf, c.inBounds, nullptr));
    };
    if (l.zeroIsMissing) {
        c.bound = length;
        testBounds();
    }
    c.storage = w->emitLoad(LIR_ldq, p, l.storage - untag, kOther, LoadQualifier::Normal);
    LirIns* check = w->emitLoad(LIR_ldi, c.storage, l.check, kOther, LoadQualifier::Normal);
    // The check word is unscrambled rather than the length, which the bound test still needs.
    LirIns* intact = w->emit2(LIR_eqi, w->emit2(LIR_xori, check, cookie), length);
    if (l.zeroIsMissing) {
        c.intact = intact;
    } else {
        c.bound = w->emit3(LIR_cmovi, intact, length, w->emitImmInt(0, false));
        testBounds();
    }
    return c;
}

// Element i of a checked list (before l.first); a read takes the index through the
// speculation mask, so that even a mispredicted bounds branch loads from inside the list.
LirIns* listElementAddress(LirWriter* w, const CheckedList& c, LirIns* i, const ElementLayout& l, bool read) {
    LirIns* at = read ? w->emit2(LIR_andi, i, w->emit2(LIR_specmask, c.bound, i)) : i;
    return w->emit2(LIR_addq, c.storage, w->emit2(LIR_lshq, w->emit1(LIR_ui2uq, at), w->emitImmInt(l.shift, false)));
}

// The address of element i of the list object obj (before l.first), checked inline: a null
// object where obj may be null (for an untyped receiver, anything but an object of exactly
// the layout's type), an index at or past the list's bound and storage whose check word does
// not match the length each branch to the slow path (the branches are appended to slow).
LirIns* checkedElementAddress(LirWriter* w, LirIns* obj, bool mayBeNull, LirIns* i, const ElementLayout& l, bool read,
                              LirIns* cookie, std::vector<LirIns*>* slow) {
    const CheckedList c = checkElementList(w, obj, mayBeNull, i, l, cookie, slow, true);
    if (c.intact) slow->push_back(w->emitBranch(LIR_jf, c.intact, nullptr));
    return listElementAddress(w, c, i, l, read);
}

// Whether an inline element path is an Array's (its receiver typed Array, or untyped and
// tested to be one) rather than a vector's: the listing names their labels apart.
bool isArrayPath(jit::ElementReceiver r, const ElementLayout& l) {
    return r == jit::ElementReceiver::Array || l.exactly != nullptr;
}

}  // namespace

bool LirCodegen::narrowIndex(int32_t index, LirIns** value, Kind* kind) {
    const Kind k = kindAt(index);
    if (k == Kind::Int || k == Kind::Uint) {
        *value = load(index);
        *kind = k;
        // A positive int constant names the same element as a uint: the uint index's
        // paths, which need not tell a negative index apart, serve it.
        if (k == Kind::Int && (*value)->isop(LIR_immi) && (*value)->immI() > 0) *kind = Kind::Uint;
        return true;
    }
    if (k != Kind::Number) return false;
    LirIns* d = load(index);
    *value = d;
    *kind = Kind::Number;
    // A Number made from an int or uint is that int or uint.
    if (d->isop(LIR_i2d)) {
        *value = d->oprnd1();
        *kind = Kind::Int;
    } else if (d->isop(LIR_q2d) && d->oprnd1()->isop(LIR_ui2uq)) {
        *value = d->oprnd1()->oprnd1();
        *kind = Kind::Uint;
    } else if (d->isop(LIR_immd)) {
        const double v = d->immD();
        if (v >= 0 && v <= 4294967295.0 && v == std::floor(v) && !(v == 0 && std::signbit(v))) {
            *value = imm(int32_t(uint32_t(v)));
            *kind = Kind::Uint;
        } else if (v >= -2147483648.0 && v < 0 && v == std::floor(v)) {
            // A negative whole constant names what the same int names.
            *value = imm(int32_t(v));
            *kind = Kind::Int;
        }
    }
    return true;
}

namespace {

jit::IndexKind indexKindOf(LirCodegen::Kind k) {
    return k == LirCodegen::Kind::Uint ? jit::IndexKind::Uint
           : k == LirCodegen::Kind::Int ? jit::IndexKind::Int
                                        : jit::IndexKind::Double;
}

// The element kind of a typed vector's row; Other for the rows of atoms.
LirCodegen::Kind typedElementOf(jit::ElementReceiver r) {
    switch (r) {
        case jit::ElementReceiver::IntVector: return LirCodegen::Kind::Int;
        case jit::ElementReceiver::UintVector: return LirCodegen::Kind::Uint;
        case jit::ElementReceiver::DoubleVector: return LirCodegen::Kind::Number;
        default: return LirCodegen::Kind::Other;
    }
}

// Whether the access takes the inline path in front of its helper: an int or uint index,
// a receiver with a layout (an untyped one that of a simple Array), and the switch of its
// kind on.
bool inlineElements(AvmCore* core, const Traits* t, LirCodegen::Kind index, bool write,
                    const LirCodegen::ElementFastPaths& paths, ElementLayout* layout) {
    if (index == LirCodegen::Kind::Number) return false;
    if (layoutFor(core, t, layout)) {
        if (jit::elementReceiverOf(core, t) == jit::ElementReceiver::Array)
            return write ? paths.arrayWrites : paths.arrayReads;
        return paths.vectors;
    }
    return untypedLayoutFor(core, t, layout) && (write ? paths.arrayWrites : paths.arrayReads);
}

// How a value reaches an object vector's write helper. Every value fits the untyped
// Vector.<*>; a value the verifier types as another vector's element type, or below it,
// needs no check either.
jit::ElementValue objectVectorValue(AvmCore* core, const Traits* vector, const Traits* value) {
    if (vector == core->builtinTraits(BUILTIN_vectorObject)) return jit::ElementValue::Known;
    const Traits* element = vector->parameter();
    if (!element || !value || !value->isSubtypeOf(element)) return jit::ElementValue::Checked;
    const int32_t kind = Traits::slotKindOfBuiltinType(element->builtinType);
    return kind == SLOT_string || kind == SLOT_namespace || kind == SLOT_object ? jit::ElementValue::KnownPointer
                                                                                 : jit::ElementValue::Known;
}

}  // namespace

LirIns* LirCodegen::elementDeadEnd(LirOpcode skip, LirIns* cond, const CallDescriptor& helper, LirIns* obj,
                                const Multiname* name, LirIns* i, LirIns* value) {
    // The arguments' constants are made on the path, which the branch falls into: the back
    // end then writes it apart from the code that runs.
    LirIns* over = m_w->emitBranch(skip, cond, nullptr);
    LirIns* nameIns = m_plain->emitImmQuad(reinterpret_cast<uint64_t>(name), false);
    if (value) callOn(m_plain, cold(helper), {m_env, obj, nameIns, i, value});
    else callOn(m_plain, cold(helper), {m_env, obj, nameIns, i});
    m_plain->emit0(LIR_unreachable);
    if (!over) return nullptr;
    LirIns* goesOn = m_plain->emit0(LIR_label);
    over->setBranchTarget(goesOn);
    return goesOn;
}

bool LirCodegen::elementGet(int32_t object, int32_t index, Traits* resultType, const Multiname* name) {
    if (kindAt(object) != Kind::Other) return false;
    if (kindAt(index) == Kind::Other) return atomIndexGet(object, index, resultType, name);
    LirIns* i = nullptr;
    Kind ik = Kind::Int;
    if (!narrowIndex(index, &i, &ik)) return false;
    IndexSum sum;
    if (ik == Kind::Number && indexSumOf(i, &sum)) {
        LirIns* obj = load(object);
        LirIns* nameIns = immq(reinterpret_cast<uint64_t>(name));
        const Kind rk = kindOf(resultType);
        ElementLayout l;
        if (!m_inlinePaths ||
            !inlineElements(m_core, m_state->value(object).traits, Kind::Uint, false, m_elementPaths, &l)) {
            // Nothing inline to speculate for: the helper makes the index of the two ints.
            store(object, unboxTo(call(jit::indexSumGetHelper(sum.subtract), {m_env, obj, nameIns, sum.a, sum.b}), rk));
            return true;
        }
        speculateIndex(
            sum, [&](LirIns* at) { elementGetAt(object, at, Kind::Uint, resultType, name); },
            [&] {
                // From the cell as it was, not as the fast path left it.
                takeBack(object, obj, Repr::Atom);
                const CallDescriptor& d = cold(jit::indexSumGetHelper(sum.subtract));
                store(object, unboxTo(call(d, {m_env, obj, nameIns, sum.a, sum.b}), rk));
            });
        forget(object);
        return true;
    }
    if (ik == Kind::Number && numberIndexGet(object, i, resultType, name)) return true;
    elementGetAt(object, i, ik, resultType, name);
    return true;
}

bool LirCodegen::numberIndexGet(int32_t object, LirIns* d, Traits* resultType, const Multiname* name) {
    if (!m_inlinePaths) return false;
    const Traits* t = m_state->value(object).traits;
    ElementLayout l;
    if (typedElementOf(jit::elementReceiverOf(m_core, t)) != Kind::Other ||
        !inlineElements(m_core, t, Kind::Int, false, m_elementPaths, &l))
        return false;
    LirIns* obj = load(object);
    speculateIndex(
        d, [&](LirIns* n) { elementGetAt(object, n, Kind::Int, resultType, name); },
        [&] {
            // From the cell as it was, not as the fast path left it.
            takeBack(object, obj, Repr::Atom);
            elementGetAt(object, slowNumber(d), Kind::Number, resultType, name);
        });
    forget(object);
    return true;
}

bool LirCodegen::atomIndexGet(int32_t object, int32_t index, Traits* resultType, const Multiname* name) {
    ElementLayout l;
    if (!inlineElements(m_core, m_state->value(object).traits, Kind::Int, false, m_elementPaths, &l)) return false;
    LirIns* obj = load(object);
    LirIns* a = load(index);
    // Neither path reuses what the other computed.
    if (m_cse) m_cse->suspendDepth++;
    std::vector<LirIns*> toSlow;
    toSlow.push_back(
        m_w->emitBranch(LIR_jf, op2(LIR_eqq, op2(LIR_andq, a, immq(kAtomTagMask)), immq(kIntptrType)), nullptr));
    // An int atom of a value in [0, 2^31) lies below 2^34 as a word; a negative one above.
    toSlow.push_back(m_w->emitBranch(LIR_jf, op2(LIR_ltuq, a, immq(uint64_t(1) << 34)), nullptr));
    elementGetAt(object, m_w->emit1(LIR_q2i, op2(LIR_rshq, a, imm(3))), Kind::Int, resultType, name);
    LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* slowLabel = m_w->emit0(LIR_label);
    for (LirIns* b : toSlow)
        if (b) b->setBranchTarget(slowLabel);
    // From the cell as it was, not as the fast path left it.
    takeBack(object, obj, Repr::Atom);
    LirIns* v = call(cold(jit::helpers().getIndexed), {m_env, obj, immq(reinterpret_cast<uint64_t>(name)), a});
    store(object, unboxTo(v, kindOf(resultType)));
    LirIns* doneLabel = m_w->emit0(LIR_label);
    if (done) done->setBranchTarget(doneLabel);
    if (m_cse) m_cse->suspendDepth--;
    forget(object);
    return true;
}

void LirCodegen::elementGetAt(int32_t object, LirIns* i, Kind ik, Traits* resultType, const Multiname* name) {
    const Kind rk = kindOf(resultType);
    const int32_t dst = object;
    const Traits* t = m_state->value(object).traits;
    LirIns* obj = load(object);
    ElementLayout l;
    std::vector<LirIns*> slow;
    LirIns* done = nullptr;
    const bool inlined = inlineElements(m_core, t, ik, false, m_elementPaths, &l);
    const jit::ElementReceiver r = jit::elementReceiverOf(m_core, t);
    // A typed vector read into its own element type takes the raw element.
    const bool native = typedElementOf(r) != Kind::Other && typedElementOf(r) == rk;
    if (inlined && native && !l.zeroIsMissing && !l.exactly) {
        // A typed vector read into its element type. Whatever else sends the read to the
        // helper (null, an index at or past the length, a damaged list) makes it throw or
        // end the process, so such a path is a dead end in the cold area, written past the
        // chain's stages: what they know holds on after it. Only a negative int index may
        // get an answer where vector indices are not strict (a property of the prototypes,
        // read without running script or changing anything the stages know): the path of
        // an int index past the bound, also in the cold area and past the stages, calls a
        // helper that leaves that answer in a scratch word and joins again before the
        // element's load, which reads the element or that word. The values the paths
        // compute past its branch are kept out of the common-subexpression filter, so that
        // nothing after the join uses them.
        const CallDescriptor& helper = jit::elementGetHelper(r, true, indexKindOf(ik));
        const std::function<void(LirIns*)> leaveWhen = [&](LirIns* isNull) {
            elementDeadEnd(LIR_jf, isNull, helper, obj, name, i);
        };
        const bool signed32 = ik == Kind::Int;
        const CheckedList c = checkElementList(m_w, obj, mayBeNull(object), i, l, listCookie(), &slow, false, &leaveWhen);
        const LirOpcode ld = l.element == Kind::Number ? LIR_ldd : LIR_ldi;
        if (!signed32) {
            // Past the bound (a damaged list's is 0).
            nameLabel(elementDeadEnd(LIR_jt, c.inBounds, helper, obj, name, i), "arrayinbounds");
            store(dst, m_w->emitLoad(ld, listElementAddress(m_w, c, i, l, true), l.first, kOther, LoadQualifier::Normal));
        } else {
            // Past the bound as an unsigned number: the helper throws for an index at or past
            // the length and answers a negative one into the scratch word.
            LirIns* scratch = readScratch();
            if (m_cse) m_cse->suspendDepth++;
            LirIns* inside = m_w->emitBranch(LIR_jt, c.inBounds, nullptr);
            callOn(m_plain, cold(jit::elementGetIntoHelper(r)),
                   {m_env, obj, m_plain->emitImmQuad(reinterpret_cast<uint64_t>(name), false), i, scratch,
                    m_plain->emitImmInt(l.first, false)});
            LirIns* joined = m_plain->emit0(LIR_label);
            if (inside) inside->setBranchTarget(joined);
            nameLabel(joined, "arrayinbounds");
            // The element's address below the bound, else the scratch word: the selection is a
            // data dependency that no prediction skips, so that even a mispredicted bounds
            // branch loads from inside the list (or from the word), as the speculation mask
            // would have it.
            LirIns* element = m_w->emit2(
                LIR_addq, c.storage, m_w->emit2(LIR_lshq, m_w->emit1(LIR_ui2uq, i), m_w->emitImmInt(l.shift, false)));
            LirIns* at = m_w->emit3(LIR_cmovq, c.inBounds, element, scratch);
            store(dst, m_w->emitLoad(ld, at, l.first, kOther, LoadQualifier::Normal));
            if (m_cse) m_cse->suspendDepth--;
        }
        return;
    }
    if (inlined) {
        LirIns* at = checkedElementAddress(m_w, obj, mayBeNull(object), i, l, true, listCookie(), &slow);
        const LirOpcode ld = l.element == Kind::Number ? LIR_ldd : l.element == Kind::Other ? LIR_ldq : LIR_ldi;
        LirIns* v = m_w->emitLoad(ld, at, l.first, kOther, LoadQualifier::Normal);
        if (l.zeroIsMissing) slow.push_back(m_w->emitBranch(LIR_jt, op2(LIR_eqq, v, immq(0)), nullptr));
        // Elements of an atom list are of the result type already (the verifier types
        // them so); typed elements are converted as an entry of their kind would be.
        store(dst, rk == Kind::Other && l.element == Kind::Other ? v : convert(v, l.element, rk, resultType));
        done = m_w->emitBranch(LIR_j, nullptr, nullptr);
        LirIns* slowLabel = m_w->emit0(LIR_label);
        for (LirIns* b : slow)
            if (b) b->setBranchTarget(slowLabel);
        nameLabel(slowLabel, isArrayPath(r, l) ? "nonsimplearray" : "arraycorrupt");
    }
    // Made on the helper's path, so that the inline path does not hold it in a register.
    LirIns* nameIns = immq(reinterpret_cast<uint64_t>(name));
    const CallDescriptor& getter = jit::elementGetHelper(r, native, indexKindOf(ik));
    LirIns* v = call(inlined ? cold(getter) : getter, {m_env, obj, nameIns, i});
    store(dst, native ? v : unboxTo(v, rk));
    if (done) {
        LirIns* joined = m_w->emit0(LIR_label);
        done->setBranchTarget(joined);
        nameLabel(joined, isArrayPath(r, l) ? "joinarraygetprop" : "traprecovered");
        // The value depends on the path taken; the cell holds it in the result's form.
        forget(dst);
    }
}

bool LirCodegen::elementSet(int32_t object, int32_t index, int32_t value, const Multiname* name) {
    if (kindAt(object) != Kind::Other) return false;
    LirIns* i = nullptr;
    Kind ik = Kind::Int;
    if (!narrowIndex(index, &i, &ik)) return false;
    IndexSum sum;
    if (ik == Kind::Number && indexSumOf(i, &sum)) {
        // Read ahead of the paths, which both use them.
        LirIns* obj = load(object);
        load(value);
        const Traits* t = m_state->value(object).traits;
        const jit::ElementReceiver r = jit::elementReceiverOf(m_core, t);
        const bool typed = typedElementOf(r) != Kind::Other && typedElementOf(r) == kindAt(value);
        const bool array = r == jit::ElementReceiver::Array || r == jit::ElementReceiver::Other;
        ElementLayout l;
        LirIns* nameIns = immq(reinterpret_cast<uint64_t>(name));
        if (!m_inlinePaths || !(typed || array) || !inlineElements(m_core, t, Kind::Uint, true, m_elementPaths, &l)) {
            // Nothing inline to speculate for: the helper makes the index of the two ints.
            call(jit::indexSumSetHelper(false, sum.subtract), {m_env, obj, nameIns, boxed(value), sum.a, sum.b});
            return true;
        }
        speculateIndex(
            sum, [&](LirIns* at) { elementSetAt(object, at, Kind::Uint, value, name); },
            [&] {
                call(cold(jit::indexSumSetHelper(false, sum.subtract)),
                     {m_env, obj, nameIns, boxed(value), sum.a, sum.b});
            });
        return true;
    }
    if (ik == Kind::Number && numberIndexSet(object, i, value, name)) return true;
    elementSetAt(object, i, ik, value, name);
    return true;
}

bool LirCodegen::numberIndexSet(int32_t object, LirIns* d, int32_t value, const Multiname* name) {
    if (!m_inlinePaths) return false;
    const Traits* t = m_state->value(object).traits;
    const jit::ElementReceiver r = jit::elementReceiverOf(m_core, t);
    ElementLayout l;
    if (!(r == jit::ElementReceiver::Array || r == jit::ElementReceiver::Other) ||
        !inlineElements(m_core, t, Kind::Int, true, m_elementPaths, &l))
        return false;
    // Read ahead of the paths, which both use them.
    load(object);
    load(value);
    speculateIndex(
        d, [&](LirIns* n) { elementSetAt(object, n, Kind::Int, value, name); },
        [&] { elementSetAt(object, slowNumber(d), Kind::Number, value, name); });
    return true;
}

bool LirCodegen::indexSumInit(int32_t object, int32_t index, int32_t value, const Multiname* name) {
    if (kindAt(index) != Kind::Number) return false;
    IndexSum sum;
    if (!indexSumOf(load(index), &sum)) return false;
    LirIns* obj = boxed(object);
    call(jit::indexSumSetHelper(true, sum.subtract),
         {m_env, obj, immq(reinterpret_cast<uint64_t>(name)), boxed(value), sum.a, sum.b});
    return true;
}

bool LirCodegen::indexSumOf(LirIns* d, IndexSum* sum) {
    if (!d->isop(LIR_addd) && !d->isop(LIR_subd)) return false;
    // Only Numbers made of ints: the interpreter's sum of two ints is an integer atom also
    // past 32 bits, where a Number made otherwise is a boxed double.
    auto intOf = [&](LirIns* x) -> LirIns* {
        if (!m_intMade.count(x)) return nullptr;
        if (x->isop(LIR_i2d)) return x->oprnd1();
        if (!x->isop(LIR_immd)) return nullptr;
        return m_w->emitImmInt(int32_t(x->immD()), x->isBlind());
    };
    LirIns* a = intOf(d->oprnd1());
    LirIns* b = a ? intOf(d->oprnd2()) : nullptr;
    if (!b) return false;
    *sum = {a, b, d->isop(LIR_subd)};
    return true;
}

void LirCodegen::speculateIndex(const IndexSum& sum, const std::function<void(LirIns*)>& fast,
                                const std::function<void()>& slow) {
    // The sum as a uint index where it neither overflows nor is negative; else the helper
    // that takes the two ints.
    speculate(
        [&](std::vector<LirIns*>* toSlow) {
            LirIns* s = m_w->emitOverflowBranch(sum.subtract ? LIR_subjovi : LIR_addjovi, sum.a, sum.b, nullptr);
            if (isOverflowBranchOpcode(s->opcode())) toSlow->push_back(s);
            toSlow->push_back(m_w->emitBranch(LIR_jt, op2(LIR_lti, s, imm(0)), nullptr));
            return s;
        },
        fast, slow);
}

void LirCodegen::speculateIndex(LirIns* d, const std::function<void(LirIns*)>& fast,
                                const std::function<void()>& slow) {
    // NaN, fractions and values outside the int range do not come back from the int; -0
    // names the same element as 0.
    speculate(
        [&](std::vector<LirIns*>* toSlow) {
            if (LirIns* x = wideOperandOf(d)) {
                // An integer: the int when it is in the int range.
                LirIns* n = m_w->emit1(LIR_q2i, x);
                toSlow->push_back(m_w->emitBranch(LIR_jf, op2(LIR_eqq, m_w->emit1(LIR_i2q, n), x), nullptr));
                return n;
            }
            LirIns* n = m_w->emit1(LIR_d2i, d);
            toSlow->push_back(m_w->emitBranch(LIR_jf, op2(LIR_eqd, m_w->emit1(LIR_i2d, n), d), nullptr));
            return n;
        },
        fast, slow);
}

void LirCodegen::speculate(const std::function<LirIns*(std::vector<LirIns*>*)>& test,
                           const std::function<void(LirIns*)>& fast, const std::function<void()>& slow) {
    // Neither path reuses what the other computed.
    if (m_cse) m_cse->suspendDepth++;
    std::vector<LirIns*> toSlow;
    LirIns* v = test(&toSlow);
    fast(v);
    LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* slowLabel = m_w->emit0(LIR_label);
    nameLabel(slowLabel, "slow");
    for (LirIns* b : toSlow)
        if (b) b->setBranchTarget(slowLabel);
    slow();
    LirIns* doneLabel = m_w->emit0(LIR_label);
    nameLabel(doneLabel, "done");
    if (done) done->setBranchTarget(doneLabel);
    if (m_cse) m_cse->suspendDepth--;
}

void LirCodegen::elementSetAt(int32_t object, LirIns* i, Kind ik, int32_t value, const Multiname* name) {
    const Traits* t = m_state->value(object).traits;
    LirIns* obj = load(object);
    // Read ahead of the paths: both use it, and what one path computes the other cannot.
    LirIns* v = load(value);
    const jit::ElementReceiver r = jit::elementReceiverOf(m_core, t);
    const bool typed = typedElementOf(r) != Kind::Other && typedElementOf(r) == kindAt(value);
    const bool array = r == jit::ElementReceiver::Array || r == jit::ElementReceiver::Other;
    LirIns* atom = typed ? nullptr : boxed(value);
    ElementLayout l;
    LirIns* done = nullptr;
    std::vector<LirIns*> slow;
    // Typed vectors take a value of their element type inline. A simple Array takes one
    // over an element that is there, when neither the old nor the new value is a reference
    // (which the write barrier and the counts would have to see); a hole, a store at the
    // length (which grows the array) and an atom vector's stores go to the helper.
    if (typed && inlineElements(m_core, t, ik, true, m_elementPaths, &l) && !l.exactly) {
        // A typed vector's element written inline. A null object makes the helper throw: a
        // dead end. An index at or past the bound (a damaged list's is 0) takes the helper,
        // which writes at the length by growing the vector, and joins again; the store that
        // follows then writes the scratch word instead of an element. Both paths lie in the
        // cold area, and what they compute is kept out of the common-subexpression filter.
        const CallDescriptor& setter = jit::elementSetHelper(r, jit::ElementValue::Native, indexKindOf(ik));
        const std::function<void(LirIns*)> leaveWhen = [&](LirIns* isNull) {
            elementDeadEnd(LIR_jf, isNull, setter, obj, name, i, v);
        };
        const CheckedList c = checkElementList(m_w, obj, mayBeNull(object), i, l, listCookie(), &slow, false, &leaveWhen);
        if (m_cse) m_cse->suspendDepth++;
        LirIns* inside = m_w->emitBranch(LIR_jt, c.inBounds, nullptr);
        // The helper's constants are made on its path, past the filter (which would answer
        // with copies made before): the inline path then holds none of them in a register,
        // and stores a constant value straight into memory.
        LirIns* arg = v;
        if (!arg->isBlind()) {
            if (arg->isop(LIR_immi)) arg = m_plain->emitImmInt(arg->immI(), false);
            else if (arg->isop(LIR_immd)) arg = m_plain->emitImmDouble(arg->immD(), false);
        }
        call(cold(setter), {m_env, obj, m_plain->emitImmQuad(reinterpret_cast<uint64_t>(name), false), i, arg});
        LirIns* joined = m_w->emit0(LIR_label);
        if (inside) inside->setBranchTarget(joined);
        nameLabel(joined, "traprecovered");
        LirIns* at = m_w->emit3(LIR_cmovq, c.inBounds, listElementAddress(m_w, c, i, l, false), readScratch());
        m_w->emitStore(l.element == Kind::Number ? LIR_std : LIR_sti, v, at, l.first, kOther);
        if (m_cse) m_cse->suspendDepth--;
        return;
    }
    if (array && inlineElements(m_core, t, ik, true, m_elementPaths, &l)) {
        LirIns* at = checkedElementAddress(m_w, obj, mayBeNull(object), i, l, false, listCookie(), &slow);
        LirIns* old = m_w->emitLoad(LIR_ldq, at, l.first, kOther, LoadQualifier::Normal);
        slow.push_back(m_w->emitBranch(LIR_jf, holdsNoReference(m_w, old), nullptr));
        const Kind vk = kindAt(value);
        if (vk != Kind::Int && vk != Kind::Uint && vk != Kind::Boolean)
            slow.push_back(m_w->emitBranch(LIR_jf, holdsNoReference(m_w, atom), nullptr));
        m_w->emitStore(LIR_stq, atom, at, l.first, kOther);
    }
    if (!slow.empty()) {
        done = m_w->emitBranch(LIR_j, nullptr, nullptr);
        LirIns* slowLabel = m_w->emit0(LIR_label);
        for (LirIns* b : slow)
            if (b) b->setBranchTarget(slowLabel);
        nameLabel(slowLabel, "nonsimplearray");
    }
    jit::ElementValue how = jit::ElementValue::Checked;
    if (typed) how = jit::ElementValue::Native;
    else if (r == jit::ElementReceiver::ObjectVector) how = objectVectorValue(m_core, t, m_state->value(value).traits);
    LirIns* nameIns = immq(reinterpret_cast<uint64_t>(name));
    // A constant value is made again on the helper's path too, so that the inline path, which
    // stores it straight into memory, does not hold it in a register for the helper.
    LirIns* arg = typed ? v : atom;
    if (done && !arg->isBlind()) {
        if (arg->isop(LIR_immq)) arg = immq(arg->immQ());
        else if (arg->isop(LIR_immi)) arg = imm(arg->immI());
    }
    const CallDescriptor& setter = jit::elementSetHelper(r, how, indexKindOf(ik));
    call(done ? cold(setter) : setter, {m_env, obj, nameIns, i, arg});
    if (!done) return;
    LirIns* joined = m_w->emit0(LIR_label);
    done->setBranchTarget(joined);
    nameLabel(joined, "joinarraysetprop");
}

}  // namespace corvex
