/*
 * Turns script arguments into a sort job and carries it out. sort and sortOn choose a comparator
 * and fill in the job, runOn supplies the index storage, and run collects the values, sorts the
 * permutation and then writes or returns the result. Comparators receive positions, which go
 * through the permutation, while values, elements and texts are indexed by an element's original
 * index, so sorting moves nothing but indices. The comparator must be settled before collect,
 * which inspects it. Getters, conversions and compare functions may run script during the sort, so
 * elements are taken from the job's own lists and not from the target.
 */
#include "vm/builtins/ArraySortJob.h"

#include <cmath>
#include <new>

#include "gc/GC.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/builtins/StringMethods.h"
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/ListImpl.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/Interpreter.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

// A collected list of atoms that the job reaches from its stack frame, so that the
// values it has read stay alive while compare functions and getters run.
class AtomListHolder : public GCFinalizedObject {
public:
    // ExactlyTraced makes the collector depend on gcTrace to find the list, and Finalized makes it
    // run the destructor that releases the list's storage.
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
    // A list of length entries, all empty.
    static AtomListHolder* create(GC* gc, uint32_t length) {
        return ::new (gc->alloc(sizeof(AtomListHolder), kAllocFlags)) AtomListHolder(gc, length);
    }
    ~AtomListHolder() override { list.destroy(); }
    bool gcTrace(GC* gc, size_t) override {
        list.gcTrace(gc);
        return false;
    }
    Atom get(uint32_t i) const { return list.get(i); }
    void set(uint32_t i, Atom v) {
        // The slot is written in place, so i must be below the length given to create. The store
        // goes through the write barrier on the storage block that owns the slot, since a plain
        // store could be missed by a collection already under way.
        TracedListData* d = list.storage();
        AvmCore::atomWriteBarrier(GC::getGC(d), d, &d->entries()[i], v);
    }

private:
    // The entries start as the zero atom, which textAt relies on to tell a text that has not been
    // made yet.
    AtomListHolder(GC* gc, uint32_t length) : list(gc, length) { list.insert(0, 0, length); }
    AtomList list;
};

namespace {

// The compatibility switches the sort reads.
constexpr uint32_t kIntegerCompareByValue = 0x40;
constexpr uint32_t kCompareResultAsDouble = 0x100;

// Tables of fewer than this many bytes live on the machine stack.
constexpr size_t kStackTableBytes = 4001;
// 4000 / 4 gives 1000 indices: runOn keeps a permutation of 1000 entries in its frame and goes to
// the side stack from 1001 on.
constexpr uint32_t kStackIndexCount = uint32_t((kStackTableBytes - 1) / sizeof(uint32_t));
constexpr uint32_t kStackFieldCount = uint32_t((kStackTableBytes - 1) / sizeof(ArraySortJob::Field));
// Longer objects are left as they are.
constexpr uint32_t kMaxSortLength = 1u << 28;

ScriptObject* asObject(Atom a) { return isObjectAtom(a) ? static_cast<ScriptObject*>(atomPtr(a)) : nullptr; }

ArrayObject* asArray(Atom a) {
    ScriptObject* obj = asObject(a);
    return obj ? obj->asArrayObject() : nullptr;
}

// The builtin record, which has every switch set, stands in when there is none.
bool compatibilitySwitch(AvmCore* core, uint32_t bit) {
    BugCompatibility* b = core->currentBugCompatibility();
    return !b || b->isSet(bit);
}

// NaN fails both tests and gives 0, so a compare function that returns NaN reports its operands as
// equal.
int32_t sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// An integer result of a compare function (the common case) is already its own
// truncation: its sign is read without the general conversion.
inline bool integerSign(Atom r, int32_t* out) {
    if (atomKind(r) != kIntptrType) return false;
    const int64_t v = atomGetIntptr(r);
    *out = v < 0 ? -1 : (v > 0 ? 1 : 0);
    return true;
}

// Numeric order with NaN after every number.
int32_t compareNumbers(double x, double y) {
    const double d = x - y;
    if (!std::isnan(d)) return sign(d);
    if (!std::isnan(y)) return 1;
    if (!std::isnan(x)) return -1;
    return 0;
}

// The message names the class (Function, Number), not the typeof text.
[[noreturn]] void throwNotConvertible(Toplevel* toplevel, Atom v, const char* className) {
    AvmCore* core = toplevel->core();
    toplevel->throwTypeError2(ErrorId::kTypeCoercionFailed, core->formatAtom(v), core->internConstantStringLatin1(className));
}

}  // namespace

