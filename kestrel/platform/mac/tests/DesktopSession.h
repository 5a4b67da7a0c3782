#pragma once
// Test support: a private X server (Xvfb) per test case, programs started on it, and the
// windows, pictures and input of that server as a user would see and make them.
// Ahead of the X headers, whose None and Bool macros break the test framework's own names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Their macros Bool and None would also rename what a source includes after this header (the
// action writer's Bool, in a unity file the next test's headers); the X calls here need neither.
#undef Bool
#undef None
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/SanitizerNotices.h"
#include "core/testing/ScratchFolder.h"

extern char** environ;

namespace shelltest {

// Generous: a guard against a hang on a loaded machine, not a speed requirement.
constexpr auto kPatience = std::chrono::seconds(120);

// Polls `ready` until it answers true or patience runs out.
inline bool WaitFor(const std::function<bool()>& ready, std::chrono::steady_clock::duration patience = kPatience)
{
    auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

// The whole of a file, as a program left it (empty when there is none).
inline std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a player wrote to standard error into a file, without the sanitizer runtime's notices.
inline std::string PlayerErrors(const std::string& path)
{
    return kestrel::testing::WithoutSanitizerNotices(Slurp(path));
}

inline bool ProgramExists(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Skips the case where the desktop tools it drives are missing (scripts/setup.sh installs them).
#define SKIP_WITHOUT_XVFB()                                                                                            \
    do {                                                                                                               \
        if (!shelltest::ProgramExists("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)"; \
    } while (0)
#define SKIP_WITHOUT_XVFB_OR_XDOTOOL()                                                           \
    do {                                                                                         \
        if (!shelltest::ProgramExists("Xvfb") || !shelltest::ProgramExists("xdotool"))           \
            GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/setup.sh installs them)"; \
    } while (0)

// A started program; its standard error goes to a file.
class Process {
public:
    // `env` entries change the environment: "NAME=value" sets, "NAME" removes. The pipes and
    // files of the test stay open in the program (the X server writes its display number so).
    // `cwd`, when given, is the folder the program starts in.
    Process(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& errPath,
            const std::string& outPath = "", const std::string& cwd = "") {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string& change : env)
                if (change.substr(0, change.find('=')) == name) replaced = true;
            if (!replaced) environment.push_back(entry);
        }
        for (const std::string& change : env)
            if (change.find('=') != std::string::npos) environment.push_back(change);
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.empty() ? "/dev/null" : outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.empty() ? "/dev/null" : errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return pid_ > 0; }
    bool Exited()
    {
        if (exited_ || pid_ <= 0) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return exited_;
    }
    // The exit status once it ended (128 + signal when killed); -1 when it did not end in time.
    int Wait()
    {
        WaitFor([&] { return Exited(); });
        return exited_ ? code_ : -1;
    }
    void Signal(int sig)
    {
        if (pid_ > 0 && !exited_) kill(pid_, sig);
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

// One X server of the test case's own, on a display number it picks itself.
class XServer {
public:
    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::string fd = std::to_string(fds[1]);
        server_ = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "800x600x24", "-nolisten", "tcp",
                                     "-noreset"},
            std::vector<std::string>{}, "");
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        name_ = ":" + number;
        display_ = XOpenDisplay(name_.c_str());
        // A window the player closes between a lookup and a query is an answer, not the end
        // of the test process (Xlib's own handler exits).
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XServer()
    {
        wm_.reset();
        if (display_) XCloseDisplay(display_);
        if (server_) {
            server_->Signal(SIGTERM);
            server_->Wait();
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool Ready() const { return display_ != nullptr; }
    const std::string& Name() const { return name_; }
    Display* Dpy() const { return display_; }

    // The top-level window whose title is `title`; 0 when there is none. Under a window
    // manager the client window inside its frame.
    Window FindWindow(const std::string& title) const {
        Window found = 0;
        XSync(display_, False);
        ForEachShownWindow([&](Window w, const std::string& t) {
            if (t == title && !found) found = w;
        });
        return found;
    }

    // The shown top-level windows, titled or not (an untitled dialog counts).
    int ShownWindowCount() const {
        Window root = DefaultRootWindow(display_), parent, *children = nullptr;
        unsigned count = 0;
        int shown = 0;
        XSync(display_, False);
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attrs;
            if (XGetWindowAttributes(display_, children[i], &attrs) && attrs.map_state == IsViewable &&
                attrs.c_class == InputOutput)
                ++shown;
        }
        if (children) XFree(children);
        return shown;
    }

    // The titles of the shown top-level windows, for messages.
    std::string Titles() const {
        std::string all;
        ForEachShownWindow([&](Window, const std::string& t) { all += "[" + t + "] "; });
        return all;
    }

    // Starts a window manager (openbox) on the server; false when there is none to start.
    // Windows then have frames, and full screen is the manager's.
    bool StartWindowManager() {
        if (!ProgramExists("openbox")) return false;
        wm_ = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                                        std::vector<std::string>{"DISPLAY=" + name_}, "");
        // The manager is there once it has claimed the screen.
        const Atom claim = XInternAtom(display_, "WM_S0", False);
        return WaitFor([&] { return XGetSelectionOwner(display_, claim) != 0 || wm_->Exited(); }) && !wm_->Exited();
    }

    // Each shown top-level window with its title; a frame's titled client in its place.
    template <class Visit>
    void ForEachShownWindow(const Visit& visit) const {
        Window root = DefaultRootWindow(display_), parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attrs;
            if (!XGetWindowAttributes(display_, children[i], &attrs) || attrs.map_state != IsViewable) continue;
            std::string t = Title(children[i]);
            Window shown = children[i];
            if (t.empty()) {
                Window r, p, *inner = nullptr;
                unsigned n = 0;
                if (XQueryTree(display_, children[i], &r, &p, &inner, &n))
                    for (unsigned j = 0; j < n && t.empty(); ++j)
                        if (XGetWindowAttributes(display_, inner[j], &attrs) && attrs.map_state == IsViewable &&
                            !(t = Title(inner[j])).empty())
                            shown = inner[j];
                if (inner) XFree(inner);
            }
            if (!t.empty()) visit(shown, t);
        }
        if (children) XFree(children);
    }

    std::string Title(Window w) const
    {
        Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        Atom netName = XInternAtom(display_, "_NET_WM_NAME", False);
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(display_, w, netName, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
                Success &&
            data) {
            title.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
            return title;
        }
        char* name = nullptr;
        if (XFetchName(display_, w, &name) && name) {
            title = name;
            XFree(name);
        }
        return title;
    }

    void Size(Window w, int* width, int* height) const
    {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(display_, w, &attrs)) attrs.width = attrs.height = 0;
        *width = attrs.width;
        *height = attrs.height;
    }

    // The window's pixels as 0xRRGGBB, row by row.
    std::vector<uint32_t> Picture(Window w, int* width, int* height) const
    {
        Size(w, width, height);
        std::vector<uint32_t> pixels;
        XImage* image = XGetImage(display_, w, 0, 0, unsigned(*width), unsigned(*height), AllPlanes, ZPixmap);
        if (!image) return pixels;
        for (int y = 0; y < *height; ++y)
            for (int x = 0; x < *width; ++x) pixels.push_back(uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF);
        XDestroyImage(image);
        return pixels;
    }

    // Runs xdotool against this server; true when it succeeded.
    bool Xdotool(const std::vector<std::string>& args) const
    {
        std::vector<std::string> all{"/usr/bin/xdotool"};
        all.insert(all.end(), args.begin(), args.end());
        Process tool(all, {"DISPLAY=" + name_}, "");
        return tool.Wait() == 0;
    }

    // What the window manager's close box does.
    void RequestClose(Window w) const
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &e);
        XFlush(display_);
    }

