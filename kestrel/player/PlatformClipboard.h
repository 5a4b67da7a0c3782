#pragma once
// What a script's clipboard asks of the desktop's: the formats offered, text, HTML, rich text,
// bytes and references to objects of this process, cleared formats, and data a handler makes
// only when a reader asks for it. The player core makes the platform's (CreatePlatformClipboard);
// a player without one gives none. Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The standard formats, by the names scripts give them.
constexpr const char kTextFormat[] = "skiff:text";
constexpr const char kHTMLFormat[] = "skiff:html";
constexpr const char kRTFFormat[] = "skiff:rtf";
constexpr const char kBitmapFormat[] = "skiff:bitmap";
constexpr const char kURLFormat[] = "skiff:url";
constexpr const char kFileListFormat[] = "skiff:file list";
// The prefixes scripts give the flavours of a format of their own.
constexpr const char kReferencePrefix[] = "skiff:reference:";
constexpr const char kSerializationPrefix[] = "skiff:serialization:";

class PlatformClipboard {
public:
    enum Kind : uint8_t { kGeneral = 0, kPrivate = 1 };
    // Makes a deferred format's data through the put operations; false when it failed (a
    // script error escaped), which leaves an empty string as the data.
    using Handler = std::function<bool()>;

    explicit PlatformClipboard(uint8_t k) : kind(k) {}
    virtual ~PlatformClipboard()
    {
        kind = 0;
        alive = canReadContents = canWriteContents = false;
    }
    PlatformClipboard(const PlatformClipboard&) = delete;
    PlatformClipboard& operator=(const PlatformClipboard&) = delete;

    virtual std::vector<std::string> GetFormats() = 0;
    virtual void Clear() = 0;
    virtual void ClearData(const std::string& format) = 0;
    virtual void ProvideAll() = 0;
    // The reference value this process put under the format; none for data of another process,
    // or data that is no reference.
    virtual std::optional<uint64_t> GetObjectReference(const std::string& format) = 0;
    virtual void PutObjectReference(const std::string& format, uint64_t reference) = 0;
    // None for missing or empty data.
    virtual std::optional<std::vector<uint8_t>> GetByteArray(const std::string& format) = 0;
    virtual void PutByteArray(const std::string& format, const std::vector<uint8_t>& bytes) = 0;
    // Text in composed form.
    virtual std::optional<std::string> GetString() = 0;
    virtual void PutString(const std::string& text) = 0;
    virtual std::optional<std::string> GetHTML() = 0;
    virtual void PutHTML(const std::string& html) = 0;
    // Empty data is an empty array here.
    virtual std::optional<std::vector<uint8_t>> GetRTF() = 0;
    virtual void PutRTF(const std::vector<uint8_t>& rtf) = 0;
    virtual void SetHandler(const std::string& format, Handler handler) = 0;

    // Told when what the clipboard held is gone: a clear, or the desktop's clipboard going to
    // another owner (objects put on it by reference are let go then).
    std::function<void()> onContentsGone;

    uint8_t kind;
    bool keepOnFailure = false;
    bool alive = true;
    bool canReadContents = true;
    bool canWriteContents = true;
};