ArraySortJob::ArraySortJob(Toplevel* toplevel, ScriptObject* target, int32_t options, Comparator compare)
    : target(target), core(toplevel->core()), toplevel(toplevel), options(options), compare(compare) {}

// Numeric wins over case-insensitive when both bits are set. Descending is not handled here;
// callers wrap the result in compareReversed.
ArraySortJob::Comparator ArraySortJob::plainComparator(AvmCore* core, int32_t options) {
    if (options & ArrayClass::kNumeric)
        return compatibilitySwitch(core, kIntegerCompareByValue) ? compareAsNumbers : compareAsNumbersLegacy;
    return (options & ArrayClass::kCaseInsensitive) ? compareAsStringsIgnoringCase : compareAsStrings;
}

// ---- entry points

Atom ArraySortJob::sort(Toplevel* toplevel, Atom o, ArrayObject* args) {
    AvmCore* core = toplevel->core();
    const uint32_t argc = args ? args->getLength() : 0;
    int32_t options = 0;
    Atom function = undefinedAtom;
    if (argc > 0) {
        const Atom first = args->getUintProperty(0);
        // A first argument that is an object has to be the compare function, and the options may
        // then follow it. Otherwise it must be a number holding the options, so even an explicit
        // undefined throws.
        if (isObjectAtom(first)) {
            function = coerceAtom(toplevel, first, core->builtinTraits(BUILTIN_function));
            if (argc > 1) {
                const Atom second = args->getUintProperty(1);
                if (!atomIsNumber(second)) throwNotConvertible(toplevel, second, "Number");
                options = AvmCore::integer(second);
            }
        } else {
            if (!atomIsNumber(first)) throwNotConvertible(toplevel, first, "Function");
            options = AvmCore::integer(first);
        }
    }
    // The arguments are checked before the target, so bad ones throw even when o is no object and
    // would be returned unchanged.
    ScriptObject* target = asObject(o);
    if (!target) return o;
    // A compare function replaces the numeric and caseless choices; the descending, unique and
    // indexed bits still apply to it.
    Comparator chosen = plainComparator(core, options);
    if (isObjectAtom(function))
        chosen = compatibilitySwitch(core, kCompareResultAsDouble) ? compareWithFunction : compareWithFunctionLegacy;
    ArraySortJob job(toplevel, target, options, chosen);
    job.scriptFunction = function;
    // Lives in this frame because the job holds just a pointer to it, and runOn finishes before
    // the frame ends.
    PreparedCall functionCall(isObjectAtom(function) ? static_cast<ScriptObject*>(atomPtr(function)) : nullptr, 2,
                              target->toAtom());
    if (isObjectAtom(function)) job.functionCall = &functionCall;
    if (options & ArrayClass::kDescending) {
        // alternateCompare has to hold the real comparator before compareReversed runs, as that
        // one does nothing but forward to it.
        job.alternateCompare = chosen;
        job.compare = compareReversed;
    }
    return runOn(&job);
}

