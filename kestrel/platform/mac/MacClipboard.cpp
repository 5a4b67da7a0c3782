/*
 * Keeps the offered types and their bytes in a PasteboardContents that the toolkit holds and reads
 * through Serve and frees through Forget. Each Put method first claims the clipboard and offers
 * its type with AddType, then stores the bytes; reads come from the contents while this object
 * owns the clipboard, and from the toolkit otherwise. A null contents_ means another owner, or
 * none. Deferred formats are offered without bytes until Provide runs their handler. Cleared
 * formats are tracked in a list that is itself stored as clipboard data.
 */
#include "kestrel/platform/mac/MacClipboard.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "kestrel/api/ClipboardReferenceTable.h"

// What the clipboard serves while one of our clipboards owns it. It belongs to the toolkit's
// clipboard, so data put on the general clipboard stays there after its script object is gone.
struct PasteboardContents {
    MacClipboard* clipboard;  // null once that object is gone
    // A type's position here is the info number its target is offered with, so Serve can find it
    // again.
    std::vector<std::string> types;
    // A type may be offered without an entry here: its data was not made yet.
    std::map<std::string, std::vector<uint8_t>> data;
    // Offering a new list of types lets the toolkit forget the old offer: that is no loss.
    bool redeclaring = false;
};

namespace {

struct StandardType {
    const char* format;
    const char* type;
};
// The desktop's types of the standard formats.
constexpr StandardType kStandardTypes[] = {
    {kTextFormat, "UTF8_STRING"},          {kHTMLFormat, "text/html"},    {kRTFFormat, "text/rtf"},
    {kBitmapFormat, "image/tiff"},         {kURLFormat, "_NETSCAPE_URL"}, {kFileListFormat, "text/uri-list"},
};
// These three pick table rows by position, so the first three rows must keep their order.
const std::string kTextType = kStandardTypes[0].type;
const std::string kHTMLType = kStandardTypes[1].type;
const std::string kRTFType = kStandardTypes[2].type;

// An object reference: the writer's process id (big-endian), four zero bytes, the value.
constexpr size_t kReferenceSize = 16;
constexpr char kPrivateSelection[] = "KESTREL_PASTEBOARD";

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Called by the toolkit when a reader asks for a target; info is the index Declare gave the type.
void Serve(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer owner)
{
    auto* contents = static_cast<PasteboardContents*>(owner);
    if (info >= contents->types.size()) return;
    // A copy, since the handler run by Provide may add types and move the vector's strings.
    const std::string type = contents->types[info];
    // A deferred format is made now; the handler may put other data too.
    if (contents->clipboard) contents->clipboard->Provide(type);
    // A type without data gets an empty entry here and is served as empty.
    const std::vector<uint8_t>& bytes = contents->data[type];
    if (type == kTextType) {
        const std::string text(bytes.begin(), bytes.end());
        // The toolkit converts the UTF-8 text to whichever text target the reader asked for; other
        // types go out as raw bytes under the requested target.
        gtk_selection_data_set_text(selection, text.c_str(), gint(text.size()));
    } else {
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, bytes.data(), gint(bytes.size()));
    }
}

// Called by the toolkit when it drops an offer. The contents are freed here, after the clipboard
// object has let go of its pointer, unless Declare is merely replacing the offer with the same
// contents.
void Forget(GtkClipboard*, gpointer owner)
{
    auto* contents = static_cast<PasteboardContents*>(owner);
    if (contents->redeclaring) return;
    if (contents->clipboard) contents->clipboard->Disowned();
    delete contents;
}

// Process id and counter keep private selections apart, between processes and within one: process
// 4242 gets names ending in "_4242_0", then "_4242_1".
std::string UniqueSelection()
{
    static std::atomic<uint32_t> next{0};
    return std::string(kPrivateSelection) + "_" + std::to_string(getpid()) + "_" + std::to_string(next++);
}

}  // namespace

