// Writes a script value as JSON text. The text grows in a list of fixed-size chunks of
// UTF-8 and becomes one string at the end. The objects and arrays on the path from the
// root to the value being written form the cycle set: a value met twice along
// different paths is written twice, only a true cycle is TypeError 1129.
//
// The writer runs inside one exception frame of its own: whatever a getter, toJSON, the
// replacer or the stack check throws ends the call, the chunks are released and the
// exception reaches the caller. The writer's state therefore lives outside the guarded
// region, in the frame that catches.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vm/core/Atom.h"

namespace corvex {

class ArrayObject;
class AvmCore;
class Exception;
class Namespace;
class ScriptObject;
class String;
class Toplevel;
class Traits;

class JSONStringifier {
public:
    // propertyList and replacerFunction may be null; gap is at most ten characters.
    JSONStringifier(Toplevel* toplevel, ArrayObject* propertyList, ScriptObject* replacerFunction, String* gap);
    ~JSONStringifier();
    JSONStringifier(const JSONStringifier&) = delete;
    JSONStringifier& operator=(const JSONStringifier&) = delete;

    // The text of value; null when the value itself is skipped (undefined, a function,
    // a namespace). Throws what the writing threw, or TypeError 1129 for a cycle.
    static String* stringify(Toplevel* toplevel, Atom value, ArrayObject* propertyList,
                             ScriptObject* replacerFunction, String* gap);

    enum Result : int32_t { kWritten = 0, kSkipped = 1, kCycle = 2 };

private:
    struct Chunk {
        static constexpr int32_t kCapacity = 4080;
        Chunk* next;
        int32_t fill;
        char data[kCapacity];
    };
    // A readable declared member of a class, in the order it is written.
    struct Member {
        String* name;
    };
    // Where an element stands: before the first, after one, or alone at the top.
    enum Separator : int32_t { kNone = 0, kFirst = 1, kFollowing = 2 };

    // Runs the writing in the exception frame; the result string, null when skipped.
    // What was thrown lands in *thrown.
    String* run(Atom value, Exception** thrown);
    int32_t writeValue(Atom value, Atom key, Atom holder, Separator sep, bool withKey);
    int32_t writeArray(ScriptObject* array);
    int32_t writeObject(ScriptObject* object);
    // Writes one named property of an object, with its key.
    int32_t writeProperty(ScriptObject* object, String* name, Atom value, Separator sep);
    Atom callToJSON(Atom value, Atom key);
    const std::vector<Member>& membersOf(Traits* t);
    bool isVector(ScriptObject* o) const;

    void writeSeparator(Separator sep);
    void writeIndent(int32_t depth);
    void writeKey(Atom key);
    void writeQuoted(const String* s);
    void writeNumber(Atom number);
    void write(const char* bytes, int32_t count);
    void writeByte(char c) { write(&c, 1); }
    String* finish();
    void release();

    Toplevel* const m_toplevel;
    AvmCore* const m_core;
    ArrayObject* const m_propertyList;
    ScriptObject* const m_replacer;
    String* const m_toJSONName;
    // The builtin block's AS3 namespace, searched for toJSON before the public one.
    Namespace* const m_as3;
    // The gap as UTF-8 (at most ten characters of up to three bytes).
    char m_gap[32];
    int32_t m_gapLength = 0;
    int32_t m_depth = 0;

    Chunk* m_head = nullptr;
    Chunk* m_tail = nullptr;
    int32_t m_total = 0;

    std::unordered_set<const ScriptObject*> m_path;
    std::unordered_map<const Traits*, std::vector<Member>> m_members;
    // Scratch lists of membersOf, kept here so that no frame between a throw and the
    // writer's exception frame owns storage.
    std::vector<Traits*> m_levels;
    std::vector<Member> m_accessors;
};

}  // namespace corvex
