#include "kestrel/platform/mac/QZContentView.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>

#include "host/PlatformSystem.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/host/KeySymbols.h"
#include "kestrel/platform/host/PlayerWindow.h"
#include "kestrel/platform/mac/GuardedEntry.h"
#include "kestrel/platform/mac/MacViewClientWindowed.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/PlatformPlayerBase.h"
#include "kestrel/render/DisplayList.h"

namespace {

constexpr int32_t kMacKeyEscape = 53;
constexpr int32_t kTwipsPerPixel = 20;
// A single typed character below this goes to the player as a key rather than as text.
constexpr char16_t kFirstTextOnlyUnit = 256;

// UTF-16 offset of a byte offset into UTF-8 text.
int32_t UTF16Offset(const char* text, int32_t byteOffset)
{
    int32_t units = 0;
    for (const char* p = text; *p && p < text + byteOffset; p = g_utf8_next_char(p))
        units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
    return units;
}

} // namespace

uint32_t MovieBackground(CorePlayer* player)
{
    auto* list = player ? dynamic_cast<DisplayList*>(player->DisplayHost()) : nullptr;
    if (!list || list->backgroundColor == -1) return 0xFFFFFF;
    return uint32_t(list->backgroundColor) & 0xFFFFFF;
}

std::u16string UTF16FromUTF8(const std::string& text)
{
    gchar* valid = g_utf8_make_valid(text.c_str(), gssize(text.size()));
    glong written = 0;
    gunichar2* units = g_utf8_to_utf16(valid, -1, nullptr, &written, nullptr);
    g_free(valid);
    std::u16string out;
    if (units) out.assign(reinterpret_cast<const char16_t*>(units), size_t(written));
    g_free(units);
    return out;
}

std::string UTF8FromUTF16(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD; // an unpaired surrogate
        char bytes[6];
        out.append(bytes, size_t(g_unichar_to_utf8(c, bytes)));
    }
    return out;
}

std::vector<coreplayer::CompositionClause> ClausesOfRuns(const std::vector<QZ_QZContentView::MarkedRun>& runs,
                                                          int32_t textLength)
{
    std::vector<coreplayer::CompositionClause> clauses;
    for (const auto& run : runs) {
        if (!run.underlined || run.location < 0 || run.location >= textLength || run.length <= 0) continue;
        coreplayer::CompositionClause c;
        c.start = run.location;
        c.end = run.location + std::min(run.length, textLength - run.location);
        c.isClause = run.clauseSegment;
        c.thick = run.clauseSegment && run.thick;
        clauses.push_back(c);
    }
    return clauses;
}

QZ_QZContentView::QZ_QZContentView(MacViewClientWindowed* client) : mViewClient(client) {}

QZ_QZContentView::~QZ_QZContentView()
{
    if (!mKestrelInputManager) return;
    DetachWidget();
    g_signal_handlers_disconnect_by_data(mKestrelInputManager, this);
    g_object_unref(mKestrelInputManager);
}

void QZ_QZContentView::DetachWidget()
{
    if (mKestrelInputManager && widget_) gtk_im_context_set_client_window(mKestrelInputManager, nullptr);
    widget_ = nullptr;
}

void QZ_QZContentView::AttachWidget(GtkWidget* widget)
{
    widget_ = widget;
    if (!mKestrelInputManager) {
        mKestrelInputManager = gtk_im_multicontext_new();
        g_signal_connect(mKestrelInputManager, "commit", G_CALLBACK(&QZ_QZContentView::OnCommit), this);
        g_signal_connect(mKestrelInputManager, "preedit-changed", G_CALLBACK(&QZ_QZContentView::OnPreeditChanged),
                         this);
    }
    if (widget && gtk_widget_get_realized(widget))
        gtk_im_context_set_client_window(mKestrelInputManager, gtk_widget_get_window(widget));
}

void QZ_QZContentView::FocusChanged(bool focused)
{
    if (!mKestrelInputManager) return;
    if (focused)
        gtk_im_context_focus_in(mKestrelInputManager);
    else
        gtk_im_context_focus_out(mKestrelInputManager);
}

CorePlayer* QZ_QZContentView::Player() const
{
    coreplayer::View* view = mViewClient ? mViewClient->view : nullptr;
    return view ? view->player : nullptr;
}

