#pragma once
// A classic text field: the characters of a placed DefineEditText character (or of a field
// made without one) with their character and paragraph formats, laid out into lines in layout
// space (the field's own twips for embedded outlines, the field's twips at the scale of the
// device it is drawn into for device fonts) and turned into positioned glyphs for drawing.
//
// Text is kept line by line; a paragraph is the run of lines up to one that ends in 13 or 10.
// Characters index two per-field tables of distinct formats. Only fields that draw embedded
// outlines draw their embedded fonts; the others draw the host's device fonts, whose outlines
// are laid out and drawn the same way.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/SMATRIX.h"
#include "kestrel/text/render/DeviceFace.h"
#include "kestrel/text/field/FontGlyphs.h"
#include "kestrel/text/render/TextRenderSettings.h"
#include "kestrel/text/field/StyleSheetRef.h"

struct CharacterDef;
class GlyphDrawer;
class ScriptPlayer;

// A key going down for the focused field: a special key's player code (1 Left, 2 Right, 3 Home,
// 4 End, 5 Insert, 6 forward Delete, 7 Clear, 8 Backspace, 9 Cut, 10 Copy, 11 Paste, 12 Select
// All, 13 Return, 14 Up, 15 Down, 16 Page Up, 17 Page Down, 32 Space) or the typed character.
struct FieldKey {
    int32_t code = 0;
    bool special = false;
    bool shift = false, control = false, option = false, command = false;
};

struct CharFormat {
    static constexpr uint32_t kBold = 0x01;
    static constexpr uint32_t kItalic = 0x02;
    static constexpr uint32_t kUnderline = 0x08;
    static constexpr uint32_t kDoubleByte = 0x40;
    static constexpr uint32_t kKerning = 0x100;

    std::string font;       // face name
    std::string url;        // link; empty: none
    std::string target;     // link window, at most 31 bytes
    // The anchor character of an inline image: the HTML of its image tag; empty otherwise.
    std::u16string imageTag;
    uint32_t style = 0;
    uint32_t color = 0xFF000000; // 0xAARRGGBB
    int32_t size = -1;           // negated twips; -1 unset
    int32_t letterSpacing = 0;   // twips

    bool operator==(const CharFormat& o) const
    {
        return font == o.font && url == o.url && target == o.target && imageTag == o.imageTag && style == o.style &&
               color == o.color && size == o.size && letterSpacing == o.letterSpacing;
    }
    // Font "Times Roman", 12 points, plain, in `argb`.
    void Reset(uint32_t argb);
    // A face name is kept to its first 127 bytes, less the start of a UTF-8 character the
    // cut would split.
    static constexpr size_t kMaxFontNameBytes = 127;
    void SetFont(std::string name)
    {
        if (name.size() > kMaxFontNameBytes) {
            size_t keep = kMaxFontNameBytes;
            while (keep > 0 && (uint8_t(name[keep]) & 0xC0) == 0x80)
                --keep;
            name.resize(keep);
        }
        font = std::move(name);
    }
    int32_t SizeTwips() const { return size < 0 ? -size : size; }
};

struct ParaFormat {
    int32_t align = 0; // 0 left, 1 right, 2 centre, 3 justify
    int32_t leftMargin = 0, rightMargin = 0, indent = 0, leading = 0, blockIndent = 0;
    bool bullet = false;
    std::vector<int32_t> tabStops; // points, in the order given

    bool operator==(const ParaFormat& o) const
    {
        return align == o.align && leftMargin == o.leftMargin && rightMargin == o.rightMargin && indent == o.indent &&
               leading == o.leading && blockIndent == o.blockIndent && bullet == o.bullet && tabStops == o.tabStops;
    }
    // Tab stops from a comma-separated list: a comma starts the next stop, digits build the
    // current one, anything else is skipped ("10,,x3" gives 10, 0 and 3).
    void SetTabStopsFromText(const std::string& text);
};

// An image or clip of HTML text ("img"), anchored at the one space character that stands for
// it. Sizes and spaces in pixels; a width or height of 0 takes the content's.
struct InlineObject {
    int32_t position = 0;
    std::u16string source;
    // The source names a file to load (an image or movie), not a symbol or class.
    bool isExternal = false;
    int32_t width = 0, height = 0;
    std::optional<std::u16string> alt, id, url, target;
    int32_t align = 0; // 0 left, 1 right
    int32_t hspace = 8, vspace = 8;
    bool checkPolicyFile = false;
    // The first image, with no text before it.
    bool atStart = false;

    // ---- layout ----
    // Top edge in layout units, below the lines it floats beside.
    int32_t top = 0;
    // 0 not placed, 1 floating beside later lines, 2 placed on the current line.
    int32_t floatState = 0;
    // Pixels from the left or right margin.
    int32_t leftOffset = 0, rightOffset = 0;

    // ---- display ----
    // The display object that shows the image and the mask clip that keeps it inside the
    // field: the field's host's handles (null: none yet); the text layer never reads them.
    void* content = nullptr;
    void* holder = nullptr;
    // A file's content has arrived.
    bool contentArrived = false;
    // The layout reached it without content: its display object is made once layout ends.
    bool wanted = false;
    // Tells the record again after a script changed the list.
    uint32_t serial = 0;
};

class EditText;
class EditTextTable;
class SObject;

// Where a field's inline images get their display objects: the display list's side of the
// field. A field without one lays its images out but shows none.
class InlineObjectHost {
public:
    virtual ~InlineObjectHost() = default;
    // Makes the display object of `o` (`content`, and `holder` for its mask) and starts the
    // load of a file. A symbol takes the tag's size or gives its own to a tag without one.
    // False when nothing could be made (the object takes no room until a later layout).
    virtual bool Load(EditText& field, InlineObject& o) = 0;
    // Moves the object's display object to (x, y), pixels of the field's space.
    virtual void Place(EditText& field, InlineObject& o, double x, double y) = 0;
    // Takes the object's display object and its mask off the display list.
    virtual void Release(EditText& field, InlineObject& o) = 0;
    // The field's layout rectangle changed: the object's display object gets a new mask in
    // place of the one it had.
    virtual void Remask(EditText& /*field*/, InlineObject& /*o*/) {}
    // The bounds of the field's display object in its parent's space, for a field whose
    // rectangle has no width; false when the host has none to give.
    virtual bool OwnerFrame(const EditText& /*field*/, SRECT* /*frame*/) const { return false; }
};

// The node that shows a field: where the field learns the matrix it is drawn through.
class FieldOwner {
public:
    virtual ~FieldOwner() = default;
    // The matrix from the field's twips to the twips of the pixels it is finally drawn into
    // (20 to a pixel); false while the owner is on no display list.
    virtual bool DeviceMatrix(const EditText& field, SMATRIX* toDevice) = 0;
};

struct EditChar {
    uint16_t code = 0;
    uint16_t charFormat = 0;
    uint16_t paraFormat = 0;
};
// A character's entry kept aside while a link run wears a pointer style.
using SavedCharEntry = EditChar;

