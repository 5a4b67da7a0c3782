/*
 * Starts the OpenGL back end on a Mesa context whose limits, driver strings, extensions and OS
 * version a test can override, then checks the profile, size limits and workarounds that start-up
 * settled on. Overrides go into `gl` and `host` before Start(), because start-up is when they take
 * effect. Three parameterised suites run tables of GPU limits, driver strings and Intel renderers
 * through one test body each. The other tests cover extensions, contexts that are refused and the
 * first use of the context after start-up.
 */
#include <gtest/gtest.h>

#include "GLBackendFixture.h"

namespace gltest {
namespace {

// Asks GL directly instead of going through the fixture's `gl`, so the answer is Mesa's own limit
// and can serve as the expected value.
GLint RealInteger(GLBackendTestContext* host, GLenum name)
{
    // Two slots, since a limit such as GL_MAX_VIEWPORT_DIMS comes as a pair and GL would write
    // past a single one. The first is what the caller gets.
    GLint v[2] = {0, 0};
    host->WithContext([&] { glGetIntegerv(name, v); });
    return v[0];
}

TEST_F(GLBackendTest, StartsOnMesaWithTheLimitsItReports)
{
    ASSERT_TRUE(Start());
    const GLint maxTexture = RealInteger(host.get(), GL_MAX_TEXTURE_SIZE);
    const GLint attributes = RealInteger(host.get(), GL_MAX_VERTEX_ATTRIBS);
    const GLint uniforms = RealInteger(host.get(), GL_MAX_FRAGMENT_UNIFORM_COMPONENTS);
    // The texture limit decides first: below 4096 it is baseline, whatever the rest says. From
    // 4096 up, standardExtended needs both 16 attributes and 800 uniform components; 4096 with 16
    // and 512 stays at standard.
    const int32_t expected = maxTexture < 4096 ? kProfileBaseline
                             : attributes >= 16 && uniforms >= 800 ? kProfileStandardExtended
                                                                   : kProfileStandard;
    EXPECT_EQ(backend->profile, expected);
    GLint viewport[2] = {0, 0};
    host->WithContext([&] { glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport); });
    // Both viewport dimensions count, and 16384 caps the result on a GPU that reports more in
    // every limit.
    const int32_t back = std::min({maxTexture, 16384, RealInteger(host.get(), GL_MAX_RENDERBUFFER_SIZE), viewport[0],
                                   viewport[1]});
    EXPECT_EQ(backend->GetMaxBackBufferSize(), back);
    // Cube textures stop at 1024 even where GL offers more.
    EXPECT_EQ(backend->maxCubeSize, std::min(RealInteger(host.get(), GL_MAX_CUBE_MAP_TEXTURE_SIZE), 1024));
    EXPECT_TRUE(backend->hasFramebufferObject);
    EXPECT_TRUE(backend->useBufferObjects);
    EXPECT_TRUE(backend->bgraUploads && backend->baseLevelSupported && backend->anisotropySupported);
    EXPECT_GE(backend->maxAnisotropy, 1.0f);
    EXPECT_TRUE(backend->WorkerEnabled());
    EXPECT_EQ(backend->formatTable[9].internalFormat, GL_RGB5);
    std::string info;
    backend->GetDriverInfo(&info);
    EXPECT_EQ(info, "OpenGL");
}

// One row of GPU limits and its outcome. A `requested` of -1 leaves the choice to the back end;
// any other value must be met exactly or the start fails. `profile` is compared only when `starts`
// is true, so failing rows carry 0.
struct ProfileCase {
    int32_t requested;
    GLint maxTexture;
    GLint attributes;
    GLint fragmentUniforms;
    bool starts;
    int32_t profile;
};

class ProfileChoice : public GLBackendTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileChoice, FollowsTheGPUsLimits)
{
    const ProfileCase& c = GetParam();
    // Set before Start(), which reads the limits to choose the profile.
    gl.integers[GL_MAX_TEXTURE_SIZE] = {c.maxTexture};
    gl.integers[GL_MAX_VERTEX_ATTRIBS] = {c.attributes};
    gl.integers[GL_MAX_FRAGMENT_UNIFORM_COMPONENTS] = {c.fragmentUniforms};
    EXPECT_EQ(Start(c.requested), c.starts);
    if (c.starts) {
        EXPECT_EQ(backend->profile, c.profile);
    }
}