coreplayer::View* QZ_QZContentView::PlayerView() const
{
    coreplayer::View* view = mViewClient ? mViewClient->view : nullptr;
    return view && view->player && !view->player->shuttingDown ? view : nullptr;
}

void QZ_QZContentView::drawRect(cairo_t* cr)
{
    coreplayer::View* view = PlayerView();
    if (!view) return;
    if (!view->GetDisplayContext()) {
        // Frames played before the window was shown drew nowhere: draw the current one now.
        mViewClient->RefreshDisplay();
        view->UpdateScreen();
    }
    DisplayContext* context = view->GetDisplayContext();
    if (!context) return;
    if (auto* gl = dynamic_cast<OpenGLDisplayContext*>(context)) {
        gl->BltFullFrameToScreen();
        return;
    }
    auto* canvas = dynamic_cast<CGBitmapCanvas*>(context->GetCanvas());
    cairo_surface_t* surface = canvas ? canvas->Surface() : nullptr;
    if (!surface) return;
    SRECT source, dest, bars[2];
    const int32_t barCount = context->GetPresentationRects(&source, &dest, bars, nullptr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (barCount > 0) {
        // Letterbox bars in the movie's background colour, the last first.
        const uint32_t rgb = MovieBackground(view->player);
        cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0);
        for (int32_t i = barCount - 1; i >= 0; --i)
            cairo_rectangle(cr, bars[i].xmin, bars[i].ymin, bars[i].xmax - bars[i].xmin, bars[i].ymax - bars[i].ymin);
        cairo_fill(cr);
    }
    const double sourceWidth = source.xmax - source.xmin, sourceHeight = source.ymax - source.ymin;
    if (sourceWidth <= 0 || sourceHeight <= 0 || dest.xmax <= dest.xmin || dest.ymax <= dest.ymin) return;
    // The window shows the stage in the display's colours; the canvas keeps its own, which the
    // next frame redraws only in part.
    ColorCorrector* correct =
        view->player->IsColorCorrectionActive() ? view->player->GetColorProfileObject() : nullptr;
    if (correct) correct->SaveAndConvert(canvas, &source, true);
    cairo_surface_mark_dirty(surface); // the renderer wrote the pixels behind cairo's back
    // The source rectangle of the frame, scaled into the destination rectangle.
    cairo_save(cr);
    cairo_rectangle(cr, dest.xmin, dest.ymin, dest.xmax - dest.xmin, dest.ymax - dest.ymin);
    cairo_clip(cr);
    cairo_translate(cr, dest.xmin, dest.ymin);
    cairo_scale(cr, (dest.xmax - dest.xmin) / sourceWidth, (dest.ymax - dest.ymin) / sourceHeight);
    cairo_set_source_surface(cr, surface, -source.xmin, -source.ymin);
    cairo_paint(cr);
    cairo_restore(cr);
    if (correct) {
        // The copy is made before the canvas gets its own pixels back.
        cairo_surface_flush(cairo_get_target(cr));
        correct->Restore(canvas, &source, true);
        cairo_surface_mark_dirty(surface);
    }
}

bool QZ_QZContentView::keyDown(const HostKeyEvent& event)
{
    if (!mViewClient) return false;
    if (navigationKey(event, true)) return true;
    _currentKeyDownEvent = &event;
    _interpretKeyEventsHandled = false;
    bool used = false;
    RunGuardedEntry(Player(), [&] {
        // The input method sees the key first; what it leaves alone is a command key.
        if (mKestrelInputManager && event.native) {
            used = gtk_im_context_filter_keypress(mKestrelInputManager, static_cast<GdkEventKey*>(event.native));
        } else if (event.character >= 0x20 && event.character != 0x7F &&
                   !(event.modifiers & (kModifierControl | kModifierCommand))) {
            // A key made up without a toolkit event: its character is typed text.
            char bytes[6];
            const int n = g_unichar_to_utf8(event.character, bytes);
            insertText(UTF16FromUTF8(std::string(bytes, size_t(n))));
            used = true;
        }
        if (!used) {
            doCommandBySelector();
            used = _interpretKeyEventsHandled;
        }
        if (preeditClearedInKey_) {
            // The marked text went away and nothing was committed in its place.
            preeditClearedInKey_ = false;
            setMarkedText(std::u16string(), {}, Range{0, 0});
        }
        // Escape the input method consumed still reaches the player (it also leaves full screen).
        if (!_interpretKeyEventsHandled && MacKeyOfEvent(event) == kMacKeyEscape && mViewClient)
            mViewClient->HandleKeyDownEvent(event);
    });
    _currentKeyDownEvent = nullptr;
    return used;
}

