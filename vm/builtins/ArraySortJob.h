// One sort of an object's elements, behind Array's sort and sortOn and the typed
// vectors' sort. The job reads every element once, sorts a permutation of their
// indices with a non-recursive quicksort and writes the values back in the new order
// at the end; undefined values (and elements without the sort field) follow the sorted
// ones and holes come last. The job lives on the native's stack: its index and field
// tables sit on the machine stack when small and on the collector's side stack
// otherwise, which a script error unwinds together with the frame.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {

class ArrayObject;
class AtomListHolder;
class AvmCore;
class PreparedCall;
class ScriptObject;
class String;
class Toplevel;

class ArraySortJob {
public:
    // Compares the elements at two positions of the permutation: negative when the one
    // at position a sorts first.
    typedef int32_t (*Comparator)(ArraySortJob* job, uint32_t a, uint32_t b);

    struct Field {
        String* name;  // interned
        int32_t options;
    };

    // sort(args) on o: args may hold a compare function and the option bits.
    static Atom sort(Toplevel* toplevel, Atom o, ArrayObject* args);
    // sortOn(names, options) on o.
    static Atom sortOn(Toplevel* toplevel, Atom o, Atom names, Atom options);

    // The comparators.
    static int32_t compareAsStrings(ArraySortJob* job, uint32_t a, uint32_t b);
    static int32_t compareAsStringsIgnoringCase(ArraySortJob* job, uint32_t a, uint32_t b);
    static int32_t compareAsNumbers(ArraySortJob* job, uint32_t a, uint32_t b);
    static int32_t compareAsNumbersLegacy(ArraySortJob* job, uint32_t a, uint32_t b);
    static int32_t compareWithFunction(ArraySortJob* job, uint32_t a, uint32_t b);
    static int32_t compareWithFunctionLegacy(ArraySortJob* job, uint32_t a, uint32_t b);
    static int32_t compareReversed(ArraySortJob* job, uint32_t a, uint32_t b);
    static int32_t compareByFields(ArraySortJob* job, uint32_t a, uint32_t b);

    // Code-unit order of two strings, a proper prefix first: -1, 0 or 1.
    static int32_t compareStrings(const String* a, const String* b);

private:
    ArraySortJob(Toplevel* toplevel, ScriptObject* target, int32_t options, Comparator compare);
    // The comparator that the options choose when there is no compare function.
    static Comparator plainComparator(AvmCore* core, int32_t options);
    // Runs the job over the permutation storage given (len entries).
    Atom run(uint32_t len, uint32_t* indices);
    // Steps of run.
    void collect(uint32_t len, uint32_t* j, uint32_t* k);
    void moveToEnd(uint32_t i, uint32_t* j, uint32_t* k);
    void quickSort(uint32_t lo, uint32_t hi);
    void exchange(uint32_t a, uint32_t b) {
        const uint32_t t = permutation[a];
        permutation[a] = permutation[b];
        permutation[b] = t;
    }
    Atom valueAt(uint32_t position) const;
    // The text a string comparator compares for the value at position (lower-cased for
    // the caseless one). Texts of primitive values are made once per element; an
    // object's conversion runs at every comparison, as its toString may differ.
    String* textAt(uint32_t position, bool lower);
    bool isNumericComparator() const;
    // Runs a job of the given comparator on o, with its permutation on the machine stack
    // when it is small.
    static Atom runOn(ArraySortJob* job);

    ScriptObject* target;
    AvmCore* core;
    Toplevel* toplevel;
    int32_t options;
    Comparator compare;
    Comparator alternateCompare = nullptr;
    Atom scriptFunction = undefinedAtom;
    // The calls of scriptFunction, when it is an object, on the target.
    PreparedCall* functionCall = nullptr;
    uint32_t* permutation = nullptr;
    AtomListHolder* values = nullptr;
    uint32_t fieldCount = 0;
    Field* fields = nullptr;
    AtomListHolder* elements = nullptr;
    // The texts made by textAt, by element index; null unless a string comparator runs.
    AtomListHolder* texts = nullptr;
    // Keeps the field names alive while the job runs (the field table is not traced).
    AtomListHolder* fieldNames = nullptr;
};

}  // namespace corvex