// Consecutive characters of a line that share one character format, or a single tab (an
// ordinary character in a password field), and the width they take.
struct LayoutRun {
    int32_t charCount = 0;
    int32_t width = 0;
};

// A line cut into runs and measured once per change of the line. The runs cover the line's
// characters up to its closing 13 or 10.
struct LayoutRunList {
    std::vector<LayoutRun> runs;
    // The unaligned x before every character of the line and after the last: a run is measured
    // in one pass, and a position inside it is read here rather than measured again.
    std::vector<int32_t> x;
    // What the runs were measured from. Tabs end at places fixed in the field, so runs measured
    // before the field moved, or before the line above changed where this one starts, are
    // measured again.
    struct Basis {
        int32_t startX = 0, boundsLeft = 0, tabMargin = 0;
        uint32_t fontFlags = 0;
        bool advanced = false, unfitted = false, transformed = false, turned = false;
        int32_t gridFit = 0;
        float scaleX = 0, scaleY = 0;
        bool operator==(const Basis&) const = default;
    };
    Basis basis;

    int32_t Count() const { return int32_t(runs.size()); }
    int32_t StartX() const { return x.front(); }
};

struct ParaFormat;
class GlyphDrawer;

// One line as it is measured, hit-tested and drawn: its paragraph format, where its text
// starts and the runs (cached on the line).
struct LineBox {
    // The first character's paragraph format, the caret's for an empty line.
    const ParaFormat* paraFormat = nullptr;
    // The block indent, the bullet's room and, on a paragraph's first line, the indent: in 64
    // bits, since scripts may give each any 32-bit value.
    int64_t startOffset = 0;
    // The paragraph's margins, or the room an image floating beside the line takes when that
    // is more.
    int32_t leftMargin = 0, rightMargin = 0;
    const LayoutRunList* runs = nullptr;
    // On entry the field's glyph drawer when its transformed-outline path is on, else null;
    // the runs of a left-aligned paragraph are measured through it. Null on return.
    GlyphDrawer* glyphDrawer = nullptr;
};

struct EditLine {
    std::vector<EditChar> chars;
    bool metricsValid = false;
    int32_t ascent = 0, descent = 0, leading = 0, height = 0;
    // Built on demand by EditText::BuildLineBox; dropped on every change of the line.
    std::unique_ptr<LayoutRunList> layoutRuns;

    int32_t Count() const { return int32_t(chars.size()); }
    // The last unit is 13 or 10.
    bool EndsParagraph() const { return !chars.empty() && (chars.back().code == 13 || chars.back().code == 10); }
    void DropLayoutCache()
    {
        metricsValid = false;
        layoutRuns.reset();
    }
};

struct LineMetrics {
    int32_t ascent = 0, descent = 0, leading = 0, height = 0;
};

// A line's measures as the script text fields read them, twips of the field: the aligned start
// of its text and the width to where its content ends, and its metrics.
struct ScriptLineMetrics {
    double x = 0, width = 0, ascent = 0, descent = 0, height = 0, leading = 0;
};

// One glyph to draw: its font's outline placed at (x, baseline) in field twips at `size`;
// the embedded font's, or the device face's when `device` is set.
struct PlacedGlyph {
    const CharacterDef* font = nullptr;
    const DeviceFace* device = nullptr;
    uint32_t index = 0;
    int32_t x = 0, baseline = 0;
    int32_t size = 0; // twips
    uint32_t color = 0;
    // The character shown (a password's '*'), which printed text keeps beside its glyph.
    uint32_t character = 0;
    // Drawn with sub-pixel grid fitting in place of the field's pixel fitting (a turned or
    // skewed field's paragraph that is not left-aligned, or a field auto-sized about its
    // centre or right edge).
    bool subpixelFit = false;
};

// What a field draws besides glyphs: filled rectangles (background, underlines, caret-free
// selection is not drawn here) and the one-unit border frame.
struct FieldRect {
    SRECT rect;
    uint32_t color = 0;
    // The rectangle's border: a frame one device pixel wide inside it, at any scale.
    bool frame = false;
};

// What a field needs of the world around it: its script display object's events, links, the
// clock and the caret blink. A field without a client acts as a field of an ActionScript 1 or
// 2 movie that nothing watches.
class EditTextClient {
public:
    virtual ~EditTextClient() = default;
    // The field has a script display object (ActionScript 3) that hears its events.
    virtual bool HasScriptObject() { return false; }
    // A cancelable "textInput" with the text; false when a listener cancelled it.
    virtual bool TextInput(const std::u16string& text) { (void)text; return true; }
    virtual void FollowLink(const std::string& url, const std::string& target) { (void)url, (void)target; }
    // A press in the field outside the text being composed: the input method ends its
    // composition, committing what it composed.
    virtual void CommitComposition() {}
    // A press inside the text being composed: the caret's place in it for the input method
    // (units from the composition's start).
    virtual void SelectInComposition(int32_t start, int32_t end) { (void)start, (void)end; }
    // Milliseconds of the player's clock.
    virtual int64_t TimeMs();
    virtual int32_t DoubleClickTimeMs() { return 500; }
    // The caret shows at once and stays for a full period.
    virtual void ResetCaretBlink() {}
    // A key reaching a password field, whether it is a special key: the platform may guard
    // what is typed there from other programs. The desktop does nothing with it.
    virtual void PasswordKey(bool special) { (void)special; }
    // Whether a selection of the whole text from the keyboard counts as one made by dragging
    // (the field then follows the pointer as it does after a press). The desktop says no.
    virtual bool SelectAllDrags() { return false; }
    // The platform's text input takes pointer drags as selections (mouse mode), not as
    // scrolling (touch mode). A desktop pointer is always in mouse mode.
    virtual bool IsMouseMode() { return true; }
    // A field that copies rich text (ActionScript 3's useRichTextClipboard): the selection as
    // its script object writes it (copyRichText); none when the script gave no text.
    virtual std::optional<std::string> CopyRichText() { return std::nullopt; }
    // The clipboard's rich text handed to the script object (pasteRichText); false when it did
    // not take it, and the plain text is pasted instead.
    virtual bool PasteRichText(const std::string& richText) { (void)richText; return false; }
};

// The clipboard as a field sees it. The base holds nothing; the shell puts the desktop's in
// its place, tests one of their own.
class FieldClipboard {
public:
    virtual ~FieldClipboard() = default;
    virtual bool HasText();
    // The text in the movie's byte encoding (UTF-8 from version 6); none when empty.
    virtual std::optional<std::string> GetText(int32_t movieVersion);
    virtual void SetText(const std::string& bytes, int32_t movieVersion);
    // Rich text of the player's own kind together with its plain text (UTF-8); a clipboard
    // without the kind keeps the plain text.
    virtual void SetRichText(const std::string& richText, const std::string& plainText, int32_t movieVersion);
    // The rich text of the player's own kind; none when the clipboard holds none.
    virtual std::optional<std::string> GetRichText();
    // The clipboard every field uses; Set answers the one it replaces (null: the empty base).
    static FieldClipboard* Current();
    static FieldClipboard* Set(FieldClipboard* clipboard);
};