Atom ArraySortJob::sortOn(Toplevel* toplevel, Atom o, Atom names, Atom options) {
    AvmCore* core = toplevel->core();
    GC* gc = core->getGC();
    ScriptObject* target = asObject(o);
    ArrayObject* nameArray = asArray(names);
    const bool oneName = atomKind(names) == kStringType && !isNull(names);
    // Names that are neither a string nor an array give no fields; compareByFields then puts
    // objects before other values and treats objects as equal among themselves.
    const uint32_t count = oneName ? 1 : (nameArray ? nameArray->getLength() : 0);

    Field stackFields[kStackFieldCount];
    GC::AllocaMark mark{gc, gc->allocaTop()};
    Field* fields = stackFields;
    if (count > kStackFieldCount) fields = static_cast<Field*>(GC::allocaPush(gc, uint64_t(count) * sizeof(Field), mark));
    AtomListHolder* fieldNames = AtomListHolder::create(gc, count);

    // Each name is held at once: reading the next entry or an option may run script.
    int32_t jobOptions = 0;
    if (oneName) {
        fields[0].name = core->intern(names);
        fieldNames->set(0, fields[0].name->toAtom());
        fields[0].options = jobOptions = AvmCore::integer(options);
    } else if (nameArray) {
        for (uint32_t k = 0; k < count; k++) {
            fields[k].name = core->intern(nameArray->getUintProperty(k));
            fieldNames->set(k, fields[k].name->toAtom());
        }
        ArrayObject* optionArray = asArray(options);
        // An options array counts just when it has one entry per name. With three names and two
        // options, jobOptions and the options of the three fields become 0.
        if (optionArray && optionArray->getLength() == count) {
            for (uint32_t k = 0; k < count; k++) fields[k].options = AvmCore::integer(optionArray->getUintProperty(k));
            // The first field's options also serve as the job's, so run takes the unique and
            // indexed bits from that field alone.
            jobOptions = count ? fields[0].options : 0;
        } else {
            jobOptions = optionArray ? 0 : AvmCore::integer(options);
            for (uint32_t k = 0; k < count; k++) fields[k].options = jobOptions;
        }
    }

    Atom result = o;
    if (target) {
        ArraySortJob job(toplevel, target, jobOptions, compareByFields);
        job.fieldCount = count;
        job.fields = fields;
        job.fieldNames = fieldNames;
        result = runOn(&job);
    }
    // The side stack is popped just when it was used; the job must be finished by then, as it
    // points into the table.
    if (fields != stackFields) GC::allocaPopTo(gc, mark.top);
    return result;
}

Atom ArraySortJob::runOn(ArraySortJob* job) {
    const uint32_t len = job->target->getLengthProperty();
    // An empty or oversized target comes back as it is, whatever the options ask for, so run can
    // count on at least one element and len - 1 cannot wrap.
    if (len == 0 || len >= kMaxSortLength) return job->target->toAtom();
    GC* gc = job->core->getGC();
    uint32_t stackIndices[kStackIndexCount];
    GC::AllocaMark mark{gc, gc->allocaTop()};
    uint32_t* indices = stackIndices;
    if (len > kStackIndexCount) indices = static_cast<uint32_t*>(GC::allocaPush(gc, size_t(len) * sizeof(uint32_t), mark));
    const Atom result = job->run(len, indices);
    if (indices != stackIndices) GC::allocaPopTo(gc, mark.top);
    return result;
}

// ---- the job

Atom ArraySortJob::valueAt(uint32_t position) const { return values->get(permutation[position]); }

String* ArraySortJob::textAt(uint32_t position, bool lower) {
    // The cache key is the element index, not the position, because positions change with each
    // exchange while the index stays with its value.
    const uint32_t index = permutation[position];
    const Atom v = values->get(index);
    if (isObjectAtom(v)) {
        String* s = core->string(v);
        return lower ? StringMethods::toLowerCase(s) : s;
    }
    if (!lower && atomKind(v) == kStringType && !isNull(v)) return static_cast<String*>(atomPtr(v));
    // One list serves both cases since a job runs a single string comparator, so lower has the
    // same value at each call.
    if (const Atom made = texts->get(index)) return static_cast<String*>(atomPtr(made));
    String* s = core->string(v);
    if (lower) s = StringMethods::toLowerCase(s);
    texts->set(index, s->toAtom());
    return s;
}

bool ArraySortJob::isNumericComparator() const {
    // Looks through compareReversed, so a descending numeric sort gets the same value check in
    // collect as an ascending one.
    const Comparator c = compare == compareReversed ? alternateCompare : compare;
    return c == compareAsNumbers || c == compareAsNumbersLegacy;
}

