// The native table's function objects: made by class number and method index, called through
// their class's procedure, which reads the index back from the function it was called as.
#include "kestrel/avm1/natives/NativeFunctions.h"

#include <cctype>
#include <cstddef>
#include <memory>
#include <unordered_map>

#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {
namespace natives {

namespace {

// Turns a class number and method index into a script function object, and such a function back
// into its pair. CreateNativeFunction finds the class in this table, then stores the class's
// procedure and both numbers, packed in one word, on the function. When script calls it, the
// procedure asks MethodIndex which method is meant, and that unpacks the callee's word. The
// installers further down walk comma lists of names and number the functions in list order, so the
// order of a list must agree with the indices its procedure handles.
constexpr NativeClassEntry kNativeClasses[] = {
    {1, &SetPropFlagsNativeProc},
    {2, &ClassLibraryContextNativeProc},
    {3, &ConversionNativeProc},
    {4, &SetNativeNativeProc},
    {5, &MouseNativeProc},
    {9, &UpdateAfterEventNativeProc},
    {11, &CapabilitiesNativeProc},
    {12, &SecurityNativeProc},
    {13, &ImeNativeProc},
    {14, &ExternalInterfaceNativeProc},
    {15, &PolicyFileResolverNativeProc},
    {100, &GlobalFunctionsNativeProc},
    {101, &ObjectNativeProc},
    {102, &StringCaseNativeProc},
    {103, &DateNativeProc},
    {104, &TextFieldNativeProc},
    {105, &ButtonNativeProc},
    {106, &NumberNativeProc},
    {107, &BooleanNativeProc},
    {110, &TextFormatNativeProc},
    {111, &PrintJobNativeProc},
    {112, &ClipLoaderNativeProc},
    {113, &StyleSheetNativeProc},
    {200, &MathNativeProc},
    {250, &IntervalNativeProc},
    {251, &StringNativeProc},
    {252, &ArrayNativeProc},
    {253, &XMLNativeProc},
    {300, &XMLTokenizeNativeProc},
    {301, &LoadVarsNativeProc},
    {400, &XMLSocketNativeProc},
    {500, &SoundNativeProc},
    {600, &SelectionNativeProc},
    {666, &StageNativeProc},
    {667, &VideoNativeProc},
    {700, &ColorNativeProc},
    {800, &KeyNativeProc},
    {900, &MovieClipNativeProc},
    {901, &MovieClipDrawNativeProc},
    {1021, &RedrawRegionsNativeProc},
    {1066, &SetClipboardNativeProc},
    {1067, &TextSnapshotNativeProc},
    {1100, &BitmapDataNativeProc},
    {1101, &DropShadowFilterNativeProc},
    {1102, &BlurFilterNativeProc},
    {1103, &GlowFilterNativeProc},
    {1105, &ColorTransformNativeProc},
    {1106, &TransformNativeProc},
    {1107, &BevelFilterNativeProc},
    {1108, &GradientFilterNativeProc},
    {1109, &ConvolutionFilterNativeProc},
    {1110, &ColorMatrixFilterNativeProc},
    {1111, &DisplacementMapFilterNativeProc},
    {1112, &BitmapFilterNativeProc},
    {1999, &AccessibilityNativeProc},
    {2100, &NetConnectionNativeProc},
    {2101, &NetStreamNativeProc},
    {2102, &CameraNativeProc},
    {2104, &MicrophoneNativeProc},
    {2106, &SharedObjectNativeProc},
    {2107, &SystemSettingsNativeProc},
    {2150, &TextRendererNativeProc},
    {2151, &TextRendererNativeProc},
    {2198, &RemoteLSOUsageNativeProc},
    {2200, &LocalConnectionNativeProc},
    {2201, &ProductNativeProc},
    {2204, &FileReferenceNativeProc},
    {2205, &FileReferenceListNativeProc},
    {2341, &LocalChannelNativeProc},
    {2401, &AssetCacheNativeProc},
    {2700, &StageCaptureNativeProc},
    {2800, &ActionGeneratorNativeProc},
    {2900, &AutomationConfigurationNativeProc},
};
constexpr int32_t kNativeClassCount = int32_t(sizeof kNativeClasses / sizeof kNativeClasses[0]);

// The positions of class numbers in the table, -1 for those it lacks: each number is searched
// for once per interpreter.
using ClassCache = std::unordered_map<uint32_t, int32_t>;
// Names the interpreter's extension slot that holds the cache. FindClass casts the slot's untyped
// pointer straight to ClassCache, so nothing of another type may be stored under this key.
const char kClassCacheKey[] = "avm1.native-class-cache";

// The result points into the constant table, so it stays valid however the cache grows.
const NativeClassEntry* FindClass(Interpreter& in, uint32_t classNumber) {
    std::shared_ptr<void>& slot = in.Extension(kClassCacheKey);
    if (!slot) slot = std::make_shared<ClassCache>();
    ClassCache& cache = *static_cast<ClassCache*>(slot.get());
    auto at = cache.find(classNumber);
    // A miss is cached as well: 2103 has no row, so the first lookup scans the whole table and
    // stores -1, and later ones return null without a scan.
    if (at == cache.end()) {
        int32_t position = -1;
        for (int32_t i = 0; i < kNativeClassCount && position < 0; ++i)
            if (uint32_t(kNativeClasses[i].classNumber) == classNumber) position = i;
        at = cache.emplace(classNumber, position).first;
    }
    return at->second < 0 ? nullptr : &kNativeClasses[at->second];
}

// A function keeps its class number and index in its native data, a word and no allocation.
void* Packed(uint32_t classNumber, int32_t methodIndex) {
    // The class number takes the upper 32 bits and the index the lower, which needs a 64-bit
    // uintptr_t: class 5 with index 1 gives 0x500000001. Going through uint32_t keeps the sign
    // bits of a negative index out of the class half.
    return reinterpret_cast<void*>((uintptr_t(classNumber) << 32) | uintptr_t(uint32_t(methodIndex)));
}

// Calls `each` with every name of a comma list and its version's flags.
template <class Each>
void ForEachNativeName(std::string_view names, Each each) {
    // An empty list calls nothing, and a comma at the very end adds no name. An empty name between
    // two commas is still passed on, and so uses up an index.
    while (!names.empty()) {
        const size_t comma = names.find(',');
        std::string name(names.substr(0, comma));
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        // Strips the prefix from the copy, so `each` gets the bare name: "10setCodec" arrives as
        // "setCodec" with kVersion10.
        const uint16_t since = VersionPrefix(&name);
        each(name, since);
    }
}

} // namespace

// False leaves both outputs untouched; either may be null when the caller doesn't want it.
bool NativeFunctionEntry(const ScriptObject* fn, int32_t* classNumber, int32_t* methodIndex) {
    const ScriptObjectAux* aux = fn ? fn->Aux() : nullptr;
    // Functions of this table are made without a release procedure, so one that has it carries
    // other data, which must not be read as a packed word.
    if (!aux || !aux->nativeProc || aux->releaseProc) return false;
    const uintptr_t word = reinterpret_cast<uintptr_t>(aux->nativeData);
    const uint32_t cls = uint32_t(word >> 32);
    for (const NativeClassEntry& e : kNativeClasses) {
        // Both must match. The procedure alone does not settle the class, since 2150 and 2151
        // share one, and the number alone could come from a word that some other native function
        // stores.
        if (uint32_t(e.classNumber) != cls || e.procedure != aux->nativeProc) continue;
        if (classNumber) *classNumber = e.classNumber;
        if (methodIndex) *methodIndex = int32_t(uint32_t(word));
        return true;
    }
    return false;
}

// Gives -1 for a callee that is not of this table, which procedures such as MouseNativeProc answer
// with undefined.
int32_t MethodIndex(const NativeCall& c) {
    int32_t index = -1;
    return NativeFunctionEntry(c.callee, nullptr, &index) ? index : -1;
}

bool HasNativeClass(Interpreter& in, uint32_t classNumber) { return FindClass(in, classNumber) != nullptr; }

ScriptObject* CreateNativeFunction(Interpreter& in, uint32_t classNumber, int32_t methodIndex, bool constructor) {
    const NativeClassEntry* entry = FindClass(in, classNumber);
    // Nothing is allocated for a class the table lacks; callers have to expect null.
    if (!entry) return nullptr;
    ScriptObject* fn = in.NewObject(ObjectKind::kPlain, in.FunctionPrototype());
    // Only a constructor gets a fresh prototype object, linked back to the function through its
    // hidden "constructor" member.
    if (constructor) {
        ScriptObject* proto = in.NewObject();
        proto->SetMemberByName("constructor", ScriptAtom::Object(fn), kHidden);
        fn->SetMemberByName("prototype", ScriptAtom::Object(proto), kHidden);
    }
    fn->SetNativeProc(entry->procedure, Packed(classNumber, methodIndex), nullptr);
    // Of class Function as script sees classes; while the globals are built before Function
    // exists, the functions keep only its prototype.
    in.AttachClass(fn, "Function", true);
    in.HideFunctionPrototype(fn);
    return fn;
}

// Compares the whole packed word, so the class number and the index must both be the ones asked
// for.
bool IsNativeFunction(Interpreter& in, const ScriptObject* fn, uint32_t classNumber, int32_t methodIndex) {
    const NativeClassEntry* entry = fn ? FindClass(in, classNumber) : nullptr;
    return entry && fn->Aux()->nativeProc == entry->procedure &&
           fn->Aux()->nativeData == Packed(classNumber, methodIndex);
}

uint16_t VersionPrefix(std::string* name) {
    if (name->empty() || !std::isdigit(uint8_t((*name)[0]))) return 0;
    // Tested before the single digits: otherwise "10setCodec" would lose only its "1" and be
    // installed as "0setCodec".
    if (name->compare(0, 2, "10") == 0) {
        name->erase(0, 2);
        return kVersion10;
    }
    const char d = (*name)[0];
    name->erase(0, 1);
    switch (d) {
        case '6':
            return kVersion6;
        case '7':
            return kVersion7;
        case '8':
            return kVersion8;
        case '9':
            return kVersion9;
        // Any other leading digit is removed too but sets no flag, so a listed name cannot itself
        // begin with a digit.
        default:
            return 0;
    }
}

std::string NthNativeName(std::string_view names, int32_t n) {
    for (; n > 0 && !names.empty(); --n) {
        const size_t comma = names.find(',');
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
    // Still above zero when the list ran out early, and below zero for a negative n; both give an
    // empty name.
    if (n != 0) return std::string();
    std::string name(names.substr(0, names.find(',')));
    VersionPrefix(&name);
    return name;
}

void SetNatives(Interpreter& in, ScriptObject* on, int32_t classNumber, std::string_view names, int32_t first,
                uint16_t flags) {
    int32_t index = first;
    ForEachNativeName(names, [&](const std::string& name, uint16_t since) {
        if (ScriptObject* fn = CreateNativeFunction(in, uint32_t(classNumber), index, false))
            on->SetMemberByName(name.c_str(), ScriptAtom::Object(fn), uint16_t(flags | since));
        // Counts even when no function was made, so later names keep their indices. In
        // Microphone's list, which starts at 0, setCodec is fifth and gets 4, its place in
        // kMicMethods; a name inserted before it would shift it.
        ++index;
    });
}

ScriptObject* NativeClassIn(Interpreter& in, ScriptObject* owner, const char* name, ScriptObject* proto,
                            int32_t classNumber, int32_t methodIndex) {
    // Passes false because the caller brings the prototype, which is linked to the function in
    // both directions below.
    ScriptObject* c = CreateNativeFunction(in, uint32_t(classNumber), methodIndex, false);
    if (!c) return nullptr;
    c->SetMemberByName("prototype", ScriptAtom::Object(proto), kHidden);
    proto->SetMemberByName("constructor", ScriptAtom::Object(c), kHidden);
    owner->SetMemberByName(name, ScriptAtom::Object(c), kHidden);
    c->SetOwner(owner);
    return c;
}

void SetNativeAccessors(Interpreter& in, ScriptObject* on, int32_t classNumber, std::string_view names,
                        int32_t first, uint16_t flags) {
    int32_t index = first;
    ForEachNativeName(names, [&](const std::string& name, uint16_t since) {
        ScriptObject* getter = CreateNativeFunction(in, uint32_t(classNumber), index, false);
        ScriptObject* setter = CreateNativeFunction(in, uint32_t(classNumber), index + 1, false);
        // Added only as a pair, never with one half missing.
        if (getter && setter)
            on->AddProperty(in.Name(name), ScriptAtom::Object(getter), ScriptAtom::Object(setter),
                            uint16_t(flags | since));
        // Each name takes two indices, the getter's and then the setter's: with `first` 100, the
        // third name gets 104 and 105.
        index += 2;
    });
}

// Takes one index per name, unlike the accessor pairs, and passes null in place of a setter.
void SetNativeGetters(Interpreter& in, ScriptObject* on, int32_t classNumber, std::string_view names, int32_t first,
                      uint16_t flags) {
    int32_t index = first;
    ForEachNativeName(names, [&](const std::string& name, uint16_t since) {
        if (ScriptObject* getter = CreateNativeFunction(in, uint32_t(classNumber), index, false))
            on->AddProperty(in.Name(name), ScriptAtom::Object(getter), ScriptAtom::Null(), uint16_t(flags | since));
        ++index;
    });
}

bool SetPrototypeNativeAccessors(Interpreter& in, ScriptObject* receiver, int32_t classNumber, const char* const* names,
                                 size_t count, int32_t first, uint16_t flags) {
    // An empty list installs nothing but marks the prototype as having its properties.
    static const char* const kNone[] = {nullptr};
    ScriptObject* proto = receiver ? receiver->GetProto() : nullptr;
    // The properties go on the receiver's prototype, but it is the receiver that is asked to take
    // the mark; if it refuses, nothing is installed and the result is false.
    if (!proto || !receiver->AddNativeProperties(kNone, {}, first)) return false;
    // Stops at `count` or at the first null entry. Entry n starts at `first` + 2n, so it should
    // hold a single name: a second one after a comma would take the indices of the next entry.
    for (size_t n = 0; n < count && names[n]; ++n)
        SetNativeAccessors(in, proto, classNumber, names[n], first + 2 * int32_t(n), flags);
    return true;
}

} // namespace natives
} // namespace avm1