bool QZ_QZContentView::keyUp(const HostKeyEvent& event)
{
    if (mViewClient && navigationKey(event, false)) return true;
    bool handled = false;
    if (mViewClient && PlayerView())
        RunGuardedEntry(Player(), [&] { handled = mViewClient->HandleKeyUp(event); });
    return handled;
}

bool QZ_QZContentView::flagsChanged(const HostKeyEvent& event)
{
    bool handled = false;
    if (mViewClient && PlayerView())
        RunGuardedEntry(Player(), [&] { handled = mViewClient->HandleFlagsChanged(event); });
    return handled;
}

void QZ_QZContentView::doCommandBySelector()
{
    if (!mViewClient || !_currentKeyDownEvent) return;
    // The window keeps a key its view passed to the player, taken or not: the menus had their
    // shortcuts before the view saw it.
    RunGuardedEntry(Player(), [&] {
        bool heard = false;
        mViewClient->HandleKeyDownEvent(*_currentKeyDownEvent, &heard);
        if (heard) _interpretKeyEventsHandled = true;
    });
}

bool QZ_QZContentView::navigationKey(const HostKeyEvent& event, bool down)
{
    coreplayer::View* view = PlayerView();
    // In full screen the keys that may still reach the movie are sorted out first.
    if (!view || !mViewClient->fullScreen) return false;
    KestrelKey key;
    uint32_t modifiers = 0;
    const int32_t version = view->player->rootMovie ? view->player->rootMovie->Version() : 0;
    if (!KestrelKeyOfEvent(event, down, version, &key, &modifiers)) return false;
    bool taken = false;
    RunGuardedEntry(Player(), [&] {
        taken = down ? mViewClient->HandleNavigationKeyDown(key) : mViewClient->HandleNavigationKeyUp(key);
    });
    // The release of a key kept from the movie would tell it which key that was.
    const CorePlayer* player = view->player;
    return taken || (!down && player->UsesFullScreenKeyboardPermission() && player->FullScreenKeyboardRestricted());
}

void QZ_QZContentView::sendKestrelKey(uint32_t character, int32_t macKey, uint32_t modifiers)
{
    coreplayer::View* view = PlayerView();
    if (!view) return;
    bool consumed = false;
    const bool repeat = _currentKeyDownEvent && _currentKeyDownEvent->repeat;
    if (mViewClient && mViewClient->DispatchOldMovieCharacter(character, macKey, modifiers, repeat, &consumed)) return;
    const int32_t version = view->player->rootMovie ? view->player->rootMovie->Version() : 0;
    KestrelKey key;
    KestrelKeyFromValues(&key, int32_t(character), macKey < 0 ? kNoKeyNumber : macKey, modifiers, version);
    SendKestrelKey(key, true);
}

bool QZ_QZContentView::SendKestrelKey(const KestrelKey& key, bool doHandle)
{
    coreplayer::View* view = PlayerView();
    if (!view) return false;
    bool handled = false;
    RunGuardedEntry(view->player, [&] {
        CorePlayer::UserInputScope byUser(view->player);
        bool stop = false;
        handled = view->HandleKeyDown(&key, &stop);
        if (doHandle && !stop) handled = view->HandleKeyPress(&key, false, nullptr) || handled;
    });
    return handled;
}

void QZ_QZContentView::setMarkedText(const std::u16string& text, const std::vector<MarkedRun>& runs, Range selected,
                                     const Range* replacement)
{
    coreplayer::View* view = PlayerView();
    if (!view) return;
    // Full screen without keyboard access takes no text.
    if (mViewClient->fullScreen && !mViewClient->fullScreenInteractive) return;
    if (replacement) _setSelectedRange(*replacement);
    view->compositionClauses = ClausesOfRuns(runs, int32_t(text.size()));
    const int32_t start = selected.location == Range::kNotFound ? 0 : selected.location;
    view->SetMarkedText(text, start, start + selected.length);
    // Marked text and its selection all gone: the input method dropped the composition.
    if (start == 0 && selected.length == 0 && text.empty()) view->FinishComposition(false);
}

