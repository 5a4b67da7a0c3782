/*
 * Gives the Stage3D natives their common ways to raise errors, check arguments and turn script
 * names into numbers. A native passes its MethodEnv, and the helpers reach the player through that
 * environment's toplevel, so an error belongs to the world of the calling code. The enumeration
 * tables are plain rows of name and value that CheckEnum hands to the toplevel, each closed by a
 * row with a null name. The functions keep no state between calls.
 */
#include "kestrel/stage3d/Stage3DScript.h"

#include <string>

#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/stage3d/Stage3DErrors.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/core/DataIO.h"
#include "vm/core/MethodEnv.h"

namespace kestrel_stage3d {

// The cast is unchecked: it relies on natives running in a world whose toplevel is a
// PlayerToplevel.
PlayerToplevel* ScriptTop(corvex::MethodEnv* env) { return static_cast<PlayerToplevel*>(env->toplevel()); }

void Raise(corvex::MethodEnv* env, int32_t classNumber, int32_t id, std::initializer_list<int64_t> args)
{
    RaiseError(env->toplevel(), classNumber, id, args);
}

void RaiseWithArgs(corvex::Toplevel* toplevel, int32_t classNumber, int32_t id, std::initializer_list<int64_t> args)
{
    auto* core = static_cast<PlayerAvmCore*>(toplevel->core());
    // Slots start as null, so an id with fewer arguments passes null for the rest.
    corvex::String* s[PlayerAvmCore::kMaxErrorArguments] = {};
    int32_t n = 0;
    // Arguments beyond kMaxErrorArguments are dropped, which keeps n inside the array.
    for (int64_t a : args)
        if (n < PlayerAvmCore::kMaxErrorArguments)
            s[n++] = core->newStringUTF8(std::to_string(a).c_str());
    // The eight slots are written out by hand, so this list and kMaxErrorArguments have to change
    // together.
    corvex::String* message = core->formatErrorMessage(id, {s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]});
    // Slot 0 is the receiver and is not counted, hence construct(2, argv) for message and id.
    corvex::Atom argv[3] = {corvex::nullObjectAtom, message->toAtom(), core->intToAtom(id)};
    core->throwAtom(toplevel->builtinClass(classNumber)->construct(2, argv));
}

int32_t ContentVersion(corvex::MethodEnv* env)
{
    // With no calling movie the result is 0, which a test for newer versions treats as the oldest
    // content.
    ScriptPlayer* movie = ScriptTop(env)->callerMovie();
    return movie ? int32_t(movie->version) : 0;
}

void CheckNonNull(corvex::MethodEnv* env, const void* p, const char* name) { ScriptTop(env)->checkNull(p, name); }

int32_t CheckEnum(corvex::MethodEnv* env, const EnumRow* rows, const char* name, corvex::String* value)
{
    return ScriptTop(env)->checkEnumArgument(rows, name, value);
}

// The view borrows the array's storage and copies nothing, so use it before script can run again
// and resize the array.
ByteView BytesOf(corvex::ScriptObject* byteArray)
{
    corvex::ByteArray& a = static_cast<corvex::ByteArrayObject*>(byteArray)->byteArray();
    return {a.readableBytes(), a.getLength(), a.isShareable(), a.endian == corvex::DataIOBase::kLittleEndian};
}

// "rgba" and "bytes4" share the value 65, so a value cannot be turned back into a single name.
const EnumRow kVertexFormats[] = {{"float1", 16}, {"float2", 32}, {"float3", 48}, {"float4", 64},
                                  {"rgba", 65},   {"bytes4", 65}, {nullptr, 0}};
const EnumRow kProgramTypes[] = {{"vertex", 0}, {"fragment", 1}, {nullptr, 0}};
const EnumRow kBufferUsages[] = {{"staticDraw", 0}, {"dynamicDraw", 1}, {nullptr, 0}};
// Rows are not in value order. The texture code compares these numbers directly, for example 1 for
// plain 32-bit pixels and 6, 8, 12 and 13 for block formats, so a changed value has to be changed
// there too.
const EnumRow kTextureFormatNames[] = {
    {"bgra", 1},           {"compressed", 6},        {"compressedAlpha", 8},      {"bgrPacked565", 9},
    {"bgraPacked4444", 10}, {"rgbaHalfFloat", 2},    {"rgFloat", 3},              {"rgbaFloat", 4},
    {"rFloat", 5},         {"rgHalfFloat", 7},       {"bgraSRGB", 11},            {"compressedSRGB", 12},
    {"compressedAlphaSRGB", 13}, {"compressedYCoCgAlpha", 14}, {"compressedYCoCgAlphaSRGB", 15}, {nullptr, 0}};
const EnumRow kTriangleFaces[] = {{"none", 0}, {"front", 1}, {"back", 2}, {"frontAndBack", 3}, {nullptr, 0}};
const EnumRow kCompareModes[] = {{"always", 0}, {"never", 1},        {"less", 2},    {"lessEqual", 3},
                                 {"equal", 4},  {"greaterEqual", 5}, {"greater", 6}, {"notEqual", 7},
                                 {nullptr, 0}};
const EnumRow kStencilActions[] = {{"keep", 0},          {"zero", 1},         {"incrementSaturate", 2},
                                   {"decrementSaturate", 3}, {"invert", 4},   {"incrementWrap", 5},
                                   {"decrementWrap", 6}, {"set", 7},          {nullptr, 0}};
const EnumRow kBlendFactors[] = {{"zero", 0},
                                 {"one", 1},
                                 {"sourceColor", 2},
                                 {"sourceAlpha", 3},
                                 {"oneMinusSourceAlpha", 4},
                                 {"oneMinusSourceColor", 5},
                                 {"destinationColor", 6},
                                 {"destinationAlpha", 7},
                                 {"oneMinusDestinationAlpha", 8},
                                 {"oneMinusDestinationColor", 9},
                                 {nullptr, 0}};
// Row position is not the value: "repeat" comes first but gives 1.
const EnumRow kWrapModes[] = {{"repeat", 1}, {"clamp", 0}, {"clamp_u_repeat_v", 2}, {"repeat_u_clamp_v", 3},
                              {nullptr, 0}};
const EnumRow kFilters[] = {{"nearest", 0},       {"linear", 1},        {"anisotropic2x", 2}, {"anisotropic4x", 3},
                            {"anisotropic8x", 4}, {"anisotropic16x", 5}, {nullptr, 0}};
const EnumRow kMipFilters[] = {{"mipnone", 0}, {"mipnearest", 1}, {"miplinear", 2}, {nullptr, 0}};
// The values have gaps, so look rows up by name and do not index them by value.
const EnumRow kRenderModes[] = {{"auto", 0},      {"software", 1}, {"opengl", 2}, {"directx9", 3},
                                {"directx10", 6}, {"opengles2", 4}, {"empty", 23}, {nullptr, 0}};
// ProfileName holds the same names in value order; keep the two in step. Value 0 is
// "baselineConstrained", though "baseline" is the first row here.
const EnumRow kProfiles[] = {{"baseline", 1},            {"baselineConstrained", 0}, {"baselineExtended", 2},
                             {"standardConstrained", 3}, {"standard", 4},            {"standardExtended", 5},
                             {nullptr, 0}};

const char* ProfileName(int32_t profile)
{
    static const char* const kNames[] = {"baselineConstrained", "baseline", "baselineExtended",
                                         "standardConstrained", "standard", "standardExtended"};
    // Both bounds are tested before indexing, so -1 and 6 give null.
    return profile >= 0 && profile <= 5 ? kNames[profile] : nullptr;
}

}  // namespace kestrel_stage3d