Atom ArraySortJob::run(uint32_t len, uint32_t* indices) {
    GC* gc = core->getGC();
    permutation = indices;
    for (uint32_t i = 0; i < len; i++) permutation[i] = i;
    values = AtomListHolder::create(gc, len);
    // With a single field its value is read once per element during collection. values then holds
    // the field values and elements the objects to write back, so getters do not run again at each
    // comparison.
    const bool oneField = compare == compareByFields && fieldCount == 1;
    if (oneField) {
        elements = AtomListHolder::create(gc, len);
        // The field's values are compared as plain values from here on.
        compare = plainComparator(core, fields[0].options);
        if (fields[0].options & ArrayClass::kDescending) {
            alternateCompare = compare;
            compare = compareReversed;
        }
    }
    // Must come after the single-field switch above, which may have just put a string comparator
    // in place.
    const Comparator plain = compare == compareReversed ? alternateCompare : compare;
    if (plain == compareAsStrings || plain == compareAsStringsIgnoringCase) texts = AtomListHolder::create(gc, len);
    uint32_t j = len;
    uint32_t k = len;
    collect(len, &j, &k);
    // j counts the values to be sorted. The test also keeps j - 1 from wrapping when j is 0.
    if (j > 1) quickSort(0, j - 1);

    // Equal values are neighbours after sorting, so comparing adjacent pairs is enough. The loop
    // runs to len, so undefined values and holes take part too. A duplicate returns 0 before the
    // target has been written.
    if (options & ArrayClass::kUniqueSort) {
        for (uint32_t p = 0; p + 1 < len; p++)
            if (compare(this, p, p + 1) == 0) return zeroIntAtom;
    }
    // The target keeps its order here. Sorting 30, 10, 20 numerically returns 1, 2, 0, the
    // original indices in sorted order.
    if (options & ArrayClass::kReturnIndexedArray) {
        ArrayObject* result =
            static_cast<ArrayClass*>(toplevel->builtinClass(Toplevel::kArrayClass))->newArray(len);
        for (uint32_t i = 0; i < len; i++) {
            const Atom index = core->uintToAtom(permutation[i]);
            result->push(&index, 1);
        }
        return result->toAtom();
    }
    // The first k positions hold elements that exist, undefined ones included, and the rest are
    // holes, which are deleted so that they stay holes. For 3, undefined, hole, 1 the permutation
    // ends as 3, 0, 1, 2 with k = 3: 1, 3 and undefined are written and index 3 is deleted.
    AtomListHolder* written = elements ? elements : values;
    for (uint32_t i = 0; i < k; i++) target->setUintProperty(i, written->get(permutation[i]));
    for (uint32_t i = k; i < len; i++) target->delUintProperty(i);
    return target->toAtom();
}

// Keeps three zones: values to sort below j, undefined ones from j to k - 1, holes from k on. Slot
// i still holds index i when this is called, since collect walks downwards and exchanges touch no
// slot below the current one. A hole makes a second exchange, which brings an undefined entry from
// the end of its zone back to j.
void ArraySortJob::moveToEnd(uint32_t i, uint32_t* j, uint32_t* k) {
    *j -= 1;
    exchange(i, *j);
    if (!target->hasUintProperty(i)) {
        *k -= 1;
        exchange(*j, *k);
    }
}

void ArraySortJob::collect(uint32_t len, uint32_t* j, uint32_t* k) {
    const bool numeric = isNumericComparator();
    for (uint32_t i = len; i-- > 0;) {
        const Atom v = target->getUintProperty(i);
        if (elements) {
            elements->set(i, v);
            if (isObjectAtom(v)) {
                // An object whose field is undefined stays among the sorted elements; just the
                // non-objects are moved behind them.
                values->set(i, toplevel->getpublicproperty(v, fields[0].name));
            } else {
                values->set(i, undefinedAtom);
                moveToEnd(i, j, k);
            }
            continue;
        }
        values->set(i, v);
        // A value that is NaN itself passes, but one that merely converts to NaN, such as
        // undefined, throws. The job has written nothing to the target at this point.
        if (numeric && !atomIsNumber(v) && std::isnan(AvmCore::number(v)))
            throwNotConvertible(toplevel, v, "Number");
        if (v == undefinedAtom) moveToEnd(i, j, k);
    }
}

