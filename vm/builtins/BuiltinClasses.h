// The class-object creators that the builtin block's native class descriptions name
// for classes whose class objects are native.
#pragma once

namespace corvex {

class ClassClosure;
class VTable;

ClassClosure* createArrayClass(VTable* cvtable);
ClassClosure* createRegExpClass(VTable* cvtable);

}  // namespace corvex
