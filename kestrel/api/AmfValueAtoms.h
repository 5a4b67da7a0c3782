// The streaming connection's values as script values and back, through the bytes of the older
// object format that both sides read and write: what a server sends (status information,
// replies, data messages) becomes objects of the script's world, and a script's arguments
// become what the connection sends.
#pragma once

#include <vector>

#include "kestrel/net/rtmp/AMFValue.h"
#include "vm/core/Atom.h"

namespace corvex {
class Toplevel;
}

namespace kestrel_api {

// Undefined when the value cannot be made (its reading threw inside the machine).
corvex::Atom AtomOfAmfValue(corvex::Toplevel* toplevel, const AMFValue& value);
// Values the connection cannot carry (functions, and what fails to write) become undefined.
AMFValue AmfValueOfAtom(corvex::Toplevel* toplevel, corvex::Atom value);
std::vector<AMFValue> AmfValuesOfAtoms(corvex::Toplevel* toplevel, int32_t count, const corvex::Atom* values);

} // namespace kestrel_api