std::optional<std::string> ClipboardTypeToFormat(const std::string& type)
{
    // Prefixed types are tried first and give what follows the prefix, so a reference type and a
    // serialization type can stand for the same format.
    for (const char* prefix : {kReferencePrefix, kSerializationPrefix})
        if (StartsWith(type, prefix)) return type.substr(std::strlen(prefix));
    for (const StandardType& s : kStandardTypes)
        if (type == s.type) return std::string(s.format);
    return std::nullopt;
}

std::string ClipboardFormatToType(const std::string& format)
{
    for (const StandardType& s : kStandardTypes)
        if (format == s.format) return s.type;
    // A format outside the table serves as its own type, with any prefix still on it; only
    // ClipboardTypeToFormat takes the prefix off.
    return format;
}

MacClipboard::MacClipboard(uint8_t k) : PlatformClipboard(k)
{
    GdkDisplay* display = gdk_display_get_default();
    // Without a display pasteboard_ stays null: claims fail and reads find nothing.
    if (!display) return;
    if (kind == kPrivate) {
        pasteboard_ = gtk_clipboard_get_for_display(display, gdk_atom_intern(UniqueSelection().c_str(), FALSE));
        ownsUniquePasteboard_ = true;
    } else {
        pasteboard_ = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    }
}

// The contents are not deleted here, because the toolkit still holds them and Forget frees them.
// Their back pointer is nulled first, so neither Serve nor Forget calls into a destroyed object. A
// private selection is cleared as well, since its unique name ends with this object.
MacClipboard::~MacClipboard()
{
    if (contents_) {
        // What is on the clipboard stays; nothing more can be made for it.
        contents_->clipboard = nullptr;
        if (ownsUniquePasteboard_) gtk_clipboard_clear(pasteboard_);
    }
}

// Offers the whole current type list again, as the toolkit takes a complete list and not
// additions. Callers change the list first, then call this.
bool MacClipboard::Declare()
{
    if (!pasteboard_) return false;
    const bool fresh = contents_ == nullptr;
    if (fresh) contents_ = new PasteboardContents{this, {}, {}};
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    for (size_t i = 0; i < contents_->types.size(); ++i) {
        // One info number covers all the text targets, so each of them leads Serve to the same
        // stored text.
        if (contents_->types[i] == kTextType)
            gtk_target_list_add_text_targets(list, guint(i));
        else
            gtk_target_list_add(list, gdk_atom_intern(contents_->types[i].c_str(), FALSE), 0, guint(i));
    }
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    // An empty list yields a null table, which the toolkit refuses. This placeholder with a count
    // of 0 lets Clear claim the clipboard while offering nothing.
    static GtkTargetEntry none{};
    // Replacing an offer makes the toolkit call Forget for the old one, which here has the same
    // contents; without the flag they would be deleted while in use.
    contents_->redeclaring = !fresh;
    const bool owned = gtk_clipboard_set_with_data(pasteboard_, targets ? targets : &none, guint(count), Serve, Forget,
                                                   contents_);
    contents_->redeclaring = false;
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    // The toolkit did not take these new contents, so no Forget will come for them.
    if (!owned && fresh) {
        delete contents_;
        contents_ = nullptr;
    }
    return owned;
}

// Makes sure this object owns the clipboard and offers the type; false means it could not. It must
// run before Store, because taking the clipboard back empties it and Store drops bytes when there
// are no contents.
bool MacClipboard::AddType(const std::string& type)
{
    // A clipboard another owner took is taken back empty, unless told to keep it.
    if (!contents_) {
        // While ProvideAll runs, a handler's data must not take back a clipboard that was lost
        // meanwhile.
        if (providing_) return false;
        if (!keepOnFailure) Clear();
        if (!contents_) return false;
    }
    // A type already offered needs no new offer; only its bytes change.
    if (std::find(contents_->types.begin(), contents_->types.end(), type) == contents_->types.end()) {
        contents_->types.push_back(type);
        if (!Declare()) return false;
    }
    // Written data is no longer cleared.
    if (const std::optional<std::string> format = ClipboardTypeToFormat(type)) {
        // Taking the format off the list lets GetFormats report it again.
        if (std::optional<std::vector<std::string>> cleared = ClearedList()) {
            auto at = std::find(cleared->begin(), cleared->end(), *format);
            if (at != cleared->end()) {
                cleared->erase(at);
                StoreClearedList(*cleared);
            }
        }
    }
    return true;
}