// The rows sit on the edges of the rule. With a free choice, 2048 still gives baseline but 1024
// gives no back end. A requested standardExtended with 8 attributes fails instead of dropping to
// standard, while exactly 800 uniforms is enough. A requested baseline passes with just 8
// attributes and 64 uniforms.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileChoice,
    ::testing::Values(ProfileCase{-1, 4096, 16, 1024, true, kProfileStandardExtended},
                      ProfileCase{-1, 4096, 8, 1024, true, kProfileStandard},
                      ProfileCase{-1, 4096, 16, 512, true, kProfileStandard},
                      ProfileCase{-1, 2048, 16, 1024, true, kProfileBaseline},
                      ProfileCase{-1, 1024, 16, 1024, false, 0},
                      ProfileCase{kProfileStandardExtended, 4096, 8, 1024, false, 0},
                      ProfileCase{kProfileStandardExtended, 4096, 16, 800, true, kProfileStandardExtended},
                      ProfileCase{kProfileStandard, 2048, 16, 1024, false, 0},
                      ProfileCase{kProfileBaseline, 2048, 8, 64, true, kProfileBaseline}));

TEST_F(GLBackendTest, BackBufferLimitIsTheSmallestOfTheGLLimits)
{
    // The three limits differ so that the renderbuffer's must win: the smallest of 16384, 8192 and
    // 16384 is 8192.
    gl.integers[GL_MAX_TEXTURE_SIZE] = {16384};
    gl.integers[GL_MAX_RENDERBUFFER_SIZE] = {8192};
    gl.integers[GL_MAX_VIEWPORT_DIMS] = {16384, 16384};
    ASSERT_TRUE(Start());
    EXPECT_EQ(backend->GetMaxBackBufferSize(), 8192);
}

TEST_F(GLBackendTest, RefusesABackBufferLimitBelow2048)
{
    // One short viewport side is enough: the second value, 1024, pulls the back buffer limit under
    // 2048 and the start fails.
    gl.integers[GL_MAX_VIEWPORT_DIMS] = {4096, 1024};
    EXPECT_FALSE(Start());
}

// Driver strings and device model going in, expected workaround flags coming out. A null `version`
// keeps the version the context reports, and a null `model` becomes an empty string.
struct DriverCase {
    const char* vendor;
    const char* renderer;
    const char* version;
    const char* model;
    bool bufferObjects;
    bool adreno;
    bool shadowCopies;
    bool sgx540;
    bool copyRenderToTexture;
    bool cubeMipFilterForced;
};

class DriverWorkarounds : public GLBackendTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(DriverWorkarounds, FollowTheDriverStrings)
{
    const DriverCase& c = GetParam();
    gl.strings[GL_VENDOR] = c.vendor;
    gl.strings[GL_RENDERER] = c.renderer;
    if (c.version)
        gl.strings[GL_VERSION] = c.version;
    host->deviceModel = c.model ? c.model : "";
    ASSERT_TRUE(Start());
    EXPECT_EQ(bool(backend->useBufferObjects), c.bufferObjects);
    EXPECT_EQ(bool(backend->adreno), c.adreno);
    EXPECT_EQ(bool(backend->shadowCopies), c.shadowCopies);
    EXPECT_EQ(bool(backend->sgx540), c.sgx540);
    EXPECT_EQ(bool(backend->copyRenderToTexture), c.copyRenderToTexture);
    EXPECT_EQ(bool(backend->cubeMipFilterForced), c.cubeMipFilterForced);
    // Holds for every row: none of these drivers turns on rebinding for each draw.
    EXPECT_FALSE(backend->rebindEveryDraw);
}

// NVIDIA 7.12.6 loses buffer objects and 7.12.7 keeps them; a bare 7.12 is treated like the older
// one. Among the PowerVR rows, the SGX 540 has its own flag and is the one without the forced cube
// mip filter, and the "sholes" model adds copyRenderToTexture. The last row has a PowerVR renderer
// under another vendor and gets no workaround at all.
INSTANTIATE_TEST_SUITE_P(
    Table, DriverWorkarounds,
    ::testing::Values(
        DriverCase{"NVIDIA Corporation", "NVIDIA GeForce 9400M OpenGL Engine", "2.1 NVIDIA-7.12.6", nullptr, false,
                   false, false, false, false, false},
        DriverCase{"NVIDIA Corporation", "NVIDIA GeForce 9400M OpenGL Engine", "2.1 NVIDIA-7.12.7", nullptr, true,
                   false, false, false, false, false},
        DriverCase{"NVIDIA Corporation", "NVIDIA GeForce 9400M OpenGL Engine", "2.1 NVIDIA-7.12", nullptr, false,
                   false, false, false, false, false},
        DriverCase{"Qualcomm", "Adreno (TM) 320", nullptr, nullptr, false, true, true, false, false, false},
        DriverCase{"Imagination Technologies", "PowerVR SGX 540", nullptr, nullptr, true, false, true, true, false,
                   false},
        DriverCase{"Imagination Technologies", "PowerVR SGX 543", nullptr, nullptr, true, false, true, false, false,
                   true},
        DriverCase{"Imagination Technologies", "PowerVR SGX 530", nullptr, "sholes", true, false, true, false, true,
                   true},
        DriverCase{"Other Vendor", "PowerVR SGX 530", nullptr, "mapphone_CDMA", true, false, false, false, false,
                   false}));