// Iterative quicksort over the permutation; the larger part waits on a fixed stack
// while the smaller one is sorted, so fewer than 28 ranges are ever pending.
void ArraySortJob::quickSort(uint32_t lo, uint32_t hi) {
    struct Range {
        uint32_t lo, hi;
    };
    Range pending[32];
    int32_t depth = 0;
    if (lo >= hi) return;
    for (;;) {
        const uint32_t size = hi - lo + 1;
        // Ranges of two or three are sorted by direct exchanges. Ranges of one never get here, as
        // they are neither pushed nor continued with.
        if (size < 4) {
            if (compare(this, lo, lo + 1) > 0) exchange(lo, lo + 1);
            if (size == 3 && compare(this, lo + 1, lo + 2) > 0) {
                exchange(lo + 1, lo + 2);
                if (compare(this, lo, lo + 1) > 0) exchange(lo, lo + 1);
            }
        } else {
            // The middle element becomes the pivot and waits at lo, so input that is already
            // sorted splits evenly.
            exchange(lo + size / 2, lo);
            uint32_t i = lo;
            uint32_t j = hi + 1;
            // i stops at a value above the pivot and j at one below it. Both scans test the range
            // bounds before comparing, so a compare function with inconsistent answers cannot lead
            // them outside lo to hi. Example: 3, 1, 2, 0 becomes 2, 1, 3, 0 with the pivot in
            // front, then 2, 1, 0, 3 after one exchange, and the scans cross with j = 2 and i = 3.
            for (;;) {
                i += 1;
                while (i <= hi && compare(this, i, lo) <= 0) i++;
                while (j - 1 > lo && compare(this, j - 1, lo) >= 0) j--;
                j -= 1;
                if (j < i) break;
                exchange(i, j);
            }
            // Puts the pivot in its final place: in the example this gives 0, 1, 2, 3, leaving 0
            // to 1 on the left and a single element on the right.
            exchange(lo, j);
            // If no value is below the pivot, j equals lo and j - 1 - lo wraps to the largest
            // uint32_t. leftSmaller is then false and hasLeft is false as well, so nothing is
            // pushed and the right part goes on.
            const bool leftSmaller = j - 1 - lo < hi - i;
            const bool hasLeft = lo + 1 < j;
            const bool hasRight = hi > i;
            if (leftSmaller) {
                if (hasRight) pending[depth++] = {i, hi};
                if (hasLeft) {
                    hi = j - 1;
                    continue;
                }
            } else {
                if (hasLeft) pending[depth++] = {lo, j - 1};
                if (hasRight) {
                    lo = i;
                    continue;
                }
            }
        }
        if (depth == 0) return;
        depth--;
        lo = pending[depth].lo;
        hi = pending[depth].hi;
    }
}

// ---- comparators

