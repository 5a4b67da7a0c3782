#pragma once
// What ties script objects to the data of a shared object: the data object itself (kind 20)
// and every Object or Array stored in it, directly or deeper, which carries links to the
// objects holding it. Members of such objects record their changes (the slot's state byte:
// bit 0 changed since last sent) so that a synchronisation sends only what changed, and a
// member removed from them leaves a trace for that synchronisation.
#include <vector>

#include "kestrel/avm1/object/ScriptAtom.h"

namespace avm1 {

class ScriptObject;
struct ScriptVariable;

class SharedObjectData {
public:
    // The data of a shared object, or an object linked to such data.
    static bool IsSharedData(const ScriptObject* o);
    // An Object or Array value stored in `owner` is linked to it (once), and so is every
    // Object or Array it holds in an enumerable member, down the whole tree.
    static void LinkValue(const ScriptAtom& value, ScriptObject* owner);
    // Links what the members of `o` hold (data read from a file or a server).
    static void LinkMembers(ScriptObject* o);
    // An Object or Array value replaced in `owner` is unlinked from it unless another member
    // of `owner` (other than `except`) still holds it; an object left without holders lets go
    // of what it holds in turn.
    static void UnlinkValue(const ScriptAtom& old, ScriptObject* owner, const ScriptVariable* except = nullptr);
    // Data that is replaced as a whole lets go of everything below it.
    static void DetachTree(ScriptObject* root);
    // Around a method that rearranges `o` (an array's sort, splice, ...): the objects it held
    // before, and afterwards those it no longer holds unlinked and the ones it holds linked.
    static std::vector<ScriptObject*> HeldObjects(ScriptObject* o);
    static void UnlinkLost(ScriptObject* o, const std::vector<ScriptObject*>& heldBefore);
    // Whether storing `value` under `name` changes the member of shared data: a missing
    // member does; values of different types differ (integers and numbers are one type, as
    // are strings and names), objects unless the same, undefined and null never, others
    // when unequal. A replaced Object or Array is unlinked from `o`.
    static bool MemberChanges(ScriptObject* o, StringRep16* name, const ScriptAtom& value);
    // The named member changed: marked for the synchronisation, its value linked, and the
    // members of the holders that lead to this object marked too.
    static void NoteMemberChanged(ScriptObject* o, StringRep16* name);
    // Marks, for every object linked as holding `o`, the members whose value is `o`.
    static void NoteObjectChanged(ScriptObject* o);
    // A member of linked data left undefined and not enumerated by a removal: a store into
    // it makes it a member like any other again (else what is stored there later would be
    // hidden, and left out when the data is written).
    static bool IsRemovalTrace(const ScriptObject* o, const ScriptVariable* slot);
    static void StoredOver(ScriptObject* o, ScriptVariable* slot);
    // Removes a member before a store or an element removal: nothing for a missing member or a
    // not-enumerated one holding undefined; else the change is recorded, an Object or Array
    // value that no longer belongs is unlinked, and the member is deleted (the data itself)
    // or left undefined and not enumerated (other linked objects). True when it acted.
    static bool RemoveMember(ScriptObject* o, StringRep16* name);
};

} // namespace avm1
