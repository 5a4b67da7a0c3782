/*
 * Stores string lists in one group of a GLib key file. Each call loads the file anew, and a write
 * saves the whole of it back, so other keys and comments stay.
 */
#include "kestrel/platform/host/UserDefaults.h"

#include <glib.h>

namespace {

constexpr char kGroup[] = "defaults";

// A file that is absent or does not parse is no error here. The caller frees the result.
GKeyFile* Load(const std::string& file)
{
    GKeyFile* keys = g_key_file_new();
    g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    return keys;
}

} // namespace

std::string UserDefaults::DefaultLocation()
{
    gchar* path = g_build_filename(g_get_user_config_dir(), "kestrel-player", "defaults.ini", nullptr);
    std::string result = path;
    g_free(path);
    return result;
}

std::vector<std::string> UserDefaults::StringArray(const std::string& key) const
{
    std::vector<std::string> values;
    GKeyFile* keys = Load(file_);
    gsize count = 0;
    // A key that is not there gives null, and so an empty result.
    if (gchar** list = g_key_file_get_string_list(keys, kGroup, key.c_str(), &count, nullptr)) {
        for (gsize i = 0; i < count; ++i) values.emplace_back(list[i]);
        g_strfreev(list);
    }
    g_key_file_free(keys);
    return values;
}

bool UserDefaults::SetStringArray(const std::string& key, const std::vector<std::string>& values)
{
    GKeyFile* keys = Load(file_);
    std::vector<const gchar*> list;
    // These pointers borrow from values, which outlives the call that reads them.
    for (const std::string& v : values) list.push_back(v.c_str());
    g_key_file_set_string_list(keys, kGroup, key.c_str(), list.data(), list.size());
    gchar* folder = g_path_get_dirname(file_.c_str());
    // A folder that cannot be made shows up as a failed save below.
    g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    bool ok = g_key_file_save_to_file(keys, file_.c_str(), nullptr);
    g_key_file_free(keys);
    return ok;
}
