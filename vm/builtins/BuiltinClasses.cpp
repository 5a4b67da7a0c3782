#include "vm/builtins/BuiltinClasses.h"

#include <new>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/RegExpClass.h"

namespace corvex {

ClassClosure* createArrayClass(VTable* cvtable) {
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(ArrayClass))) ArrayClass(cvtable);
}

ClassClosure* createRegExpClass(VTable* cvtable) {
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(RegExpClass))) RegExpClass(cvtable);
}

}  // namespace corvex
