// The class object of Array: it makes the arrays the virtual machine and the player
// need (results, literals, rest arguments), provides the instance creators that class
// objects choose between for Array and its subclasses, and holds the natives behind
// the class methods. The script side passes the receiver explicitly, so every native
// takes it as an atom o of any kind: an Array gets its fast paths, any other object the
// generic property operations, and a value that is no object a neutral result.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class ArrayObject;
class ScriptObject;

class ArrayClass : public ClassClosure {
public:
    // Its prototype is an empty array (not simple) that delegates to Object's prototype.
    explicit ArrayClass(VTable* cvtable);

    // A new simple, empty Array with room for capacity elements.
    ArrayObject* newArray(uint32_t capacity);
    // A new simple Array holding the argc values of argv.
    ArrayObject* newArrayFromAtoms(const Atom* argv, int32_t argc);

    // Array used as a function makes an array, as new does.
    Atom call(int32_t argc, Atom* argv) override { return construct(argc, argv); }

    // ---- instance creators
    // Exactly Array: simple.
    static ScriptObject* createSimpleInstance(ClassClosure* cls);
    // Other subclasses: not simple; storage that may not grow when the subclass is not
    // dynamic.
    static ScriptObject* createSubclassInstance(ClassClosure* cls);
    // Non-dynamic subclasses in content of older versions: element storage reached only
    // through the array's own methods.
    static ScriptObject* createSealedInstance(ClassClosure* cls);

    // ---- the sort options (the class constants), tested as bits
    static constexpr int32_t kCaseInsensitive = 1;
    static constexpr int32_t kDescending = 2;
    static constexpr int32_t kUniqueSort = 4;
    static constexpr int32_t kReturnIndexedArray = 8;
    static constexpr int32_t kNumeric = 16;

    // ---- natives of the class methods; args is the rest-argument array
    // The elements' texts joined by sep ("," for undefined); null, undefined and holes
    // give empty fields.
    String* _join(Atom o, Atom sep);
    ArrayObject* _concat(Atom o, ArrayObject* args);
    Atom _pop(Atom o);
    Atom _reverse(Atom o);
    Atom _shift(Atom o);
    ArrayObject* _slice(Atom o, double start, double end);
    uint32_t _unshift(Atom o, ArrayObject* args);
    ArrayObject* _splice(Atom o, ArrayObject* args);
    // The sorted o, an array of indices (RETURNINDEXEDARRAY) or 0 (UNIQUESORT).
    Atom _sort(Atom o, ArrayObject* args);
    Atom _sortOn(Atom o, Atom names, Atom options);
    int32_t _indexOf(Atom o, Atom searchElement, int32_t fromIndex);
    int32_t _lastIndexOf(Atom o, Atom searchElement, int32_t fromIndex);
    // The callback iterators: callback(element, index, o) with thisObject as receiver.
    bool _every(Atom o, ScriptObject* callback, Atom thisObject);
    ArrayObject* _filter(Atom o, ScriptObject* callback, Atom thisObject);
    void _forEach(Atom o, ScriptObject* callback, Atom thisObject);
    ArrayObject* _map(Atom o, ScriptObject* callback, Atom thisObject);
    bool _some(Atom o, ScriptObject* callback, Atom thisObject);

    // The iteration behind the five iterators, for other classes that share them.
    // result receives the kept elements (kFilter) or every result (kMap); it may be
    // null for the other modes. Answers the boolean result of kEvery and kSome.
    enum IterationMode : int32_t { kEvery, kFilter, kForEach, kMap, kSome };
    static bool iterate(Toplevel* toplevel, IterationMode mode, Atom o, ScriptObject* callback, Atom thisObject,
                        ArrayObject* result);

private:
    // A result array with room for capacity elements; the room is a hint, capped so
    // that a huge sparse length does not reserve memory it will not fill at once.
    ArrayObject* newResultArray(uint64_t capacity);
    // Appends the elements of a (holes as undefined) to result.
    static void appendElements(ArrayObject* result, ArrayObject* a);
};

}  // namespace corvex