// The characters a restrict text accepts: bit n set accepts UTF-16 unit n.
class RestrictSet {
public:
    // An empty text accepts nothing from version 9 on and everything before.
    void Init(const std::u16string& restrict, bool restricted, int32_t movieVersion);
    bool Active() const { return restricted_; }
    bool Accepts(uint16_t code) const;

private:
    bool restricted_ = false;
    int32_t movieVersion_ = 0;
    std::vector<uint8_t> bits_; // 8192 bytes; empty for an empty text
};

// Whether a line may break between two characters (space and hyphen breaks between Latin-like
// characters, the kinsoku sets otherwise).
bool KinsokuBreak(uint16_t before, uint16_t after);
// The rule of movies of version 5 and earlier: with `doubleByte` (the character's font is a
// Shift-JIS one) under a double-byte system code page, the Shift-JIS line-breaking sets decide
// where either code is 128 or above; otherwise only spaces and hyphens break.
bool LegacyKinsokuBreak(uint16_t before, uint16_t after, bool doubleByte);
bool IsLatinLike(uint16_t c);
// `first` is a UTF-16 high surrogate and `second` a low one: no caret or selection end falls
// between them.
inline bool IsSurrogatePair(uint16_t first, uint16_t second)
{
    return first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF;
}

class EditText {
public:
    enum Flag : uint32_t {
        kHasFont = 0x0001,
        kHasMaxLength = 0x0002,
        kHasTextColor = 0x0004,
        kReadOnly = 0x0008,
        kPassword = 0x0010,
        kMultiline = 0x0020,
        kWordWrap = 0x0040,
        kHasText = 0x0080,
        kUseOutlines = 0x0100,
        kHtml = 0x0200,
        kWasStatic = 0x0400,
        kBorder = 0x0800,
        kNoSelect = 0x1000,
        kHasLayout = 0x2000,
        kAutoSize = 0x4000,
        kHasFontClass = 0x8000,
        kScrollHSet = 0x80000,
        kRichClipboard = 0x100000,
        kBackground = 0x200000,
        kNoCaret = 0x10000,
        kBackgroundOnly = 0x20000,
    };
    static constexpr int32_t kGutter = 40; // twips between the field's rectangle and its text

    // A field for a placed DefineEditText character (its movie gives fonts and the version);
    // with a null character, a field of `movie` (or of none: the newest version) with default
    // formats.
    explicit EditText(const CharacterDef* character, ScriptPlayer* movie = nullptr);
    // Leaves the table of bound fields it is listed in.
    ~EditText();
    EditText(const EditText&) = delete;
    EditText& operator=(const EditText&) = delete;

    // ---- the record ----
    uint32_t flags = 0;
    SRECT bounds;        // layout rectangle: definedBounds less the gutter
    SRECT definedBounds; // the field's rectangle (twips), auto-size moves it
    int32_t autoSize = 0; // 0 none, 1 left, 2 centre, 3 right
    // Auto-size has been applied since the text or its measures last changed: it runs once
    // per change.
    bool autoSized = false;
    // A change that the lines must be laid out again for (word wrap, multiline, password,
    // embedded fonts, or auto-size moving a rectangle that images float in) waits for the next
    // query, edit or drawing, so that several changes in a row lay the text out once.
    bool relayoutPending = false;
    // The format for new text changed since the text was last set (and a new field): setting
    // the same text again then still applies it.
    bool formatDirty = true;
    int32_t maxChars = 0;
    int32_t scrollV = 0;
    uint32_t borderColor = 0xFF000000;
    uint32_t backgroundColor = 0xFFFFFFFF;
    CharFormat caretCharFormat;
    ParaFormat caretParaFormat;
    std::string variablePath;             // the bound variable as written; empty: none
    bool condenseWhite = false;
    bool mouseWheelEnabled = true;
    // How the glyphs are anti-aliased: from the movie's CSMTextSettings for the field's
    // character, then as scripts set it.
    using RenderSettings = TextRenderSettings;
    RenderSettings renderSettings;
    // The resolved anti-aliasing (0 normal, 1 advanced) and grid fit (0 none, 1 pixel, 2
    // subpixel) the glyphs are drawn with.
    int32_t AntiAliasType() const;
    int32_t GridFitType() const;
    std::optional<std::u16string> initialText;
    bool needsRedraw = false;
    // Drawn for a printed page: neither the selection nor the caret shows.
    bool drawingForPrint = false;

    int32_t GetMovieVersion() const { return movieVersion_; }
    // Whether text sizes above 127 points are kept. The movie's version decides (12 and later)
    // unless a script machine's host said otherwise for the code that is changing the field.
    std::optional<bool> largeSizesAllowed;
    bool LargeSizesAllowed() const { return largeSizesAllowed.value_or(movieVersion_ >= 12); }
    const CharacterDef* Character() const { return character_; }
    ScriptPlayer* Movie() const { return movie_; }
    bool UsesOutlines() const { return flags & kUseOutlines; }
    // A field with a style sheet is read-only whatever its flags say.
    bool IsReadOnly() const { return (flags & kReadOnly) || styleSheet_; }
    bool IsEditable() const { return !IsReadOnly(); }
    bool IsSelectable() const { return !(flags & kNoSelect); }
    bool IsNotPassword() const { return !(flags & kPassword); }

    // Reads the font, height, colour and (from version 8) the layout of the field's
    // definition into the formats; a field without a definition gets "Times Roman", 12
    // points, black.
    void ApplyDefinitionFormat(CharFormat* cf, ParaFormat* pf);

    // ---- text ----
    // Replaces the whole text; with `html` and an HTML field, or with a style sheet attached,
    // it is read as HTML. False when the text was left as it was (the same text again).
    bool SetText(const std::u16string& text, bool html);
    // The text in the movie's byte encoding (UTF-8 from version 6, Latin-1 before).
    bool SetTextBytes(const std::string& bytes, bool html);
    // The plain text, line ends as CR.
    std::u16string GetText() const;
    // The text as the script getters give it: soft breaks (13) left out, line feeds as CR.
    std::u16string ScriptText() const { return GetTextRange(0, textLength_, u'\r'); }
    // Text a script inserts (appendText, replaceText, replaceSel): a CR is a line end, as the
    // text setter takes it, so that it reads back and is not stored as a soft break the
    // getters leave out.
    static std::u16string ScriptInsertion(std::u16string text);
    int32_t TextLength() const { return textLength_; }
    // The HTML last set while a style sheet is attached.
    const std::optional<std::u16string>& HtmlSource() const { return htmlSource_; }
    // The characters start..end as HTML the reader takes back with the same formats: one P
    // (or LI) per paragraph, FONT, A, B, I, U and TEXTFORMAT as the formats change.
    std::u16string BuildHtmlText(int32_t start, int32_t end) const;
    // What the htmlText members read: the HTML last set while a sheet is attached, else for an
    // HTML field its text written as HTML, else the plain text (line ends as CR).
    std::u16string GetHtmlText() const;
    // Malformed HTML: where the reader stopped (the rest of the text was dropped); -1 when it
    // read to the end.
    int32_t HtmlErrorAt() const { return htmlErrorAt_; }

