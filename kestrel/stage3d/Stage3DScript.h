#pragma once
// What the Stage3D natives share: raising by id and class in the caller's world, the
// enumeration tables of the context's arguments, and the byte arrays and vectors they read.
#include <cstdint>

#include "kestrel/api/PlayerToplevel.h"
#include "vm/core/Toplevel.h"

namespace corvex {
class ByteArrayObject;
class MethodEnv;
class ScriptObject;
}  // namespace corvex

namespace kestrel_stage3d {

using EnumRow = PlayerToplevel::EnumRow;

// The ids of the player's error table that the Stage3D natives raise.
namespace errors {
inline constexpr int32_t kBadInputSize = 3669;
inline constexpr int32_t kDisposed = 3694;
inline constexpr int32_t kBufferCreationFailed = 3672;
inline constexpr int32_t kSharedByteArray = 3735;
inline constexpr int32_t kProgramTooShort = 3615;
inline constexpr int32_t kNotLittleEndian = 3612;
inline constexpr int32_t kOperationFailed = 3710;
inline constexpr int32_t kBudgetExceeded = 3691;
inline constexpr int32_t kDrawLimitReached = 3690;
inline constexpr int32_t kIndexOutOfBounds = 2006;
inline constexpr int32_t kNegativeCount = 2004;
inline constexpr int32_t kTooLarge = 3670;
inline constexpr int32_t kZeroSize = 3671;
inline constexpr int32_t kFormatMismatch = 3675;
inline constexpr int32_t kBadSide = 3673;
inline constexpr int32_t kMipTooLarge = 3674;
inline constexpr int32_t kInvalidBitmap = 2015;
inline constexpr int32_t kCreationFailed = 3684;
inline constexpr int32_t kListenerMissing = 3688;
inline constexpr int32_t kCouldNotCreate = 3685;
inline constexpr int32_t kInvalidArgument = 1508;
inline constexpr int32_t kNotAccepted = 2008;
inline constexpr int32_t kNotAvailable = 3702;
inline constexpr int32_t kConstrainedBounds = 3723;
inline constexpr int32_t kDepthAndStencilMismatch = 3709;
}  // namespace errors
using namespace errors;

PlayerToplevel* ScriptTop(corvex::MethodEnv* env);
[[noreturn]] void Raise(corvex::MethodEnv* env, int32_t classNumber, int32_t id, std::initializer_list<int64_t> args = {});
inline constexpr int32_t kClassError = corvex::Toplevel::kErrorClass;
inline constexpr int32_t kClassArgumentError = corvex::Toplevel::kArgumentErrorClass;
inline constexpr int32_t kClassRangeError = corvex::Toplevel::kRangeErrorClass;
inline constexpr int32_t kClassTypeError = corvex::Toplevel::kTypeErrorClass;
// An error whose message takes more than three arguments (decimal numbers).
[[noreturn]] void RaiseWithArgs(corvex::Toplevel* toplevel, int32_t classNumber, int32_t id,
                                std::initializer_list<int64_t> args);
// The file version of the movie whose code called (0 when none): from 30 on some errors
// take newer ids.
int32_t ContentVersion(corvex::MethodEnv* env);
// TypeError 2007 naming the argument.
void CheckNonNull(corvex::MethodEnv* env, const void* p, const char* name);
int32_t CheckEnum(corvex::MethodEnv* env, const EnumRow* rows, const char* name, corvex::String* value);

// Bytes of a script ByteArray (the caller checked it is not null).
struct ByteView {
    const uint8_t* data;
    uint32_t length;
    bool shareable;
    bool littleEndian;
};
ByteView BytesOf(corvex::ScriptObject* byteArray);
// The uploads' rule: the offset lies inside the array and `needed` bytes follow it.
inline bool ByteRangeFits(const ByteView& bytes, int64_t offset, uint64_t needed)
{
    return offset >= 0 && uint64_t(offset) < bytes.length && bytes.length - uint64_t(offset) >= needed;
}

extern const EnumRow kVertexFormats[];
extern const EnumRow kProgramTypes[];
extern const EnumRow kBufferUsages[];
extern const EnumRow kTextureFormatNames[];
extern const EnumRow kTriangleFaces[];
extern const EnumRow kCompareModes[];
extern const EnumRow kStencilActions[];
extern const EnumRow kBlendFactors[];
extern const EnumRow kWrapModes[];
extern const EnumRow kFilters[];
extern const EnumRow kMipFilters[];
extern const EnumRow kRenderModes[];
extern const EnumRow kProfiles[];
// Levels of a texture of that size: the bit length of (width | height).
inline uint32_t CountMipLevels(int32_t width, int32_t height)
{
    uint32_t v = uint32_t(width) | uint32_t(height), n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// The profile text of a value 0 to 5, else null.
const char* ProfileName(int32_t profile);

}  // namespace kestrel_stage3d
