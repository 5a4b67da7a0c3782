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

#include "vm/core/Atom.h"

typedef struct _GtkClipboard GtkClipboard;
class SecurityContext;
namespace kestrel_api {
class ClipboardReferenceTable;
}
struct PasteboardContents;

// The clipboard types of the standard formats; any other format is its own type.
constexpr const char kTextFormat[] = "skiff:text";
constexpr const char kHTMLFormat[] = "skiff:html";
constexpr const char kRTFFormat[] = "skiff:rtf";
constexpr const char kBitmapFormat[] = "skiff:bitmap";
constexpr const char kURLFormat[] = "skiff:url";
constexpr const char kFileListFormat[] = "skiff:file list";
// The prefixes scripts give the flavours of a format of their own.
constexpr const char kReferencePrefix[] = "skiff:reference:";
constexpr const char kSerializationPrefix[] = "skiff:serialization:";
// The type that lists the cleared formats, and the entry that keeps the list from being empty.
constexpr const char kClearedFlavorsType[] = "kestrel:clearedflavors";
constexpr const char kNeverRemove[] = "NeverRemove";

// The format a clipboard type stands for; none for a type that is no format.
std::optional<std::string> ClipboardTypeToFormat(const std::string& type);
std::string ClipboardFormatToType(const std::string& format);

class PlatformClipboard {
public:
    enum Kind : uint8_t { kGeneral = 0, kPrivate = 1 };
    explicit PlatformClipboard(uint8_t k) : kind(k) {}
    virtual ~PlatformClipboard()
    {
        kind = 0;
        alive = canReadContents = canWriteContents = false;
    }

    uint8_t kind;
    bool keepOnFailure = false;
    bool alive = true;
    bool canReadContents = true;
    bool canWriteContents = true;
};

class MacClipboard : public PlatformClipboard {
public:
    explicit MacClipboard(uint8_t kind);
    ~MacClipboard() override;
    MacClipboard(const MacClipboard&) = delete;
    MacClipboard& operator=(const MacClipboard&) = delete;

    // Produces a deferred format's data through the put operations; false when it failed (a
    // script error escaped), which leaves an empty string as the data.
    using Handler = std::function<bool()>;

    std::vector<std::string> GetFormats();
    void Clear();
    void ClearData(const std::string& format);
    void ProvideAll();
    // The reference value under which this process keeps the object; none for data of another
    // process, or data that is no reference.
    std::optional<uint64_t> GetObjectReference(const std::string& format);
    // Registers the reference with `references` (when set) for the code of `context`.
    void PutObjectReference(const std::string& format, uint64_t reference,
                            std::shared_ptr<const SecurityContext> context = nullptr);
    // The object a reference of this process stands for, when the code of `context` may reach
    // the code that put it; undefined otherwise (and always without `references`).
    corvex::Atom LookupObjectReference(const std::string& format, const SecurityContext* context);
    // None for missing or empty data.
    std::optional<std::vector<uint8_t>> GetByteArray(const std::string& format);
    void PutByteArray(const std::string& format, const std::vector<uint8_t>& bytes);
    // Text in composed form.
    std::optional<std::string> GetString();
    void PutString(const std::string& text);
    std::optional<std::string> GetHTML();
    void PutHTML(const std::string& html);
    // Empty data is an empty array here.
    std::optional<std::vector<uint8_t>> GetRTF();
    void PutRTF(const std::vector<uint8_t>& rtf);
    void SetHandler(const std::string& format, Handler handler);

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
