/*
 * Works out the prefix from the program's folder as text, then checks the disk for the movie; out
 * is written only on success.
 */
#include "kestrel/platform/mac/ProjectorBundle.h"

#include <glib.h>
#include <sys/stat.h>

bool FindProjectorBundle(const std::string& programFolder, ProjectorBundle* out)
{
    if (programFolder.empty()) return false;
    // /opt/app/bin gives /opt/app, with symbolic links left unresolved.
    gchar* prefix = g_canonicalize_filename("..", programFolder.c_str());
    std::string bundle = prefix;
    g_free(prefix);
    gchar* movie = g_build_filename(bundle.c_str(), "share", "kestrel-player", "movie.swf", nullptr);
    std::string path = movie;
    g_free(movie);
    // A folder of that name is no movie.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out->bundle = bundle;
    out->movie = path;
    return true;
}