    // The rectangle the images are placed and masked in: the defined bounds, or, when those
    // have no width, the display object's bounds as its parent sees them.
    SRECT InlineFrame() const;
    // The inline images of the HTML text, in text order.
    const std::vector<InlineObject>& InlineObjects() const { return inlineObjects_; }
    // The images anchored in from..to go (their display objects with them); those after it
    // move back with the text.
    void RemoveInlineObjects(int32_t from, int32_t to);
    // The image whose display object is `content` (a host's handle); null for none.
    InlineObject* InlineObjectShowing(const void* content);
    // Where the images get their display objects; none: they are laid out but not shown.
    InlineObjectHost* inlineHost = nullptr;
    // The loaded content of a file's image arrived in `content` (the host's handle), its size
    // in pixels: the image takes that size unless the tag gave one, and the text flows around
    // it again. False when no image waits for that content.
    bool OnInlineContentLoaded(void* content, int32_t width, int32_t height);
    // The room (twips) floating images take at the left and right of a line; 0 for none.
    int32_t LeftInset(int32_t line) const;
    int32_t RightInset(int32_t line) const;

    // ---- style sheets ----
    // Attaches a sheet (null detaches it, the styled formats staying): the text is read again
    // as HTML through the sheet, from the HTML last set or, without one, from the text.
    void SetStyleSheet(std::shared_ptr<StyleSheetRef> sheet);
    // Reads the text again through the attached sheet (after the sheet changed); false
    // without a sheet.
    bool RefreshStyleSheet();
    StyleSheetRef* GetStyleSheet() const { return styleSheet_.get(); }
    bool HasStyleSheet() const { return styleSheet_ != nullptr; }
    // The HTML reader's style lookup: "." + `selector` for a class, the selector itself for a
    // tag, in lower case; a style found goes into the caret formats and gives its display
    // (0 block, 1 inline, 2 none) in `display`. False without a sheet or such a style.
    bool ApplyStyle(const std::string& selector, bool isTagSelector, int32_t* display);
    // The pointer at (x, y) (the field's twips, as HandleMouse takes them), its button down or
    // not: the link run under it takes the sheet's "a:hover" or, pressed, "a:active" style, and
    // a run the pointer left gets its own formats back. True when the field changed.
    bool UpdateLinkHover(int32_t x, int32_t y, bool buttonDown);
    // The link run the pointer styles: 0 none, 1 hover, 2 active; start and end of the run.
    int32_t LinkHoverState() const { return linkHoverState_; }

    // ---- lines and formats ----
    // The colour of new text and of every character, 0xAARRGGBB.
    void SetTextColor(uint32_t argb);
    uint32_t TextColor() const { return caretCharFormat.color; }
    int32_t LineCount() const { return int32_t(lines_.size()); }
    const EditLine& Line(int32_t i) const { return lines_[size_t(i)]; }
    std::u16string LineText(int32_t i) const;
    const CharFormat& CharFormatAt(int32_t i) const { return charFormats_[size_t(i)]; }
    const ParaFormat& ParaFormatAt(int32_t i) const { return paraFormats_[size_t(i)]; }
    int32_t CharFormatCount() const { return int32_t(charFormats_.size()); }
    int32_t ParaFormatCount() const { return int32_t(paraFormats_.size()); }
    // The format of the character at a text position (the caret's at the end).
    const CharFormat& FormatOfPosition(int32_t pos) const;
    const ParaFormat& ParaOfLine(int32_t line) const;
    // Each character of begin..end, in text order (the range within the text).
    void VisitChars(int32_t begin, int32_t end, const std::function<void(const EditChar&)>& visit) const;
    // The characters of begin..end take the run formats `run` makes of theirs, those of
    // paraBegin..paraEnd the paragraph formats `para` makes; each distinct format is changed
    // once. Then the field is laid out again.
    void Reformat(int32_t begin, int32_t end, const std::function<void(CharFormat*)>& run, int32_t paraBegin,
                  int32_t paraEnd, const std::function<void(ParaFormat*)>& para);
    // The format of new text (caretCharFormat, caretParaFormat) was changed from outside.
    void NewTextFormatChanged() { Changed(); }

    // ---- layout ----
    LineMetrics GetLineMetrics(int32_t line);
    // Fills `box` for the line, cutting the line into runs and measuring them when it has none
    // cached (or they were measured from elsewhere). Always true.
    bool BuildLineBox(int32_t line, LineBox* box);
    // None for a line out of range. A negative leading reads as negative from version 10 and as
    // its size before.
    std::optional<ScriptLineMetrics> GetLineMetricsForScript(int32_t line);
    // The x (layout units) of the left edge of the character at `pos` in the line (`pos` =
    // count gives the end), and where the line's content ends; `unaligned` leaves out the
    // alignment and the trailing spaces.
    double MeasureLine(int32_t line, int32_t pos, int32_t* lineEnd, bool unaligned);
    int32_t GetTextWidth();
    int32_t GetTextHeight();
    // Lays all lines out again: paragraphs are wrapped at the field's width when WordWrap is
    // set, then auto-size moves the rectangle.
    void Relayout();
    // The lines are laid out again before the next query, edit or drawing.
    void RequestRelayout();
    // Lays the text out when a change left that pending (not while it is being laid out);
    // true when it did.
    bool LayOutIfPending();
    // The flags changed from `old`: the switches that move characters between lines mark
    // the field for a new layout; the others only redraw it.
    void FlagsChanged(uint32_t old);
    // How many times the whole text was laid out since the field was made.
    int64_t LayoutPasses() const { return layoutPasses_; }
    // Grows, shrinks or moves the field's rectangle around its text by the auto-size mode,
    // once per change of the text or its measures: the left edge, the centre or the right
    // edge stays (only the height changes with word wrap). Returns definedBounds.
    const SRECT& ApplyAutoSize();
    // Re-wraps the lines from `firstLine` up to LineCount() - keepLast: paragraph by paragraph
    // from version 8 on, line by line before, splitting lines that are too long and joining
    // lines that an edit left short. Returns the last line it broke.
    int32_t RelayoutFromLine(int32_t firstLine, int32_t keepLast);
    // The average advance a line's measured `width` gives its `count` characters (at least 1),
    // the guess of where wrapped lines end: the host's text renderer divides device-font text
    // to the nearest integer (halves away from zero), embedded outlines truncate.
    static int32_t AverageAdvance(int32_t width, int32_t count, bool deviceFonts);
    // The version of the content the player runs now (the field's own movie's without a
    // player that tells).
    int32_t ActiveMovieVersion() const;
    // How many times a line was broken (measured against its room) since the field was made.
    int64_t LinesBroken() const { return linesBroken_; }
    // The field's rectangle changed (a script or the display list): lays out again.
    void SetDefinedBounds(const SRECT& r);
    // A new layout rectangle: the text is wrapped again when its size or the word wrap
    // changed (or, before version 8, it moved); true when it was.
    bool SetBounds(const SRECT& rect);
    int32_t VisibleLineCount();
    int32_t MaxScrollV() { return GetMaxScrollV(); }

