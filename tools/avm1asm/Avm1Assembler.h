#pragma once
// The ActionScript 1 and 2 assembler: a text of action mnemonics, one action a line, becomes
// the DoAction blocks of a movie, one block a frame. The form:
//
//   ; a comment, to the end of the line
//   .version 7                  the movie's SWF version (10 unless given; before any action)
//   .scriptlimits 20 1          a ScriptLimits tag: call depth, then seconds (before any action)
//   .frame                      the frame ends here; what follows runs in the next one
//   name:                       a label for jump and if (within its block)
//   push "text", 12, -1.5, f:0.5, d:3, true, null, undefined, r:1, c:0
//   add2                        an action without a body, by its published name in lower case
//   storeregister 1 | constantpool "a", "b" | jump name | if name | gotoframe 2
//   gotolabel "l" | settarget "path" | geturl "url", "window" | geturl2 0 | gotoframe2 1 [bias]
//   waitforframe 5, 2 | waitforframe2 2 | strictmode 1
//   function name(a, b) {       a function of the first definition action (name may be empty)
//   }
//   function2 name(r1 a, b) 3 preloadthis|suppressarguments {
//   }                           registers, then flags (or 0): parameters in registers as rN
//   try {                       then "} catch e {", "} catch r:1 {" and "} finally {", each
//   }                           optional; a try body with a catch block ends with a jump over
//   with {                      it, as compilers emit it
//   }
//   raw 96 02 00 05 01          bytes as they are (for damaged records)
//
// Strings take \n, \t, \", \\ and \xNN escapes. Numbers without a point or exponent that fit
// 32 bits are pushed as integers, others as doubles; NaN, Infinity and -Infinity are doubles.
#include <cstdint>
#include <string>
#include <vector>

namespace avm1asm {

struct Movie {
    uint8_t version = 10;
    // The ScriptLimits tag's call depth and seconds, when the movie has one.
    bool hasScriptLimits = false;
    uint16_t scriptDepth = 0;
    uint16_t scriptSeconds = 0;
    // A local movie that uses the network instead of local files (".usenetwork").
    bool useNetwork = false;
    // The action bytes of each frame, each closed by its End action.
    std::vector<std::vector<uint8_t>> frames;
};

// The movie of `source`; false with "line N: message" in `error` for a mistake.
bool Assemble(const std::string& source, Movie* movie, std::string* error);

// The movie's SWF file: a FileAttributes tag from version 8 and the ScriptLimits tag, then
// per frame its DoAction and a ShowFrame.
std::vector<uint8_t> WriteSwf(const Movie& movie);

}  // namespace avm1asm
