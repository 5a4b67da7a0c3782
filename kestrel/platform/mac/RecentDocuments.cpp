#include "kestrel/platform/mac/RecentDocuments.h"

#include <algorithm>

#include "kestrel/platform/host/UserDefaults.h"

void RecentDocuments::Add(const std::string& document)
{
    if (document.compare(0, 4, "-psn") == 0) return;
    std::vector<std::string> list = Stored();
    // Reopening moves the entry to the most recent place without disturbing the others.
    list.erase(std::remove(list.begin(), list.end(), document), list.end());
    list.push_back(document);
    defaults_.SetStringArray(kKey, list);
}

void RecentDocuments::Clear() { defaults_.SetStringArray(kKey, {}); }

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
    for (const std::string& document : MenuOrder())
        items.push_back({document, "", [open, document] { open(document); }});
    if (!items.empty()) items.push_back({});
    const bool any = !items.empty();
    items.push_back({"Clear Menu", "", [this] { Clear(); }, [any] { return any; }});
    return items;
}