int32_t ArraySortJob::compareStrings(const String* a, const String* b) {
    if (a == b) return 0;
    if (a->length() == 0) return b->length() == 0 ? 0 : -1;
    // b->compareAt(a) is the order of a against b.
    const int32_t d = b->compareAt(a, 0, 0);
    // Reduced to -1, 0 or 1, so compareByFields can negate the result for a descending field
    // without overflow.
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

int32_t ArraySortJob::compareAsStrings(ArraySortJob* job, uint32_t a, uint32_t b) {
    String* x = job->textAt(a, false);
    return compareStrings(x, job->textAt(b, false));
}

int32_t ArraySortJob::compareAsStringsIgnoringCase(ArraySortJob* job, uint32_t a, uint32_t b) {
    String* x = job->textAt(a, true);
    return compareStrings(x, job->textAt(b, true));
}

int32_t ArraySortJob::compareAsNumbers(ArraySortJob* job, uint32_t a, uint32_t b) {
    const Atom x = job->valueAt(a);
    const Atom y = job->valueAt(b);
    // Comparing the integers, not subtracting them, avoids overflow and needs no conversion to
    // double.
    if (atomIsIntptr(x) && atomIsIntptr(y)) {
        const int64_t u = atomGetIntptr(x);
        const int64_t v = atomGetIntptr(y);
        return u < v ? -1 : (u > v ? 1 : 0);
    }
    return compareNumbers(AvmCore::number(x), AvmCore::number(y));
}

int32_t ArraySortJob::compareAsNumbersLegacy(ArraySortJob* job, uint32_t a, uint32_t b) {
    const Atom x = job->valueAt(a);
    const Atom y = job->valueAt(b);
    // Older content compared the tagged words, truncated to 32 bits.
    if (atomIsIntptr(x) && atomIsIntptr(y)) return int32_t(uint32_t(x - y));
    return compareNumbers(AvmCore::number(x), AvmCore::number(y));
}

int32_t ArraySortJob::compareWithFunction(ArraySortJob* job, uint32_t a, uint32_t b) {
    // The receiver, which is the target, was already given to the PreparedCall in sort, so slot 0
    // is just a placeholder here.
    Atom argv[3] = {0, job->valueAt(a), job->valueAt(b)};
    const Atom r = job->functionCall->call(argv);
    int32_t s;
    // Fractions count: a result of -0.5 gives -1 here, while the legacy version truncates it to 0.
    return integerSign(r, &s) ? s : sign(AvmCore::number(r));
}

int32_t ArraySortJob::compareWithFunctionLegacy(ArraySortJob* job, uint32_t a, uint32_t b) {
    Atom argv[3] = {0, job->valueAt(a), job->valueAt(b)};
    const Atom r = job->functionCall->call(argv);
    int32_t s;
    if (integerSign(r, &s)) return s;
    const double d = AvmCore::number(r);
    return std::isnan(d) ? 0 : sign(std::trunc(d));
}

int32_t ArraySortJob::compareReversed(ArraySortJob* job, uint32_t a, uint32_t b) {
    // Swaps the operands and does not negate, because the legacy numeric compare may return
    // INT32_MIN, which has no positive counterpart.
    return job->alternateCompare(job, b, a);
}

int32_t ArraySortJob::compareByFields(ArraySortJob* job, uint32_t a, uint32_t b) {
    const Atom x = job->valueAt(a);
    const Atom y = job->valueAt(b);
    ScriptObject* p = asObject(x);
    ScriptObject* q = asObject(y);
    if (!p || !q) {
        // Non-objects follow the objects, and descending order turns this round, so there they
        // come first. Two non-objects count as equal.
        const int32_t r = q ? 1 : (p ? -1 : 0);
        return (job->options & ArrayClass::kDescending) ? -r : r;
    }
    AvmCore* core = job->core;
    Toplevel* toplevel = job->toplevel;
    for (uint32_t f = 0; f < job->fieldCount; f++) {
        const Field& field = job->fields[f];
        // Properties are read again at each comparison, so getters may run many times; run avoids
        // that for a single field.
        const Atom u = toplevel->getpublicproperty(x, field.name);
        const Atom v = toplevel->getpublicproperty(y, field.name);
        int32_t r;
        // An undefined value sorts after a defined one, whether the field is numeric or text,
        // unless the field is descending.
        if (u == undefinedAtom || v == undefinedAtom) {
            if (v != undefinedAtom) {
                r = 1;
            } else if (u != undefinedAtom) {
                r = -1;
            } else {
                // Neither has a value: an object that has the field at all sorts first.
                Multiname name(core->findPublicNamespace(), field.name);
                auto has = [&](ScriptObject* obj) {
                    Traits* declarer;
                    return toplevel->getBindingAndDeclarer(obj->traits(), &name, &declarer) != BKIND_NONE ||
                           obj->hasAtomProperty(field.name->toAtom());
                };
                // With a field named a, an object holding a = undefined sorts before one that has
                // no a.
                const bool onP = has(p);
                const bool onQ = has(q);
                r = onP == onQ ? 0 : (onP ? -1 : 1);
            }
        } else if (field.options & ArrayClass::kNumeric) {
            r = compareNumbers(AvmCore::number(u), AvmCore::number(v));
        } else {
            String* s = core->string(u);
            String* t = core->string(v);
            if (field.options & ArrayClass::kCaseInsensitive) {
                s = StringMethods::toLowerCase(s);
                t = StringMethods::toLowerCase(t);
            }
            r = compareStrings(s, t);
        }
        // The first field that differs decides, in its own direction; later fields just break
        // ties.
        if (r != 0) return (field.options & ArrayClass::kDescending) ? -r : r;
    }
    return 0;
}

}  // namespace corvex