    // ---- the device matrix ----
    // From the field's twips to the twips of the device it is drawn into, and its inverse
    // (valid unless the matrix is singular). A field without embedded outlines lays its text
    // out at the device's scale: `bounds`, line metrics, runs and scrollH are then layout
    // units, the field's twips scaled by the matrix's horizontal and vertical factors, so that
    // glyphs are measured at the size they are shown at. Identity until an owner places it.
    SMATRIX deviceMatrix;
    SMATRIX inverseDeviceMatrix;
    bool inverseDeviceMatrixValid = true;
    FieldOwner* owner = nullptr;
    // Asks the owner for the device matrix; when it changed (or a re-layout waits), takes it,
    // gives the field its layout rectangle and lays it out again as the new scale needs. True
    // when the scale, the rotation or the translation changed or a re-layout was pending;
    // false without an owner or a display list.
    bool CalcDeviceMatrix();
    // The same with a matrix the caller computed.
    bool ApplyDeviceMatrix(const SMATRIX& toDevice);
    // A distance the formats give in twips, in layout units (`vertical`: along y).
    int32_t ScaleToLayout(int32_t twips, bool vertical) const;
    // Layout units per field twip along x and y: 1 for a field that uses embedded outlines.
    double LayoutScaleX() const { return layoutScaleX_; }
    double LayoutScaleY() const { return layoutScaleY_; }
    // Layout values back in the field's twips.
    double LayoutToFieldX(double x) const { return x / layoutScaleX_; }
    double LayoutToFieldY(double y) const { return y / layoutScaleY_; }
    SRECT LayoutToField(const SRECT& r) const;
    // Field twips in layout units.
    int32_t FieldToLayoutX(int64_t x) const;
    int32_t FieldToLayoutY(int64_t y) const;
    // The cached metrics and runs of every line go: the fonts or the scale they were measured
    // at changed.
    void InvalidateMetrics();

    // ---- the transformed-outline path ----
    // Embedded glyphs that advanced anti-aliasing draws turned or skewed on the screen are
    // measured as they are drawn there: through a glyph drawer over the field's matrix to
    // device sub-pixels (`toDevice`, of `subpixelFactor`), the pixel offsets of their fitting
    // mapped back into the field's twips. The path is taken by fields of version 8 and later
    // that use outlines and advanced anti-aliasing, are not masked (`masked`: the field's node
    // or one of its ancestors is) and whose lines, scaled to the device, are at most 5120
    // twips tall. `halted`: the player stopped, and the path stays as it is. Lays the text
    // out again when what the measuring gives changed; true when it did.
    bool UpdateTransformedTextPath(const SMATRIX& toDevice, int32_t subpixelFactor, bool masked, bool halted);
    // The same decision for a script about to read the field's measures: taken again only when
    // something it rests on changed since it was last taken (the matrix, the factor, the mask,
    // the text and its formats, the scroll or the anti-aliasing), so that reading sizes again
    // and again costs no new decision.
    bool RefreshTransformedTextPath(const SMATRIX& toDevice, int32_t subpixelFactor, bool masked, bool halted);
    bool TransformedTextPath() const { return transformedTextPath_; }
    // How many ranges of characters the breakers measured since the field was made.
    int64_t RangesMeasured() const { return rangesMeasured_; }

    // ---- scrolling ----
    int32_t scrollH = 0; // layout units
    // scrollV, its maximum, scrollH and its maximum as last told to the field's script.
    int32_t toldScroll[4] = {0, 0, 0, 0};
    // An ActionScript 1 or 2 onScroller is queued for the field and has not run yet.
    bool scrollerQueued = false;
    // The last first line from which the rest of the text shows (0-based).
    int32_t GetMaxScrollV();
    // 0 stays 0; other lines are cut to 0..GetMaxScrollV.
    void SetScrollV(int32_t line);
    void ScrollByWheel(int32_t lines);
    int32_t GetMaxScrollH();
    void SetScrollH(int32_t x);
    bool HorizontalScrollAllowed() const;
    void ScrollCaretIntoView();
    // While a selection is dragged past the field's edge (the player's timer service).
    void DragAutoScroll();
    // A pointer drag in touch mode scrolls: a line per line height moved, sideways 16 per
    // 5 moved (layout space).
    void DragScroll(int32_t x, int32_t y);
    // The scroll positions or their limits differ from what was last told (and become what
    // was told): the field's script hears of a scroll.
    bool TakeScrollChange();
    // The lines below the first visible one that show: scrollV + VisibleLineCount, 1-based.
    int32_t BottomScrollV();

    // ---- selection and input ----
    int32_t selectionStart = 0, caretIndex = 0; // the fixed end and the moving end
    int32_t savedSelectionStart = -1, savedCaretIndex = -1;
    int32_t caretX = 0;
    bool caretXValid = false;
    bool caretFormatsValid = false;
    CharFormat savedCharFormat;
    ParaFormat savedParaFormat;
    bool alwaysShowSelection = false;
    // The code that changes the field shows no selection of an unfocused field unless
    // alwaysShowSelection asks for it (newer ActionScript 3 content; its host says so).
    bool unfocusedSelectionHidden = false;
    int32_t textInteractionMode = 0; // 1 selection mode
    int32_t compositionStart = 0, compositionEnd = 0;
    bool compositionActive = false;
    // The runs the input method underlines in the text being composed (units from its start):
    // plain marked text, or clauses of their own (the one being converted thick). With none the
    // whole composition is highlighted instead.
    struct CompositionRun {
        int32_t start = 0, end = 0; // end exclusive
        bool thick = false;
        bool isClause = false;
    };
    std::vector<CompositionRun> compositionRuns;
    // The text changed by an edit since the bound variable last took it.
    bool textEdited = false;
    EditTextClient* client = nullptr;
    int32_t SelectionMin() const { return std::min(selectionStart, caretIndex); }
    int32_t SelectionMax() const { return std::max(selectionStart, caretIndex); }
    void SetSelection(int32_t start, int32_t end, bool keepScroll = false, bool rememberEmpty = false,
                      bool takeFormats = true, bool force = false);
    bool TypeCharacter(uint16_t code);
    void ReplaceSelection(const std::u16string& chars, bool fromUser, bool keepScroll);
    // Replaces begin..end (clamped) keeping the selection where it was; false for a bad range.
    bool ReplaceRange(int32_t begin, int32_t end, const std::u16string& chars);

    // ---- text access and editing primitives ----
    // The characters from..to: 13 dropped, 10 written as `lineBreak` (kept as 10 when 0).
    std::u16string GetTextRange(int32_t from, int32_t to, char16_t lineBreak = u'\r') const;
    // The same in the movie's byte encoding.
    std::string GetTextBytes(int32_t from, int32_t to) const;
    // Bytes of the movie's encoding replace the selection.
    void InsertText(const std::string& bytes, bool fromUser);
    void DeleteText(int32_t from, int32_t to);
    // No value: none (an empty text from version 9 on).
    void SetRestrict(const std::optional<std::u16string>& text);
    std::optional<std::u16string> GetRestrict() const;
    std::u16string DecodeMovieText(const char* bytes, size_t length) const;
    std::string EncodeMovieText(const std::u16string& text) const;

