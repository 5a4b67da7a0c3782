/*
 * Writes the pixel shader tokens that turn a picture's planes, one to four textures or a constant
 * color, into one output color. CreatePlaneShaderTokens makes the buffer and calls
 * BuildConversionShader, which leaves its result in r0 on every path; the caller then adds the
 * opaque alpha and the move to the output. The conversion reads c0 to c3, which the shader's user
 * must load, while constants added here take the slots from nextConstant on.
 */
#include "kestrel/platform/mac/ConversionShaderBuilder.h"

#include "kestrel/platform/mac/ShaderTokenBuffer.h"

using namespace shadertoken;

namespace {

constexpr uint32_t kDclToken = 0x0200001F;
constexpr uint32_t kDclTexCoordUsage = 0x80000000;
constexpr uint32_t kDcl2DSamplerUsage = 0x90000000;
// The top byte of an instruction token is the number of operand tokens appended after it: 3 for
// tex, add and mul, 4 for mad, 2 for mov and dcl.
constexpr uint32_t kTexToken = 0x03000042;
constexpr uint32_t kAddToken = 0x03000002;
constexpr uint32_t kMulToken = 0x03000005;
constexpr uint32_t kMadToken = 0x04000004;
constexpr uint32_t kMovToken = 0x02000001;
constexpr uint32_t kX = 0, kY = 1, kZ = 2, kW = 3;
constexpr uint32_t kMaskX = 1, kMaskW = 8, kMaskXYZ = 7;

uint32_t R(uint32_t n, uint32_t mask = kFullMask) { return Dest(kTemp, n, mask); }
uint32_t RS(uint32_t n, uint32_t swizzle = kIdentitySwizzle) { return Source(kTemp, n, swizzle); }
uint32_t CS(uint32_t n, uint32_t swizzle = kIdentitySwizzle) { return Source(kConst, n, swizzle); }
const uint32_t kT0 = Source(kTexture, 0);
uint32_t S(uint32_t n) { return Source(kSampler, n); }

}  // namespace

