// Start-up of the OpenGL back end: whether the GPU can host the profile (or which one it
// gets), the GL limits the back end works within, and the switches for GPUs and drivers
// known to need other paths.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestrel/stage3d/gl/GLContextHost.h"
#include "kestrel/stage3d/gl/GLContextScope.h"
#include "kestrel/stage3d/gl/OpenGLContext3DBackend.h"

namespace kestrel_stage3d {

namespace {

constexpr int32_t kAutomaticProfile = -1;
constexpr int32_t kMinimumTextureSize = 2048;
constexpr int32_t kExtendedAttributes = 16;
constexpr int32_t kExtendedFragmentUniforms = 800;
constexpr int32_t kCubeSizeLimit = 1024;
constexpr int32_t kIntelCubeSizeLimit = 512;

const char kImagination[] = "Imagination Technologies";

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }
bool Equals(const char* text, const char* other) { return std::strcmp(text, other) == 0; }

// GL may answer null, for which strstr and strcmp are undefined, so callers get an empty string
// that matches none of the GPU names.
const char* StringOf(const GLFunctions& gl, GLenum name)
{
    const char* s = reinterpret_cast<const char*>(gl.GetString(name));
    return s ? s : "";
}

// GL leaves v untouched for an enum it does not know, so such a limit reads as 0 instead of
// garbage.
GLint IntegerOf(const GLFunctions& gl, GLenum name)
{
    GLint v = 0;
    gl.GetIntegerv(name, &v);
    return v;
}

// The 9400M's drivers up to 7.12.6 draw wrong from buffer objects.
bool OldGeForce9400MDriver(const GLFunctions& gl)
{
    const char* version = reinterpret_cast<const char*>(gl.GetString(GL_VERSION));
    const char* at = version ? std::strstr(version, "NVIDIA-") : nullptr;
    // A version without the marker, or with fewer than two dots after it, cannot be compared and
    // counts as old, which puts buffers in client memory.
    if (!at)
        return true;
    const char* a = at + 7;
    const char* dot1 = std::strchr(a, '.');
    const char* dot2 = dot1 ? std::strchr(dot1 + 1, '.') : nullptr;
    if (!dot2)
        return true;
    // One byte for each part puts versions in order: 7.12.6 packs to 0x070C06, equal to the limit
    // and so old, while 7.12.9 packs to 0x070C09 and is newer. The order holds while the second
    // and third parts stay below 256.
    const int32_t packed = std::atoi(a) << 16 | std::atoi(dot1 + 1) << 8 | std::atoi(dot2 + 1);
    return packed <= 0x070C06;
}

// Intel HD Graphics up to 4000 sample large cube maps wrong, except the 3000 and 4000 on
// systems newer than the releases that fixed them.
bool IntelCubeCap(const char* renderer, OpenGLContext3DBackend::OSVersionSource osVersion)
{
    static const char kIntel[] = "Intel HD Graphics";
    if (!Contains(renderer, kIntel))
        return false;
    const size_t prefix = sizeof kIntel - 1;
    // strtol skips the space after the name and stops at the first non-digit, so " 4000 OpenGL
    // Engine" gives 4000. A name with no number there gives 0, which the final comparison counts
    // among the capped models.
    const long n = std::strlen(renderer) >= prefix ? std::strtol(renderer + prefix, nullptr, 10) : 0;
    if (n == 3000 || n == 4000) {
        int32_t major = 0, minor = 0, patch = 0;
        if (osVersion)
            osVersion(&major, &minor, &patch);
        // 10.7.2 packs to 0x0A0702 and 10.8.2 to 0x0A0802, the last releases on which the 3000 and
        // the 4000 stay capped. Without a version source the value is 0, so the cap applies.
        const int32_t os = major << 16 | minor << 8 | patch;
        return n == 3000 ? os <= 0x0A0702 : os <= 0x0A0802;
    }
    return n < 4001;
}

}  // namespace

// A requested profile is checked against the GPU and left alone, while the automatic value is
// overwritten with the pick. A texture limit of 2048 picks baseline; 4096 picks standard, or
// standard extended when there are also 16 attributes and 800 fragment uniform components.
bool OpenGLContext3DBackend::ChooseProfile(int32_t maxTexture)
{
    const bool extended = IntegerOf(*gl_, GL_MAX_VERTEX_ATTRIBS) >= kExtendedAttributes &&
                          IntegerOf(*gl_, GL_MAX_FRAGMENT_UNIFORM_COMPONENTS) >= kExtendedFragmentUniforms;
    if (profile != kAutomaticProfile) {
        if (maxTexture < GetMaxTextureSize())
            return false;
        return profile != kProfileStandardExtended || extended;
    }
    if (maxTexture < kMinimumTextureSize)
        return false;
    if (maxTexture < 4096)
        profile = kProfileBaseline;
    else
        profile = extended ? kProfileStandardExtended : kProfileStandard;
    return true;
}

