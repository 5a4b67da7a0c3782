// The Array class. Every method works through members and `length`, so any object used as
// this behaves as an array-like object.
#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/avm1/interp/Frame.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/object/SharedObjectData.h"

namespace avm1::natives {

namespace {

// Methods that visit every index refuse lengths past this: a script can set any length
// with one store, and a walk over two billion missing elements would hold the player for
// minutes and fill memory with undefined members.
constexpr int64_t kMaxWalk = 1 << 20;

// Option bits of sort and sortOn.
enum SortOption : int32_t {
    kCaseInsensitive = 1,
    kDescending = 2,
    kUniqueSort = 4,
    kReturnIndexedArray = 8,
    kNumeric = 16,
};

// What GetMember gives for a plain member, read straight; false with the general read left to
// do otherwise, also for a value a text field shows, which GetMember gives boxed.
bool ReadPlain(Interpreter& in, ScriptObject* o, StringRep16* name, ScriptAtom* out)
{
    if (!ReadPlainMember(in, o, name, out))
        return false;
    // The slot the read found, from the object's one-entry cache.
    const ScriptVariable* own = o->FindVariableFast(name);
    return !own || !own->value.Get().IsBound();
}

struct Elements {
    Interpreter& in;
    ScriptObject* o;

    StringRep16* NameOf(int64_t i) const
    {
        return i >= 0 && i <= INT32_MAX ? in.IntName(int32_t(i)) : in.Name(std::to_string(i));
    }
    // The interned name kept made: each element operation reads the length.
    int32_t Length() const
    {
        ScriptAtom v;
        if (!ReadPlain(in, o, in.Preset().length, &v))
            in.GetMember(o, in.Preset().length, &v);
        return v.IsRawInt() ? v.RawInt() : in.ToInt32(v);
    }
    ScriptAtom Get(int64_t i) const
    {
        ScriptAtom v;
        StringRep16* const name = NameOf(i);
        if (!ReadPlain(in, o, name, &v))
            in.GetMember(o, name, &v);
        return v;
    }
    void Set(int64_t i, const ScriptAtom& v) const { in.SetMember(o, NameOf(i), v); }
    void Remove(int64_t i) const { o->DeleteMember(NameOf(i)); }
    // A rewritten element moves to the end of the enumeration order.
    void Replace(int64_t i, const ScriptAtom& v) const
    {
        // One name for both: an index's name past the cached ones is looked up each time.
        StringRep16* name = NameOf(i);
        if (o->RestoreAtEnd(name, v))
            return;
        o->DeleteMember(name);
        in.SetMember(o, name, v);
    }
    void SetLength(int64_t n) const { in.SetMember(o, in.Preset().length, ScriptAtom::Int(n)); }
    bool IsArray() const { return o->Kind() == ObjectKind::kArray; }
    // Arrays follow their index names; other objects count on. A length made here is
    // hidden and kept, as an array's is.
    void Append(const ScriptAtom& v) const
    {
        const int32_t n = std::max(Length(), 0);
        Set(n, v);
        if (IsArray())
            return;
        if (n < INT32_MAX && !o->FindVariable(in.Preset().length, in.Version() >= 7))
            o->SetLength(n + 1, true);
        else
            SetLength(int64_t(n) + 1);
    }
    // Moves every element by `count` places: forward makes room at the front (filled with
    // undefined), backward drops elements from the front.
    void Shift(int64_t count) const
    {
        const int64_t n = Length();
        if (count == 0 || n <= 0)
            return;
        if (count > 0) {
            for (int64_t i = n - 1; i >= 0; --i)
                Replace(i + count, Get(i));
            for (int64_t i = 0; i < count; ++i)
                Replace(i, ScriptAtom());
            if (IsArray())
                SetLength(n + count);
            return;
        }
        for (int64_t i = 0; i < n + count; ++i)
            Replace(i, Get(i - count));
        if (IsArray())
            SetLength(std::max<int64_t>(n + count, 0));
    }
};

// A number argument truncated toward zero; NaN and out-of-range values give INT32_MIN.
int32_t Truncated(Interpreter& in, const ScriptAtom& v)
{
    const double d = v.IsNumeric() ? v.AsNumber() : in.ToNumber(v);
    if (!(d > double(INT32_MIN) - 1 && d < double(INT32_MAX) + 1))
        return INT32_MIN;
    return int32_t(std::trunc(d));
}

// slice's reading of an index: negative values count from the end.
int64_t FromEnd(int64_t v, int64_t length) { return v < 0 ? std::max<int64_t>(v + length, 0) : std::min(v, length); }

ScriptAtom Join(NativeCall& c, ScriptObject* o, StringRep16* sep)
{
    Elements e{c.interp, o};
    if (e.Length() > kMaxWalk)
        return ScriptAtom();
    std::u16string text;
    for (int64_t k = 0; k < e.Length(); ++k) {
        if (k > 0)
            text.append(reinterpret_cast<const char16_t*>(sep->GetChars()), size_t(sep->Length()));
        StringRep16* s = c.interp.ToString(e.Get(k));
        text.append(reinterpret_cast<const char16_t*>(s->GetChars()), size_t(s->Length()));
        if (text.size() > size_t(StringRep16::kMaxLength))
            return ScriptAtom();
    }
    return ScriptAtom::String(
        (StringRep16::CreateExact(heap::Current(), reinterpret_cast<const uint16_t*>(text.data()), int32_t(text.size()), false)));
}

// The sort of sort and sortOn: a snapshot of the elements and a permutation of their
// indexes, so compare functions that change the array cannot disturb it.
class Sorter {
public:
    struct Field {
        StringRep16* name;
        int32_t options = 0;
    };

