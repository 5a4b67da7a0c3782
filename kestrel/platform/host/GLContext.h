#pragma once
// An OpenGL context of our own in place of the desktop platform's: Mesa's desktop OpenGL
// (compatibility profile) through EGL, drawing into an X window, or into an off-screen
// buffer when there is no window (tests run it headless on the software rasterizer).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

typedef struct _GtkWidget GtkWidget;

class HostGLContext {
public:
    ~HostGLContext();
    HostGLContext(const HostGLContext&) = delete;
    HostGLContext& operator=(const HostGLContext&) = delete;

    // An off-screen context with a `width` by `height` drawing buffer; null (with the reason)
    // when no OpenGL implementation answers.
    static std::unique_ptr<HostGLContext> CreateOffscreen(int32_t width, int32_t height, std::string* why);
    // A context drawing into the widget's own X window (made native); null on other displays or
    // when no OpenGL implementation answers. The widget must be realized.
    static std::unique_ptr<HostGLContext> CreateForWidget(GtkWidget* widget, std::string* why);

    bool MakeCurrent();
    // Leaves the calling thread without a current context, so another thread may take it.
    void ReleaseCurrent();
    // Whether the context is current on the calling thread.
    bool IsCurrent() const;
    // Shows the back buffer (window) or finishes the drawing (off-screen buffer).
    void SwapBuffers();
    // Whether the back buffer keeps its pixels from one frame to the next.
    bool PreservesContents() const { return preserved_; }
    // Serialises the threads that share the context.
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    const std::string& Describe() const { return description_; }
    // Whether the GL draws with the processor (Mesa's llvmpipe, softpipe or swrast) rather
    // than a graphics processor; `renderer` is GL_RENDERER.
    static bool RendersOnTheProcessor(const std::string& renderer);
    // Whether a GL that draws with the processor was asked for (Mesa's LIBGL_ALWAYS_SOFTWARE).
    static bool ProcessorRendererAsked();
    // The GL_RENDERER of the machine's GL when it draws with the processor, "" when it has a
    // graphics processor (or no GL); asked of an off-screen context once per process.
    static std::string ProcessorRenderer();

private:
    HostGLContext() = default;
    bool Finish(void* config, std::string* why);
    void* display_ = nullptr;
    void* context_ = nullptr;
    void* surface_ = nullptr;
    bool preserved_ = false;
    bool window_ = false;
    std::recursive_mutex mutex_;
    std::string description_;
};

// glGetString(GL_EXTENSIONS) holds `name` as a whole word.
bool HasGLExtensionIn(const char* list, const char* name);
// The current context's extension list holds `name`; a context without a list has none.
bool HasGLExtension(const char* name);