    // ---- keys and commands ----
    bool HandleKey(const FieldKey& key);
    bool RunCommand(const char* name);
    void MoveLeft(bool byWord, bool extend);
    void MoveRight(bool byWord, bool extend);
    void MoveUp(bool extend);
    void MoveDown(bool extend);
    void MovePageUp(bool extend);
    void MovePageDown(bool extend);
    void MoveToLineStart(bool extend);
    void MoveToLineEnd(bool extend);
    void DeleteForward();
    void DeleteBackward();
    void DeleteSelection();
    int32_t FindWordStartBefore(int32_t p);
    int32_t FindWordEndAfter(int32_t p);
    int32_t WordStart(int32_t p);
    int32_t WordEnd(int32_t p);
    int32_t OffsetAtX(int32_t line, int32_t x);
    // Typing replaces rather than inserts while the insert mode is off (the Insert key).
    static bool InsertMode();
    static void SetInsertMode(bool on);

    // ---- mouse ----
    enum MouseType { kMousePress = 0, kMouseMove = 1, kMouseRelease = 2 };
    // The pointer at (x, y), the field's twips.
    bool HandleMouse(int32_t x, int32_t y, int32_t type, int32_t clickCount, bool shift = false);
    void SelectByMode(int32_t mode, int32_t a, int32_t b);
    // The link under a point of the field's twips, an inline image's before the text's; null
    // when none.
    // `target` gets its window ("" for none).
    const std::string* LinkAtPoint(int32_t x, int32_t y, std::string* target);
    // The first inline image whose box (with its spaces, at its side of the field) holds the
    // point of the field's twips strictly; null when none.
    const InlineObject* HitTestInlineObject(int32_t x, int32_t y);
    bool dragSelecting = false;
    int32_t dragMode = 0, dragAnchor = 0, dragPoint = 0;
    bool mouseButtonDown = false, pressed = false, clickInSelection = false, pendingCaretMove = false;
    bool mouseRedrawRequest = false;
    int32_t mouseX = 0, mouseY = 0, pressX = 0, pressY = 0, dragScrollX = 0, dragScrollY = 0;
    int64_t lastPressTime = INT64_MIN / 2, lastAutoScrollTime = INT64_MIN / 2;
    int32_t lastClickCount = 0;
    // A link a release followed while the field had no client, for its caller to follow:
    // the URL and the window ("_self" when the link names none).
    std::optional<std::pair<std::string, std::string>> followedLink;

    // ---- clipboard, composition and focus ----
    void CopySelection();
    bool Paste();
    enum EditMenuBit { kMenuCut = 2, kMenuCopy = 4, kMenuPaste = 8, kMenuClear = 16, kMenuSelectAll = 32 };
    int32_t GetEditMenuState();
    void SetComposition(const std::u16string& text, int32_t selStart, int32_t selEnd);
    void CommitComposition(const std::u16string& text);
    // The input method's final text; false when it was not taken.
    bool CommitInputMethodText(const std::u16string& text);
    // The composed text goes and the composition ends.
    void CancelComposition();
    void OnFocusChanged(bool gained);
    bool HasFocus() const { return hasFocus_; }
    void SaveSelection();
    void RestoreSelection();
    // The caret blink: the caret shows while the phase is on.
    void SetCaretPhase(bool on);
    bool CaretPhase() const { return caretPhase_; }
    // Whether the caret is drawn now.
    bool CaretVisible() const;

    // ---- positions: 0-based UTF-16 indexes over the whole text ----
    // The line holding `pos` and the offset in it; at or past the end, the last line and its
    // count, or (lineCount, 0) when the last line ends a paragraph.
    void LineOfPosition(int32_t pos, int32_t* line, int32_t* offset) const;
    int32_t LineAtPosition(int32_t pos) const; // the line of 0..length, -1 otherwise
    int32_t PositionOfLine(int32_t line, int32_t offset) const;
    int32_t GetLineLength(int32_t line) const;
    int32_t GetLineOffset(int32_t line) const; // -1 out of range
    int32_t GetLineOfChar(int32_t pos) const;  // -1 out of range
    int32_t ParagraphStart(int32_t pos) const; // -1 when there is none
    int32_t ParagraphEnd(int32_t pos) const;
    int32_t GetParagraphLength(int32_t pos) const;
    // The line's text with its closing run of 13 and 10 as one 13; none out of range.
    std::optional<std::u16string> GetLineText(int32_t line) const;
    int32_t ScrollOffsetY();
    // A point in layout space to (line, offset); in `nearest` mode a point right of a
    // character's middle gives the position after it; in `strict` mode a point below the
    // text gives (-1, -1).
    void HitTestPoint(int32_t x, int32_t y, int32_t* line, int32_t* offset, bool nearest, bool strict);
    // Script queries, points in pixels relative to the field; -1 while the field shows flat.
    int32_t CharIndexAtPoint(double x, double y);
    int32_t CharIndexNearestPoint(double x, double y);
    int32_t LineIndexAtPoint(double x, double y);
    // The caret position a press at a point of the field's twips would give.
    int32_t PositionAtPoint(int32_t x, int32_t y);
    // The box of the character at `pos` (the caret's place in `caretMode`), field twips.
    bool GetCharBoundaries(int32_t pos, SRECT* out, bool caretMode);

    // ---- drawing ----
    // The glyphs of the visible lines and the rectangles to fill under and over them.
    void CollectDrawing(std::vector<PlacedGlyph>* glyphs, std::vector<FieldRect>* under,
                        std::vector<FieldRect>* over);
    // Bumped whenever what the field draws changes.
    uint32_t Revision() const { return revision_; }