    Sorter(Interpreter& in, ScriptObject* array) : in_(in), array_{in, array} {}

    ScriptAtom compare;  // a compare function, or undefined
    // In rooted memory: the names live while the sort calls out.
    std::vector<Field, heap::RootedAllocator<Field>> fields;
    bool on = false;     // sortOn's field comparison
    int32_t options = 0;
    bool reverseAfter = false;

    ScriptAtom Run()
    {
        const int64_t count = std::max(array_.Length(), 0);
        if (count > kMaxWalk)
            return ScriptAtom();
        elements_.reserve(size_t(count));
        order_.reserve(size_t(count));
        for (int64_t i = 0; i < count; ++i) {
            elements_.push_back(array_.Get(i));
            order_.push_back(uint32_t(i));
        }
        if (AllIntegersByValue())
            SortIntegers(count);
        else
            QuickSort<false>(count, [this](const ScriptAtom& a, const ScriptAtom& b) { return Compare(a, b) > 0; });
        // A compare function that threw, or actions stopped by a limit, leave the array as it was.
        if (stopped_)
            return ScriptAtom();
        if (reverseAfter)
            std::reverse(order_.begin(), order_.end());
        if ((options & kUniqueSort) && !Unique())
            return ScriptAtom::Int(0);
        if (options & kReturnIndexedArray) {
            ScriptObject* indexes = in_.NewArray();
            Elements out{in_, indexes};
            for (uint32_t k : order_)
                out.Append(ScriptAtom::UInt(k));
            return ScriptAtom::Object(indexes);
        }
        for (size_t k = 0; k < order_.size(); ++k)
            if (order_[k] != k)
                array_.Replace(int64_t(k), elements_[order_[k]]);
        return ScriptAtom::Object(array_.o);
    }

private:
    bool Failed()
    {
        if (NativeAccess::CallThrew(in_) || in_.Aborted())
            stopped_ = true;
        return stopped_;
    }

    static int32_t CompareUnits(StringRep16* a, StringRep16* b)
    {
        const uint16_t* x = a->GetChars();
        const uint16_t* y = b->GetChars();
        for (int32_t i = 0;; ++i) {
            const int32_t ux = i < a->Length() ? x[i] : 0;
            const int32_t uy = i < b->Length() ? y[i] : 0;
            if (ux != uy || ux == 0)
                return ux - uy;
        }
    }

    int32_t DefaultCompare(const ScriptAtom& a, const ScriptAtom& b)
    {
        int32_t r;
        // Integer words compare as they are: most numeric sorts are of them.
        if ((options & kNumeric) && a.IsRawInt() && b.IsRawInt()) {
            const int32_t x = a.RawInt(), y = b.RawInt();
            r = x > y ? 1 : (x < y ? -1 : 0);
        } else if ((options & kNumeric) && a.IsNumeric() && b.IsNumeric()) {
            const double x = a.AsNumber(), y = b.AsNumber();
            r = x > y ? 1 : (x < y ? -1 : 0);
        } else {
            StringRep16* x = in_.ToString(a);
            StringRep16* y = in_.ToString(b);
            if (Failed())
                return 0;
            if (options & kCaseInsensitive) {
                x = (x->ToUpperCopy());
                y = (y->ToUpperCopy());
            }
            r = CompareUnits(x, y);
        }
        return (options & kDescending) ? -r : r;
    }