void MacClipboard::Store(const std::string& type, std::vector<uint8_t> bytes)
{
    if (contents_) contents_->data[type] = std::move(bytes);
}

std::vector<std::string> MacClipboard::Types()
{
    if (contents_) return contents_->types;
    std::vector<std::string> types;
    GdkAtom* atoms = nullptr;
    gint count = 0;
    // Waiting runs the main loop, so other events may be handled before this returns.
    if (pasteboard_ && gtk_clipboard_wait_for_targets(pasteboard_, &atoms, &count)) {
        for (gint i = 0; i < count; ++i) {
            gchar* name = gdk_atom_name(atoms[i]);
            types.push_back(name);
            g_free(name);
        }
        g_free(atoms);
    }
    return types;
}

// None means missing or unreadable data, while an empty array means the type is there with no
// bytes. Callers such as GetByteArray and GetRTF treat the two differently.
std::optional<std::vector<uint8_t>> MacClipboard::Read(const std::string& type)
{
    if (contents_) {
        Provide(type);
        // The handler run by Provide may have cost this object the clipboard, so the pointer is
        // checked again.
        if (!contents_) return std::nullopt;
        auto found = contents_->data.find(type);
        if (found == contents_->data.end()) return std::nullopt;
        return found->second;
    }
    if (!pasteboard_) return std::nullopt;
    if (type == kTextType) {
        gchar* text = gtk_clipboard_wait_for_text(pasteboard_);
        if (!text) return std::nullopt;
        std::vector<uint8_t> bytes = Bytes(text);
        g_free(text);
        return bytes;
    }
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(pasteboard_, gdk_atom_intern(type.c_str(), FALSE));
    if (!data) return std::nullopt;
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    std::optional<std::vector<uint8_t>> out;
    // A negative length reports a failed transfer; 0 is valid, empty data.
    if (length >= 0) out = std::vector<uint8_t>(bytes, bytes + length);
    gtk_selection_data_free(data);
    return out;
}

// None when no list is stored, which ClearData takes as the cue to start one.
std::optional<std::vector<std::string>> MacClipboard::ClearedList()
{
    const std::vector<std::string> types = Types();
    if (std::find(types.begin(), types.end(), kClearedFlavorsType) == types.end()) return std::nullopt;
    std::optional<std::vector<uint8_t>> bytes = Read(kClearedFlavorsType);
    if (!bytes) return std::nullopt;
    // One format a line.
    std::vector<std::string> list;
    std::string line;
    for (uint8_t b : *bytes) {
        if (b == '\n') {
            list.push_back(line);
            line.clear();
        } else {
            line += char(b);
        }
    }
    // A last line without a line end still counts.
    if (!line.empty()) list.push_back(line);
    return list;
}

void MacClipboard::StoreClearedList(const std::vector<std::string>& list)
{
    std::string text;
    for (const std::string& f : list) text += f + "\n";
    if (!contents_) return;
    // The type is added directly, not through AddType, which would itself read and rewrite this
    // list.
    if (std::find(contents_->types.begin(), contents_->types.end(), kClearedFlavorsType) == contents_->types.end()) {
        contents_->types.push_back(kClearedFlavorsType);
        if (!Declare()) return;
    }
    Store(kClearedFlavorsType, Bytes(text));
}

