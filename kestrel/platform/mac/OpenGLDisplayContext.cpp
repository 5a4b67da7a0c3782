/*
 * Presents the main canvas, and the video and Stage3D planes beneath it, through OpenGL. Present
 * only collects changed rectangles; FinishPresent draws one frame, whole or in part, and swaps.
 * Drawing a frame takes LockContext, then the critical section, then BeginCurrent, and undoes them
 * in reverse. The base class draws, the canvas class owns and rebuilds the canvas, and the
 * NSOpenGL class owns the host context and counts nested holds. ProbeGPU settles the extension
 * flags, and in the canvas class the texture target, before textures and programs that depend on
 * them are made.
 */
#include "kestrel/platform/mac/OpenGLDisplayContext.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "gc/Telemetry.h"
#include "kestrel/media/video/VDAVideoCodec.h"
#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/mac/ConversionShaderBuilder.h"
#include "kestrel/platform/mac/GLErrorLog.h"
#include "kestrel/platform/mac/OpenGLDisplayVideoPlane.h"
#include "kestrel/platform/mac/VDAStageVideoCodec.h"
#include "kestrel/platform/mac/OpenGLReadbackCanvas.h"
#include "kestrel/platform/mac/YUVToRGBRenderer.h"

namespace {

// The fixed canvas programs: sample the canvas and swap red and blue back.
const char kCanvasProgramRect[] =
    "#extension GL_ARB_texture_rectangle : enable\n"
    "uniform sampler2DRect s0;\nvoid main(void) {\n\tgl_FragColor = texture2DRect(s0, gl_TexCoord[0].xy).bgra;\n}\n";
const char kCanvasProgram2D[] =
    "uniform sampler2D s0;\nvoid main(void) {\n\tgl_FragColor = texture2D(s0, gl_TexCoord[0].xy).bgra;\n}\n";

// An xmin with this value marks an empty rectangle: the drawing loops skip it, and a full-screen
// source bearing it means that nothing is scaled.
constexpr int32_t kEmptyEdge = 0x7FFFFFF;
constexpr int kTextureUnits = 16;
constexpr int kVertexAttributes = 8;

// One untextured quad over the rectangle moved by (dx, dy), in the current colour.
void FillQuad(const SRECT& r, int32_t dx = 0, int32_t dy = 0)
{
    glBegin(GL_QUADS);
    glVertex2i(r.xmin + dx, r.ymin + dy);
    glVertex2i(r.xmax + dx, r.ymin + dy);
    glVertex2i(r.xmax + dx, r.ymax + dy);
    glVertex2i(r.xmin + dx, r.ymax + dy);
    glEnd();
}

// Edges count as meeting, so rectangles that merely touch pass. Callers that need an area must
// still drop the empty intersection, as DrawCanvasToScreen does.
bool Meets(const SRECT& a, const SRECT& b)
{
    return a.xmin <= b.xmax && b.xmin <= a.xmax && a.ymin <= b.ymax && b.ymin <= a.ymax;
}

// "NSOpenGL," then the GL's renderer and version, with the context current.
std::string RendererText()
{
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return std::string("NSOpenGL,") + (renderer ? renderer : "") + "," + (version ? version : "");
}

double Diagonal(const SRECT& r) { return std::hypot(double(r.xmax - r.xmin), double(r.ymax - r.ymin)); }

// Draws in window pixels, y down, over a width x height display at the bottom of a screen of
// the given height.
void UseWindowPixels(int32_t width, int32_t height, int32_t screenHeight)
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Passing the larger y as the bottom turns the axis downwards. For a display 600 high on a
    // screen 900 high, y runs from 300 at the top edge to 900 at the bottom edge.
    glOrtho(0, width, screenHeight, screenHeight - height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// The GPU presentation's messages share one log category.
const uint16_t kOpenGLLogCategory = CoreProfiler::RegisterLogCategory("OPENGL");

bool GLLogEnabled()
{
    // The environment is read once, at the first call, while the log category is asked each time
    // and can be switched as the player runs.
    static const bool forced = std::getenv("KESTREL_GL_LOG") != nullptr;
    return forced || CoreProfiler::LogCategoryPasses(kOpenGLLogCategory, 1);
}

}  // namespace

bool OpenGLContextAccess::LockContext() { return owner_->LockContext(); }
void OpenGLContextAccess::UnlockContext() { owner_->UnlockContext(); }
bool OpenGLContextAccess::BeginCurrent(bool force) { return owner_->BeginCurrent(force); }
void OpenGLContextAccess::EndCurrent() { owner_->EndCurrent(); }
uint32_t OpenGLContextAccess::GetTextureTarget() const { return owner_->textureTarget; }
PlatformCriticalSection& OpenGLContextAccess::GetContextLock() { return owner_->lock; }

bool OpenGLContextAccess::HasExtension(const char* name) const { return HasGLExtension(name); }

OpenGLDisplayContext::OpenGLDisplayContext(void* v, DisplaySize display)
    : MacDisplayContext(v), displayWidth(display.width), displayHeight(display.height)
{
}

OpenGLDisplayContext::~OpenGLDisplayContext() = default;

void OpenGLDisplayContext::NoteGLError(uint32_t error)
{
    lastGLError = error;
    // The player's log keeps it (and error reporting sees it) whether or not stderr does.
    LogGLError(error);
    if (GLLogEnabled()) std::fprintf(stderr, "OPENGL: GL Error: 0x%x\n", error);
}

// Reading a GL error also clears it, so a check placed right after a step reports that step and
// keeps its error from being blamed on a later one.
void OpenGLDisplayContext::CheckGLErrorNow()
{
    const GLenum e = glGetError();
    if (e != GL_NO_ERROR) NoteGLError(e);
}

// CreateTexture picks the canvas's magnifying filter by this answer, so it is fixed for a texture
// at the moment of its creation.
bool OpenGLDisplayContext::ScaledPresentation() const
{
    if (!ViewIsFullScreen()) return false;
    return FullScreenSourceRect().xmin != kEmptyEdge && !FullScreenSourceRect().IsEmpty();
}

SRECT OpenGLDisplayContext::CanvasToDrawable(const SRECT& canvasPixels)
{
    if (canvasPixels.IsEmpty()) return canvasPixels;
    SRECT source, dest;
    GetPresentationRects(&source, &dest, nullptr, nullptr);
    const int32_t sw = source.xmax - source.xmin, sh = source.ymax - source.ymin;
    // A source without width or height would divide by zero below; the rectangle is then handed
    // back unmapped.
    if (sw <= 0 || sh <= 0) return canvasPixels;
    const double sx = double(dest.xmax - dest.xmin) / sw, sy = double(dest.ymax - dest.ymin) / sh;
    // Each edge is mapped and rounded by itself, so neighbouring rectangles still share an edge.
    // With a source of 0 to 800 shown at 100 to 1700, sx is 2 and x 50 lands on 100 + 50 * 2 =
    // 200.
    auto x = [&](int32_t v) { return int32_t(std::lround(dest.xmin + (v - source.xmin) * sx)); };
    auto y = [&](int32_t v) { return int32_t(std::lround(dest.ymin + (v - source.ymin) * sy)); };
    return SRECT::Make(x(canvasPixels.xmin), x(canvasPixels.xmax), y(canvasPixels.ymin), y(canvasPixels.ymax));
}

bool OpenGLDisplayContext::NeedsNewCanvas(DisplaySize size)
{
    if (size.width == displayWidth && size.height == displayHeight) return DisplayContext::NeedsNewCanvas(size);
    return true;
}

bool OpenGLDisplayContext::ApplyDisplaySize(DisplaySize display)
{
    displayWidth = display.width;
    displayHeight = display.height;
    BindDefaultFramebuffer();
    glViewport(0, 0, display.width, display.height);
    return true;
}

void OpenGLDisplayContext::BindDefaultFramebuffer() { glBindFramebuffer(GL_FRAMEBUFFER, 0); }

bool OpenGLDisplayContext::ProbeGPU()
{
    CriticalSectionLock hold(lock);
    lockCode = kLockGpuProbe;
    lockUser = nullptr;
    // These flags are read before CreateAll, since a resource made there may size itself by them,
    // as the canvas texture does with hasNonPowerOfTwo.
    hasNonPowerOfTwo = contextAccess.HasExtension("GL_ARB_texture_non_power_of_two");
    hasPixelBuffers = contextAccess.HasExtension("GL_ARB_pixel_buffer_object");
    description_ = RendererText();
    // Which GPU this is, for an active telemetry session, looked up again before each key.
    const struct {
        const char* key;
        GLenum name;
    } keys[] = {{".platform.gpu.kind", 0},
                {".platform.gpu.vendor", GL_VENDOR},
                {".platform.gpu.renderer", GL_RENDERER},
                {".platform.gpu.version", GL_VERSION},
                {".platform.gpu.shadinglanguageversion", GL_SHADING_LANGUAGE_VERSION}};
    for (const auto& k : keys) {
        corvex::Telemetry* session = telemetrySession ? telemetrySession() : nullptr;
        // No session at all ends the loop, while a disabled one only skips this key, because the
        // session is looked up afresh for the next.
        if (!session) break;
        if (!session->enabled) continue;
        const char* text = k.name ? reinterpret_cast<const char*>(glGetString(k.name)) : "opengl";
        session->WriteValue(k.key, text ? text : "");
    }
    return GpuResourceList::CreateAll();
}

bool OpenGLDisplayContext::BuildCanvasProgram()
{
    // A false answer is not fatal: CreateTexture then sets the canvas to upload as BGRA, which
    // needs no program.
    if (!contextAccess.HasExtension("GL_ARB_shader_objects")) return false;
    // A program made for the other texture target samples the wrong kind of texture.
    if (canvasShader && canvasProgramTarget_ == textureTarget) return true;
    if (canvasShader) glDeleteShader(canvasShader);
    if (canvasProgram) glDeleteProgram(canvasProgram);
    canvasShader = canvasProgram = 0;
    canvasProgramTarget_ = textureTarget;
    canvasShader = glCreateShader(GL_FRAGMENT_SHADER);
    // The two texts differ in sampler type because rectangle textures are looked up by pixel and
    // 2D textures by coordinates from 0 to 1. A sampler must match the kind of texture bound.
    const char* text = textureTarget == kGLTextureRectangle ? kCanvasProgramRect : kCanvasProgram2D;
    GLint status = 0;
    if (canvasShader) {
        glShaderSource(canvasShader, 1, &text, nullptr);
        glCompileShader(canvasShader);
        glGetShaderiv(canvasShader, GL_COMPILE_STATUS, &status);
    }
    // status holds the compile result here and is used again for the link result, so a failure of
    // either falls through to the clean-up below.
    if (status && glGetError() == GL_NO_ERROR) {
        canvasProgram = glCreateProgram();
        glAttachShader(canvasProgram, canvasShader);
        glLinkProgram(canvasProgram);
        glGetProgramiv(canvasProgram, GL_LINK_STATUS, &status);
        if (status) {
            glUseProgram(canvasProgram);
            canvasSamplerLocation = glGetUniformLocation(canvasProgram, "s0");
            glUseProgram(0);
            if (glGetError() == GL_NO_ERROR) {
                // CreateTexture enabled the target before calling this; BindTexture enables it
                // again whenever the canvas is drawn.
                glDisable(textureTarget);
                return true;
            }
        }
    }
    // The canvas then uploads as BGRA and draws without a program.
    if (canvasShader) glDeleteShader(canvasShader);
    if (canvasProgram) glDeleteProgram(canvasProgram);
    canvasShader = canvasProgram = 0;
    return false;
}

// Programs are made on first use and kept one to a format. Null means a format outside the table
// or a program that could not be prepared, and the caller must then skip the drawing. The program
// stays owned by its slot.
OpenGLShaderProgram* OpenGLDisplayContext::ProgramForFormat(int32_t format, uint32_t channels)
{
    if (format < 0 || format >= kProgramSlots) return nullptr;
    auto& slot = programs_[size_t(format)];
    // Samplers follow the texture target: a program made for the other one is made again.
    if (slot && slot->program.Target() != textureTarget) slot.reset();
    if (!slot) {
        std::unique_ptr<ShaderTokenBuffer> tokens =
            CreatePlaneShaderTokens(format, channels, textureTarget != kGLTexture2D);
        tokens->AppendEnd();
        slot = std::make_unique<ShaderProgramResource>(this, std::move(tokens), textureTarget);
    }
    return slot->program.Prepare() ? &slot->program : nullptr;
}

// Needs the context current, as it deletes GL objects. The slots keep their program objects and
// give up only what these hold on the GPU.
void OpenGLDisplayContext::ReleaseGL()
{
    for (auto& p : programs_)
        if (p) p->program.ReleaseGpuObjects();
    if (canvasShader) glDeleteShader(canvasShader);
    if (canvasProgram) glDeleteProgram(canvasProgram);
    canvasShader = canvasProgram = 0;
    canvasSamplerLocation = 0;
    GpuResourceList::ReleaseAll();
}

// Only queues the rectangle; nothing shows until FinishPresent. An empty size is refused, so that
// it cannot cause a frame by itself.
bool OpenGLDisplayContext::Present(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return false;
    pending_.push_back(SRECT::Make(x, x + width, y, y + height));
    return true;
}

void OpenGLDisplayContext::FinishPresent()
{
    if (pending_.empty()) return;
    BltFullFrameToScreen();
}

// True means that a Stage3D plane showed the whole frame itself; false is the answer after
// ordinary drawing too, and so does not signal a failure. The collected rectangles are cleared
// either way.
bool OpenGLDisplayContext::BltFullFrameToScreen()
{
    // A Stage3D surface covering the stage shows the frame itself.
    for (DisplayPlane* plane : stage3DPlanes) {
        if (plane && plane->PresentFullFrame()) {
            pending_.clear();
            return true;
        }
    }
    static const int32_t counter = CoreProfiler::NewCounterId();
    const ProfiledScope timed(counter, kBltFullFrameSection);
    corvex::TelemetrySpan span(TelemetrySession(), ".rend.screen", corvex::TelemetrySpan::Forced{});
    OpenGLCanvas* canvas = MainCanvas();
    if (canvas && canvas->Texture() && LockContext()) {
        {
            CriticalSectionLock hold(lock);
            lockCode = kLockFullFrameBlit;
            lockUser = nullptr;
            if (BeginCurrent(true)) {
                ResetGLState();
                DrawFrame();
                EndCurrent();
                // The swap makes a nested hold of its own while the outer lock and the critical
                // section are still held, so no other user of that lock can draw between the
                // finished frame and its swap.
                PresentNow();
            }
        }
        UnlockContext();
    }
    pending_.clear();
    return false;
}

void OpenGLDisplayContext::ResetGLState()
{
    // Planes and canvases share one context, so a frame cannot assume what the last user left
    // bound or enabled. Each unit is put back to texture 0 with default filters.
    for (int i = 0; i < kTextureUnits; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        for (GLenum t : {GLenum(GL_TEXTURE_2D), GLenum(GL_TEXTURE_CUBE_MAP)}) {
            glBindTexture(t, 0);
            glTexParameteri(t, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(t, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_LINEAR);
        }
    }
    glUseProgram(0);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDisable(GL_BLEND);
    glCullFace(GL_BACK);
    glDisable(GL_CULL_FACE);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glStencilMask(~0u);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    // The loop above leaves the last unit active, and the fixed-function drawing that follows
    // works on unit 0.
    glActiveTexture(GL_TEXTURE0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (GLuint i = 0; i < kVertexAttributes; ++i) glDisableVertexAttribArray(i);
}

void OpenGLDisplayContext::DrawFrame()
{
    SRECT source, dest;
    DisplaySize screen;
    GetPresentationRects(&source, &dest, nullptr, &screen);
    BindDefaultFramebuffer();
    glDisable(GL_BLEND);
    // Only the changed areas are drawn when the back buffer still holds the previous frame and
    // the frame is not scaled; otherwise the buffer is cleared and the whole canvas drawn, so
    // that nothing outside the changed areas is lost to the clear or to the swap.
    // Planes change beneath the whole canvas, so with planes the canvas is drawn whole.
    const bool planes = PlanesPresent();
    // Equal diagonals are taken to mean an unscaled frame. A source of 800 x 600 measures 1000;
    // shown at 1600 x 1200 the target measures 2000, so the frame is cleared and drawn whole.
    const bool partial = !planes && BackBufferPreserved() && Diagonal(source) == Diagonal(dest);
    if (!partial) ClearFrame();
    if (planes) {
        // The planes, then the canvas composited over them as premultiplied colour.
        UseWindowPixels(displayWidth, displayHeight, screen.height);
        for (DisplayPlane* plane : videoPlanes)
            if (plane) DrawVideoPlane(plane);
        for (DisplayPlane* plane : stage3DPlanes)
            if (plane) DrawVideoPlane(plane);
        glEnable(GL_BLEND);
        // Premultiplied colour already contains its alpha, hence GL_ONE for the canvas. A canvas
        // value of 0.1 with alpha 0.25 over a plane value of 0.8 gives 0.1 + 0.75 * 0.8 = 0.7.
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glUseProgram(0);
    }
    DrawCanvasToScreen(partial);
    if (planes && showRedrawRegions) DrawRedrawRegions(source, dest);
}

void OpenGLDisplayContext::DrawRedrawRegions(const SRECT& source, const SRECT& dest)
{
    const int32_t dx = dest.xmin - source.xmin, dy = dest.ymin - source.ymin;
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Half-transparent blue, itself premultiplied: over white it leaves (0.5, 0.5, 1).
    glColor4f(0, 0, 0.5f, 0.5f);
    for (const SRECT& r : pending_) {
        if (r.xmin == kEmptyEdge || !Meets(r, source)) continue;
        FillQuad(r, dx, dy);
    }
    // The current colour tints fixed-function texturing, so it goes back to white for whatever is
    // drawn next.
    glColor4f(1, 1, 1, 1);
    glDisable(GL_BLEND);
}

namespace {

// Puts a plane (or none) into one slot of a plane table, keeping the count of filled slots.
template <size_t N>
void SetPlaneSlot(std::array<DisplayPlane*, N>& slots, int32_t& filled, DisplayPlane* plane, int32_t index)
{
    if (index < 0 || size_t(index) >= N) return;
    DisplayPlane*& slot = slots[size_t(index)];
    // Setting the same plane again must not touch the count. Otherwise filling an empty slot adds
    // 1, emptying one takes 1 away, and replacing a plane adds 1 - 1 = 0.
    if (slot == plane) return;
    filled += (plane ? 1 : 0) - (slot ? 1 : 0);
    slot = plane;
}

}  // namespace

void OpenGLDisplayContext::SetVideoPlane(DisplayPlane* plane, int32_t index)
{
    SetPlaneSlot(videoPlanes, videoPlaneCount, plane, index);
}

void OpenGLDisplayContext::SetStage3DPlane(DisplayPlane* plane, int32_t index)
{
    // UnlockContext reads this count to decide whether to let go of the context, so Stage3D slots
    // should be changed through here and not written directly.
    SetPlaneSlot(stage3DPlanes, stage3DPlaneCount, plane, index);
}

DisplayPlane* OpenGLDisplayContext::GetStage3DPlane(int32_t index) const
{
    return index >= 0 && index < kStage3DPlaneSlots ? stage3DPlanes[size_t(index)] : nullptr;
}

bool OpenGLDisplayContext::AnyPlaneDirty() const
{
    if (!PlanesPresent()) return false;
    for (const DisplayPlane* p : videoPlanes)
        if (p && p->dirty) return true;
    for (const DisplayPlane* p : stage3DPlanes)
        if (p && p->dirty) return true;
    return false;
}

// The caller gets the plane to own. Null covers hardware presentation being off, no memory, and a
// plane whose GPU objects could not be made.
OpenGLDisplayVideoPlane* OpenGLDisplayContext::CreateVideoPlane(coreplayer::VideoPlaneOwner* owner)
{
    if (!hardwarePresentationAllowed) return nullptr;
    auto* plane = new (std::nothrow) OpenGLDisplayVideoPlane(this, owner);
    if (plane && !plane->CreateGpuObjects()) {
        delete plane;
        return nullptr;
    }
    return plane;
}

coreplayer::VideoPlane* OpenGLDisplayContext::CreateHardwareVideoPlane(coreplayer::VideoPlaneOwner* owner)
{
    return CreateVideoPlane(owner);
}

KestrelVideo::VideoCodec* OpenGLDisplayContext::CreateVideoDecoder(int32_t codec, bool contextOnly)
{
    (void)contextOnly;
    // Only H.264 has a decoder here; null for any other codec leaves the choice of another decoder
    // to the caller.
    if (codec != int32_t(KestrelVideo::kCodecH264) || !hardwarePresentationAllowed) return nullptr;
    return KestrelVideo::CreateVDAVideoCodec(true);
}

VDAStageVideoCodec* OpenGLDisplayContext::CreateStageVideoPlane(coreplayer::VideoPlaneOwner* owner,
                                                                OpenGLContextHooks* provider)
{
    // The provider is only tested for being there; the codec itself is made from this context and
    // the owner.
    if (!provider || !hardwarePresentationAllowed) return nullptr;
    return VDAStageVideoCodec::Create(this, owner);
}

// False means that a picture should have been drawn and was not. A plane with an empty rectangle
// or with no picture at the moment counts as done and gives true.
bool OpenGLDisplayContext::DrawVideoPlane(DisplayPlane* plane)
{
    SRECT from, to;
    plane->GetRects(&from, &to);
    if (from.IsEmpty() || to.IsEmpty()) return true;
    PlaneTextureSource* source = nullptr;
    if (plane->HasHardwareProvider()) {
        // A negative answer is a failure, 0 means no picture now, and anything above 0 comes with
        // the source to draw.
        const int32_t provided = plane->ProvideHardwareSource(&source);
        if (provided < 0) {
            // A picture that would not upload leaves its place black rather than whatever
            // lies beneath the plane.
            glUseProgram(0);
            glColor4f(0, 0, 0, 1);
            FillQuad(to);
            glColor4f(1, 1, 1, 1);
            return false;
        }
        if (provided == 0 || !source) {
            // Clearing the mark although nothing was drawn keeps AnyPlaneDirty from reporting this
            // plane until something marks it again.
            plane->dirty = false;
            return true;
        }
    } else {
        PlaneSourceProvider* provider = plane->GetSourceProvider();
        // A plane without a provider uses its own current source. With a provider, the source is
        // asked for only when CanDraw is above 0; otherwise it stays null and the plane lets its
        // source go.
        source = !provider ? plane->CurrentTextureSource()
                 : provider->CanDraw() > 0 ? provider->CurrentSource()
                                           : nullptr;
        if (!source) {
            plane->ReleaseSource();
            return true;
        }
    }
    CheckGLErrorNow();
    plane->dirty = false;
    const int32_t format = source->GetSourceFormat();
    OpenGLShaderProgram* program = ProgramForFormat(format, source->GetSourceKind());
    if (!program || !program->Program()) return false;
    glUseProgram(program->Program());
    CheckGLErrorNow();
    // Every kind but the RGB ones takes the colour conversion.
    if (format != kSourceCanvasBGRA && format != kSourceRGB && format != kSourceRGBWithAlpha) {
        float m[9], offset = 0;
        plane->GetColorConversion(m, &offset);
        LogColourConversion(m, offset);
        if (GLLogEnabled()) {
            std::fprintf(stderr, "YUVMatrix: %f %f %f\n", m[6], m[3], m[0]);
            std::fprintf(stderr, "YUVMatrix: %f %f %f\n", m[7], m[4], m[1]);
            std::fprintf(stderr, "YUVMatrix: %f %f %f\n", m[8], m[5], m[2]);
            std::fprintf(stderr, "YUVOffset: %f\n", offset);
        }
        // The conversion values are uniforms, which GL stores in the program in use, so this
        // follows glUseProgram.
        LoadColourConversion(*program, m, offset);
    }
    CheckGLErrorNow();
    float sx = 1, sy = 1;
    source->GetTexCoordScale(&sx, &sy);
    source->BindSource(program);
    CheckGLErrorNow();
    // Corner k takes x from bit 0 and y from bit 1.
    StripVertex corners[4];
    // Corners 0 to 3 come out top left, top right, bottom left, bottom right, the order in which a
    // triangle strip covers a rectangle. Texture positions are scaled on the way: a right edge at
    // 640 with a factor of 1/1024 becomes 0.625.
    for (int k = 0; k < 4; ++k) {
        const bool right = k & 1, bottom = k & 2;
        corners[k] = {float(right ? to.xmax : to.xmin), float(bottom ? to.ymax : to.ymin), 1.0f,
                      float(right ? from.xmax : from.xmin) * sx, float(bottom ? from.ymax : from.ymin) * sy};
    }
    DrawStrip(corners);
    // Read directly instead of through CheckGLErrorNow, because reading clears the error and the
    // plane has to be told of it as well.
    const GLenum drawn = glGetError();
    if (drawn != GL_NO_ERROR) NoteGLError(drawn);
    plane->Drawn(drawn);
    glColor4f(1, 1, 1, 1);
    source->UnbindSource();
    CheckGLErrorNow();
    // The overlay comes after the source is unbound, so that it lies over the picture and does not
    // draw with the picture's texture.
    source->DrawOverlay(to);
    return true;
}

void OpenGLDisplayContext::ClearFrame()
{
    CheckGLErrorNow();
    bool transparent = false;
    if (PlanesPresent()) {
        // Clearing to transparent is considered only when there are planes. It then holds for a
        // windowed movie in transparent mode, or as soon as one Stage3D plane asks for it; every
        // other frame is cleared to the opaque background.
        transparent = RenderMode() == kRenderModeTransparent && !ViewIsFullScreen();
        for (const DisplayPlane* p : stage3DPlanes) transparent = transparent || (p && p->transparentClear);
    }
    if (transparent) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    // The colour is packed as red, green, blue from the high bits down: 0xFF8000 gives 1.0, about
    // 0.502 and 0. Its top byte is ignored, as alpha is fixed at 1.
    const uint32_t background = BackgroundColour();
    glClearColor(float((background >> 16) & 0xFF) / 255.0f, float((background >> 8) & 0xFF) / 255.0f,
                 float(background & 0xFF) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void OpenGLDisplayContext::DrawCanvasToScreen(bool partial)
{
    // The canvas is used without a null check; BltFullFrameToScreen has made sure of it and of its
    // texture before drawing starts.
    OpenGLCanvas* canvas = MainCanvas();
    SRECT source, dest;
    DisplaySize screen;
    GetPresentationRects(&source, &dest, nullptr, &screen);
    const float sx = canvas->TexCoordScaleX(), sy = canvas->TexCoordScaleY();
    UseWindowPixels(displayWidth, displayHeight, screen.height);
    // The program must go with the RGBA upload order only. Blue-first memory uploaded as RGBA
    // arrives with red and blue exchanged and the program exchanges them back; a BGRA upload is
    // already right and would be spoiled by it.
    const bool program = canvasProgram && canvas->GetUploadOrder() == 1;
    if (program) glUseProgram(canvasProgram);
    canvas->BindTexture(nullptr);
    CheckGLErrorNow();
    // BindTexture was given no program and so set no sampler. This call needs canvasProgram in
    // use, which is why glUseProgram comes first.
    if (program) glUniform1i(canvasSamplerLocation, 0);
    glColor4f(1, 1, 1, 1);
    auto quad = [&](const SRECT& from, const SRECT& to) {
        glBegin(GL_QUADS);
        glTexCoord2f(float(from.xmin) * sx, float(from.ymin) * sy);
        glVertex2i(to.xmin, to.ymin);
        glTexCoord2f(float(from.xmax) * sx, float(from.ymin) * sy);
        glVertex2i(to.xmax, to.ymin);
        glTexCoord2f(float(from.xmax) * sx, float(from.ymax) * sy);
        glVertex2i(to.xmax, to.ymax);
        glTexCoord2f(float(from.xmin) * sx, float(from.ymax) * sy);
        glVertex2i(to.xmin, to.ymax);
        glEnd();
    };
    // With nothing collected there is no area to restrict the drawing to, so the whole source is
    // drawn.
    if (!partial || pending_.empty()) {
        quad(source, dest);
    } else {
        // Each changed rectangle at its place, clipped to the source.
        const int32_t dx = dest.xmin - source.xmin, dy = dest.ymin - source.ymin;
        for (const SRECT& r : pending_) {
            if (r.xmin == kEmptyEdge || !Meets(r, source)) continue;
            // For a source of 0 to 800, a change from 780 to 820 is cut to 780 to 800; with the
            // target starting at 100 it is drawn at 880 to 900. Position moves but size does not,
            // which is right because partial drawing is used for unscaled frames only.
            SRECT c = SRECT::Make(std::max(r.xmin, source.xmin), std::min(r.xmax, source.xmax),
                                  std::max(r.ymin, source.ymin), std::min(r.ymax, source.ymax));
            if (c.xmax <= c.xmin || c.ymax <= c.ymin) continue;
            quad(c, SRECT::Make(c.xmin + dx, c.xmax + dx, c.ymin + dy, c.ymax + dy));
        }
    }
    canvas->UnbindTexture();
    if (program) glUseProgram(0);
    // DrawFrame turned blending on if there were planes; this ends it for both cases.
    glDisable(GL_BLEND);
}

void OpenGLDisplayContext::PresentNow()
{
    static const int32_t counter = CoreProfiler::NewCounterId();
    const ProfiledScope timed(counter, kPresentNowSection);
    // BltFullFrameToScreen calls this while it holds the context, so the lock has to nest; the
    // counts kept by the NSOpenGL class allow for that.
    if (!LockContext()) return;
    if (BeginCurrent(true)) {
        corvex::TelemetrySpan span(TelemetrySession(), ".rend.gl.swap");
        FlushBuffer();
        EndCurrent();
    }
    UnlockContext();
}

// Without readBack this is the ordinary sub-canvas. With it, the back buffer's pixels are copied
// into a new canvas that the caller owns; null means no rectangle, no main canvas, no context, or
// a canvas that could not be made or locked.
Canvas* OpenGLDisplayContext::CreateSubCanvas(const SRECT* rect, bool readBack)
{
    if (!readBack) return MacDisplayContext::CreateSubCanvas(rect);
    OpenGLCanvas* main = MainCanvas();
    if (!rect || !main || !LockContext()) return nullptr;
    std::unique_ptr<OpenGLReadbackCanvas> canvas;
    {
        CriticalSectionLock hold(lock);
        lockCode = kLockBackBufferRead;
        lockUser = nullptr;
        if (BeginCurrent(true)) {
            canvas = std::make_unique<OpenGLReadbackCanvas>(view, rect->xmax - rect->xmin, rect->ymax - rect->ymin);
            if (canvas->IsValid() && canvas->LockBits(nullptr)) {
                glReadBuffer(GL_BACK);
                // The read must be tightly packed, so pack settings that other GL users may have
                // left are put to known values first.
                glPixelStorei(GL_PACK_ALIGNMENT, 4);
                glPixelStorei(GL_PACK_ROW_LENGTH, 0);
                glPixelStorei(GL_PACK_SKIP_ROWS, 0);
                glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
                // GL counts rows from the bottom. On a canvas 600 high, a rectangle from y 100 to
                // 200 starts at 600 - 200 = 400.
                glReadPixels(rect->xmin, main->Height() - rect->ymax, canvas->Width(), canvas->Height(), GL_BGRA,
                             GL_UNSIGNED_BYTE, canvas->Memory());
                CheckGLErrorNow();
                canvas->UnlockBits(false);
            } else {
                canvas.reset();
            }
            EndCurrent();
        }
    }
    UnlockContext();
    return canvas.release();
}

// Appends to the text and does not replace it, which lets NSOpenGLDisplayContext put its prefix in
// front. On false nothing has been added.
bool OpenGLDisplayContext::GetRendererDescription(KestrelString* text)
{
    if (!text || !LockContext()) return false;
    bool ok = false;
    {
        CriticalSectionLock hold(lock);
        lockCode = kLockRendererDescription;
        lockUser = nullptr;
        if (BeginCurrent(true)) {
            const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
            const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
            text->AppendCString(renderer ? renderer : "");
            text->AppendCString(",");
            text->AppendCString(version ? version : "");
            EndCurrent();
            ok = true;
        }
    }
    UnlockContext();
    return ok;
}

OpenGLCanvasDisplayContext::OpenGLCanvasDisplayContext(void* v, DisplaySize canvas, DisplaySize display)
    : OpenGLDisplayContext(v, display)
{
    // Only the canvas object is made here. Its texture and pixel memory need a current context and
    // follow in InitializeGL.
    canvas_ = std::make_unique<OpenGLCanvas>(this, v, canvas.width, canvas.height);
}

OpenGLCanvasDisplayContext::~OpenGLCanvasDisplayContext() = default;

// Has to run before a texture or program is made, since both are built for textureTarget. Without
// the extension the target is left as it was.
void OpenGLCanvasDisplayContext::SelectTextureTarget()
{
    if (contextAccess.HasExtension("GL_ARB_texture_rectangle")) {
        CoreProfiler::LogText(kOpenGLLogCategory, 1, "Switching to GL_TEXTURE_RECTANGLE_ARB");
        textureTarget = kGLTextureRectangle;
    }
}

bool OpenGLCanvasDisplayContext::ProbeGPU()
{
    SelectTextureTarget();
    // The order matters: the base probe sets hasNonPowerOfTwo, which CreateTexture needs for the
    // texture's size.
    return OpenGLDisplayContext::ProbeGPU() && canvas_ && canvas_->CreateTexture();
}

bool OpenGLCanvasDisplayContext::CreateAll() { return ProbeGPU(); }

void OpenGLCanvasDisplayContext::ReleaseAll() { ReleaseFrameResources(); }

// Every GPU object goes, not the canvas texture alone: the rebuild that follows (ProbeGPU)
// makes all of them again, and would otherwise make a second copy of each one still held.
void OpenGLCanvasDisplayContext::ReleaseFrameResources()
{
    if (canvas_) canvas_->ReleaseTexture();
    GpuResourceList::ReleaseAll();
}

bool OpenGLCanvasDisplayContext::InitializeGL()
{
    // ProbeGPU has already made the texture, so CreateBacking has only the pixel memory left to
    // make and its own CreateTexture call returns at once. Pixels drawn from then on reach the
    // texture when they are unlocked.
    return ProbeGPU() && canvas_ && canvas_->CreateBacking();
}

void OpenGLCanvasDisplayContext::ReleaseGL()
{
    // ReleaseBacking drops the texture with the pixels; the ReleaseTexture call inside
    // ReleaseFrameResources then finds nothing left to delete.
    if (canvas_) canvas_->ReleaseBacking();
    ReleaseFrameResources();
    OpenGLDisplayContext::ReleaseGL();
}

// Replaces the canvas and, when its backing could be made, adopts the display size. After a false
// answer for a zero size or failed backing, the new canvas object is in place without being
// usable, and the old display size stands.
bool OpenGLCanvasDisplayContext::RebuildCanvas(DisplaySize canvasSize, DisplaySize display)
{
    if (!LockContext()) return false;
    bool ok = false;
    {
        CriticalSectionLock hold(lock);
        lockCode = kLockCanvasRebuild;
        lockUser = nullptr;
        if (BeginCurrent(true)) {
            // The old canvas goes first, with the context current so that its texture can be
            // deleted, and so that two sets of pixels are not held at once.
            canvas_.reset();
            canvas_ = std::make_unique<OpenGLCanvas>(this, view, canvasSize.width, canvasSize.height);
            if (canvasSize.width > 0 && canvasSize.height > 0 && canvas_->CreateBacking())
                ok = ApplyDisplaySize(display);
            EndCurrent();
        }
    }
    UnlockContext();
    return ok;
}

HostGLContext* OpenGLContextHooks::GetGLContext() const { return owner_->GLContext(); }

void OpenGLContextHooks::ReleaseFrameResources()
{
    // Once the hooks are inert the presenter is going away, so a late call must not reach into it.
    if (!inert_) owner_->ReleaseFrameResources();
}

bool OpenGLContextHooks::ProbeGPU() { return !inert_ && owner_->ProbeGPU(); }

NSOpenGLDisplayContext::NSOpenGLDisplayContext(void* v, DisplaySize canvas, DisplaySize display, ContextSource source,
                                               FullScreenProbe fullScreen)
    : OpenGLCanvasDisplayContext(v, canvas, display), source_(std::move(source)), fullScreenProbe_(std::move(fullScreen))
{
    fullScreenNow_ = createdInFullScreen_ = ViewInFullScreen();
}

void NSOpenGLDisplayContext::SetDisplaySize(DisplaySize size)
{
    // A failed resize leaves no main canvas at all, so BltFullFrameToScreen draws nothing of its
    // own until there is one again.
    if (!ResizeDisplay(size, size)) canvas_.reset();
}

// Tracks changes of full-screen state between calls. A view made in a window is rebuilt at every
// step: windowed, entering, staying in and leaving. One created in full screen answers false when
// it leaves, without rebuilding, and is treated as windowed from the next call on.
bool NSOpenGLDisplayContext::ResizeDisplay(DisplaySize canvas, DisplaySize display)
{
    const bool now = ViewInFullScreen();
    if (!fullScreenNow_) {
        if (!now) return RebuildCanvas(canvas, display);
        fullScreenNow_ = true;
    }
    // The view has just left full screen.
    if (!now) {
        fullScreenNow_ = false;
        if (createdInFullScreen_) return false;
    }
    return RebuildCanvas(canvas, display);
}

NSOpenGLDisplayContext::~NSOpenGLDisplayContext()
{
    // Comes first, so that nothing the planes do while letting go can call back through the hooks
    // into a half-destroyed presenter.
    hooks_.MakeInert();
    // Stage3D planes outlive the presenter when their back ends do: they let go of their GL
    // objects while the context is current.
    const auto planes = stage3DPlanes;
    if (!gl_) {
        // The loop runs over a copy of the table, so a slot emptied during PresenterGone does not
        // disturb it.
        for (DisplayPlane* plane : planes)
            if (plane) plane->PresenterGone();
        return;
    }
    // Raising the depth by hand makes each nested BeginCurrent succeed without switching contexts,
    // and keeps UnlockContext from letting go of the context halfway through.
    ++currentDepth_;
    gl_->MakeCurrent();
    for (DisplayPlane* plane : planes)
        if (plane) plane->PresenterGone();
    // The class is named because this class's own ReleaseGL would do the depth counting and
    // MakeCurrent over again.
    OpenGLCanvasDisplayContext::ReleaseGL();
    // The canvas goes while the context it was made in still exists.
    canvas_.reset();
    --currentDepth_;
    // The context goes last, after the planes, programs and canvas that held objects in it.
    gl_.reset();
}

bool NSOpenGLDisplayContext::InitializeGL()
{
    // The content view's context.
    if (!source_) return false;
    gl_ = source_();
    if (!gl_) return false;
    if (currentDepth_ == 0 && !gl_->MakeCurrent()) return false;
    // The depth is held above 0 for the whole set-up, so nested holds while probing and creating
    // resources keep this context current.
    ++currentDepth_;
    bool ok = OpenGLCanvasDisplayContext::InitializeGL();
    if (ok) {
        ApplyDisplaySize(DisplaySize{displayWidth, displayHeight});
        // Clearing and swapping once shows the background at once, rather than whatever the
        // buffers held, until the first frame is presented.
        ClearFrame();
        FlushBuffer();
    }
    --currentDepth_;
    return ok;
}

void NSOpenGLDisplayContext::ReleaseGL()
{
    if (!gl_) return;
    // Only an outermost release makes the context current; inside another hold it already is.
    if (currentDepth_++ == 0) gl_->MakeCurrent();
    OpenGLCanvasDisplayContext::ReleaseGL();
    --currentDepth_;
}

bool NSOpenGLDisplayContext::GetRendererDescription(KestrelString* text)
{
    if (!text) return false;
    text->Assign("NSOpenGL,");
    return OpenGLDisplayContext::GetRendererDescription(text);
}

// Answers true even without a context; callers learn of that from BeginCurrent, which then gives
// false. Only real locks are counted, so UnlockContext undoes just those.
bool NSOpenGLDisplayContext::LockContext()
{
    if (gl_) gl_->Lock();
    lockedByUs_ += gl_ ? 1 : 0;
    return true;
}

void NSOpenGLDisplayContext::UnlockContext()
{
    if (gl_ && lockedByUs_ > 0) {
        // While a Stage3D layer's worker may want the context, the presenter's thread lets go
        // of it whenever it leaves its outermost hold: a host context is current on one
        // thread at a time.
        if (--lockedByUs_ == 0 && currentDepth_ == 0 && stage3DPlaneCount > 0 && OnOwnerThread())
            gl_->ReleaseCurrent();
        gl_->Unlock();
    }
}

bool NSOpenGLDisplayContext::MakeCurrent() { return gl_ && gl_->MakeCurrent(); }

// Each true answer must be matched by one EndCurrent; after false the depth is unchanged and
// EndCurrent must not be called.
bool NSOpenGLDisplayContext::BeginCurrent(bool force)
{
    if (!gl_) return false;
    // A context let go of on unlock is taken back even when the caller did not force it. One
    // that cannot be made current (another thread holds it) skips the caller's GL work.
    if (currentDepth_ == 0 && (force || !gl_->IsCurrent()) && !gl_->MakeCurrent()) return false;
    ++currentDepth_;
    return true;
}

// Only lowers the count. The context stays current on this thread, which spares a switch at the
// next hold; letting go is left to UnlockContext.
void NSOpenGLDisplayContext::EndCurrent()
{
    if (currentDepth_ > 0) --currentDepth_;
}

void NSOpenGLDisplayContext::FlushBuffer()
{
    if (gl_) gl_->SwapBuffers();
}

// Makes sub-canvases only and gives null for any other request, as the main canvas is made by
// RebuildCanvas and the constructor. The caller owns the result, which is also null when its
// pixels could not be had.
Canvas* NSOpenGLDisplayContext::CreateCanvas(int32_t width, int32_t height, uint32_t format, uint32_t flags)
{
    if (!(flags & Canvas::kFlagSubCanvas)) return nullptr;
    auto canvas = std::make_unique<CGBitmapCanvas>(view, width, height, format, flags | Canvas::kFlagMayFail);
    return canvas->CreateBacking() ? canvas.release() : nullptr;
}