    static ScriptObject* AsPlainObject(const ScriptAtom& v)
    {
        ScriptObject* o = v.AsObject();
        return o && !o->IsClip() ? o : nullptr;
    }

    int32_t SortOnCompare(const ScriptAtom& a, const ScriptAtom& b)
    {
        ScriptObject* x = AsPlainObject(a);
        ScriptObject* y = AsPlainObject(b);
        if (!x || !y) {
            if (!fields.empty())
                options = fields.front().options;
            return DefaultCompare(a, b);
        }
        for (const Field& f : fields) {
            options = f.options;
            ScriptAtom va, vb;
            const bool hasA = in_.GetMember(x, f.name, &va);
            const bool hasB = in_.GetMember(y, f.name, &vb);
            if (Failed())
                return 0;
            // A missing field compares as undefined on its side.
            const int32_t r = hasA || hasB ? DefaultCompare(va, vb) : 0;
            if (r != 0)
                return r;
        }
        return 0;
    }

    // Greater than zero when a sorts after b; NaN is never greater.
    double Compare(const ScriptAtom& a, const ScriptAtom& b)
    {
        // A run of equal elements costs quadratic time: the time limit must reach it.
        if (stopped_ || !NativeAccess::Step(in_)) {
            stopped_ = true;
            return 0;
        }
        if (compare.IsUndefined())
            return on ? SortOnCompare(a, b) : DefaultCompare(a, b);
        ScriptAtom r = in_.Call(compare, ScriptAtom(), {a, b});
        if (Failed())
            return 0;
        const double d = r.IsNumeric() ? r.AsNumber() : in_.ToNumber(r);
        return Failed() ? 0 : d;
    }

    void Swap(int64_t p, int64_t q) { std::swap(order_[size_t(p)], order_[size_t(q)]); }

    // A numeric sort by the built-in comparison of elements that are all integer words
    // compares their integers and nothing else.
    bool AllIntegersByValue() const
    {
        if (!compare.IsUndefined() || on || !(options & kNumeric))
            return false;
        for (const ScriptAtom& v : elements_)
            if (!v.IsRawInt())
                return false;
        return true;
    }

    // The same sort with the integers unpacked, each comparison counted as Compare counts it.
    void SortIntegers(int64_t count)
    {
        std::vector<int32_t> values;
        values.reserve(elements_.size());
        for (const ScriptAtom& v : elements_)
            values.push_back(v.RawInt());
        const int32_t* const x = values.data();
        QuickSort<true>(count, [this, x](uint32_t a, uint32_t b) {
            if (stopped_ || !NativeAccess::Step(in_)) {
                stopped_ = true;
                return false;
            }
            return x[a] > x[b];
        });
    }

    // Quicksort with the first element of a range as pivot. The ranges wait on a heap stack
    // in the order recursion would take them, so sorted input cannot exhaust the machine
    // stack. `after(a, b)`: whether a sorts after b, given the elements or (kByPlace) their
    // places in the snapshot.
    template <bool kByPlace, typename After>
    void QuickSort(int64_t count, After after)
    {
        const auto V = [this](int64_t p) -> decltype(auto) {
            const uint32_t k = order_[size_t(p)];
            if constexpr (kByPlace)
                return k;
            else
                return static_cast<const ScriptAtom&>(elements_[k]);
        };
        std::vector<std::pair<int64_t, int64_t>> ranges{{0, count - 1}};
        while (!ranges.empty() && !stopped_) {
            auto [lo, hi] = ranges.back();
            ranges.pop_back();
            if (lo >= hi)
                continue;
            const auto pivot = V(lo);
            if (hi == lo + 1) {
                if (after(pivot, V(hi)))
                    Swap(lo, hi);
                continue;
            }
            int64_t i = lo, j = hi;
            for (;;) {
                while (i + 1 < j && after(pivot, V(i + 1)))
                    ++i;
                while (j > lo && !after(pivot, V(j)))
                    --j;
                if (i + 1 < j)
                    Swap(i + 1, j);
                else
                    break;
            }
            if (j != lo)
                Swap(lo, j);
            ranges.push_back({j + 1, hi});
            ranges.push_back({lo, j - 1});
        }
    }

