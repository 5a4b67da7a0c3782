#pragma once
// The back end that draws nothing: what a disposed context keeps ("Invalid"), and an empty
// one for contexts without a renderer ("Empty"). Its resources are registered and counted
// like any other; its buffers never get storage, so draws through them fail their checks.
#include "kestrel/stage3d/Context3DBackend.h"

namespace kestrel_stage3d {

class NullContext3DBackend : public Context3DBackend {
public:
    NullContext3DBackend(bool invalid, int32_t profile);
    ~NullContext3DBackend() override;

    bool Execute() override;
    Context3DTexture* CreateTexture(int32_t width, int32_t height, int32_t format, bool optimizeForRenderToTexture,
                                    int32_t streamingLevels) override;
    Context3DCubeTexture* CreateCubeTexture(int32_t size, int32_t format, bool optimizeForRenderToTexture,
                                            int32_t streamingLevels) override;
    Context3DRectangleTexture* CreateRectangleTexture(int32_t, int32_t, int32_t, bool) override { return nullptr; }
    Context3DProgram* CreateProgram() override;
    Context3DIndexBuffer* CreateIndexBuffer(int32_t numIndices, int32_t bufferUsage) override;
    Context3DVertexBuffer* CreateVertexBuffer(int32_t numVertices, int32_t data32PerVertex,
                                              int32_t bufferUsage) override;
    bool PresentToStage(void*, bool) override { return false; }
    bool DrawToBitmap(uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes) override;
    int32_t GetBackendKind() const override { return kBackendNull; }
    void GetDriverInfo(std::string* out) const override { out->append(invalid_ ? "Invalid" : "Empty"); }
    bool IsContextLost(bool) override { return false; }
    uint32_t GetCompressionSupport() const override { return 0; }

    bool invalid() const { return invalid_; }
    // How many commands reached Execute (what the tests count).
    int32_t executed() const { return executed_; }

private:
    bool invalid_;
    uint32_t fillColour_ = 0xFF0000FF;
    int32_t executed_ = 0;
};

}  // namespace kestrel_stage3d
