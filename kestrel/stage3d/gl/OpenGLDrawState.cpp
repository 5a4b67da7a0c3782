// The draw path of the OpenGL back end: each group of render state compared with what was
// last sent and sent only when it differs, then the draw itself.
#include <algorithm>
#include <cmath>

#include "kestrel/stage3d/gl/GLContextHost.h"
#include "kestrel/stage3d/gl/OpenGLBuffers.h"
#include "kestrel/stage3d/gl/OpenGLContext3DBackend.h"
#include "kestrel/stage3d/gl/OpenGLProgram.h"
#include "kestrel/stage3d/gl/OpenGLRenderTarget.h"
#include "kestrel/stage3d/gl/OpenGLTextures.h"

namespace kestrel_stage3d {

namespace {

// Indexed by the blend factor's number in the draw state, so the order of entries is the mapping:
// entry 4 is GL_ONE_MINUS_SRC_ALPHA. The compare and stencil tables below work the same way, and
// reordering any of them changes what is drawn.
constexpr GLenum kBlendFactors[] = {GL_ZERO,      GL_ONE,       GL_SRC_COLOR,           GL_SRC_ALPHA,
                                    GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR, GL_DST_COLOR,
                                    GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE_MINUS_DST_COLOR};
constexpr GLenum kCompareFunctions[] = {GL_ALWAYS, GL_NEVER,  GL_LESS,    GL_LEQUAL,
                                        GL_EQUAL,  GL_GEQUAL, GL_GREATER, GL_NOTEQUAL};
constexpr GLenum kStencilActions[] = {GL_KEEP,   GL_ZERO,      GL_INCR,      GL_DECR,
                                      GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP, GL_REPLACE};
// Minifying filters indexed by the sampler's mip filter: 0 reads the base level only, 1 the
// nearest level, 2 blends two levels. The linear table below has the same layout.
constexpr GLenum kNearestMin[] = {GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR};
constexpr GLenum kLinearMin[] = {GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR};
// Scissor corner used when the rectangle misses the target.
constexpr int32_t kOffTarget = 0x7FFFFFF;
constexpr int32_t kBytes4Format = 0x41;

// An out-of-range value gets the table's first entry: GL_ZERO for blending, GL_ALWAYS for
// comparisons, GL_KEEP for stencil actions. The sign is tested before the cast, so -1 never
// becomes a huge index.
template <size_t N> GLenum MapOf(const GLenum (&table)[N], int32_t value)
{
    return value >= 0 && size_t(value) < N ? table[value] : table[0];
}

// Compares field by field. A field added to the face state has to be added here too, or a change
// in it alone would not reach GL.
bool SameFace(const Context3DStencilFace& a, const Context3DStencilFace& b)
{
    return a.compareMode == b.compareMode && a.actionOnDepthFail == b.actionOnDepthFail &&
           a.actionOnDepthPassStencilFail == b.actionOnDepthPassStencilFail && a.actionOnBothPass == b.actionOnBothPass;
}

}  // namespace

// One and zero give source * 1 + destination * 0, which is the same as no blending, so blending is
// switched off instead. The factors are not sent then, but the pair is cached, so the next
// different pair sends both the enable and the factors.
void OpenGLContext3DBackend::ApplyBlend(int32_t source, int32_t destination)
{
    if (cache.blendSource == source && cache.blendDestination == destination)
        return;
    cache.blendSource = source;
    cache.blendDestination = destination;
    if (source == kBlendOne && destination == kBlendZero) {
        gl_->Disable(GL_BLEND);
        return;
    }
    gl_->Enable(GL_BLEND);
    gl_->BlendFunc(MapOf(kBlendFactors, source), MapOf(kBlendFactors, destination));
}

void OpenGLContext3DBackend::ApplyCulling(int32_t face)
{
    if (cache.cullFace == face)
        return;
    cache.cullFace = face;
    if (face == kFaceNone) {
        gl_->Disable(GL_CULL_FACE);
        return;
    }
    gl_->Enable(GL_CULL_FACE);
    // A face that is neither none, front nor back culls both sides, so no triangle is rasterized.
    gl_->CullFace(face == kFaceFront ? GL_FRONT : face == kFaceBack ? GL_BACK : GL_FRONT_AND_BACK);
}

void OpenGLContext3DBackend::ApplyDepth(int32_t compare, bool depthBuffer, bool write)
{
    if (cache.depthCompare == compare && cache.depthBufferPresent == uint8_t(depthBuffer) &&
        cache.depthWrite == uint8_t(write))
        return;
    cache.depthCompare = compare;
    cache.depthBufferPresent = uint8_t(depthBuffer);
    cache.depthWrite = uint8_t(write);
    // GL writes depth only while the depth test is enabled. A compare mode of "always" therefore
    // still needs the test when depth is written; it is dropped only when there is no depth
    // buffer, or when the draw would neither reject nor write anything.
    if (depthBuffer && (compare != kCompareAlways || write)) {
        gl_->Enable(GL_DEPTH_TEST);
        gl_->DepthFunc(MapOf(kCompareFunctions, compare));
        gl_->DepthMask(write ? GL_TRUE : GL_FALSE);
    } else {
        gl_->Disable(GL_DEPTH_TEST);
    }
}

void OpenGLContext3DBackend::ApplyStencil(const Context3DDrawState& r)
{
    // Mode 0 means no stencil, 1 uses the back state, 3 uses both states, and the remaining case
    // uses the front state.
    const int32_t mode = GetStencilUse(r);
    if (mode == 0) {
        // Only the mode is updated when stencil goes off. The other cached fields may stay as they
        // are, because the next non-zero mode differs from 0 and sends the whole group again.
        if (cache.stencilMode != 0) {
            cache.stencilMode = 0;
            gl_->Disable(GL_STENCIL_TEST);
        }
        return;
    }
    if (cache.stencilMode == mode && cache.stencilReference == r.stencilReference &&
        cache.stencilWriteMask == r.stencilWriteMask && cache.stencilReadMask == r.stencilReadMask &&
        SameFace(cache.stencilBack, r.backStencil) && SameFace(cache.stencilFront, r.frontStencil))
        return;
    cache.stencilMode = mode;
    cache.stencilReference = r.stencilReference;
    cache.stencilWriteMask = r.stencilWriteMask;
    cache.stencilReadMask = r.stencilReadMask;
    cache.stencilBack = r.backStencil;
    cache.stencilFront = r.frontStencil;
    gl_->Enable(GL_STENCIL_TEST);
    gl_->StencilMask(r.stencilWriteMask);
    auto funcAndOp = [&](const Context3DStencilFace& f, GLenum face, bool separate) {
        const GLenum compare = MapOf(kCompareFunctions, f.compareMode);
        // GL takes the three actions in the order stencil fail, depth fail, both pass. The action
        // for a failed stencil test comes from actionOnDepthPassStencilFail.
        const GLenum fail = MapOf(kStencilActions, f.actionOnDepthPassStencilFail);
        const GLenum depthFail = MapOf(kStencilActions, f.actionOnDepthFail);
        const GLenum pass = MapOf(kStencilActions, f.actionOnBothPass);
        if (separate) {
            gl_->StencilFuncSeparate(face, compare, r.stencilReference, r.stencilReadMask);
            gl_->StencilOpSeparate(face, fail, depthFail, pass);
        } else {
            gl_->StencilFunc(compare, r.stencilReference, r.stencilReadMask);
            gl_->StencilOp(fail, depthFail, pass);
        }
    };
    if (mode == 3) {
        funcAndOp(r.backStencil, GL_BACK, true);
        funcAndOp(r.frontStencil, GL_FRONT, true);
    } else {
        // With a single state in use, the calls without a face argument set it for front and back
        // alike, which also overwrites what an earlier mode 3 set per face.
        funcAndOp(mode == 1 ? r.backStencil : r.frontStencil, 0, false);
    }
}

void OpenGLContext3DBackend::ApplyColourMask(uint32_t mask)
{
    // Bits 0 to 3 are red, green, blue and alpha: 0x7 writes colour but leaves alpha alone. Higher
    // bits are dropped before the comparison, so a change in the depth bit, which ApplyDepth
    // handles, sends nothing here.
    const int32_t bits = int32_t(mask & 0xF);
    if (cache.colourMask == bits)
        return;
    cache.colourMask = bits;
    gl_->ColorMask(bits & 1 ? GL_TRUE : GL_FALSE, bits & 2 ? GL_TRUE : GL_FALSE, bits & 4 ? GL_TRUE : GL_FALSE,
                   bits & 8 ? GL_TRUE : GL_FALSE);
}

void OpenGLContext3DBackend::ApplyScissor(const Context3DDrawState& r, int32_t targetWidth, int32_t targetHeight)
{
    const int32_t rect[4] = {r.scissorX, r.scissorY, r.scissorWidth, r.scissorHeight};
    // The comparison uses the unscaled rectangle. Target size and scale are not part of it, so
    // this relies on the cached scissor being forgotten when they change.
    if (std::equal(std::begin(rect), std::end(rect), std::begin(cache.scissor)))
        return;
    std::copy(std::begin(rect), std::end(rect), std::begin(cache.scissor));
    // An empty rectangle means no scissoring, not that nothing is drawn.
    if (r.scissorWidth < 1 || r.scissorHeight < 1) {
        gl_->Disable(GL_SCISSOR_TEST);
        return;
    }
    const bool toTexture = r.colorOutputs[0].texture != nullptr;
    const double s = toTexture ? double(r.colorOutputs[0].scaleX) * double(r.colorOutputs[0].scaleY)
                               : double(r.backBuffer.scaleX) * double(r.backBuffer.scaleY);
    // The edges are rounded, not the width, so neighbouring rectangles still meet after scaling.
    // At scale 1.5, x 1 with width 1 covers 2 to 3, and its neighbour at x 2 starts at 3.
    int32_t x0 = std::max(0, int32_t(std::lround(r.scissorX * s)));
    int32_t y0 = std::max(0, int32_t(std::lround(r.scissorY * s)));
    int32_t x1 = std::min(targetWidth, int32_t(std::lround((double(r.scissorX) + r.scissorWidth) * s)));
    int32_t y1 = std::min(targetHeight, int32_t(std::lround((double(r.scissorY) + r.scissorHeight) * s)));
    // After clamping, a rectangle outside the target has its edges crossed. GL rejects a negative
    // width or height and would keep the old scissor, so an empty box far away is sent and nothing
    // is drawn.
    if (x0 > x1 || y0 > y1)
        x0 = y0 = x1 = y1 = kOffTarget;
    int32_t originX = 0, originY = 0;
    // The origin shift applies only when the back buffer is drawn straight into the host's view; a
    // texture target starts at 0, 0.
    if (!toTexture && host_->RendersToView()) {
        originX = host_->ViewOriginX();
        originY = host_->ViewOriginY();
    }
    gl_->Enable(GL_SCISSOR_TEST);
    gl_->Scissor(originX + x0, originY + y0, x1 - x0, y1 - y0);
}

void OpenGLContext3DBackend::BindSamplers(const Context3DDrawState& r)
{
    // Mip levels are brought up to date in a pass of their own, before any texture is bound for
    // the draw, because generating them borrows unit 0.
    for (int32_t i = 0; i < kSamplerCount; ++i) {
        auto* t = r.samplerTextures[i];
        OpenGLTextureState* part = GLTextureStateOf(t);
        if (!part)
            continue;
        const bool stale = t->GetKind() == kKindTexture ? static_cast<Context3DTexture*>(t)->mipsStale != 0
                                                         : t->GetKind() == kKindCubeTexture &&
                                                               static_cast<Context3DCubeTexture*>(t)->staleFaces != 0;
        // A sampler that reads only the base level leaves the texture marked stale, so the cost is
        // put off until a draw needs the mip levels.
        if (stale && !SamplesBaseLevelOnly(r.samplerWords[i])) {
            gl_->ActiveTexture(GL_TEXTURE0);
            gl_->BindTexture(part->target, part->SampledName());
            gl_->GenerateMipmap(part->target);
            gl_->BindTexture(part->target, 0);
            // Unit 0 is now empty, and recording that makes the next pass bind its texture again.
            cache.boundTexture[0] = 0;
            if (t->GetKind() == kKindTexture)
                static_cast<Context3DTexture*>(t)->mipsStale = 0;
            else
                static_cast<Context3DCubeTexture*>(t)->staleFaces = 0;
        }
    }
    int32_t unit = 0;
    // No unit is assumed active on entry, so the first bind or parameter change selects one.
    // Parameters go to the texture on the active unit, hence the activate call before each group
    // of them.
    int32_t activeUnit = -1;
    auto activate = [&](int32_t u) {
        if (activeUnit != u) {
            gl_->ActiveTexture(GL_TEXTURE0 + uint32_t(u));
            activeUnit = u;
        }
    };
    for (int32_t i = 0; i < kSamplerCount; ++i) {
        auto* t = r.samplerTextures[i];
        OpenGLTextureState* part = GLTextureStateOf(t);
        if (!part)
            continue;
        const uint64_t word = r.samplerWords[i];
        const uint32_t filter = SamplerFilter(word);
        uint32_t mip = SamplerMipFilter(word);
        if (part->target == GL_TEXTURE_CUBE_MAP && cubeMipFilterForced && mip == 0)
            mip = 1;
        if (cache.boundTexture[unit] != t->id()) {
            cache.boundTexture[unit] = t->id();
            activate(unit);
            gl_->BindTexture(part->target, part->SampledName());
        }
        // GL keeps filter and wrap settings in the texture object, so the last sampler word is
        // remembered per texture and not per unit.
        const uint64_t cached = part->cachedSampler;
        const bool invalid = cached == OpenGLTextureState::kInvalidSampler;
        if (invalid || SamplerFilter(cached) != filter || SamplerMipFilter(cached) != mip) {
            activate(unit);
            const bool anisotropic = filter >= 2 && filter <= 5 && anisotropySupported;
            if (anisotropic) {
                // Filters 2 to 5 ask for 2, 4, 8 and 16 samples, capped by the driver's limit:
                // filter 5 with a limit of 8 gets 8.
                const float wanted = float(1 << (filter - 1));
                gl_->TexParameterf(part->target, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(maxAnisotropy, wanted));
            } else {
                // The setting stays with the texture, so a level left by an earlier anisotropic
                // draw has to be put back to 1.
                if (anisotropySupported)
                    gl_->TexParameterf(part->target, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
                // Filters 2 to 5 also come here when anisotropy is not supported, and fall back to
                // linear.
                const bool nearest = filter == 0;
                gl_->TexParameteri(part->target, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
                gl_->TexParameteri(part->target, GL_TEXTURE_MIN_FILTER,
                                   GLint(nearest ? kNearestMin[std::min(mip, 2u)] : kLinearMin[std::min(mip, 2u)]));
            }
        }
        const uint32_t wrap = SamplerWrap(word);
        // Wrap 0 clamps both axes, 1 repeats both, 2 repeats only T and 3 repeats only S. Cube
        // maps are left out.
        if (part->target != GL_TEXTURE_CUBE_MAP && (invalid || SamplerWrap(cached) != wrap)) {
            activate(unit);
            gl_->TexParameteri(part->target, GL_TEXTURE_WRAP_S, wrap == 1 || wrap == 3 ? GL_REPEAT : GL_CLAMP_TO_EDGE);
            gl_->TexParameteri(part->target, GL_TEXTURE_WRAP_T, wrap == 1 || wrap == 2 ? GL_REPEAT : GL_CLAMP_TO_EDGE);
        }
        // The top byte is rebuilt with the mip filter actually used, so a forced cube filter
        // compares equal next time. Mip 2 with filter 1 gives 0x12.
        part->cachedSampler = (word & ~(uint64_t(0xFF) << 56)) | uint64_t(mip) << 56 | uint64_t(filter) << 60;
        // Units are handed out without gaps: textures in samplers 0 and 2 take units 0 and 1.
        ++unit;
    }
}

void OpenGLContext3DBackend::BindVertexStreams(const Context3DDrawState& r, bool force)
{
    GLint limit = 0;
    gl_->GetIntegerv(GL_MAX_VERTEX_ATTRIBS, &limit);
    const int32_t n = std::min<int32_t>(limit, GLStateCache::kAttributes);
    // After a context change the constant values of the attributes are unknown, so each is set to
    // 0, 0, 0, 1, which a shader reads wherever no array is enabled.
    if (force)
        for (int32_t i = 0; i < n; ++i)
            gl_->VertexAttrib4f(GLuint(i), 0, 0, 0, 1);
    int32_t a = 0;
    for (const Context3DVertexStream& s : r.vertexStreams) {
        // Skipped streams use up no attribute, so a later stream's attribute number can be lower
        // than its stream number. It also means a zeroed key never matches a live stream.
        if (!s.format || !s.buffer)
            continue;
        auto* vb = static_cast<OpenGLVertexBuffer*>(s.buffer);
        GLStateCache::AttributeKey& key = cache.attributeKeys[a];
        const int32_t bufferId = int32_t(vb->id());
        if (force || rebindEveryDraw || key.format != s.format || key.bufferId != bufferId ||
            key.offset != s.byteOffset) {
            key = {s.byteOffset, bufferId, s.format};
            int64_t pointer = 0;
            GLStateCache::PointerRecord& record = cache.attributePointers[a];
            if (vb->usesBufferObject) {
                // The buffer must be bound before the shadow is flushed and the pointer set:
                // VertexAttribPointer takes the buffer bound at that moment and reads the pointer
                // as a byte offset into it.
                if (rebindEveryDraw || cache.boundArrayBuffer != vb->id()) {
                    cache.boundArrayBuffer = vb->id();
                    gl_->BindBuffer(GL_ARRAY_BUFFER, vb->bufferName);
                }
                vb->FlushShadow(this, GL_ARRAY_BUFFER, vb->SizeBytes(), vb->bufferUsage);
                pointer = s.byteOffset;
            } else {
                pointer = int64_t(reinterpret_cast<intptr_t>(vb->memory.get())) + s.byteOffset;
                // Spoiling the record makes the comparison below fail, so a client memory address
                // is sent each time this point is reached.
                record.pointer = -1;
            }
            if (cache.attributeEnabled[a] != 1) {
                cache.attributeEnabled[a] = 1;
                if (a < n)
                    gl_->EnableVertexAttribArray(GLuint(a));
            }
            const bool bytes = s.format == kBytes4Format;
            // Apart from the byte format, the bits above the low four give the number of floats:
            // codes 0x30 to 0x3F give 3. The byte format is normalized, so 255 reaches the shader
            // as 1.0.
            const int32_t size = bytes ? 4 : s.format >> 4;
            const int32_t type = bytes ? GL_UNSIGNED_BYTE : GL_FLOAT;
            const int32_t normalized = bytes ? 1 : 0;
            // Vertex size is counted in 32-bit words: 5 words make a stride of 20 bytes.
            const int32_t stride = vb->data32PerVertex * 4;
            if (rebindEveryDraw || record.pointer != pointer || record.size != size || record.type != type ||
                record.normalized != normalized || record.stride != stride || record.bufferId != bufferId) {
                record = {pointer, size, stride, type, normalized, bufferId};
                if (a < n)
                    gl_->VertexAttribPointer(GLuint(a), size, GLenum(type), GLboolean(normalized), stride,
                                             reinterpret_cast<const void*>(intptr_t(pointer)));
            }
        }
        ++a;
    }
    // Switches off attributes an earlier draw used and this one does not: after three streams, a
    // draw with two disables attribute 2. Clearing the key and pointer makes a returning stream
    // send everything again.
    for (int32_t i = a; i < GLStateCache::kAttributes; ++i) {
        GLStateCache::AttributeKey& key = cache.attributeKeys[i];
        if (cache.attributeEnabled[i] != 1 && key.format == 0 && key.bufferId == 0 && key.offset == 0)
            continue;
        key = {};
        cache.attributeEnabled[i] = 0;
        cache.attributePointers[i].pointer = -1;
        if (i < n)
            gl_->DisableVertexAttribArray(GLuint(i));
    }
}

// Expects currentTarget_ to be set and the draw state to carry an index buffer; neither is
// checked. Returns false without drawing when there is no program or it cannot be activated.
bool OpenGLContext3DBackend::ExecuteDraw(const Context3DDrawState& r, bool contextChanged)
{
    BindSamplers(r);
    auto* program = static_cast<OpenGLProgram*>(r.program);
    const uint32_t programId = program ? program->id() : 0;
    // Has to run before the cache takes the new program, and before BindVertexStreams, which reads
    // the flag: on these devices a program change sends all vertex streams again.
    if (adreno)
        rebindEveryDraw = cache.currentProgram != programId;
    ApplyBlend(r.blendSource, r.blendDestination);
    ApplyCulling(r.culling);
    ApplyDepth(r.depthCompareMode, currentTarget_->HasDepthStencil(), (r.writeMask & kWriteMaskDepth) != 0);
    ApplyStencil(r);
    ApplyColourMask(r.writeMask);
    BindVertexStreams(r, contextChanged);
    const bool programChanged = cache.currentProgram != programId;
    cache.currentProgram = programId;
    // Activate makes the program current only when it changed, but uploads the constants for each
    // draw.
    if (!program || !program->Activate(r, programChanged))
        return false;
    int32_t width = 0, height = 0;
    currentTarget_->GetSize(&width, &height);
    ApplyScissor(r, width, height);
    auto* ib = static_cast<OpenGLIndexBuffer*>(r.indexBuffer);
    const void* pointer = nullptr;
    if (ib->usesBufferObject) {
        if (cache.boundElementBuffer != ib->id()) {
            cache.boundElementBuffer = ib->id();
            gl_->BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib->bufferName);
        }
        ib->FlushShadow(this, GL_ELEMENT_ARRAY_BUFFER, ib->SizeBytes(), ib->bufferUsage);
        // Indices are 16 bits wide, so the offset into the buffer object is twice the first index:
        // index 30 starts at byte 60.
        pointer = reinterpret_cast<const void*>(intptr_t(r.firstIndex) * 2);
    } else {
        pointer = ib->indices() + r.firstIndex;
    }
    gl_->DrawElements(GL_TRIANGLES, r.numTriangles * 3, GL_UNSIGNED_SHORT, pointer);
    // A request to rebind is used up by the draw that honoured it.
    rebindEveryDraw = 0;
    return true;
}

}  // namespace kestrel_stage3d
