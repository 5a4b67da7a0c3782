/*
 * Moves plain and rich text between the player and the GTK clipboard. Reading copies what GTK
 * returns into FixedMalloc blocks, so that callers release every text the same way whatever
 * allocator it came from. Plain text is handed to GTK at once, while rich text stays in a
 * RichContents object that GTK asks for through ServeRich and gives up through ForgetRich. Movie
 * versions below 6 pass through a system code page conversion in both directions.
 */
#include "kestrel/platform/host/Clipboard.h"

#include <gtk/gtk.h>

#include <cstring>
#include <string>

#include "gc/FixedMalloc.h"
#include "host/PlatformText.h"

namespace {

// Null when GTK has no default display; the callers then report no text or leave the clipboard
// alone.
GtkClipboard* TheClipboard()
{
    GdkDisplay* display = gdk_display_get_default();
    return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

char* CopyData(const char* text, size_t length)
{
    // The copy below writes no terminator: the one extra byte, zeroed by the allocation, ends the
    // text, so a length of 0 still yields an empty string.
    auto* copy = static_cast<char*>(corvex::FixedMalloc::allocArray(length + 1, 1, corvex::FixedMalloc::kZero, true, corvex::FixedMalloc::kData));
    if (copy && length) std::memcpy(copy, text, length);
    return copy;
}

// What the clipboard serves while the player owns it: the rich text under the private type,
// the plain text under the text types.
struct RichContents {
    std::string rich, plain;
};
enum Target : guint { kTargetRich = 1, kTargetText = 2 };

void ServeRich(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner)
{
    // info is the number registered with the requested target. All text targets share kTargetText,
    // and GTK encodes the UTF-8 text for whichever of them was asked for.
    auto* c = static_cast<RichContents*>(owner);
    if (info == kTargetRich)
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>(c->rich.data()), gint(c->rich.size()));
    else
        gtk_selection_data_set_text(data, c->plain.c_str(), gint(c->plain.size()));
}

// GTK calls this when the contents are replaced or another program takes the clipboard.
void ForgetRich(GtkClipboard*, gpointer owner) { delete static_cast<RichContents*>(owner); }

}  // namespace

bool PlatformClipboardHasText()
{
    GtkClipboard* c = TheClipboard();
    return c && gtk_clipboard_wait_is_text_available(c);
}

void PlatformFreeClipboardText(char* text)
{
    if (text) corvex::FixedMalloc::freeData(text);
}

const char* PlatformGetClipboardText(char** buffer, int32_t movieVersion)
{
    // Cleared before the wait below, which runs the main loop: a handler called meanwhile finds
    // null in *buffer and not a freed block.
    PlatformFreeClipboardText(*buffer);
    *buffer = nullptr;
    GtkClipboard* c = TheClipboard();
    gchar* text = c ? gtk_clipboard_wait_for_text(c) : nullptr;
    if (!text) return nullptr;
    // Older movies read text in the system code page (the Latin family as Mac Roman).
    *buffer = movieVersion <= 5 ? PlatformConvertToSystemEncoding(text, false) : CopyData(text, std::strlen(text));
    g_free(text);
    return *buffer;
}

void PlatformSetClipboardText(const char* text, int32_t movieVersion)
{
    if (!text || !*text) return;
    GtkClipboard* c = TheClipboard();
    if (!c) return;
    constexpr int32_t kSystemCodePage = 6;
    char* converted = movieVersion >= 6 ? nullptr : PlatformEncodingToUTF8(text, kSystemCodePage, false);
    // A failed conversion falls back to the raw bytes, which are then made valid like any other
    // text.
    const char* utf8 = converted ? converted : text;
    // Bytes that are not UTF-8 would make the toolkit refuse the whole text.
    gchar* valid = g_utf8_make_valid(utf8, -1);
    gtk_clipboard_set_text(c, valid, -1);
    // Asks the desktop to keep the text after the player has quit.
    gtk_clipboard_store(c);
    g_free(valid);
    PlatformFreeClipboardText(converted);
}

char* PlatformGetClipboardRichText()
{
    GtkClipboard* c = TheClipboard();
    if (!c) return nullptr;
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(c, gdk_atom_intern_static_string(kRichTextClipboardType));
    if (!data) return nullptr;
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    // GTK gives a negative length when the transfer failed; a length of 0 is a valid empty text.
    char* copy = bytes && length >= 0 ? CopyData(reinterpret_cast<const char*>(bytes), size_t(length)) : nullptr;
    gtk_selection_data_free(data);
    return copy;
}

void PlatformSetClipboardRichText(const char* richText, const char* plainText)
{
    GtkClipboard* c = TheClipboard();
    if (!c) return;
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(list, gdk_atom_intern_static_string(kRichTextClipboardType), 0, kTargetRich);
    gtk_target_list_add_text_targets(list, kTargetText);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    auto* contents = new RichContents{richText ? richText : "", plainText ? plainText : ""};
    // On success GTK owns contents until ForgetRich; on failure it ignores both callbacks, so the
    // object must be deleted here.
    if (!gtk_clipboard_set_with_data(c, targets, guint(count), ServeRich, ForgetRich, contents)) delete contents;
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
}
