// Script values as telemetry values (what a movie's custom metrics and command answers
// carry), and telemetry values back as script values (a command's parameters).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "vm/core/Atom.h"

class PlayerToplevel;
class TlmValue;
class TlmWriter;
struct TlmVariant;

namespace corvex {
class Toplevel;
}  // namespace corvex

namespace kestrel_api {

// Script objects to the telemetry values made for them, so that an object met twice (or
// inside itself) is one value on the wire. Holds one reference to each value.
class TlmIdentityTable {
public:
    // movieVersion: the running movie's file-format version; a Dictionary is sent as one
    // from version 10 on, before as an ordinary object.
    TlmIdentityTable(PlayerToplevel* toplevel, int32_t movieVersion) : toplevel_(toplevel), movieVersion_(movieVersion) {}
    ~TlmIdentityTable();
    TlmIdentityTable(const TlmIdentityTable&) = delete;
    TlmIdentityTable& operator=(const TlmIdentityTable&) = delete;

    TlmValue* Find(corvex::Atom object) const;
    void Enter(corvex::Atom object, TlmValue* value);
    PlayerToplevel* Toplevel() const { return toplevel_; }
    int32_t MovieVersion() const { return movieVersion_; }
    // Arrays whose elements are being captured: their streams cannot take themselves.
    std::unordered_set<corvex::Atom> building;
    // Set when an externalizable object without a class alias was met: the value has no
    // form the receiver could read back, and is refused once the capture has ended.
    bool invalid = false;

private:
    PlayerToplevel* toplevel_;
    int32_t movieVersion_;
    std::unordered_map<corvex::Atom, TlmValue*> values_;
};

// A new variant owned by the caller (delete it after use).
TlmVariant* CaptureScriptValue(corvex::Atom value, TlmIdentityTable* table);
void WriteScriptValue(TlmWriter* writer, corvex::Atom value, TlmIdentityTable* table);

// The script value of a telemetry value, made in toplevel's world. Shared and cyclic
// references come back shared; undefined when making it raised a script error.
corvex::Atom RestoreScriptValue(const TlmVariant* value, PlayerToplevel* toplevel);

}  // namespace kestrel_api
