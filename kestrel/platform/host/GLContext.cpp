/*
 * Creates desktop OpenGL contexts through EGL, either over a small off-screen buffer or over a GTK
 * widget's X window, and manages binding, swapping and destroying them. Both factories get a
 * shared display, bind the OpenGL API, choose a configuration and create the surface; Finish then
 * adds the context and makes it current. When a step fails they return null, the half-built object
 * frees what it already holds, and `why`, if given, receives the reason. A new context is thus
 * already current on the calling thread. The remaining functions recognise software renderers and
 * search extension lists.
 */
#include "kestrel/platform/host/GLContext.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

EGLDisplay PlatformDisplay(EGLenum platform, void* native)
{
    // The entry point belongs to an EGL extension, so it is looked up at run time; without it
    // there is no display and the factories fail.
    auto getDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getDisplay) return EGL_NO_DISPLAY;
    EGLDisplay d = getDisplay(platform, native, nullptr);
    if (d == EGL_NO_DISPLAY) return d;
    // Displays are shared by every context of the process and never terminated: terminating
    // one would end the contexts of the other windows.
    EGLint major = 0, minor = 0;
    // Initializing a display that is already initialized is allowed and has no further effect, so
    // each new context can come through here.
    if (!eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
    return d;
}

// eglGetError also resets the error, so this must run straight after the failed call, before any
// other EGL call.
std::string EGLFailure(const char* what) { return std::string(what) + " failed (EGL error 0x" + [] {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", unsigned(eglGetError()));
    return std::string(hex);
}() + ")"; }

}  // namespace

HostGLContext::~HostGLContext()
{
    if (!display_) return;
    EGLDisplay d = display_;
    // EGL puts off destroying a context that is current, so it is unbound first. A different
    // context that is current on this thread is left alone.
    if (eglGetCurrentContext() == context_) eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_) eglDestroySurface(d, surface_);
    if (context_) eglDestroyContext(d, context_);
}

// Needs `display_` and `surface_` set and the OpenGL API bound, since eglCreateContext makes a
// context for the API bound at that moment.
bool HostGLContext::Finish(void* config, std::string* why)
{
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, nullptr);
    if (context_ == EGL_NO_CONTEXT) {
        context_ = nullptr;
        if (why) *why = EGLFailure("eglCreateContext");
        return false;
    }
    if (!MakeCurrent()) {
        if (why) *why = EGLFailure("eglMakeCurrent");
        return false;
    }
    // glGetString answers for the current context, hence after MakeCurrent. The two texts are
    // joined as "renderer,version", which ProcessorRenderer splits again at the comma.
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    description_ = std::string(renderer ? renderer : "") + "," + (version ? version : "");
    return true;
}

std::unique_ptr<HostGLContext> HostGLContext::CreateOffscreen(int32_t width, int32_t height, std::string* why)
{
    EGLDisplay d = PlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY);
    if (d == EGL_NO_DISPLAY) {
        if (why) *why = "no EGL display without a window system";
        return nullptr;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        if (why) *why = "desktop OpenGL is not available";
        return nullptr;
    }
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config;
    EGLint found = 0;
    if (!eglChooseConfig(d, attributes, &config, 1, &found) || found < 1) {
        if (why) *why = "no off-screen OpenGL configuration";
        return nullptr;
    }
    std::unique_ptr<HostGLContext> c(new HostGLContext);
    c->display_ = d;
    // EGL accepts a pbuffer of size 0, but there would be nothing to draw into; sizes below 1,
    // negative ones included, become 1.
    const EGLint size[] = {EGL_WIDTH, std::max(width, 1), EGL_HEIGHT, std::max(height, 1), EGL_NONE};
    c->surface_ = eglCreatePbufferSurface(d, config, size);
    if (c->surface_ == EGL_NO_SURFACE) {
        c->surface_ = nullptr;
        if (why) *why = EGLFailure("eglCreatePbufferSurface");
        return nullptr;
    }
    c->preserved_ = true;  // a buffer that is never swapped
    if (!c->Finish(config, why)) return nullptr;
    return c;
}

// Looks for the names anywhere in the text, with case counting, since drivers add details around
// them.
bool HostGLContext::RendersOnTheProcessor(const std::string& renderer)
{
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (renderer.find(name) != std::string::npos) return true;
    return false;
}

bool HostGLContext::ProcessorRendererAsked()
{
    const char* asked = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    // Unset, empty, "0" and "false" in any case mean no; any other value, such as "1" or "true",
    // means yes.
    return asked && *asked && std::strcmp(asked, "0") != 0 && g_ascii_strcasecmp(asked, "false") != 0;
}

std::string HostGLContext::ProcessorRenderer()
{
    // Probed once per process and then remembered, also when the answer is empty. The first call
    // makes the probe's context current and unbinds it on destruction, so a caller that was using
    // a context must make it current again.
    static const std::string renderer = [] {
        std::string why;
        std::unique_ptr<HostGLContext> probe = CreateOffscreen(1, 1, &why);
        const std::string name = probe ? probe->Describe().substr(0, probe->Describe().find(',')) : "";
        return RendersOnTheProcessor(name) ? name : std::string();
    }();
    return renderer;
}

