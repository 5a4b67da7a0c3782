#pragma once
// A back end on the test context with the counting GL table, made and initialised per case.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "GLBackendTestContext.h"
#include "kestrel/stage3d/gl/OpenGLContext3DBackend.h"

namespace gltest {

class GLBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        host = GLBackendTestContext::Create(&why);
        if (!host)
            GTEST_SKIP() << "no OpenGL here: " << why;
    }
    void TearDown() override { backend.reset(); }

    // A back end for `profile` (-1: chosen by Init); false when Init refused.
    bool Start(int32_t profile = -1)
    {
        backend = std::make_unique<OpenGLContext3DBackend>(host.get(), profile, gl.table());
        backend->osVersionSource = osVersion;
        return backend->Init();
    }
    // The OS version Init sees.
    static void SetOSVersion(int32_t major, int32_t minor, int32_t patch)
    {
        os[0] = major, os[1] = minor, os[2] = patch;
    }
    static void osVersion(int32_t* major, int32_t* minor, int32_t* patch)
    {
        *major = os[0], *minor = os[1], *patch = os[2];
    }
    static inline int32_t os[3] = {10, 9, 0};

    CountingGL gl;
    std::unique_ptr<GLBackendTestContext> host;
    std::unique_ptr<OpenGLContext3DBackend> backend;
};

// The same with a back end started (profile chosen by Init) before each case.
class StartedGLBackendTest : public GLBackendTest {
protected:
    void SetUp() override
    {
        GLBackendTest::SetUp();
        if (host) {
            ASSERT_TRUE(Start());
        }
    }
};

}  // namespace gltest
