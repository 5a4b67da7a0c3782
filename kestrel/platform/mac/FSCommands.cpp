/*
 * Turns a movie's command text into a request, and starts programs from one folder. ParseFSCommand
 * only fills in the request and carries nothing out; acting on it is left to the caller. For
 * "exec", ExecutableFolder and then FSCommandFolder find the folder, and LaunchFSCommandProgram
 * checks the name once more before starting the file. Folder strings end in '/' so that names can
 * be appended directly, and an empty one means there is none.
 */
#include "kestrel/platform/mac/FSCommands.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "kestrel/player/CorePlayer.h"

namespace {

constexpr char kPrefix[] = "FSCommand:";

bool SameIgnoringCase(const std::string& a, const char* b) { return g_ascii_strcasecmp(a.c_str(), b) == 0; }

// File names "exec" accepts: letters, digits, '_' and '.', and not only dots.
bool IsProgramName(const std::string& name)
{
    if (name.empty()) return false;
    bool allDots = true;
    for (char c : name) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.';
        if (!ok) return false;
        if (c != '.') allDots = false;
    }
    // "tool.sh" passes. ".." has only allowed characters but is refused here, since it names a
    // folder; a '/' has already failed above.
    return !allDots;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path with "." and ".." components resolved by text.
std::string Standardized(const std::string& path)
{
    gchar* canonical = g_canonicalize_filename(path.c_str(), "/");
    std::string result = canonical;
    g_free(canonical);
    // GLib drops a trailing '/', so "/a/b/../" comes back as "/a" and leaves as "/a/"; the root
    // keeps its single one.
    if (result.empty() || result.back() != '/') result += '/';
    return result;
}

} // namespace

FSCommandRequest ParseFSCommand(const char* command, const char* argument)
{
    FSCommandRequest request;
    if (!command) return request;
    while (*command && std::isspace(static_cast<unsigned char>(*command))) ++command;
    // The terminating null is left out of the comparison.
    const size_t prefix = sizeof kPrefix - 1;
    if (g_ascii_strncasecmp(command, kPrefix, prefix) != 0) return request;
    const std::string name = command + prefix;
    const char* arg = argument ? argument : "";
    if (SameIgnoringCase(name, "quit")) {
        request.kind = FSCommandRequest::kQuit;
    } else if (SameIgnoringCase(name, "fullscreen")) {
        request.kind = FSCommandRequest::kFullScreen;
        // Both fields are filled, so a caller has to look at toggle before value.
        request.toggle = g_ascii_strcasecmp(arg, "toggle") == 0;
        request.value = CorePlayer::ParseBool(arg);
    } else if (SameIgnoringCase(name, "trapAllKeys")) {
        request.kind = FSCommandRequest::kTrapAllKeys;
        request.value = CorePlayer::ParseBool(arg);
    } else if (SameIgnoringCase(name, "allowscale")) {
        request.kind = FSCommandRequest::kAllowScale;
        request.value = CorePlayer::ParseBool(arg);
    } else if (SameIgnoringCase(name, "exec")) {
        // A refused name leaves the kind at kNone, just as an unknown command does.
        if (IsProgramName(arg)) {
            request.kind = FSCommandRequest::kExec;
            request.program = arg;
        }
    } else if (SameIgnoringCase(name, "showmenu")) {
        request.kind = FSCommandRequest::kShowMenu;
        request.value = CorePlayer::ParseBool(arg);
    }
    return request;
}

std::string ExecutableFolder()
{
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    // An unreadable link gives "", for which FSCommandFolder also answers "".
    if (!exe) return "";
    gchar* folder = g_path_get_dirname(exe);
    std::string result = Standardized(folder);
    g_free(folder);
    g_free(exe);
    return result;
}

std::string FSCommandFolder(const std::string& executableFolder)
{
    if (executableFolder.empty()) return "";
    // From "/Apps/K.app/Contents/MacOS/" this gives "/Apps/fscommand/".
    std::string candidate = Standardized(executableFolder + "../../../") + "fscommand/";
    if (IsFolder(candidate)) return candidate;
    candidate = executableFolder + "fscommand/";
    return IsFolder(candidate) ? candidate : "";
}

bool LaunchFSCommandProgram(const std::string& folder, const std::string& program)
{
    if (folder.empty() || !IsProgramName(program)) return false;
    const std::string path = folder + program;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return false;
    // The path is the only argument, and the folder becomes the child's working directory.
    gchar* argv[] = {const_cast<gchar*>(path.c_str()), nullptr};
    // The child is reaped by GLib; the player does not wait for it.
    return g_spawn_async(folder.c_str(), argv, nullptr, GSpawnFlags(0), nullptr, nullptr, nullptr, nullptr);
}