void QZ_QZContentView::insertText(const std::u16string& text, const Range* replacement)
{
    _interpretKeyEventsHandled = true;
    coreplayer::View* view = PlayerView();
    if (!view) return;
    bool composing = hasMarkedText() || preeditClearedInKey_;
    preeditClearedInKey_ = false;
    if (replacement) {
        _setSelectedRange(*replacement);
        composing = true;
    }
    if (text.empty()) return;
    if (text.size() == 1 && text[0] < kFirstTextOnlyUnit && _currentKeyDownEvent && !composing) {
        // A typed character reaches the player as the key that typed it.
        sendKestrelKey(text[0], MacKeyOfEvent(*_currentKeyDownEvent), _currentKeyDownEvent->modifiers);
    } else if (composing) {
        // The committed text replaces the composition, caret after it, and ends it.
        view->compositionClauses.clear();
        const int32_t length = int32_t(text.size());
        view->SetMarkedText(text, length, length);
        view->FinishComposition(true);
    } else {
        view->InsertText(text);
    }
}

void QZ_QZContentView::unmarkText()
{
    coreplayer::View* view = PlayerView();
    if (!view || (mViewClient->fullScreen && !mViewClient->fullScreenInteractive)) return;
    view->FinishComposition(true);
}

bool QZ_QZContentView::hasMarkedText()
{
    coreplayer::View* view = PlayerView();
    int32_t start = 0, end = 0;
    return view && view->GetMarkedRange(&start, &end);
}

QZ_QZContentView::Range QZ_QZContentView::markedRange()
{
    coreplayer::View* view = PlayerView();
    int32_t start = 0, end = 0;
    if (!view || !view->GetMarkedRange(&start, &end)) return Range{};
    return Range{start, end - start};
}

QZ_QZContentView::Range QZ_QZContentView::selectedRange()
{
    coreplayer::View* view = PlayerView();
    int32_t start = 0, end = 0;
    bool editable = false;
    if (!view || !view->GetSelectedRange(&start, &end, &editable)) return Range{};
    return Range{start, end - start};
}

bool QZ_QZContentView::attributedSubstringForProposedRange(Range range, std::u16string* out)
{
    coreplayer::View* view = PlayerView();
    return view && range.location != Range::kNotFound &&
           view->GetSubstring(range.location, range.location + range.length, out);
}

void QZ_QZContentView::firstRectForCharacterRange(Range range, double* x, double* y, double* width, double* height)
{
    *x = *y = *width = *height = 0;
    coreplayer::View* view = PlayerView();
    SRECT r;
    if (!view || range.location == Range::kNotFound ||
        !view->GetFirstRect(range.location, range.location + range.length, &r) || r.IsEmpty())
        return;
    // The view's pixels are the screen's; the input method places its window in the desktop's
    // units.
    const double perPoint = kTwipsPerPixel * (widget_ ? std::max(gtk_widget_get_scale_factor(widget_), 1) : 1);
    *x = r.xmin / perPoint;
    *y = r.ymin / perPoint;
    *width = (r.xmax - r.xmin) / perPoint;
    *height = (r.ymax - r.ymin) / perPoint;
}

void QZ_QZContentView::_setSelectedRange(Range range)
{
    coreplayer::View* view = PlayerView();
    if (view && range.location != Range::kNotFound) view->SetSelectedRange(range.location, range.location + range.length);
}

void QZ_QZContentView::compositionSelectionChanged(Range) { endComposition(true); }

bool QZ_QZContentView::endComposition(bool abandon)
{
    coreplayer::View* view = PlayerView();
    if (!view || view->IsOldMovieIMEMode()) return false;
    view->FinishComposition(!abandon);
    DiscardMarkedText();
    return true;
}

void QZ_QZContentView::DiscardMarkedText()
{
    if (!mKestrelInputManager) return;
    // The input method drops its own marked text; what it says about that is not a new composition.
    g_signal_handlers_block_by_func(mKestrelInputManager, reinterpret_cast<gpointer>(&QZ_QZContentView::OnPreeditChanged),
                                    this);
    gtk_im_context_reset(mKestrelInputManager);
    g_signal_handlers_unblock_by_func(mKestrelInputManager,
                                      reinterpret_cast<gpointer>(&QZ_QZContentView::OnPreeditChanged), this);
}