void BuildConversionShader(ShaderTokenBuffer* b, int format, bool rectangular, uint32_t channels)
{
    // Two bits for each component index, lowest first: channels 0x24 gives y = 0, u = 1, v = 2.
    // Only the two-plane formats and format 15 use them.
    const uint32_t y = channels & 3, u = (channels >> 2) & 3, v = (channels >> 4) & 3;
    auto declareSamplers = [&](int count) {
        for (int i = 0; i < count; ++i) b->Append({kDclToken, kDcl2DSamplerUsage, Dest(kSampler, uint32_t(i))});
    };
    const uint32_t texCoord = Dest(kTexture, 0, 0x3);
    if (format == 0 || format == 1 || format == 2) {
        b->Append({kDclToken, kDclTexCoordUsage, texCoord});
        declareSamplers(1);
        b->Append({kTexToken, R(0), kT0, S(0)});
        return;
    }
    // Declares neither coordinates nor a sampler, as the color comes straight from c2.
    if (format == kSourceConstantColor) {
        b->Append({kMovToken, R(0), CS(2)});
        return;
    }
    // K = (0.5, -0.0625, -0.5, 1.0): half coordinates, chroma centre, opaque alpha.
    const uint32_t k = uint32_t(b->InsertConstant(b->nextConstant, 0.5f, -0.0625f, -0.5f, 1.0f));
    ++b->nextConstant;
    b->Append({kDclToken, kDclTexCoordUsage, texCoord});
    const bool twoPlane = format == 9 || format == 11;
    const bool onePlane = (format >= 3 && format <= 6) || format == 15;
    declareSamplers(twoPlane ? 2 : onePlane ? 1 : format == 10 ? 4 : 3);
    if (format >= 3 && format <= 6) {
        b->Append({kTexToken, R(0), kT0, S(0)});
        // Formats 3 and 5 get alpha 1.0 from K.w; the swap of x and z below leaves w in place, so
        // format 5 can do both.
        if (format == 3 || format == 5) b->Append({kMovToken, R(0, kMaskW), CS(k, Replicate(kW))});
        if (format == 5 || format == 6) b->Append({kMovToken, R(0), RS(0, Swizzle(kZ, kY, kX, kW))});
        return;
    }
    if (twoPlane || format == 15) {
        if (twoPlane) {
            if (rectangular) {
                b->Append({kMulToken, R(2), kT0, CS(k, Replicate(kX))});
                b->Append({kTexToken, R(1), RS(2), S(1)});
            } else {
                b->Append({kTexToken, R(1), kT0, S(1)});
            }
        }
        b->Append({kTexToken, R(0), kT0, S(0)});
        // Must precede the next add, which overwrites r0.x: format 15 takes its chroma from r0
        // itself.
        b->Append({kAddToken, R(1), RS(twoPlane ? 1 : 0), CS(k, Replicate(kZ))});
        b->Append({kAddToken, R(0, kMaskX), RS(0, Replicate(y)), CS(3, Replicate(kW))});
        b->Append({kMulToken, R(2, kMaskXYZ), RS(1, Replicate(u)), CS(1)});
        // Together these lines give rgb = (Y + c3.w) * c0 + (U - 0.5) * c1 + (V - 0.5) * c2. A
        // chroma sample of 0.5 adds nothing.
        b->Append({kMadToken, R(2, kMaskXYZ), RS(0, Replicate(kX)), CS(0), RS(2)});
        b->Append({kMadToken, R(0, kMaskXYZ), RS(1, Replicate(v)), CS(2), RS(2)});
        return;
    }
    // Three planes: luminance in s0, the chroma values in s1 and s2.
    if (rectangular) {
        // The chroma planes are read at half the coordinates, so (200, 100) becomes (100, 50). r2
        // holds that position, so the sample that overwrites r2 comes last.
        b->Append({kMulToken, R(2), kT0, CS(k, Replicate(kX))});
        b->Append({kTexToken, R(1), RS(2), S(1)});
        b->Append({kTexToken, R(2), RS(2), S(2)});
    } else {
        b->Append({kTexToken, R(2), kT0, S(2)});
        b->Append({kTexToken, R(1), kT0, S(1)});
    }
    b->Append({kTexToken, R(0), kT0, S(0)});
    // The offset values are kept in w because the sums below write only xyz, so r1.w is still
    // intact when r1.xyz is built from it.
    b->Append({kAddToken, R(2, kMaskW), RS(2, Replicate(kX)), CS(k, Replicate(kZ))});
    b->Append({kAddToken, R(1, kMaskW), RS(1, Replicate(kX)), CS(k, Replicate(kZ))});
    // The luminance offset sits in c3.w, as on the two-plane path; c3.x is always 0.
    b->Append({kAddToken, R(3, kMaskW), RS(0, Replicate(kX)), CS(3, Replicate(kW))});
    b->Append({kMulToken, R(1, kMaskXYZ), RS(1, Replicate(kW)), CS(1)});
    b->Append({kMadToken, R(1, kMaskXYZ), RS(3, Replicate(kW)), CS(0), RS(1)});
    b->Append({kMadToken, R(0, kMaskXYZ), RS(2, Replicate(kW)), CS(2), RS(1)});
    if (format == 10) {
        // r1 can be reused only now that r0.xyz is complete. The fourth plane is read at full
        // coordinates, and its w becomes the alpha.
        b->Append({kTexToken, R(1), kT0, S(3)});
        b->Append({kMovToken, R(0, kMaskW), RS(1, Replicate(kW))});
    }
}

std::unique_ptr<ShaderTokenBuffer> CreatePlaneShaderTokens(int format, uint32_t sourceCode, bool rectangleTexture,
                                                           uint32_t versionToken, bool opaqueCanvas)
{
    auto b = std::make_unique<ShaderTokenBuffer>(versionToken, ShaderTokenBuffer::kPresenterFirstConstant);
    // The last two arguments are in the opposite order to this function's own parameters; swapped,
    // they would still compile, as bool and uint32_t convert silently.
    BuildConversionShader(b.get(), format, rectangleTexture, sourceCode);
    if (opaqueCanvas && format == kSourceCanvasBGRA) {
        // A canvas's alpha byte is not coverage: the plane is opaque.
        const uint32_t one = uint32_t(b->InsertConstant(b->nextConstant, 1.0f, 1.0f, 1.0f, 1.0f));
        ++b->nextConstant;
        b->Append({kMovToken, R(0, kMaskW), CS(one, Replicate(kW))});
    }
    b->Append({kMovToken, Dest(kColorOut, 0), RS(0)});
    return b;
}
