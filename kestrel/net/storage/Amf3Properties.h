#pragma once
// A shared object's properties as the ActionScript 3 layer stores them (names and values of the
// newer format, AMF3, one table of references for the whole file), turned into the form the
// ActionScript 1 and 2 layer reads and writes (names and values of the older format, AMF0),
// so that an object stored by one language opens with its data in the other.
//
// Values the older format holds (undefined, null, booleans, numbers, strings, dates, arrays,
// objects, typed objects with their class names, XML as its text) are converted, with what
// references shared or cycled kept so; an XML document goes as the newer format's own kind
// behind the switch marker, so that it comes back a document. Anything else (byte arrays,
// vectors, dictionaries) goes as its own bytes behind the switch marker in its place, however
// deep, so that the reading layer can keep it unseen and write it back unchanged; such bytes
// that refer to strings, traits or objects elsewhere in the file have them written out, so
// that they mean the same on their own, and what they meet of themselves again (a cycle, one
// value twice) is a reference numbered among the values behind the switch markers, which the
// reading layer moves with the value wherever it writes it. A member whose value cannot be had
// so goes whole.
#include <cstddef>
#include <cstdint>
#include <vector>

enum class Amf3PropertiesRead {
    // Every member converted or carried.
    kRead,
    // Reading stopped at a value only its own class can read, or a member had a name the older
    // format cannot carry: what came before is converted, the rest is not.
    kPartly,
    // Damaged bytes: nothing is converted.
    kDamaged,
};

// Converts `length` bytes of properties into `out` (name, value and state byte each, as the
// older layer's files hold them; the data object itself counts as reference 0).
Amf3PropertiesRead Amf3PropertiesToAmf0(const uint8_t* bytes, size_t length, std::vector<uint8_t>* out);
