#pragma once
// Built-in functions as entries of the native table: one procedure per class number serves
// every method, getter, setter and constructor of its class by a method index, and a function
// object carries no more than its procedure, its class number and its index. Any number of
// function objects may stand for one entry; each behaves the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrel/avm1/object/NativeCall.h"
#include "kestrel/avm1/object/ScriptObject.h"

namespace avm1 {

class Interpreter;

namespace natives {

using NativeProc = ScriptObjectAux::NativeProc;

// One row of the table: a class number and the procedure of all its indexes.
struct NativeClassEntry {
    int32_t classNumber;
    NativeProc procedure;
};

// The procedures of the classes whose indexes the table serves.
ScriptAtom SetPropFlagsNativeProc(NativeCall& c);        // 1
ScriptAtom SetNativeNativeProc(NativeCall& c);           // 4
ScriptAtom ClassLibraryContextNativeProc(NativeCall& c); // 2
ScriptAtom ConversionNativeProc(NativeCall& c);          // 3
ScriptAtom MouseNativeProc(NativeCall& c);             // 5
ScriptAtom UpdateAfterEventNativeProc(NativeCall& c);  // 9
ScriptAtom CapabilitiesNativeProc(NativeCall& c);      // 11
ScriptAtom SecurityNativeProc(NativeCall& c);          // 12
ScriptAtom ImeNativeProc(NativeCall& c);               // 13
ScriptAtom ExternalInterfaceNativeProc(NativeCall& c); // 14
ScriptAtom PolicyFileResolverNativeProc(NativeCall& c); // 15
ScriptAtom GlobalFunctionsNativeProc(NativeCall& c);   // 100
ScriptAtom StringCaseNativeProc(NativeCall& c);        // 102
ScriptAtom DateNativeProc(NativeCall& c);              // 103
ScriptAtom ButtonNativeProc(NativeCall& c);            // 105
ScriptAtom NumberNativeProc(NativeCall& c);            // 106
ScriptAtom BooleanNativeProc(NativeCall& c);           // 107
ScriptAtom ObjectNativeProc(NativeCall& c);            // 101
ScriptAtom TextFieldNativeProc(NativeCall& c);         // 104
ScriptAtom TextFormatNativeProc(NativeCall& c);        // 110
ScriptAtom PrintJobNativeProc(NativeCall& c);          // 111
ScriptAtom ClipLoaderNativeProc(NativeCall& c);        // 112
ScriptAtom StyleSheetNativeProc(NativeCall& c);        // 113
ScriptAtom MathNativeProc(NativeCall& c);              // 200
ScriptAtom IntervalNativeProc(NativeCall& c);          // 250
ScriptAtom StringNativeProc(NativeCall& c);            // 251
ScriptAtom ArrayNativeProc(NativeCall& c);             // 252
ScriptAtom XMLNativeProc(NativeCall& c);               // 253
ScriptAtom XMLTokenizeNativeProc(NativeCall& c);       // 300
ScriptAtom LoadVarsNativeProc(NativeCall& c);          // 301
ScriptAtom XMLSocketNativeProc(NativeCall& c);         // 400
ScriptAtom SoundNativeProc(NativeCall& c);             // 500
ScriptAtom SelectionNativeProc(NativeCall& c);         // 600
ScriptAtom StageNativeProc(NativeCall& c);             // 666
ScriptAtom VideoNativeProc(NativeCall& c);             // 667
ScriptAtom ColorNativeProc(NativeCall& c);             // 700
ScriptAtom KeyNativeProc(NativeCall& c);               // 800
ScriptAtom MovieClipNativeProc(NativeCall& c);         // 900
ScriptAtom MovieClipDrawNativeProc(NativeCall& c);     // 901
ScriptAtom RedrawRegionsNativeProc(NativeCall& c);     // 1021
ScriptAtom BitmapDataNativeProc(NativeCall& c);        // 1100
ScriptAtom ColorTransformNativeProc(NativeCall& c);    // 1105
ScriptAtom TransformNativeProc(NativeCall& c);         // 1106
ScriptAtom DropShadowFilterNativeProc(NativeCall& c);      // 1101
ScriptAtom BlurFilterNativeProc(NativeCall& c);            // 1102
ScriptAtom GlowFilterNativeProc(NativeCall& c);            // 1103
ScriptAtom BevelFilterNativeProc(NativeCall& c);           // 1107
ScriptAtom GradientFilterNativeProc(NativeCall& c);        // 1108
ScriptAtom ConvolutionFilterNativeProc(NativeCall& c);     // 1109
ScriptAtom ColorMatrixFilterNativeProc(NativeCall& c);     // 1110
ScriptAtom DisplacementMapFilterNativeProc(NativeCall& c); // 1111
ScriptAtom BitmapFilterNativeProc(NativeCall& c);          // 1112
ScriptAtom SetClipboardNativeProc(NativeCall& c);         // 1066
ScriptAtom TextSnapshotNativeProc(NativeCall& c);      // 1067
ScriptAtom AccessibilityNativeProc(NativeCall& c);     // 1999
ScriptAtom NetConnectionNativeProc(NativeCall& c);     // 2100
ScriptAtom NetStreamNativeProc(NativeCall& c);         // 2101
ScriptAtom CameraNativeProc(NativeCall& c);            // 2102
// The same for a given index: Camera.get and the properties of Camera objects go through it.
ScriptAtom CameraCall(NativeCall& c, int32_t index);
ScriptAtom MicrophoneNativeProc(NativeCall& c);        // 2104
ScriptAtom SharedObjectNativeProc(NativeCall& c);      // 2106
ScriptAtom SystemSettingsNativeProc(NativeCall& c);    // 2107
ScriptAtom TextRendererNativeProc(NativeCall& c);      // 2150, 2151
ScriptAtom RemoteLSOUsageNativeProc(NativeCall& c);    // 2198
ScriptAtom LocalConnectionNativeProc(NativeCall& c);   // 2200
ScriptAtom ProductNativeProc(NativeCall& c);           // 2201
ScriptAtom FileReferenceNativeProc(NativeCall& c);     // 2204
// The same for a given index: the properties of its objects read and store through it.
ScriptAtom FileReferenceCall(NativeCall& c, int32_t index);
ScriptAtom FileReferenceListNativeProc(NativeCall& c); // 2205
ScriptAtom LocalChannelNativeProc(NativeCall& c);      // 2341
ScriptAtom AssetCacheNativeProc(NativeCall& c);        // 2401
ScriptAtom StageCaptureNativeProc(NativeCall& c);      // 2700
ScriptAtom ActionGeneratorNativeProc(NativeCall& c);   // 2800
ScriptAtom AutomationConfigurationNativeProc(NativeCall& c); // 2900

// The entry of an accessor table (entries with their getter's index in `getter`; the setter's
// is the next) that serves `index`, or null; `*setter` tells which of the two it is.
template <class Entry, size_t N>
const Entry* AccessorAt(const Entry (&table)[N], int32_t index, bool* setter) {
    for (const Entry& e : table)
        if (index == e.getter || index == e.getter + 1) {
            *setter = index != e.getter;
            return &e;
        }
    return nullptr;
}

// The method index the called function object carries; -1 for a function of no entry.
int32_t MethodIndex(const NativeCall& c);

// One index of a class's procedure and what it does.
struct NativeIndexEntry {
    int32_t index;
    ScriptAtom (*proc)(NativeCall&);
};
// What the entry of the called function's index does; undefined for an index the class lacks.
template <size_t N>
ScriptAtom CallIndexedAt(NativeCall& c, int32_t index, const NativeIndexEntry (&entries)[N]) {
    for (const NativeIndexEntry& e : entries)
        if (e.index == index) return e.proc(c);
    return ScriptAtom();
}
template <size_t N>
ScriptAtom CallIndexed(NativeCall& c, const NativeIndexEntry (&entries)[N]) {
    return CallIndexedAt(c, MethodIndex(c), entries);
}
// Whether `fn` is a function object of the table, and which entry.
bool NativeFunctionEntry(const ScriptObject* fn, int32_t* classNumber, int32_t* methodIndex);
// Whether the table has a procedure for the class (the per-interpreter cache answers after
// the first look, misses too).
bool HasNativeClass(Interpreter& in, uint32_t classNumber);
// A new function object of (class, index); a constructor gets a prototype of its own whose
// constructor it is. Null when the table has no such class.
ScriptObject* CreateNativeFunction(Interpreter& in, uint32_t classNumber, int32_t methodIndex, bool constructor);
// Whether `fn` is a function of (class, index) as CreateNativeFunction makes them.
bool IsNativeFunction(Interpreter& in, const ScriptObject* fn, uint32_t classNumber, int32_t methodIndex);

// The property flags of a name's version prefix ("6" 128, "7" 1024, "8" 4096, "9" 8192,
// "10" 16384; a "1" not followed by "0" and other digits none), taken off the name.
uint16_t VersionPrefix(std::string* name);
// The n-th name of a comma list of names, without its version prefix; empty past its end.
std::string NthNativeName(std::string_view names, int32_t n);
// Each name of the comma list `names` (with its version prefix) gets the function of the
// next index from `first`, with `flags` beside the version's.
void SetNatives(Interpreter& in, ScriptObject* on, int32_t classNumber, std::string_view names, int32_t first,
                uint16_t flags);
// A class under `name` on `owner` whose constructor is the function of (class, index), with
// `proto` as its prototype; new makes its object.
ScriptObject* NativeClassIn(Interpreter& in, ScriptObject* owner, const char* name, ScriptObject* proto,
                            int32_t classNumber, int32_t methodIndex);
// Each name gets a getter/setter property of two indexes, from `first`.
void SetNativeAccessors(Interpreter& in, ScriptObject* on, int32_t classNumber, std::string_view names,
                        int32_t first, uint16_t flags);
// Each name gets a read-only property: the getter of the next index from `first`, no setter.
void SetNativeGetters(Interpreter& in, ScriptObject* on, int32_t classNumber, std::string_view names, int32_t first,
                      uint16_t flags);

// What a class's instances get on their prototype once: the n-th of `names` (ended by a
// null or by `count`) a getter/setter property of indexes first + 2n and first + 2n + 1 of
// the class. False when the receiver has no prototype or it has them already.
bool SetPrototypeNativeAccessors(Interpreter& in, ScriptObject* receiver, int32_t classNumber, const char* const* names,
                                 size_t count, int32_t first, uint16_t flags);

} // namespace natives
} // namespace avm1