struct CubeCapCase {
    const char* renderer;
    int32_t os[3];
    int32_t maxCubeSize;
};

class IntelCubeCap : public GLBackendTest, public ::testing::WithParamInterface<CubeCapCase> {};

TEST_P(IntelCubeCap, CapsCubeTexturesOnOldIntelGPUs)
{
    const CubeCapCase& c = GetParam();
    gl.strings[GL_RENDERER] = c.renderer;
    // Large enough that GL's own limit cannot decide the result, which leaves the caps of 512 and
    // 1024.
    gl.integers[GL_MAX_CUBE_MAP_TEXTURE_SIZE] = {8192};
    SetOSVersion(c.os[0], c.os[1], c.os[2]);
    ASSERT_TRUE(Start());
    EXPECT_EQ(backend->maxCubeSize, c.maxCubeSize);
}

// The 4000 is held to 512 up to 10.8.2 and released at 10.8.3; the 3000 changes between 10.7.2 and
// 10.7.3. The 2500 and the name without a number stay at 512 even on 10.9.0. The 5000 and Mesa's
// UHD 620 keep 1024 on 10.8.2, so the match is on the model and not on the word Intel.
INSTANTIATE_TEST_SUITE_P(Table, IntelCubeCap,
                         ::testing::Values(CubeCapCase{"Intel HD Graphics 4000", {10, 8, 2}, 512},
                                           CubeCapCase{"Intel HD Graphics 4000", {10, 8, 3}, 1024},
                                           CubeCapCase{"Intel HD Graphics 3000", {10, 7, 2}, 512},
                                           CubeCapCase{"Intel HD Graphics 3000", {10, 7, 3}, 1024},
                                           CubeCapCase{"Intel HD Graphics 5000", {10, 8, 2}, 1024},
                                           CubeCapCase{"Intel HD Graphics", {10, 9, 0}, 512},
                                           CubeCapCase{"Intel HD Graphics 2500", {10, 9, 0}, 512},
                                           CubeCapCase{"Mesa Intel(R) UHD Graphics 620", {10, 8, 2}, 1024}));

TEST_F(GLBackendTest, CompressionFollowsTheExtensions)
{
    // Hides what Mesa may offer itself, so that dxt1 is the one compression extension left in
    // view.
    host->hiddenExtensions = {"GL_EXT_texture_compression_s3tc", "GL_EXT_texture_compression_dxt5"};
    host->addedExtensions = {"GL_EXT_texture_compression_dxt1"};
    ASSERT_TRUE(Start());
    EXPECT_EQ(backend->GetCompressionSupport(), 1u);
    host->hiddenExtensions = {"GL_EXT_texture_compression_dxt1", "GL_EXT_texture_compression_dxt5"};
    host->addedExtensions = {"GL_EXT_texture_compression_s3tc"};
    ASSERT_TRUE(Start());
    // The full s3tc extension sets 0x10 on top of the 1 that dxt1 alone gives.
    EXPECT_EQ(backend->GetCompressionSupport(), 0x11u);
}

TEST_F(GLBackendTest, RefusesAGPUWithoutFramebufferObjects)
{
    host->hiddenExtensions = {"GL_EXT_framebuffer_object"};
    EXPECT_FALSE(Start());
}

TEST_F(GLBackendTest, AContextThatCannotBeHadFailsStartAndTheDriverInfoSaysSo)
{
    host->refuseLock = true;
    EXPECT_FALSE(Start());
    std::string info;
    // The back end object outlives its failed start, so it can still be asked for its driver info.
    backend->GetDriverInfo(&info);
    EXPECT_EQ(info, "OpenGL (Context Failed)");
    host->refuseLock = false;
    // The second way to fail: the lock is granted but the context cannot be made current. The text
    // is the same.
    host->refuseCurrent = true;
    backend->GetDriverInfo(&info);
    EXPECT_EQ(info, "OpenGL (Context Failed)");
}

TEST_F(GLBackendTest, TheStartUpProbeCountsAsAnotherUserOfTheContext)
{
    ASSERT_TRUE(Start());
    ASSERT_FALSE(host->changedFlags.empty());
    // The first turn of this back end after the probe must not trust any cached state.
    host->changedFlags.clear();
    std::string info;
    backend->GetDriverInfo(&info);
    // Each turn on the context adds one flag. The first is true because the probe used the context
    // before; the second is false because nobody came between the two calls.
    ASSERT_EQ(host->changedFlags.size(), 1u);
    EXPECT_TRUE(host->changedFlags[0]);
    backend->GetDriverInfo(&info);
    EXPECT_FALSE(host->changedFlags[1]);
}

}  // namespace
}  // namespace gltest