// Answers false at the first requirement the GPU misses, with the fields set so far left as they
// are. A failure after StartWorker leaves stopping the worker to the destructor.
bool OpenGLContext3DBackend::Init()
{
    // The probe is nobody's drawing: whoever draws next finds the context changed.
    GLContextScope scope(host_, kGLUseResources, nullptr, kGLUseNoPartner, nullptr, false);
    if (scope.failed())
        return false;
    const GLFunctions& gl = *gl_;
    const char* vendor = StringOf(gl, GL_VENDOR);
    const char* renderer = StringOf(gl, GL_RENDERER);
    this->vendor = vendor;
    this->renderer = renderer;
    const int32_t maxTexture = IntegerOf(gl, GL_MAX_TEXTURE_SIZE);
    if (!ChooseProfile(maxTexture))
        return false;
    const int32_t cubeMax = IntegerOf(gl, GL_MAX_CUBE_MAP_TEXTURE_SIZE);
    useBufferObjects = 1;
    const bool geForce9400M = Equals(renderer, "NVIDIA GeForce 9400M OpenGL Engine");
    if (geForce9400M && OldGeForce9400MDriver(gl))
        useBufferObjects = 0;
    else if (Contains(vendor, "Qualcomm") && Contains(renderer, "Adreno")) {
        // AllocateStorage then gives these GPUs client memory, and Store reads the adreno flag
        // when it decides whether to rebind.
        adreno = 1;
        useBufferObjects = 0;
    }
    maxCubeSize = std::min(cubeMax, kCubeSizeLimit);
    if (IntelCubeCap(renderer, osVersionSource))
        maxCubeSize = kIntelCubeSizeLimit;
    // The back buffer has to fit a texture, a renderbuffer and the viewport, so the smallest limit
    // wins: a 4096 by 2160 viewport holds it to 2160 whatever the others allow.
    maxBackBufferSize = std::min(maxTexture, kMaxBackBufferBound);
    maxBackBufferSize = std::min(maxBackBufferSize, IntegerOf(gl, GL_MAX_RENDERBUFFER_SIZE));
    GLint viewport[2] = {0, 0};
    gl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    maxBackBufferSize = std::min({maxBackBufferSize, viewport[0], viewport[1]});
    if (maxBackBufferSize < kMinimumTextureSize)
        return false;
    if (!StartWorker())
        return false;
    // Bit 0x01 stands for DXT1 and 0x10 for DXT5. The s3tc extension brings both, and a driver
    // that lists the two separately ends up with the same 0x11.
    compressionSupport = 0;
    if (host_->HasExtension("GL_EXT_texture_compression_s3tc"))
        compressionSupport |= 0x11;
    if (host_->HasExtension("GL_EXT_texture_compression_dxt1"))
        compressionSupport |= 0x01;
    if (host_->HasExtension("GL_EXT_texture_compression_dxt5"))
        compressionSupport |= 0x10;
    hasFramebufferObject = host_->HasExtension("GL_EXT_framebuffer_object");
    if (!hasFramebufferObject)
        return false;
    const bool imagination = Equals(vendor, kImagination);
    sgx540 = imagination && Equals(renderer, "PowerVR SGX 540");
    // Matters where buffer objects are in use, since AllocateStorage returns with client memory
    // before it looks at the shadow flag.
    shadowCopies = (imagination && Contains(renderer, "PowerVR")) ||
                   (Equals(vendor, "Qualcomm") && Contains(renderer, "Adreno"));
    std::string model;
    if (host_->DeviceModel(&model))
        copyRenderToTexture = (model == "sholes" || model == "mapphone_CDMA") && imagination;
    cubeMipFilterForced = copyRenderToTexture || (imagination && Contains(renderer, "PowerVR SGX 543"));
    baseLevelSupported = bgraUploads = anisotropySupported = 1;
    std::copy(std::begin(kGLTextureFormats), std::end(kGLTextureFormats), formatTable);
    gl.GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maxAnisotropy);
    return true;
}

}  // namespace kestrel_stage3d
