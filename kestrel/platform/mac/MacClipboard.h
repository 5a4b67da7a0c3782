#pragma once
// The platform side of a script's clipboard: formats on the desktop's clipboard (the general
// one, or a private selection of its own), plain text, HTML, rich text, bytes and references to
// objects of this player process, and data that a handler provides only when a reader asks for
// it. Formats whose data a script cleared stay offered but empty, and are listed under a
// private type so that no reader reports them. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/player/PlatformClipboard.h"
#include "vm/core/Atom.h"

typedef struct _GtkClipboard GtkClipboard;
class SecurityContext;
namespace kestrel_api {
class ClipboardReferenceTable;
}
struct PasteboardContents;

// The type that lists the cleared formats, and the entry that keeps the list from being empty.
constexpr const char kClearedFlavorsType[] = "kestrel:clearedflavors";
constexpr const char kNeverRemove[] = "NeverRemove";

// The format a clipboard type stands for; none for a type that is no format.
std::optional<std::string> ClipboardTypeToFormat(const std::string& type);
std::string ClipboardFormatToType(const std::string& format);

class MacClipboard : public PlatformClipboard {
public:
    explicit MacClipboard(uint8_t kind);
    ~MacClipboard() override;
    MacClipboard(const MacClipboard&) = delete;
    MacClipboard& operator=(const MacClipboard&) = delete;

    std::vector<std::string> GetFormats() override;
    void Clear() override;
    void ClearData(const std::string& format) override;
    void ProvideAll() override;
    // The reference value under which this process keeps the object; none for data of another
    // process, or data that is no reference.
    std::optional<uint64_t> GetObjectReference(const std::string& format) override;
    // Registers the reference with `references` (when set) for the code of `context`.
    void PutObjectReference(const std::string& format, uint64_t reference) override
    {
        PutObjectReference(format, reference, nullptr);
    }
    void PutObjectReference(const std::string& format, uint64_t reference,
                            std::shared_ptr<const SecurityContext> context);
    // The object a reference of this process stands for, when the code of `context` may reach
    // the code that put it; undefined otherwise (and always without `references`).
    corvex::Atom LookupObjectReference(const std::string& format, const SecurityContext* context);
    // None for missing or empty data.
    std::optional<std::vector<uint8_t>> GetByteArray(const std::string& format) override;
    void PutByteArray(const std::string& format, const std::vector<uint8_t>& bytes) override;
    // Text in composed form.
    std::optional<std::string> GetString() override;
    void PutString(const std::string& text) override;
    std::optional<std::string> GetHTML() override;
    void PutHTML(const std::string& html) override;
    // Empty data is an empty array here.
    std::optional<std::vector<uint8_t>> GetRTF() override;
    void PutRTF(const std::vector<uint8_t>& rtf) override;
    void SetHandler(const std::string& format, Handler handler) override;

    // Told after each Clear: this clipboard is now the current one of its kind.
    std::function<void(uint8_t kind)> onCleared;
    // The player's table of the objects put on this kind of clipboard by reference; what it
    // keeps goes when the clipboard is cleared or changes hands.
    kestrel_api::ClipboardReferenceTable* references = nullptr;

    // The clipboard asks for a type it offers: a deferred format's handler runs now.
    void Provide(const std::string& type);
    // The clipboard went to another owner (its contents are gone with it).
    void Disowned();

private:
    bool AddType(const std::string& type);
    bool Declare();
    void Store(const std::string& type, std::vector<uint8_t> bytes);
    std::vector<std::string> Types();
    std::optional<std::vector<uint8_t>> Read(const std::string& type);
    std::optional<std::vector<std::string>> ClearedList();
    void StoreClearedList(const std::vector<std::string>& list);

    GtkClipboard* pasteboard_ = nullptr;
    PasteboardContents* contents_ = nullptr;  // while this object owns the clipboard
    bool ownsUniquePasteboard_ = false;
    bool providing_ = false;
    std::vector<uint8_t> lastReference_;
    std::vector<std::string> deferredFormats_;
    std::vector<Handler> handlers_;
};
