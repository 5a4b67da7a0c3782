#pragma once
// The content view of a player window: it paints the presented frame when no OpenGL presenter
// draws it, takes the window's keyboard, and is the input method's client. Keys go through the
// input method first (GtkIMContext): a typed character comes back as committed text and reaches
// the player as a key; composed text reaches the player's text input as marked text; keys the
// input method leaves alone go to the player as raw key events.
#include <cstdint>
#include <string>
#include <vector>

#include "core/SRECT.h"
#include "kestrel/platform/mac/View.h"

typedef struct _cairo cairo_t;
typedef struct _GtkIMContext GtkIMContext;
typedef struct _GtkWidget GtkWidget;
struct HostKeyEvent;
class MacViewClientWindowed;

class QZ_QZContentView {
public:
    // A range of UTF-16 units; location kNotFound for none.
    struct Range {
        static constexpr int32_t kNotFound = INT32_MAX;
        int32_t location = kNotFound;
        int32_t length = 0;
        bool operator==(const Range& o) const { return location == o.location && length == o.length; }
    };
    // One underlined run of marked text, as the input method describes it.
    struct MarkedRun {
        int32_t location = 0, length = 0;
        bool underlined = true;
        bool thick = false;       // the run being converted
        bool clauseSegment = false;
    };
    // IME conversion-mode names, as scripts know them.
    static constexpr const char* kConversionModes[] = {"ALPHANUMERIC_FULL",      "ALPHANUMERIC_HALF",
                                                       "JAPANESE_HIRAGANA",      "JAPANESE_KATAKANA_FULL",
                                                       "JAPANESE_KATAKANA_HALF", "CHINESE",
                                                       "KOREAN",                 "UNKNOWN"};

    explicit QZ_QZContentView(MacViewClientWindowed* client);
    ~QZ_QZContentView();
    QZ_QZContentView(const QZ_QZContentView&) = delete;
    QZ_QZContentView& operator=(const QZ_QZContentView&) = delete;

    void setViewClient(MacViewClientWindowed* client) { mViewClient = client; }
    MacViewClientWindowed* viewClient() const { return mViewClient; }
    // The toolkit widget the view draws in; the input method works on its X window.
    void AttachWidget(GtkWidget* widget);
    // The widget is about to go: the input method lets go of its X window first.
    void DetachWidget();
    void FocusChanged(bool focused);

    // Paints the frame of a software presenter; OpenGL presenters draw themselves.
    void drawRect(cairo_t* cr);

    // The keyboard path. True when the key was used.
    bool keyDown(const HostKeyEvent& event);
    bool keyUp(const HostKeyEvent& event);
    bool flagsChanged(const HostKeyEvent& event);
    // A key the input method turned into a command (or left alone): the raw key goes to the player.
    void doCommandBySelector();
    void sendKestrelKey(uint32_t character, int32_t macKey, uint32_t modifiers);
    // A key in full screen that the navigation keys' rules kept from the usual path.
    bool navigationKey(const HostKeyEvent& event, bool down);

    // The input method's side.
    void setMarkedText(const std::u16string& text, const std::vector<MarkedRun>& runs, Range selected,
                       const Range* replacement = nullptr);
    void insertText(const std::u16string& text, const Range* replacement = nullptr);
    void unmarkText();
    bool hasMarkedText();
    Range markedRange();
    Range selectedRange();
    // Null when the player has no text for the range.
    bool attributedSubstringForProposedRange(Range range, std::u16string* out);
    int32_t characterIndexForPoint(double x, double y) const { return (void)x, (void)y, 0; }
    // The rectangle of the characters in content-view pixels (zero when unknown).
    void firstRectForCharacterRange(Range range, double* x, double* y, double* width, double* height);
    void _setSelectedRange(Range range);
    void compositionSelectionChanged(Range range);
    bool endComposition(bool abandon);

    // Input methods on (the desktop's) or off (the keyboard layout and its dead keys only); false
    // without an input context.
    bool SetInputMethodEnabled(bool enable);
    // The conversion mode by its script name ("UNKNOWN" when the input method does not say).
    const char* ConversionMode() const;
    // The desktop's input methods cannot be switched to a mode from here: false, also for names
    // that are not modes.
    bool SetConversionMode(const char* mode);
    // Nor can they be handed a composition string or asked to convert what is composed: GTK's
    // input context offers the application neither, so both answer false.
    bool SetCompositionString(const char* text);
    bool DoConversion();
    // The mode of typing without an input method in a language ("UNKNOWN" for a language whose
    // keyboard does not tell).
    static const char* ConversionModeForLanguage(const char* language);

    // The key being interpreted; null outside keyDown.
    const HostKeyEvent* currentKeyDownEvent() const { return _currentKeyDownEvent; }

private:
    coreplayer::View* PlayerView() const;
    // The player the view shows, also while it shuts down; null without one.
    CorePlayer* Player() const;
    bool SendKestrelKey(const KestrelKey& key, bool doHandle);
    void DiscardMarkedText();
    // Input method signals.
    static void OnCommit(GtkIMContext* context, const char* text, void* self);
    static void OnPreeditChanged(GtkIMContext* context, void* self);

    const HostKeyEvent* _currentKeyDownEvent = nullptr;
    bool _interpretKeyEventsHandled = false;
    // The input method cleared its marked text while a key was interpreted: the text it commits
    // next ends that composition rather than being typed.
    bool preeditClearedInKey_ = false;
    GtkIMContext* mKestrelInputManager = nullptr;
    GtkWidget* widget_ = nullptr;
    MacViewClientWindowed* mViewClient;
};

// The movie's background colour as 0xRRGGBB; white when the movie set none.
uint32_t MovieBackground(CorePlayer* player);

// UTF-8 to UTF-16 and back; bad bytes become U+FFFD.
std::u16string UTF16FromUTF8(const std::string& text);
std::string UTF8FromUTF16(const std::u16string& text);

// The clause records of marked-text runs: underlined runs only, thick when the run is thick and a
// clause segment.
std::vector<coreplayer::CompositionClause> ClausesOfRuns(const std::vector<QZ_QZContentView::MarkedRun>& runs,
                                                          int32_t textLength);