std::vector<std::string> MacClipboard::GetFormats()
{
    std::vector<std::string> formats;
    const std::optional<std::vector<std::string>> cleared = ClearedList();
    for (const std::string& type : Types()) {
        std::optional<std::string> format = ClipboardTypeToFormat(type);
        if (!format) continue;
        if (cleared && std::find(cleared->begin(), cleared->end(), *format) != cleared->end()) continue;
        // Several types can stand for one format; it is reported once.
        if (std::find(formats.begin(), formats.end(), *format) == formats.end()) formats.push_back(*format);
    }
    return formats;
}

// Empties contents already owned in place, or makes new ones, and claims the clipboard with no
// types. If another clipboard object of this process held it, that one hears Disowned during the
// claim. The callbacks run after the claim, even when it failed.
void MacClipboard::Clear()
{
    if (contents_) {
        contents_->types.clear();
        contents_->data.clear();
    }
    Declare();
    if (references) references->NotifyClipboardChanged();
    if (onContentsGone) onContentsGone();
    if (onCleared) onCleared(kind);
}

void MacClipboard::Disowned()
{
    // Only the pointer is dropped: Forget, the caller, deletes the contents right after.
    contents_ = nullptr;
    if (references) references->NotifyClipboardChanged();
    if (onContentsGone) onContentsGone();
}

void MacClipboard::ClearData(const std::string& format)
{
    // Each type of the format stays offered, empty, and its format is listed as cleared.
    bool matched = false;
    // Types returns a copy, so StoreClearedList may add its own type to the contents during the
    // loop.
    for (const std::string& type : Types()) {
        const std::optional<std::string> f = ClipboardTypeToFormat(type);
        if (!f || *f != format) continue;
        matched = true;
        // Another owner's data cannot be emptied type by type, so the whole clipboard is taken
        // over empty, unless keepOnFailure is set.
        if (!contents_) {
            if (!keepOnFailure) Clear();
            return;
        }
        // Clearing HTML first stores two lines, "NeverRemove" and the HTML format. A later PutHTML
        // removes the second, and the first keeps the list from becoming empty.
        std::vector<std::string> cleared = ClearedList().value_or(std::vector<std::string>{kNeverRemove});
        if (std::find(cleared.begin(), cleared.end(), format) == cleared.end()) cleared.push_back(format);
        StoreClearedList(cleared);
        Store(type, {});
    }
    // Nothing of the format; the clipboard is only claimed again.
    if (!matched && !contents_ && !Types().empty() && !keepOnFailure) Clear();
}

// Formats and handlers are parallel vectors: equal positions belong together, and a second handler
// for a format replaces the first. The type is offered at once, without data.
void MacClipboard::SetHandler(const std::string& format, Handler handler)
{
    auto at = std::find(deferredFormats_.begin(), deferredFormats_.end(), format);
    if (at == deferredFormats_.end()) {
        deferredFormats_.push_back(format);
        handlers_.push_back(std::move(handler));
    } else {
        handlers_[size_t(at - deferredFormats_.begin())] = std::move(handler);
    }
    AddType(ClipboardFormatToType(format));
}

void MacClipboard::Provide(const std::string& type)
{
    // A standard type gives its format; any other type is the format itself.
    std::string format = type;
    // ClipboardTypeToFormat would strip a prefix here and miss a format that was deferred under
    // its full name.
    for (const StandardType& s : kStandardTypes)
        if (type == s.type) format = s.format;
    auto at = std::find(deferredFormats_.begin(), deferredFormats_.end(), format);
    if (at == deferredFormats_.end()) return;
    const size_t index = size_t(at - deferredFormats_.begin());
    // The handler is moved out and both entries are erased before it runs, so it may set new
    // handlers without disturbing this call.
    Handler handler = std::move(handlers_[index]);
    // Before the handler: one that reads its own format does not run again.
    deferredFormats_.erase(at);
    handlers_.erase(handlers_.begin() + std::ptrdiff_t(index));
    // A handler that answers true has put its data itself; a missing or failing one leaves the
    // type empty.
    if (!(handler && handler())) Store(type, {});
}