std::unique_ptr<HostGLContext> HostGLContext::CreateForWidget(GtkWidget* widget, std::string* why)
{
#ifdef GDK_WINDOWING_X11
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!window || !GDK_IS_X11_DISPLAY(gdk_window_get_display(window))) {
        if (why) *why = "the window is not on an X display";
        return nullptr;
    }
    EGLDisplay d = PlatformDisplay(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(gdk_window_get_display(window)));
    if (d == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) {
        if (why) *why = "no OpenGL for the X display";
        return nullptr;
    }
    // The window is left as the toolkit made it until OpenGL is sure to be had.
    if (!gdk_window_ensure_native(window)) {
        if (why) *why = "the window has no X window of its own";
        return nullptr;
    }
    // The configuration must match the window's visual.
    const EGLint visual = EGLint(gdk_x11_visual_get_xvisual(gdk_window_get_visual(window))->visualid);
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE, 8, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig configs[64];
    EGLint found = 0;
    // At most 64 configurations are returned, and both searches below look only at these. The
    // `!config` in their conditions ends each at its first match and skips the second when the
    // first succeeded.
    eglChooseConfig(d, attributes, configs, 64, &found);
    EGLConfig config = nullptr;
    for (EGLint i = 0; i < found && !config; ++i) {
        EGLint id = 0;
        eglGetConfigAttrib(d, configs[i], EGL_NATIVE_VISUAL_ID, &id);
        if (id == visual) config = configs[i];
    }
    // Otherwise one of the visual's depth: the drawable's own format is what is drawn into.
    const EGLint depth = gdk_visual_get_depth(gdk_window_get_visual(window));
    // EGL_BUFFER_SIZE adds up the colour and alpha bits. For a visual of depth 24 a configuration
    // of 8+8+8 bits fits, while one with 8 more bits of alpha has 32 and is passed over.
    for (EGLint i = 0; i < found && !config; ++i) {
        EGLint size = 0;
        eglGetConfigAttrib(d, configs[i], EGL_BUFFER_SIZE, &size);
        if (size == depth) config = configs[i];
    }
    if (!config) {
        if (why) *why = "no OpenGL configuration for the window's visual";
        return nullptr;
    }
    std::unique_ptr<HostGLContext> c(new HostGLContext);
    c->display_ = d;
    c->window_ = true;
    c->surface_ = eglCreateWindowSurface(d, config, EGLNativeWindowType(gdk_x11_window_get_xid(window)), nullptr);
    if (c->surface_ == EGL_NO_SURFACE) {
        c->surface_ = nullptr;
        if (why) *why = EGLFailure("eglCreateWindowSurface");
        return nullptr;
    }
    EGLint surfaceTypes = 0;
    eglGetConfigAttrib(d, config, EGL_SURFACE_TYPE, &surfaceTypes);
    // Both must hold: the configuration offers preserved swaps and the surface accepts the
    // setting. Otherwise the back buffer's contents are undefined after a swap.
    c->preserved_ = (surfaceTypes & EGL_SWAP_BEHAVIOR_PRESERVED_BIT) &&
                    eglSurfaceAttrib(d, c->surface_, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED);
    if (!c->Finish(config, why)) return nullptr;
    // The interval applies to the surface bound to the current context, so it can only be set
    // after Finish. With 1, a swap waits for at least one display refresh.
    eglSwapInterval(d, 1);
    return c;
#else
    (void)widget;
    if (why) *why = "no X display";
    return nullptr;
#endif
}

bool HostGLContext::MakeCurrent()
{
    if (!context_) return false;
    // Skips a needless rebind. The surface is compared as well, because a context can be current
    // with another surface.
    if (eglGetCurrentContext() == context_ && eglGetCurrentSurface(EGL_DRAW) == surface_) return true;
    return eglMakeCurrent(display_, surface_, surface_, context_);
}

bool HostGLContext::IsCurrent() const { return context_ && eglGetCurrentContext() == context_; }

// Unbinds only this object's own context, so a call on one window's context does not disturb
// another's.
void HostGLContext::ReleaseCurrent()
{
    if (context_ && eglGetCurrentContext() == context_)
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// Make the context current first: glFinish works on whatever context the thread has bound.
// Off-screen there is nothing to swap, so the call waits until the drawing is complete instead.
void HostGLContext::SwapBuffers()
{
    if (!context_) return;
    if (window_)
        eglSwapBuffers(display_, surface_);
    else
        glFinish();
}

// Needs a current context, whose extension list is the one searched.
bool HasGLExtension(const char* name)
{
    return HasGLExtensionIn(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), name);
}

bool HasGLExtensionIn(const char* list, const char* name)
{
    if (!list || !name || !*name) return false;
    const size_t n = std::strlen(name);
    // A hit inside a longer name is passed over and the search goes on one character later.
    // Looking for "GL_EXT_texture" in "GL_EXT_texture3D GL_EXT_texture", the hit at 0 is followed
    // by '3' and fails; the one at 17 follows a blank, ends the list and matches.
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += 1) {
        // A whole word: at the start or after a blank, and ending at a blank or the end.
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[n] == '\0' || p[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}