void QZ_QZContentView::OnCommit(GtkIMContext*, const char* text, void* self)
{
    auto* v = static_cast<QZ_QZContentView*>(self);
    const std::u16string committed = UTF16FromUTF8(text ? text : "");
    // Text an input method commits outside a key arrives here first, unguarded.
    if (!RunGuardedEntry(v->Player(), [&] { v->insertText(committed); })) v->_interpretKeyEventsHandled = true;
}

void QZ_QZContentView::OnPreeditChanged(GtkIMContext* context, void* self)
{
    auto* v = static_cast<QZ_QZContentView*>(self);
    gchar* text = nullptr;
    PangoAttrList* attrs = nullptr;
    gint cursor = 0;
    gtk_im_context_get_preedit_string(context, &text, &attrs, &cursor);
    const std::string utf8 = text ? text : "";
    std::vector<MarkedRun> runs;
    if (attrs) {
        // Each stretch of like attributes is a run. Input methods underline the marked text and
        // highlight the clause being converted; several stretches mean the text has clauses.
        PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
        do {
            gint start = 0, end = 0;
            pango_attr_iterator_range(it, &start, &end);
            end = std::min<gint>(end, gint(utf8.size()));
            if (start >= end) continue;
            MarkedRun run;
            run.location = UTF16Offset(utf8.c_str(), start);
            run.length = UTF16Offset(utf8.c_str(), end) - run.location;
            auto* underline = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(it, PANGO_ATTR_UNDERLINE));
            run.underlined = underline && underline->value != PANGO_UNDERLINE_NONE;
            run.thick = pango_attr_iterator_get(it, PANGO_ATTR_BACKGROUND) != nullptr ||
                        (underline && underline->value == PANGO_UNDERLINE_DOUBLE);
            runs.push_back(run);
        } while (pango_attr_iterator_next(it));
        pango_attr_iterator_destroy(it);
        pango_attr_list_unref(attrs);
        if (runs.size() > 1)
            for (MarkedRun& r : runs) r.clauseSegment = true;
    }
    const int32_t caret = UTF16Offset(utf8.c_str(), g_utf8_offset_to_pointer(utf8.c_str(), cursor) - utf8.c_str());
    g_free(text);
    if (utf8.empty() && v->_currentKeyDownEvent) {
        // Decided after the key: the input method may commit text in its place.
        v->preeditClearedInKey_ = true;
        return;
    }
    v->preeditClearedInKey_ = false;
    const std::u16string marked = UTF16FromUTF8(utf8);
    if (!RunGuardedEntry(v->Player(), [&] { v->setMarkedText(marked, runs, Range{utf8.empty() ? 0 : caret, 0}); }))
        return;
    // The input method places its candidates under the marked text.
    double x, y, w, h;
    v->firstRectForCharacterRange(v->markedRange(), &x, &y, &w, &h);
    GdkRectangle area{int(x), int(y), int(w), int(h)};
    gtk_im_context_set_cursor_location(context, &area);
}

namespace {

// The toolkit's own input context: the keyboard layout and its compose sequences, no input method.
constexpr char kPlainInputContext[] = "gtk-im-context-simple";

} // namespace

bool QZ_QZContentView::SetInputMethodEnabled(bool enable)
{
    if (!mKestrelInputManager) return false;
    gtk_im_multicontext_set_context_id(GTK_IM_MULTICONTEXT(mKestrelInputManager), enable ? nullptr : kPlainInputContext);
    return true;
}

const char* QZ_QZContentView::ConversionModeForLanguage(const char* language)
{
    const std::string l = language ? language : "";
    if (l == "en" || l == "en_gb") return "ALPHANUMERIC_HALF";
    if (l == "zh-CN" || l == "zh-TW") return "CHINESE";
    if (l == "ko") return "KOREAN";
    return "UNKNOWN";
}

const char* QZ_QZContentView::ConversionMode() const
{
    if (!mKestrelInputManager) return "UNKNOWN";
    const char* id = gtk_im_multicontext_get_context_id(GTK_IM_MULTICONTEXT(mKestrelInputManager));
    // Without an input method the keyboard types in the user's language.
    if (!id || std::strcmp(id, kPlainInputContext) == 0) return ConversionModeForLanguage(PlatformGetUILanguage());
    return "UNKNOWN";
}

bool QZ_QZContentView::SetConversionMode(const char*) { return false; }

bool QZ_QZContentView::SetCompositionString(const char*) { return false; }

bool QZ_QZContentView::DoConversion() { return false; }
