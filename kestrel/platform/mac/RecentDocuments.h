#pragma once
// The list of recently opened documents behind the Open Recent menu, oldest first, kept in the
// user's defaults under "RecentlyOpenedDocuments".
#include <functional>
#include <string>
#include <vector>

#include "kestrel/platform/host/PlayerWindow.h"

class UserDefaults;

class RecentDocuments {
public:
    static constexpr const char* kKey = "RecentlyOpenedDocuments";

    // The desktop's own list of recent files, which other programs show too: told of each
    // document recorded (its URI), and of those the menu's Clear Menu forgets.
    struct DesktopList {
        std::function<void(const std::string& uri)> add;
        std::function<void(const std::string& uri)> forget;
    };

    explicit RecentDocuments(UserDefaults& defaults, DesktopList desktop = {})
        : defaults_(defaults), desktop_(std::move(desktop)) {}
    // Records an opened document as the most recent one; the others keep their order. It is
    // kept as an absolute URI (a path, also a relative one, becomes a file: URI) so that it
    // opens from anywhere. The process-serial-number argument some launchers pass ("-psn...")
    // is never recorded.
    void Add(const std::string& document);
    void Clear();
    // The URI a document argument is kept as: URLs as they are, paths made absolute.
    static std::string DocumentUri(const std::string& document);
    // The titles of the menu's items for `uris`, in the same order: a file's name (with its
    // folder's name after it where two share a name), another URL whole.
    static std::vector<std::string> MenuLabels(const std::vector<std::string>& uris);
    // Oldest first, as stored.
    std::vector<std::string> Stored() const;
    // As the menu shows them: the most recent at the top.
    std::vector<std::string> MenuOrder() const;

    // The Open Recent submenu: the documents, most recent at the top, each opening itself; a
    // separator; Clear Menu, enabled while there is anything to clear.
    std::vector<MenuCommand> Menu(std::function<void(const std::string&)> open);

private:
    UserDefaults& defaults_;
    DesktopList desktop_;
};
