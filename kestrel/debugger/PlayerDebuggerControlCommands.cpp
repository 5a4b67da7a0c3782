// The debugger's control commands written as one XML element (<ZOOMIN/>, <SETFOCUS
// OBJECT="12"/>, or a bare word such as EXIT): each does what its framed twin does.
#include <cstdlib>
#include <string>

#include "kestrel/debugger/DebuggerNames.h"
#include "kestrel/debugger/PlayerDebugger.h"
#include "kestrel/net/XMLTokenizer.h"

namespace {

// The tag reader's rules of version 5 movies: no encoding declaration is looked at.
constexpr int32_t kControlTextVersion = 5;

// The text is 8-bit: each byte is one unit for the tag reader, and back.
std::u16string Widen(const char* text) {
    std::u16string wide;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) wide.push_back(*c);
    return wide;
}

std::string Narrow(std::u16string_view wide) {
    std::string narrow;
    narrow.reserve(wide.size());
    for (char16_t c : wide) narrow.push_back(static_cast<char>(c & 0xFF));
    return narrow;
}


// A missing or unreadable number counts as 0.
uint64_t DecimalAttribute(const XMLToken& tag, const char* name) {
    const std::u16string* a = tag.GetAttribute(name);
    if (!a) return 0;
    const std::string digits = Narrow(*a);
    char* end = nullptr;
    const unsigned long long value = std::strtoull(digits.c_str(), &end, 10);
    return end == digits.c_str() ? 0 : value;
}

}  // namespace

void PlayerDebugger::HandleControlCommand(const char* text) {
    if (!text || !player_) return;
    // Only the first node counts.
    const std::u16string wide = Widen(text);
    XMLTokenizer reader(wide, kControlTextVersion, false, false);
    XMLToken node;
    if (reader.Next(&node) != kXmlOk) return;
    // An element by its name, a text or CDATA node by its content.
    std::string word;
    const std::u16string_view span = std::u16string_view(wide).substr(static_cast<size_t>(node.start), static_cast<size_t>(node.length));
    if (node.type == kXmlTokenTag && !node.endTag)
        word = Narrow(span);
    else if (node.type == kXmlTokenText)
        word = Narrow(node.hasEntity ? reader.DecodeEntities(span) : std::u16string(span));
    else if (node.type == kXmlTokenCdata)
        word = Narrow(span);
    else
        return;

    // The commands in the order they are tested.
    struct MenuWord {
        const char* name;
        int32_t command;
    };
    static const MenuWord kMenuWords[] = {
        {"ZOOMIN", CorePlayer::kMenuZoomIn},   {"ZOOM100", CorePlayer::kMenuActualSize}, {"ZOOMOUT", CorePlayer::kMenuZoomOut},
        {"HOME", CorePlayer::kMenuShowAll},    {"FORWARD", CorePlayer::kMenuForward},   {"BACK", CorePlayer::kMenuBack},
        {"REWIND", CorePlayer::kMenuRewind},   {"PRINT", CorePlayer::kMenuPrint}};
    if (SameName(word, "EXIT")) {
        ExitDebugging(true);
        return;
    }
    for (const MenuWord& m : kMenuWords) {
        if (SameName(word, m.name)) {
            RunMenuCommand(m.command);
            return;
        }
    }
    if (SameName(word, "TOGGLE")) {
        const std::u16string* id = node.GetAttribute("ID");
        const std::string which = id ? Narrow(*id) : std::string();
        if (SameName(which, "PLAY"))
            RunMenuCommand(CorePlayer::kMenuTogglePlay);
        else if (SameName(which, "LOOP"))
            RunMenuCommand(CorePlayer::kMenuToggleLoop);
        else if (SameName(which, "HIGHQUALITY"))
            player_->SetQualityByName(player_->quality == 2 ? "LOW" : "HIGH");
    } else if (SameName(word, "SETQUALITY")) {
        if (const std::u16string* value = node.GetAttribute("VALUE")) player_->SetQualityByName(Narrow(*value).c_str());
    } else if (SameName(word, "SETFOCUS")) {
        SetFocus(DecimalAttribute(node, "OBJECT"));
    } else if (SameName(word, "SETPROPERTY") || SameName(word, "SETVARIABLE")) {
        const std::u16string* value = node.GetAttribute("VALUE");
        const std::u16string* type = node.GetAttribute("TYPE");
        const std::u16string* name = node.GetAttribute("NAME");
        if (!value || !type) return;
        if (SameName(word, "SETPROPERTY"))
            SetProperty(int32_t(DecimalAttribute(node, "ID")), Narrow(*value), Narrow(*type));
        else if (name)
            SetVariable(DecimalAttribute(node, "OBJECT"), Narrow(*name), Narrow(*value), Narrow(*type));
    }
}