    // ---- the bound variable ----
    // The variable's text when the field last followed it, to tell a change.
    std::optional<std::u16string> lastVariableText;
    // Where the field is listed by its variable's canonical path (EditTextTable): the table,
    // the path, the next field of its chain and the display node that shows the field; null
    // and empty while it is not listed.
    EditTextTable* boundTable = nullptr;
    std::string boundPath;
    EditText* nextBound = nullptr;
    SObject* boundNode = nullptr;
    // The stamp of the store into the variable the field last took (EditTextTable); another
    // stamp in the table means a script stored the variable since.
    uint64_t takenStoreStamp = 0;

private:
    void ReadRecord();
    void Clear();
    void AppendText(const std::u16string& text, const CharFormat& cf, const ParaFormat& pf);
    int32_t FindOrAddCharFormat(const CharFormat& f);
    int32_t FindOrAddParaFormat(const ParaFormat& f);
    void ReadHtml(const std::u16string& text);
    bool IsPassword() const { return flags & kPassword; }
    // Font service of a format: the embedded font by name and style in the field's movie
    // for a field that uses outlines, else the host's device face.
    struct FormatFont {
        const FontGlyphs* embedded = nullptr;
        const DeviceFace* device = nullptr;
        explicit operator bool() const { return embedded || device; }
    };
    FormatFont FontFor(const CharFormat& f);
    const FontGlyphs* EmbeddedFontFor(const CharFormat& f);
    const DeviceFace* DeviceFontFor(const CharFormat& f);
    FontMetrics MetricsOf(const CharFormat& f);
    // The advance of one character (twips) with its kerning partner, letter spacing and the
    // small-text rounding.
    double CharAdvance(const CharFormat& f, const FormatFont& g, uint16_t code, uint16_t next) const;
    // Whether embedded glyphs are measured as the advanced anti-aliasing draws them: as their
    // advances in fractions of a twip and, with pixel grid fitting, widened or narrowed as
    // the fitting scales and shifts their stems.
    bool MeasuresAdvanced() const;
    double AdvancedGlyphWidth(const CharFormat& f, const FontGlyphs& g, uint16_t code, uint32_t glyph,
                              int64_t advance) const;
    // Where a tab that starts at x ends; the stops count from the line's left margin (the
    // paragraph's, or the room an image beside the line takes when that is more).
    int32_t TabEnd(const ParaFormat& p, const CharFormat& f, int32_t x, int32_t leftMargin);
    static constexpr int32_t kFarRight = INT32_MAX / 2;
    // The box of a line as the measuring reads it: with the field's glyph drawer when the
    // transformed-outline path is on.
    LineBox LineBoxOf(int32_t line);
    // The composition's underlined runs on one drawn line whose text ends at `bottom`.
    void UnderlineCompositionRuns(int32_t line, const LineBox& box, int32_t lineStart, int64_t bottom,
                                  std::vector<FieldRect>* over);
    // The box's paragraph format, start offset and margins, without runs.
    void FrameLineBox(int32_t line, LineBox* box) const;
    // A line's margins: its paragraph's, or the room an image floating beside it takes when
    // that is more.
    int32_t LineLeftMargin(int32_t line) const;
    int32_t LineRightMargin(int32_t line) const;
    // Cuts the line into runs and measures them from the box's start.
    void BuildLayoutRuns(int32_t line, const LineBox& box, const LayoutRunList::Basis& basis);
    // The x of `pos` in line `line` from its runs (aligned unless `unaligned`), and in
    // `lineEnd` where the line's content ends.
    double AlignedX(int32_t line, const LineBox& box, int32_t pos, int32_t* lineEnd, bool unaligned);
    bool StartsParagraph(int32_t line) const;
    // The indents a line starts by, before its margin: the block indent, a bullet's room and,
    // on a paragraph's first line, the indent.
    int64_t StartOffset(int32_t line) const;
    // Where the box's text starts: its margin and start offset from the left of `bounds`, not
    // beyond the right.
    int32_t LineStartX(const LineBox& box) const;
    int32_t LineStartX(int32_t line) const;
    bool CanBreakAfter(const std::vector<EditChar>& chars, int32_t j) const;
    // The breakers (LineWrap.cpp): the paragraph that goes on at line `i` (returns its last
    // line), and one line for movies before version 8; `estimate` is the average character
    // width the driver measured (0: none).
    int32_t WrapParagraph(int32_t i, int32_t estimate);
    void WrapLinePre8(int32_t i, int32_t estimate);
    // The edges a wrapping line `i` breaks between; false when it is not broken (no word
    // wrap, no room, no characters).
    bool LineFrame(int32_t i, int32_t* leftEdge, int32_t* rightEdge) const;
    // The pen after the characters first..end of line `i` measured from `pen` (layout x).
    int32_t MeasureRange(int32_t i, int32_t first, int32_t end, int32_t pen);
    // The x after character `to` of line `i` from `x`, the x after character `from`.
    int32_t TakeOff(int32_t i, int32_t to, int32_t from, int32_t x, int32_t start);
    // The first guess of the last character that fits, from the average width.
    int32_t GuessLastFit(int32_t width, int32_t estimate, int32_t paragraphEnd, int32_t count) const;
    // The last character that stays on line `i` when it must be split, else -1: the rules of
    // version 8 and later, and of older movies.
    int32_t ParagraphBreakPoint(int32_t i, int32_t estimate);
    int32_t LineBreakPointPre8(int32_t i, int32_t estimate);
    // The wrapping pass of movies of version 6 and earlier after an edit: from `firstLine`
    // to the end of its paragraph.
    void WrapLinesLegacy(int32_t firstLine);
    // Line `i` is done: the float pass goes on below it.
    void FloatsPassed(int32_t i);
    // The float pass's state before `firstLine`, from the lines above it.
    void PrepareFloats(int32_t firstLine);
    void SplitAfter(int32_t i, int32_t u);
    // Appends the next line to line `i`; returns where its characters begin.
    int32_t JoinNext(int32_t i);
    // A 13 or 10 before the last character of line `i`, or -1.
    int32_t FirstInnerBreak(int32_t i) const;
    // The line that ends the paragraph going on at line `i` (or the last line).
    int32_t ParagraphEndFrom(int32_t i) const;
    // The text became `all`: the lines the change reaches are changed in place and laid out
    // again. False when the whole text must be laid out instead (images float in it).
    bool Reflow(std::vector<EditChar>& all);
    // What follows wrapping: scroll limits, auto-size and the images' places.
    void FinishLayout();

    // ---- inline images (InlineObjects.cpp) ----
    // The float pass as lines are broken: `charsPassed` characters of `line` were passed and
    // `nextLine` comes next (or, with `atStart`, the first image floats from line 0).
    void PlaceFloats(int32_t charsPassed, int32_t nextLine, int32_t line, bool atStart);
    void ResetFloats();
    void SetInset(int32_t line, int32_t align, int32_t twips);
    // An image's height in layout units with both of its vertical spaces, and its width with
    // both side spaces (what HTML gives may be any 32-bit value).
    int64_t BoxHeight(const InlineObject& o) const
    {
        return ScaleWideToLayout(int64_t(o.height) * 20 + int64_t(o.vspace) * 40, true);
    }
    int64_t BoxWidth(const InlineObject& o) const
    {
        return ScaleWideToLayout(int64_t(o.width) * 20 + int64_t(o.hspace) * 40, false);
    }
    // ScaleToLayout of a distance that may lie beyond 32 bits.
    int64_t ScaleWideToLayout(int64_t twips, bool vertical) const;
    // HitTestInlineObject of a point in layout units.
    const InlineObject* HitTestInlineObjectAtLayout(int32_t x, int32_t y);
    // The layout reached an image without content: it is made once the layout is done.
    void WantInlineContent(InlineObject& o) { o.wanted = !o.content; }
    // Makes the content of the images the layout reached, then lays out again for their sizes.
    void LoadWantedInlineObjects();
    // Moves the image's display object to its place: beside its lines at its side, scrolled
    // with the text by `scrollOffset` (the heights of the lines above scrollV).
    void PlaceInlineObject(InlineObject& o, int32_t scrollOffset);
    void PlaceTrailingInlineObjects();
    // Every image to its place after a layout or a scroll.
    void PlaceInlineObjects();
    // A new layout rectangle: every image with a size and a display object gets a new mask.
    void RemaskInlineObjects();
    void ReleaseInlineObject(InlineObject& o);
    void Changed();
    // What the field draws changed, its layout did not.
    void Redraw();
    // All characters in text order, and the text made of them laid out again.
    std::vector<EditChar> Flatten() const;
    void Rebuild(std::vector<EditChar> all);
    bool IsPairAt(int32_t p) const; // p - 1 and p form a surrogate pair
    uint16_t CodeAt(int32_t p) const; // 0 past the end
    bool IsBreakAfterPosition(int32_t p) const;
    void DragTo(int32_t x, int32_t y);
    void TakeCaretFormats();
    void InsertChars(const std::vector<EditChar>& chars, bool overwrite);
    void MoveVertically(int32_t direction, bool extend);
    // Script points to layout space, moved by the field's gutter; false when no point of the
    // field is under them (its device matrix is singular).
    bool ScriptPointToLayout(double x, double y, int64_t* lx, int64_t* ly) const;
    // The line that holds layout y from scrollV on (non-strict walk).
    int32_t LineAtY(int64_t y);
    // Binary search: the first position whose x reaches `x`.
    int32_t PositionAtX(int32_t line, const LineBox& box, double x);