private:
    std::unique_ptr<Process> server_;
    std::unique_ptr<Process> wm_;
    std::string name_;
    Display* display_ = nullptr;
};

// The environment of a player started on `x` with its settings in `configHome`. Without a
// sound device the player's output goes to SDL's dummy device, so that no warning about a
// missing one reaches its standard error (which cases expect empty).
inline std::vector<std::string> PlayerEnvironment(const XServer& x, const std::string& configHome,
                                                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {"DISPLAY=" + x.Name(), "WAYLAND_DISPLAY", "GDK_BACKEND=x11",
                                    "XDG_CONFIG_HOME=" + configHome, "SDL_AUDIODRIVER=dummy"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The title of the window that shows the movie at `path`: its file's name, then the player's.
inline std::string TitleOf(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1) + " \u2014 Kestrel Player";
}

// The shown top-level window titled `title` once it comes; 0 when `program` ended first (or
// patience ran out).
inline Window WaitForWindow(const XServer& x, Process& program, const std::string& title) {
    Window w = 0;
    WaitFor([&] { return (w = x.FindWindow(title)) != 0 || program.Exited(); });
    return w;
}

// A movie written to the scratch folder and played in a window of its own on the X server.
struct MovieWindow {
    std::string path, out, err;
    std::unique_ptr<Process> player;
    Window window = 0;
};

// Writes `bytes` as `name` and starts the player on it (`options` before the path); false when
// no window came.
inline bool OpenMovieWindow(XServer& x, kestrel::testing::ScratchFolder& dir, const char* name,
                            const std::vector<uint8_t>& bytes, std::vector<std::string> options, MovieWindow* m) {
    m->path = dir / name;
    m->out = dir / "out.txt";
    m->err = dir / "err.txt";
    std::ofstream(m->path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    options.insert(options.begin(), KESTREL_PLAYER_PROGRAM);
    options.push_back(m->path);
    m->player = std::make_unique<Process>(options, PlayerEnvironment(x, dir.path()), m->err, m->out);
    m->window = WaitForWindow(x, *m->player, TitleOf(m->path));
    return m->window != 0;
}

// The two ways a window shows its frames: through OpenGL (Mesa's software rasterizer), and
// through the toolkit's painting when no OpenGL can be had (no EGL vendor library).
struct PresenterPath {
    const char* name;
    std::vector<std::string> env;
    const char* presenter;  // what --verbose prints
};
inline const PresenterPath kPresenterPaths[] = {
    {"opengl", {"LIBGL_ALWAYS_SOFTWARE=1"}, "presenter: NSOpenGL,"},
    {"software", {"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/egl-vendor.json"}, "presenter: Cocoa,cairo"},
};

} // namespace shelltest