void MacClipboard::ProvideAll()
{
    providing_ = true;
    // Provide erases from deferredFormats_, so the loop walks a copy.
    const std::vector<std::string> formats = deferredFormats_;
    for (const std::string& f : formats) Provide(ClipboardFormatToType(f));
    providing_ = false;
}

std::optional<uint64_t> MacClipboard::GetObjectReference(const std::string& format)
{
    const std::optional<std::vector<uint8_t>> bytes = Read(ClipboardFormatToType(format));
    if (!bytes || bytes->size() != kReferenceSize) return std::nullopt;
    const uint32_t pid = uint32_t((*bytes)[0]) << 24 | uint32_t((*bytes)[1]) << 16 | uint32_t((*bytes)[2]) << 8 |
                         uint32_t((*bytes)[3]);
    // The value has meaning only inside the process that wrote it.
    if (pid != uint32_t(getpid())) return std::nullopt;
    uint64_t reference = 0;
    std::memcpy(&reference, bytes->data() + 8, sizeof reference);
    return reference;
}

void MacClipboard::PutObjectReference(const std::string& format, uint64_t reference,
                                      std::shared_ptr<const SecurityContext> context)
{
    std::vector<uint8_t> record(kReferenceSize, 0);
    const uint32_t pid = uint32_t(getpid());
    // Process id 4242 is 0x1092 and gives the bytes 00 00 10 92. The value after it keeps the
    // machine's byte order, since only this process reads it back.
    for (int i = 0; i < 4; ++i) record[size_t(i)] = uint8_t(pid >> (24 - 8 * i));
    std::memcpy(record.data() + 8, &reference, sizeof reference);
    const std::string type = ClipboardFormatToType(format);
    // Registered behind the claim: claiming the clipboard clears what it referred to.
    AddType(type);
    if (references) references->Register(corvex::Atom(reference), std::move(context));
    lastReference_ = record;
    Store(type, std::move(record));
}

corvex::Atom MacClipboard::LookupObjectReference(const std::string& format, const SecurityContext* context)
{
    const std::optional<uint64_t> reference = GetObjectReference(format);
    return reference && references ? references->Lookup(*reference, context) : corvex::undefinedAtom;
}

std::optional<std::vector<uint8_t>> MacClipboard::GetByteArray(const std::string& format)
{
    std::optional<std::vector<uint8_t>> bytes = Read(ClipboardFormatToType(format));
    // A cleared format, offered but empty, thus reads like a missing one.
    if (!bytes || bytes->empty()) return std::nullopt;
    return bytes;
}

void MacClipboard::PutByteArray(const std::string& format, const std::vector<uint8_t>& bytes)
{
    const std::string type = ClipboardFormatToType(format);
    AddType(type);
    Store(type, bytes);
}

std::optional<std::string> MacClipboard::GetString()
{
    const std::optional<std::vector<uint8_t>> bytes = Read(kTextType);
    if (!bytes) return std::nullopt;
    const std::string text(bytes->begin(), bytes->end());
    // An "e" followed by a combining acute accent becomes the single character "é". Normalizing
    // fails on invalid UTF-8, and the text is then returned as it came.
    gchar* composed = g_utf8_normalize(text.c_str(), gssize(text.size()), G_NORMALIZE_NFC);
    if (!composed) return text;
    std::string out = composed;
    g_free(composed);
    return out;
}

void MacClipboard::PutString(const std::string& text)
{
    AddType(kTextType);
    Store(kTextType, Bytes(text));
}

std::optional<std::string> MacClipboard::GetHTML()
{
    const std::optional<std::vector<uint8_t>> bytes = Read(kHTMLType);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

void MacClipboard::PutHTML(const std::string& html)
{
    AddType(kHTMLType);
    Store(kHTMLType, Bytes(html));
}

std::optional<std::vector<uint8_t>> MacClipboard::GetRTF() { return Read(kRTFType); }

void MacClipboard::PutRTF(const std::vector<uint8_t>& rtf)
{
    AddType(kRTFType);
    Store(kRTFType, rtf);
}
