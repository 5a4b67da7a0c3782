#pragma once
// Line-21 (CEA-608) captions: byte pairs into the two caption memories, and the
// decision of when the displayed one is drawn.
#include <cstdint>
#include <string>

// One cell of a caption window's text grid.
struct CaptionCell {
    uint32_t codePoint = 0;  // 0: empty
    uint32_t foreground = 0;
    uint32_t background = 0;
    uint32_t edge = 0;
    uint8_t attributes = 0;  // bit 0 italic, bit 1 underline; edge type in the upper bits
};

// The fields of a caption window that the CEA-608 and CEA-708 decoders use. The
// grid holds 15 rows of 42 columns; CEA-608 uses 32 of them.
struct CaptionWindow {
    static constexpr int kRows = 15;
    static constexpr int kColumns = 42;
    bool defined = false;
    uint8_t rows = kRows;
    uint8_t columns = 32;
    uint8_t cursorRow = 14;
    uint8_t cursorColumn = 0;
    uint8_t baseRow = 10;
    uint8_t rollUpDepth = 4;
    uint8_t loading = 0;
    uint8_t rollUp = 0;
    uint8_t visible = 0;
    uint32_t penForeground = 0xFFFFFFFF;
    uint32_t penBackground = 0xFF000000;
    uint32_t penEdge = 0xFF000000;
    uint8_t penItalic = 0;
    uint8_t penUnderline = 0;
    uint8_t justification = 0;
    uint32_t fillColor = 0xFF000000;
    uint8_t fillOpacity = 3;  // transparent
    uint8_t border = 0;
    uint8_t anchorVertical = 0, anchorHorizontal = 0, anchorPoint = 0;
    // CEA-708 definition, window and pen attributes.
    uint8_t rowLock = 0, columnLock = 0, priority = 0, relativePositioning = 0;
    uint8_t windowStyle = 0, penStyle = 0;
    uint8_t borderType = 0, borderColor = 0, fillColorCode = 0;
    uint8_t wordwrap = 0, printDirection = 0, scrollDirection = 0;
    uint8_t displayEffect = 0, effectDirection = 0, effectSpeed = 0;
    uint8_t penSize = 1, fontStyle = 0, textTag = 0, offset = 1, edgeType = 0;
    uint8_t foregroundOpacity = 0, foregroundColor = 0x3F, backgroundOpacity = 0, backgroundColor = 0, edgeColor = 0;
    CaptionCell cells[kRows][kColumns];

    // The characters of a row, trailing empty cells dropped, as UTF-8.
    std::string RowText(int row) const;
};

// What the decoder tells its component.
class CEA608Output {
public:
    virtual ~CEA608Output() = default;
    virtual void OnChannelPresent(int channel) = 0;
    virtual void Render(int window) = 0;
    virtual void RemovePicture(int window) = 0;
};

class CEA608Decoder {
public:
    explicit CEA608Decoder(CEA608Output* output) : output_(output) {}
    // b1 and b2 without parity; field 0 or 1.
    void OnPair(uint8_t b1, uint8_t b2, int field);
    // The next pair sets both memories up again, memory 0 displayed.
    void Clear() { initialised_ = false; }

    int selectedChannel = 0;  // CC1 to CC4 as 0 to 3
    bool enabled = true;
    bool mode608 = true;
    CaptionWindow windows[2];
    int displayed = 0;
    int current = 0;

private:
    void SetUp();
    void PutCharacter(uint32_t codePoint);
    void PrintBasic(uint8_t b);
    void Control(uint8_t b1, uint8_t b2, int field);
    void Preamble(uint8_t base, uint8_t b2, int field, uint8_t channelBit);
    void Miscellaneous(uint8_t code, int field);
    void RenderIfDisplayed();
    void ClearCells(CaptionWindow& w);
    void MoveRows(CaptionWindow& w, int fromBottom, int toBottom, int depth);

    CEA608Output* output_;
    bool initialised_ = false;
    uint8_t dataChannel_[2] = {0, 0};
    uint8_t lastControl_[2][2] = {};
    bool xds_ = false;
};