    // The compare function is never asked: equality is the built-in comparison's.
    bool Unique()
    {
        for (size_t k = 0; k + 1 < order_.size(); ++k) {
            const ScriptAtom& a = elements_[order_[k]];
            const ScriptAtom& b = elements_[order_[k + 1]];
            if ((on ? SortOnCompare(a, b) : DefaultCompare(a, b)) == 0)
                return false;
        }
        return true;
    }

    Interpreter& in_;
    Elements array_;
    AtomVector elements_;
    std::vector<uint32_t> order_;
    bool stopped_ = false;
};

ScriptAtom Sort(NativeCall& c, ScriptObject* a)
{
    Sorter s(c.interp, a);
    if (!c.args.empty()) {
        // A clip is no compare function.
        if (c.Arg(0).IsObject() && !c.Arg(0).IsClip())
            s.compare = c.Arg(0);
        else if (c.Arg(0).IsNumeric())
            s.options = Truncated(c.interp, c.Arg(0));
        else
            return ScriptAtom();
    }
    if (c.args.size() > 1 && c.Arg(1).IsNumeric())
        s.options = Truncated(c.interp, c.Arg(1));
    // Descending reverses the sorted order; it never reaches the comparison.
    s.reverseAfter = s.options & kDescending;
    s.options &= ~kDescending;
    return s.Run();
}

ScriptAtom SortOn(NativeCall& c, ScriptObject* a)
{
    Interpreter& in = c.interp;
    if (c.args.empty())
        return ScriptAtom();
    Sorter s(in, a);
    s.on = true;
    // A clip names a field by its text, as any other value that is no object.
    ScriptObject* names = c.Arg(0).IsClip() ? nullptr : c.Arg(0).AsObject();
    if (names && names->Kind() == ObjectKind::kArray) {
        Elements list{in, names};
        const int32_t n = std::min<int64_t>(std::max(list.Length(), 0), kMaxWalk);
        for (int32_t k = 0; k < n; ++k)
            s.fields.push_back({in.ToName(list.Get(k)), 0});
        if (c.args.size() > 1) {
            ScriptObject* flags = c.Arg(1).AsObject();
            if (!flags) {
                const int32_t v = in.ToInt32(c.Arg(1));
                s.reverseAfter = v & kDescending;
                s.options = v & ~kDescending;
                for (Sorter::Field& f : s.fields)
                    f.options = s.options;
            } else if (flags->Kind() == ObjectKind::kArray && Elements{in, flags}.Length() == n) {
                // Per-field options keep their descending bit.
                Elements per{in, flags};
                for (int32_t k = 0; k < n; ++k)
                    s.fields[size_t(k)].options = in.ToInt32(per.Get(k));
                s.options = n > 0 ? s.fields.front().options & ~kDescending : 0;
            }
        }
    } else if (!names) {
        const bool numeric = c.args.size() > 1 && c.Arg(1).IsNumeric();
        const int32_t v = numeric ? in.ToInt32(c.Arg(1)) : 0;
        s.reverseAfter = v & kDescending;
        s.options = v & ~kDescending;
        s.fields.push_back({in.ToName(c.Arg(0)), s.options});
    }
    return s.Run();
}

ScriptAtom Splice(NativeCall& c, ScriptObject* a)
{
    Interpreter& in = c.interp;
    Elements e{in, a};
    if (c.args.empty() || c.Arg(0).IsUndefined())
        return ScriptAtom();
    const int64_t L = std::max(e.Length(), 0);
    if (L > kMaxWalk)
        return ScriptAtom();
    const int64_t start = FromEnd(in.ToInt32(c.Arg(0)), L);
    int64_t remove = L - start;
    if (c.args.size() > 1) {
        if (c.Arg(1).IsUndefined())
            return ScriptAtom();
        remove = in.ToInt32(c.Arg(1));
        if (remove < 0)
            return ScriptAtom();
        remove = std::min(remove, L - start);
    }
    ScriptObject* kept = in.NewArray();
    ScriptObject* removed = in.NewArray();
    Elements keep{in, kept}, gone{in, removed};
    for (int64_t k = 0; k < start; ++k)
        keep.Append(e.Get(k));
    for (int64_t k = start; k < start + remove; ++k)
        gone.Append(e.Get(k));
    for (size_t k = 2; k < c.args.size(); ++k)
        keep.Append(c.args[k]);
    for (int64_t k = start + remove; k < e.Length(); ++k)
        keep.Append(e.Get(k));
    e.SetLength(0);
    for (int64_t k = 0, n = keep.Length(); k < n; ++k)
        e.Append(keep.Get(k));
    return ScriptAtom::Object(removed);
}

// The object a method acts on: a clip is none.
ScriptObject* Receiver(const NativeCall& c) { return c.thisValue.IsClip() ? nullptr : c.thisValue.AsObject(); }

// A method of the prototype and whether it changes its receiver in place.
struct ArrayMethodEntry {
    ScriptAtom (*proc)(NativeCall&, ScriptObject*);
    bool changes;
};

// The methods of class 252 from index 1 on, in index order.
constexpr ArrayMethodEntry kArrayMethods[] = {
    // 1 push
    {[](NativeCall& c, ScriptObject* o) -> ScriptAtom {
        Elements e{c.interp, o};
        for (const ScriptAtom& v : c.args)
            e.Append(v);
        return ScriptAtom::Int(e.Length());
    }, true},
    // 2 pop
    {[](NativeCall& c, ScriptObject* o) -> ScriptAtom {
        Elements e{c.interp, o};
        const int32_t n = e.Length();
        if (n <= 0)
            return ScriptAtom();
        ScriptAtom v = e.Get(n - 1);
        e.Remove(n - 1);
        if (e.IsArray())
            e.SetLength(n - 1);
        return v;
    }, true},
    // 3 concat
    {[](NativeCall& c, ScriptObject* o) -> ScriptAtom {
        Interpreter& in = c.interp;
        Elements e{in, o};
        int64_t total = std::max(e.Length(), 0);
        for (const ScriptAtom& v : c.args) {
            ScriptObject* a = v.AsObject();
            total += a && a->Kind() == ObjectKind::kArray ? std::max(Elements{in, a}.Length(), 0) : 1;
        }
        if (total > kMaxWalk)
            return ScriptAtom();
        ScriptObject* made = in.NewArray();
        Elements out{in, made};
        for (int64_t k = 0; k < e.Length(); ++k)
            out.Append(e.Get(k));
        for (const ScriptAtom& v : c.args) {
            ScriptObject* a = v.AsObject();
            if (!a || a->Kind() != ObjectKind::kArray) {
                out.Append(v);
                continue;
            }
            Elements inner{in, a};
            for (int64_t k = 0; k < inner.Length(); ++k)
                out.Append(inner.Get(k));
        }
        return ScriptAtom::Object(made);
    }, false},
    // 4 shift
    {[](NativeCall& c, ScriptObject* o) -> ScriptAtom {
        Elements e{c.interp, o};
        if (e.Length() > kMaxWalk)
            return ScriptAtom();
        ScriptAtom first = e.Get(0);
        e.Shift(-1);
        return first;
    }, true},
    // 5 unshift
    {[](NativeCall& c, ScriptObject* o) -> ScriptAtom {
        Elements e{c.interp, o};
        if (e.Length() > kMaxWalk)
            return ScriptAtom();
        if (!c.args.empty()) {
            e.Shift(int64_t(c.args.size()));
            for (size_t i = 0; i < c.args.size(); ++i)
                e.Replace(int64_t(i), c.args[i]);
        }
        return ScriptAtom::Int(e.Length());
    }, true},
    // 6 slice
    {[](NativeCall& c, ScriptObject* o) -> ScriptAtom {
        Interpreter& in = c.interp;
        Elements e{in, o};
        const int64_t L = std::max(e.Length(), 0);
        int64_t start = Given(c, 0) ? in.ToInt32(c.Arg(0)) : 0;
        int64_t end = Given(c, 1) ? in.ToInt32(c.Arg(1)) : L;
        start = FromEnd(start, L);
        end = std::max(FromEnd(end, L), start);
        if (end - start > kMaxWalk)
            return ScriptAtom();
        ScriptObject* made = in.NewArray();
        made->SetLength(int32_t(end - start), true);
        Elements out{in, made};
        for (int64_t k = 0; k < end - start; ++k)
            out.Set(k, e.Get(start + k));
        return ScriptAtom::Object(made);
    }, false},
    // 7 join
    {[](NativeCall& c, ScriptObject* o) -> ScriptAtom {
        return Join(c, o, c.args.empty() ? c.interp.Name(",") : c.interp.ToString(c.Arg(0)));
    }, false},
    // 8 splice
    {Splice, true},
    // 9 toString
    {[](NativeCall& c, ScriptObject* o) -> ScriptAtom { return Join(c, o, c.interp.Name(",")); }, false},
    // 10 sort
    {Sort, true},
    // 11 reverse
    {[](NativeCall& c, ScriptObject* o) -> ScriptAtom {
        Elements e{c.interp, o};
        const int64_t L = e.Length();
        if (L > kMaxWalk)
            return ScriptAtom();
        for (int64_t k = 0, l = L - 1; k < l; ++k, --l) {
            ScriptAtom a = e.Get(k), b = e.Get(l);
            e.Replace(k, b);
            e.Replace(l, a);
        }
        return ScriptAtom::Object(o);
    }, true},
    // 12 sortOn
    {SortOn, true},
};

// The constructor (index 0): under new the object new made becomes the array, keeping what
// new gave it (its prototype, its constructor); called as a function it makes a new one.
ScriptAtom ConstructArray(NativeCall& c)
{
    Interpreter& in = c.interp;
    ScriptObject* a = nullptr;
    if (c.construct) {
        a = c.thisValue.IsClip() ? nullptr : c.thisValue.AsObject();
        if (!FreshObject(a))
            return ScriptAtom();
        a->SetKind(ObjectKind::kArray);
    } else {
        a = in.NewArray();
    }
    if (c.args.size() == 1 && c.Arg(0).IsNumeric()) {
        double n = c.Arg(0).AsNumber();
        a->SetLength(n >= 0 && n < 2147483648.0 ? int32_t(n) : 0, true);
    } else {
        a->SetLength(0, true);
        for (size_t i = 0; i < c.args.size(); ++i)
            Elements{in, a}.Set(int64_t(i), c.args[i]);
    }
    return c.construct ? ScriptAtom() : ScriptAtom::Object(a);
}

// A method acts on an object receiver only; others leave the result undefined. Methods that
// change their receiver in place on shared-object data mark the way to it changed first, and
// afterwards link what it holds and unlink what it let go of.
ScriptAtom CallArrayMethod(NativeCall& c, const ArrayMethodEntry& m)
{
    ScriptObject* o = Receiver(c);
    if (!o)
        return ScriptAtom();
    if (!m.changes || !SharedObjectData::IsSharedData(o))
        return m.proc(c, o);
    ScriptObjectRef keep(o);
    SharedObjectData::NoteObjectChanged(o);
    const std::vector<ScriptObject*> before = SharedObjectData::HeldObjects(o);
    std::vector<ScriptObjectRef> held(before.begin(), before.end());
    const ScriptAtom result = m.proc(c, o);
    SharedObjectData::UnlinkLost(o, before);
    return result;
}

} // namespace

ScriptAtom ArrayNativeProc(NativeCall& c)
{
    const int32_t index = MethodIndex(c);
    if (index == 0)
        return ConstructArray(c);
    return index > 0 && index <= int32_t(std::size(kArrayMethods)) ? CallArrayMethod(c, kArrayMethods[index - 1])
                                                                      : ScriptAtom();
}

void InstallArray(Interpreter& in)
{
    ScriptObject* ap = in.ArrayPrototype();
    ScriptObject* array = NativeClassIn(in, in.Global(), "Array", ap, 252, 0);
    SetNatives(in, ap, 252, "push,pop,concat,shift,unshift,slice,join,splice,toString,sort,reverse,sortOn", 1, kHidden);
    const std::pair<const char*, int32_t> constants[] = {{"CASEINSENSITIVE", kCaseInsensitive},
                                                         {"DESCENDING", kDescending},
                                                         {"UNIQUESORT", kUniqueSort},
                                                         {"RETURNINDEXEDARRAY", kReturnIndexedArray},
                                                         {"NUMERIC", kNumeric}};
    for (const auto& [name, value] : constants)
        array->SetMemberByName(name, ScriptAtom::Int(value), kHidden | kReadOnly);
}

} // namespace avm1::natives
