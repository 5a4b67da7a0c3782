// The native bodies of the global functions of the script toplevel: URI coding,
// escape and unescape, the number tests and parsers, and the XML-name test.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

class AvmCore;
class String;
class Toplevel;

class GlobalFunctions {
public:
    // The URIError id every URI function fails with ("Invalid URI passed to %1 function.").
    static constexpr int32_t kInvalidURIError = ErrorId::kUriInvalid;

    // ---- the script-facing forms (a null String reads as "null")
    // A text that cannot be coded throws URIError 1052 naming the function.
    static String* decodeURI(Toplevel* toplevel, String* uri);
    static String* decodeURIComponent(Toplevel* toplevel, String* uri);
    static String* encodeURI(Toplevel* toplevel, String* uri);
    static String* encodeURIComponent(Toplevel* toplevel, String* uri);
    static String* escape(Toplevel* toplevel, String* s);
    static String* unescape(Toplevel* toplevel, String* s);
    static bool isNaN(double d);
    static bool isFinite(double d);
    static double parseInt(String* s, int32_t radix);
    static double parseFloat(String* s);
    static bool isXMLName(Toplevel* toplevel, Atom value);

    // ---- the coding itself, without raising anything: null when the text cannot be
    // coded. The unescaped set of encodeURI also keeps the reserved characters, and
    // decodeURI leaves escapes of reserved characters as they are.
    static String* encode(AvmCore* core, String* s, bool component);
    static String* decode(AvmCore* core, String* s, bool component);
    static String* escape(AvmCore* core, String* s);
    static String* unescape(AvmCore* core, String* s);
};

}  // namespace corvex