    // Every line measured and laid out again, the sideways scroll held to the new text.
    void RelayoutAll();
    // The layout rectangle of `defined` at the current layout scale.
    SRECT LayoutRectOf(const SRECT& defined) const;
    // Takes the layout scale the device matrix and the field's way of drawing give; when it
    // changed, the layout rectangle follows and every line is to be measured again. True when
    // it changed.
    bool RefreshLayoutScale();
    // The layout scales and their 16.16 form (65536 is one).
    double layoutScaleX_ = 1, layoutScaleY_ = 1;
    int32_t layoutScaleFixedX_ = 0x10000, layoutScaleFixedY_ = 0x10000;

    const CharacterDef* character_ = nullptr;
    ScriptPlayer* movie_ = nullptr;
    int32_t movieVersion_ = 43;
    std::vector<EditLine> lines_;
    std::vector<CharFormat> charFormats_;
    std::vector<ParaFormat> paraFormats_;
    int32_t textLength_ = 0;
    bool hasFocus_ = false;
    bool caretPhase_ = true;
    bool settingPlainText_ = false;
    // The HTML reader is running: what it reads may run script, which must not set the text
    // the reader is appending to.
    bool htmlParsing_ = false;
    std::u16string restrict_;
    bool hasRestrict_ = false;
    int32_t textWidthCache_ = -1;
    int64_t linesBroken_ = 0;
    int64_t layoutPasses_ = 0;
    bool layingOut_ = false;
    // While an edit is laid out: the last line it changed (the breakers keep it up to date).
    bool reflowing_ = false;
    // The lines were laid out with images beside them.
    bool laidOutWithFloats_ = false;
    // The word wrap the lines were laid out with.
    bool wrapState_ = false;
    int32_t changedThrough_ = 0;
    int32_t htmlErrorAt_ = -1;
    int32_t languageCode_ = 1; // of the definition's font; 0 breaks at spaces and hyphens only
    std::optional<std::u16string> htmlSource_; // the HTML last read
    std::vector<InlineObject> inlineObjects_;
    // The float pass: characters and height (layout units) of the lines passed.
    int32_t floatCursorChars_ = 0, floatCursorY_ = 0;
    // The largest vertical scroll after the last image arrived.
    int32_t lastMaxScrollV_ = 0;
    // Per line, the left and right room (twips) the floating images take; empty without images.
    std::vector<std::pair<int32_t, int32_t>> lineInsets_;
    // Images are placed and loaded while no host call is running.
    bool placingInline_ = false, loadingInline_ = false;
    uint32_t inlineSerial_ = 0;
    std::shared_ptr<StyleSheetRef> styleSheet_;
    // The link run styled for the pointer, and the own entries of the characters of its
    // paragraphs from linkHoverSavedFrom_ on: a style's paragraph attributes change the
    // paragraph formats, which must come back as well.
    int32_t linkHoverState_ = 0, linkHoverStart_ = -1, linkHoverEnd_ = -1;
    int32_t linkHoverSavedFrom_ = -1;
    std::vector<SavedCharEntry> linkHoverSaved_;
    void ResetLinkHover();
    // The entries of the characters [first, end) in text order; empty when first >= end.
    std::vector<SavedCharEntry> SaveCharFormats(int32_t first, int32_t end) const;
    // Writes saved entries back from `first` on, up to the end of the text.
    void RestoreCharFormats(int32_t first, const std::vector<SavedCharEntry>& saved);
    // Before HTML is set: the caret formats new HTML starts from, by the movie's version.
    void ResetCaretFormatsForHtml();
    // The text position of the link character under (x, y), -1 when none.
    int32_t LinkPositionAtPoint(int32_t x, int32_t y);
    // LinkAtPoint and PositionAtPoint of a point in layout units.
    const std::string* LinkAtLayoutPoint(int32_t x, int32_t y, std::string* target);
    int32_t PositionAtLayoutPoint(int32_t x, int32_t y);
    uint32_t revision_ = 0;
    // The link of the inline image LinkAtPoint last found, as the text's links are kept.
    std::string imageLinkUrl_, imageLinkTarget_;
    // The transformed-outline path: on, its drawer (placing glyphs through the matrix's linear
    // part), and what decides the widths it gives (the device scales, or none once turned,
    // since turned glyphs are not fitted).
    bool transformedTextPath_ = false;
    std::unique_ptr<GlyphDrawer> glyphDrawer_;
    float drawerScaleX_ = 0, drawerScaleY_ = 0;
    bool drawerTurned_ = false;
    // Characters are being placed in a paragraph that the transformed path draws with
    // sub-pixel fitting: their widths are not fitted to pixels.
    bool placingUnfitted_ = false;
    // The transformed path draws paragraph `p` with sub-pixel fitting in place of pixel fitting.
    bool DrawsSubpixelOnPath(const ParaFormat& p) const;
    // What the path was last decided on.
    struct PathInputs {
        double a = 0, b = 0, c = 0, d = 0;
        int32_t subpixelFactor = 0, scrollV = 0, lineCount = 0, antiAlias = 0, gridFit = 0;
        uint32_t flags = 0, revision = 0;
        bool masked = false;
        bool operator==(const PathInputs&) const = default;
    };
    std::optional<PathInputs> pathDecidedOn_;
    PathInputs PathInputsOf(const SMATRIX& toDevice, int32_t subpixelFactor, bool masked) const;
    int64_t rangesMeasured_ = 0;
    // The grid fit advanced glyphs are drawn with: the field's, else the player's default.
    int32_t AdvancedGridFit() const;
    // Fonts looked up by (name, style); null entries remember a miss.
    struct FontEntry {
        std::string name;
        uint32_t style = 0;
        std::optional<FontGlyphs> glyphs;
        std::shared_ptr<DeviceFace> device;
        bool deviceLooked = false;
    };
    // Entries stay where they are while more are added: formats keep pointers into them.
    std::deque<FontEntry> fonts_;
};
