/*
 * Reads script objects into C++ rectangles, points and matrices, and swaps script values for
 * coerced copies. The readers take an object's members in a fixed order, converting each one
 * before looking up the next, so a script's valueOf can run in the middle of a read. The array and
 * named-member copiers hold their source through CopySource and ask Gone() between elements,
 * because such a script may end the source. They then leave undefined in the caller's value, not a
 * half-filled copy. Values are replaced in place, and the script's own object is not written to.
 */
#include "kestrel/avm1/natives/ScriptRecords.h"

#include <string>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/object/ScriptObjectHandle.h"

namespace avm1::natives {

namespace {

// The order is part of the contract: ToRect adds the entries at 2 and 3 to the ones two places
// before them, and SafeToRect adds v[2] to v[0] and v[3] to v[1].
constexpr const char* kRectNames[] = {"x", "y", "width", "height"};
constexpr const char* kPointNames[] = {"x", "y"};
// ToMatrix picks a setter by index for the first four and the translation for the last two, so the
// names can't be reordered alone.
constexpr const char* kMatrixNames[] = {"a", "b", "c", "d", "tx", "ty"};

// The object a value holds; a clip is a value of its own here, neither read as a record nor
// converted as an object element.
ScriptObject* ObjectOf(const ScriptAtom& value) { return value.Kind() == AtomKind::kObject ? value.AsObject() : nullptr; }

// The member's number; false when it is missing.
bool MemberNumber(Interpreter& in, ScriptObject* o, const char* name, double* out)
{
    ScriptAtom m;
    if (!in.GetMember(o, in.Name(name), &m))
        return false;
    *out = in.ToNumber(m);
    return true;
}

// Reads the members in order, handing each number to `take`; false at the first one missing.
template <class Take>
bool ReadInOrder(Interpreter& in, ScriptObject* o, const char* const* names, int count, Take take)
{
    // When a later member is missing, `take` has already run for the earlier ones, so a caller
    // writing straight to its output has a partly changed record on false.
    for (int i = 0; i < count; ++i) {
        double v = 0;
        if (!MemberNumber(in, o, names[i], &v))
            return false;
        take(i, v);
    }
    return true;
}

// The source of a copy, held weakly: a valueOf run by the conversion of an element may end
// it (or the clip it stands for), and the copy must then stop reading it.
struct CopySource {
    // Goes through ToObject, not ObjectOf, so a primitive is copied from its wrapper object and
    // not refused.
    CopySource(Interpreter& in, const ScriptAtom& value) : CopySource(in.ToObject(value)) {}
    explicit CopySource(ScriptObject* o) : object(o), handle(o ? o->GetWeakHandle() : WeakHandleRef()) {}
    // A source that was null from the start counts as gone too. Comparing with the raw pointer
    // also catches a handle that no longer leads to the same object.
    bool Gone() const { return !object || handle.Live() != object; }
    ScriptObject* object;
    WeakHandleRef handle;
};

// Stored under the index of the object's length, which grows by one.
void AppendElement(Interpreter& in, ScriptObject* o, const ScriptAtom& element)
{
    // The length is read before the store, because an Array's own length moves with it. Another
    // kind of object gets its "length" written by hand: at length 2 the element goes under 2 and
    // "length" becomes 3.
    const int32_t at = o->GetLength();
    o->SetMember(in.IntName(at), element);
    if (o->Kind() != ObjectKind::kArray)
        in.SetMemberByName(o, "length", ScriptAtom::Int(at + 1));
}

// The numbers of the members of those names (missing ones skipped), then the member
// `textName` (when given and there) as its text, on a new Array in place of the source.
void CopyNamedMembers(Interpreter& in, ScriptAtom* value, const char* const* names, int32_t count,
                      const char* textName)
{
    // Without a source object the caller's value stays as it was.
    CopySource source(in, *value);
    if (!source.object)
        return;
    ScriptObject* array = in.NewArray();
    // Gone() is asked before each read because the ToNumber of the previous member may have run
    // script.
    for (int32_t i = 0; i < count && !source.Gone(); ++i) {
        double v = 0;
        // Numbers are stored under their names, not under indexes: {x: 1, y: 2} read with the
        // rectangle names gives an Array with x and y set and no width or height.
        if (MemberNumber(in, source.object, names[i], &v))
            in.SetMemberByName(array, names[i], ScriptAtom::Number(v));
    }
    ScriptAtom text;
    // ToString can run script as well, so the source is checked once more after this before the
    // array is handed out.
    if (textName && !source.Gone() && in.GetMember(source.object, in.Name(textName), &text))
        in.SetMemberByName(array, textName, ScriptAtom::String(in.ToString(text)));
    *value = source.Gone() ? ScriptAtom() : ScriptAtom::Object(array);
}

}  // namespace

// Truncation comes after the addition for the far sides: x = -5 with width = 2.5 gives xmax = -2,
// from -2.5. SafeToRect gives -3 for the same members.
bool ToRect(Interpreter& in, const ScriptAtom& value, SRECT* out)
{
    ScriptObject* o = ObjectOf(value);
    return out && o && ReadInOrder(in, o, kRectNames, 4, [out](int i, double v) {
        // Near sides come first so that fields[i - 2] pairs xmax with xmin and ymax with ymin,
        // both already written when they are needed.
        int32_t* fields[4] = {&out->xmin, &out->ymin, &out->xmax, &out->ymax};
        // The far sides add to the near ones already truncated.
        *fields[i] = TruncInt32(i < 2 ? v : double(*fields[i - 2]) + v);
    });
}

bool SafeToRect(Interpreter& in, const ScriptAtom& value, SRECT* out)
{
    ScriptObject* o = ObjectOf(value);
    if (!out || !o)
        return false;
    // The numbers are gathered here first, so `out` is untouched whenever false is returned.
    int32_t v[4] = {};
    for (int i = 0; i < 4; ++i) {
        ScriptAtom m;
        if (!in.GetMember(o, in.Name(kRectNames[i]), &m))
            return false;
        // Strings and other primitives pass and are converted below; so does a clip, which
        // ObjectOf does not count as an object.
        if (ObjectOf(m)) {
            in.Trace(std::string("SafeToRect(): '") + kRectNames[i] +
                     "' must be numeric. Object.valueOf() is not supported.");
            return false;
        }
        v[i] = TruncInt32(in.ToNumber(m));
    }
    // The sums wrap as 32-bit additions do.
    out->xmin = v[0];
    out->ymin = v[1];
    // Added as unsigned because signed overflow is undefined in C++: 2147483647 + 1 comes out as
    // -2147483648.
    out->xmax = int32_t(uint32_t(v[0]) + uint32_t(v[2]));
    out->ymax = int32_t(uint32_t(v[1]) + uint32_t(v[3]));
    return true;
}

bool ToPoint(Interpreter& in, const ScriptAtom& value, SPOINT* out)
{
    ScriptObject* o = ObjectOf(value);
    // With "x" there and "y" missing, out->x is already changed when false is returned.
    return out && o && ReadInOrder(in, o, kPointNames, 2, [out](int i, double v) { (i == 0 ? out->x : out->y) = TruncInt32(v); });
}

bool ToMatrix(Interpreter& in, const ScriptAtom& value, SMATRIX* out)
{
    ScriptObject* o = ObjectOf(value);
    if (!out || !o)
        return false;
    // Set before any member is read, so a matrix that lacks a member keeps identity values from
    // that member on. A value that is no object has returned by now and leaves `out` alone.
    out->SetIdentity(in.Version() >= 8);
    return ReadInOrder(in, o, kMatrixNames, 6, [out](int i, double v) {
        void (SMATRIX::*const setters[4])(double) = {&SMATRIX::SetA, &SMATRIX::SetB, &SMATRIX::SetC, &SMATRIX::SetD};
        // The translation is truncated after scaling: 12.37 pixels is 247.4 twips, stored as 247.
        if (i < 4)
            (out->*setters[i])(v);
        else
            (i == 4 ? out->tx : out->ty) = TruncInt32(v * 20);
    });
}

void ToClipTarget(Interpreter& in, ScriptThread* timeline, ScriptAtom* value)
{
    // A clip value is kept before any lookup, so the MayReach test below does not apply to it.
    if (value->IsClip())
        return;
    std::string path;
    // The number goes through ToInt32 first, so 2.9 names "_level2".
    if (value->IsNumeric())
        path = "_level" + std::to_string(in.ToInt32(*value));
    else if (value->IsString())
        path = in.ToUtf8(*value);
    // Each lookup passes a null on to the next, so a missing clip host, root, clip or clip object
    // ends in a null value.
    ScriptThread* from = timeline ? timeline : (in.Clips() ? in.Clips()->Root() : nullptr);
    ScriptThread* clip = from ? in.ResolveTargetPath(from, path, in.Version() >= 7) : nullptr;
    ScriptObject* o = clip ? in.ClipObject(clip) : nullptr;
    *value = o && in.MayReach(o) ? ScriptAtom::Object(o) : ScriptAtom::Null();
}

void ToFileTypeList(Interpreter& in, ScriptAtom* value)
{
    ScriptObject* source = ObjectOf(*value);
    if (!source)
        return;
    // A plain object, not an Array, which is why AppendElement has to keep its "length".
    ScriptObject* list = in.NewObject(ObjectKind::kPlain);
    const int32_t n = source->GetLength();
    for (int32_t i = 0; i < n && !source->Destroying(); ++i) {
        ScriptAtom element;
        in.GetMember(source, in.IntName(i), &element);
        // An element that is no object is appended as it is, so the entries keep their positions
        // in the list.
        if (ScriptObject* e = ObjectOf(element)) {
            ScriptObject* copy = in.NewObject(ObjectKind::kPlain);
            ScriptAtom description, extension, macType;
            // An element with an extension but no description gets neither in its copy, while its
            // "macType" is still carried over.
            const bool hasDescription = in.GetMember(e, in.Name("description"), &description);
            if (hasDescription)
                description = ScriptAtom::String(in.ToString(description));
            // The extension's text is taken even when there is no description to pair it with.
            if (in.GetMember(e, in.Name("extension"), &extension)) {
                extension = ScriptAtom::String(in.ToString(extension));
                if (hasDescription) {
                    in.SetMemberByName(copy, "description", description);
                    in.SetMemberByName(copy, "extension", extension);
                }
            }
            if (in.GetMember(e, in.Name("macType"), &macType))
                in.SetMemberByName(copy, "macType", ScriptAtom::String(in.ToString(macType)));
            element = ScriptAtom::Object(copy);
        }
        AppendElement(in, list, element);
    }
    *value = ScriptAtom::Object(list);
}

int32_t CopyArrayNumeric(Interpreter& in, ScriptAtom* value, int32_t count)
{
    CopySource source(in, *value);
    if (!source.object)
        return -1;
    ScriptObject* array = in.NewArray();
    // The length is taken once, so elements that a valueOf adds during the copy are not visited.
    if (count == -1)
        count = source.object->GetLength();
    for (int32_t i = 0; i < count; ++i) {
        if (source.Gone()) {
            *value = ScriptAtom();
            // The count is returned even though the copy was given up; the undefined value is what
            // tells the caller.
            return count;
        }
        ScriptAtom element;
        in.GetMember(source.object, in.IntName(i), &element);
        // Only objects are turned into numbers: the string "5" stays a string, and an index the
        // source lacks is stored as undefined.
        if (ObjectOf(element))
            element = ScriptAtom::Number(in.ToNumber(element));
        array->SetMember(in.IntName(i), element);
    }
    *value = source.Gone() ? ScriptAtom() : ScriptAtom::Object(array);
    return count;
}

void CopyArrayNumeric2(Interpreter& in, ScriptAtom* value, int32_t count)
{
    // The temporary source just tests whether the value converts to an object; CopyArrayNumeric
    // makes its own for the copy.
    if (CopySource(in, *value).object)
        CopyArrayNumeric(in, value, count == 0 ? -1 : count);
}

void CopyNamedNumbers(Interpreter& in, ScriptAtom* value, const char* const* names, int32_t count)
{
    CopyNamedMembers(in, value, names, count, nullptr);
}

void CopyRectMembers(Interpreter& in, ScriptAtom* value) { CopyNamedNumbers(in, value, kRectNames, 4); }
void CopyPointMembers(Interpreter& in, ScriptAtom* value) { CopyNamedNumbers(in, value, kPointNames, 2); }
void CopyMatrixMembers(Interpreter& in, ScriptAtom* value) { CopyNamedNumbers(in, value, kMatrixNames, 6); }

void CopyGradientMatrixMembers(Interpreter& in, ScriptAtom* value)
{
    // The count passed below has to match this table, as CopyNamedMembers can't measure it.
    static constexpr const char* kNames[] = {"a", "b", "c", "d", "e", "g", "h", "r", "w", "x", "y", "tx", "ty"};
    CopyNamedMembers(in, value, kNames, 13, "matrixType");
}

void CopyArrayAsObjects(Interpreter& in, ScriptAtom* value)
{
    ScriptObject* object = value->AsObject();
    if (!object || object->Kind() != ObjectKind::kArray)
        return;
    CopySource source(object);
    ScriptObject* array = in.NewArray();
    // Fixed before the loop, so the copy has the length the source had at the start whatever the
    // conversions do.
    const int32_t n = object->GetLength();
    for (int32_t i = 0; i < n; ++i) {
        if (source.Gone()) {
            *value = ScriptAtom();
            return;
        }
        // Null and undefined have no wrapper object and are copied as they are; the number 5
        // becomes a Number object.
        ScriptAtom element;
        in.GetMember(object, in.IntName(i), &element);
        // A clip's object is its clip value already.
        if (!element.IsObject() && !element.IsNullish())
            element = ScriptAtom::Object(in.ToObject(element));
        array->SetMember(in.IntName(i), element);
    }
    *value = source.Gone() ? ScriptAtom() : ScriptAtom::Object(array);
}

}  // namespace avm1::natives
