/*
 * Keeps a list of opened documents in the user defaults, oldest first, and builds the menu that
 * reopens them. Add turns each name into a URI through DocumentUri, so that equal documents
 * compare equal, and also passes it to the desktop's hook if one is set. Menu reads the list back
 * newest first and labels it with MenuLabels.
 */
#include "kestrel/platform/mac/RecentDocuments.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "kestrel/platform/host/UserDefaults.h"

std::string RecentDocuments::DocumentUri(const std::string& document) {
    // A URL: a scheme of two or more letters before any slash ("C:" would be no scheme).
    const size_t colon = document.find(':');
    const size_t slash = document.find('/');
    if (colon != std::string::npos && colon > 1 && (slash == std::string::npos || colon < slash)) return document;
    std::error_code failed;
    // Normalising is purely textual: "/a/b/../m" becomes "/a/m", so both spellings make one entry.
    std::string absolute = std::filesystem::absolute(document, failed).lexically_normal().string();
    if (failed) absolute = document;
    gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
    // The conversion refuses a path that is not absolute; the name is then kept as given.
    if (!uri) return document;
    std::string made = uri;
    g_free(uri);
    return made;
}

std::vector<std::string> RecentDocuments::MenuLabels(const std::vector<std::string>& uris) {
    std::vector<std::string> names, folders;
    for (const std::string& uri : uris) {
        gchar* path = g_ascii_strncasecmp(uri.c_str(), "file:", 5) == 0
                          ? g_filename_from_uri(uri.c_str(), nullptr, nullptr)
                          : nullptr;
        // Anything but a convertible file URI is shown whole; its empty folder keeps the two lists
        // in step and means no suffix.
        if (!path) {
            names.push_back(uri);
            folders.emplace_back();
            continue;
        }
        gchar* name = g_filename_display_basename(path);
        gchar* dir = g_path_get_dirname(path);
        gchar* folder = g_filename_display_basename(dir);
        names.push_back(name);
        folders.push_back(folder);
        g_free(folder);
        g_free(dir);
        g_free(name);
        g_free(path);
    }
    std::map<std::string, int> uses;
    for (const std::string& n : names) ++uses[n];
    // Counts were taken before any label changes, so every clashing name gets its folder: /p/a/x
    // and /p/b/x become "x (a)" and "x (b)".
    for (size_t i = 0; i < names.size(); ++i)
        if (uses[names[i]] > 1 && !folders[i].empty()) names[i] += " (" + folders[i] + ")";
    return names;
}

void RecentDocuments::Add(const std::string& given) {
    if (given.compare(0, 4, "-psn") == 0) return;
    const std::string document = DocumentUri(given);
    if (desktop_.add) desktop_.add(document);
    std::vector<std::string> list = Stored();
    // Reopening moves the entry to the most recent place without disturbing the others.
    list.erase(std::remove(list.begin(), list.end(), document), list.end());
    // Adding a to [a, b, c] stores [b, c, a].
    list.push_back(document);
    defaults_.SetStringArray(kKey, list);
}

void RecentDocuments::Clear() {
    // Must run before the list is emptied, as the list tells which URIs to forget.
    if (desktop_.forget)
        for (const std::string& uri : Stored()) desktop_.forget(uri);
    defaults_.SetStringArray(kKey, {});
}

std::vector<std::string> RecentDocuments::Stored() const { return defaults_.StringArray(kKey); }

std::vector<std::string> RecentDocuments::MenuOrder() const
{
    std::vector<std::string> list = Stored();
    std::reverse(list.begin(), list.end());
    return list;
}

std::vector<MenuCommand> RecentDocuments::Menu(std::function<void(const std::string&)> open)
{
    std::vector<MenuCommand> items;
    const std::vector<std::string> documents = MenuOrder();
    const std::vector<std::string> labels = MenuLabels(documents);
    // Labels and documents share an index; each command holds its own copy of the URI.
    for (size_t i = 0; i < documents.size(); ++i)
        items.push_back({labels[i], "", [open, document = documents[i]] { open(document); }});
    if (!items.empty()) items.push_back({});
    // Fixed when the menu is built. Two documents give four items; none gives just Clear Menu,
    // whose condition returns false.
    const bool any = !items.empty();
    // Captures this, so the object must outlive the returned commands.
    items.push_back({"Clear Menu", "", [this] { Clear(); }, [any] { return any; }});
    return items;
}
