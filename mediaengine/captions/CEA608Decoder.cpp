/*
 * Turns line-21 byte pairs into text in two caption windows. OnPair masks off parity, drops the
 * second copy of a control pair, and sends the rest to Control or, as text of the selected
 * channel, to PutCharacter. Control sorts commands by first byte into row addressing, pen changes,
 * single characters and caption modes. The modes decide which window current names for writing,
 * while displayed names the one on screen. After text, drawing is requested only when the two are
 * the same window, so a caption loaded out of sight stays unseen until the memories are swapped.
 */
#include "mediaengine/captions/CEA608Decoder.h"

#include <cstring>

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kOpaqueBlack = 0xFF000000;
// Indexed by the three colour bits of a preamble, mid-row or background code. Value 7 has no
// entry, since it means italics or black there, so callers must test for it before indexing.
const uint32_t kColours[7] = {0xFFFFFFFF, 0xFF00FF00, 0xFF0000FF, 0xFF00FFFF, 0xFFFF0000, 0xFFFFFF00, 0xFFFF00FF};

// Indexed by the second byte minus 0x30: 0x37 picks entry 7, the music note U+266A.
const uint32_t kSpecial[16] = {0xAE, 0xB0, 0xBD, 0xBF, 0x2122, 0xA2, 0xA3, 0x266A,
                               0xE0, 0x20, 0xE8, 0xE2, 0xEA,   0xEE, 0xF4, 0xFB};
// Both extended tables are indexed by the second byte minus 0x20; first byte 0x12 selects this one
// and 0x13 the next.
const uint32_t kExtended1[32] = {0xC1, 0xC9,   0xD3,   0xDA,   0xDC,   0xFC, 0x2018, 0xA1, 0x2A, 0x27, 0x2014,
                                 0xA9, 0x2120, 0x25CF, 0x201C, 0x201D, 0xC0, 0xC2,   0xC7, 0xC8, 0xCA, 0xCB,
                                 0xEB, 0xCE,   0xCF,   0xEF,   0xD4,   0xD9, 0xF9,   0xDB, 0xAB, 0xBB};
const uint32_t kExtended2[32] = {0xC3, 0xE3,   0xCD, 0xCC, 0xEC, 0xD2, 0xF2,   0xD5,   0xF5,   0x7B,  0x7D,
                                 0x5C, 0x5E,   0x5F, 0x7C, 0x7E, 0xC4, 0xE4,   0xD6,   0xF6,   0xDF,  0xA5,
                                 0xA4, 0x23D0, 0xC5, 0xE5, 0xD8, 0xF8, 0x23A1, 0x23A4, 0x23A3, 0x23A6};

// The set follows ASCII except for the ten codes listed: 0x5C, a backslash in ASCII, becomes
// U+00E9.
uint32_t Basic(uint8_t b) {
    switch (b) {
        case 0x2A:
            return 0xE1;
        case 0x5C:
            return 0xE9;
        case 0x5E:
            return 0xED;
        case 0x5F:
            return 0xF3;
        case 0x60:
            return 0xFA;
        case 0x7B:
            return 0xE7;
        case 0x7C:
            return 0xF7;
        case 0x7D:
            return 0xD1;
        case 0x7E:
            return 0xF1;
        case 0x7F:
            return 0x25A0;
        default:
            return b;
    }
}

// Three bytes are enough because both decoders store code points of at most 16 bits. U+2122
// becomes E2 84 A2.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void ResetPen(CaptionWindow& w) {
    w.penForeground = kWhite;
    w.penBackground = kOpaqueBlack;
    w.penEdge = kOpaqueBlack;
}

}  // namespace

std::string CaptionWindow::RowText(int row) const {
    int last = -1;
    for (int c = 0; c < columns; ++c) {
        if (cells[row][c].codePoint) last = c;
    }
    std::string out;
    // Empty cells before the last character read as spaces, so A, empty, B gives "A B". A wholly
    // empty row leaves last at -1 and yields an empty string.
    for (int c = 0; c <= last; ++c) AppendUtf8(out, cells[row][c].codePoint ? cells[row][c].codePoint : ' ');
    return out;
}

// Called from OnPair on the first pair and on the first one after Clear. Assigning a fresh window
// wipes cells, cursor, pen and mode together, so text is ignored until a mode command arrives.
void CEA608Decoder::SetUp() {
    for (int i = 0; i < 2; ++i) {
        CaptionWindow& w = windows[i];
        w = CaptionWindow();
        w.defined = true;
        w.visible = i == 0;
    }
    displayed = 0;
    current = 0;
    memset(dataChannel_, 0, sizeof dataChannel_);
    memset(lastControl_, 0, sizeof lastControl_);
    initialised_ = true;
}

// Output may be null; decoding then goes on without drawing.
void CEA608Decoder::RenderIfDisplayed() {
    if (current == displayed && output_) output_->Render(current);
}

// Cursor, pen and mode survive, so writing can continue where it was.
void CEA608Decoder::ClearCells(CaptionWindow& w) {
    for (auto& row : w.cells) {
        for (CaptionCell& cell : row) cell = CaptionCell();
    }
}

void CEA608Decoder::PutCharacter(uint32_t codePoint) {
    CaptionWindow& w = windows[current];
    // Without a caption mode there is nowhere meaningful to write: neither loading nor roll-up has
    // been chosen for this window.
    if (!w.loading && !w.rollUp) return;
    CaptionCell& cell = w.cells[w.cursorRow][w.cursorColumn];
    cell.codePoint = codePoint;
    cell.foreground = w.penForeground;
    cell.background = w.penBackground;
    cell.edge = w.penEdge;
    cell.attributes = static_cast<uint8_t>((w.penItalic ? 1 : 0) | (w.penUnderline ? 2 : 0));
    // The cursor stops at the last column, so in a full row each further character replaces the
    // one in column 31 and the index stays inside the grid.
    if (w.cursorColumn + 1 < w.columns) ++w.cursorColumn;
}

void CEA608Decoder::PrintBasic(uint8_t b) { PutCharacter(Basic(b)); }

void CEA608Decoder::OnPair(uint8_t b1, uint8_t b2, int field) {
    // The top bit of each byte is parity; all comparisons below rely on 7-bit values.
    b1 &= 0x7F;
    b2 &= 0x7F;
    field = field ? 1 : 0;
    if (!initialised_) SetUp();
    if (b1 == 0 && b2 == 0) return;
    if (b1 < 0x20) {
        // Control codes come twice; the repeat is dropped.
        if (lastControl_[field][0] == b1 && lastControl_[field][1] == b2) {
            // Forgetting the pair after one drop lets a third identical copy run: three in a row
            // mean run, drop, run.
            lastControl_[field][0] = lastControl_[field][1] = 0;
            return;
        }
        lastControl_[field][0] = b1;
        lastControl_[field][1] = b2;
        Control(b1, b2, field);
        return;
    }
    // While xds_ is set, text bytes on field 1 belong to a data packet and not to a caption.
    if (field == 1 && xds_) return;
    // Each field carries two data channels: data channel 1 on field 1 gives 1 + 2 = 3, which is
    // CC4.
    const int channel = dataChannel_[field] + 2 * field;
    // Presence is reported before the selection test, so channels that are not selected can still
    // be discovered.
    if (output_) output_->OnChannelPresent(channel);
    if (!mode608 || !enabled || channel != selectedChannel) return;
    PrintBasic(b1);
    // A zero second byte is padding after a single character.
    if (b2) PrintBasic(b2);
    RenderIfDisplayed();
}

// The order matters: the end of a data packet is noted first, then the window work is done for the
// selected channel, and the start of a packet is noted last.
void CEA608Decoder::Control(uint8_t b1, uint8_t b2, int field) {
    if (!enabled) return;
    if (field == 1 && b1 >= 0x10) xds_ = false;
    if (field == 0 && b1 < 0x10 && b2 >= 0x20) {
        // Its second byte is a character of field 1's channel, which is then present.
        const int channel = dataChannel_[0];
        if (output_) output_->OnChannelPresent(channel);
        if (mode608 && channel == selectedChannel) {
            PrintBasic(b2);
            RenderIfDisplayed();
        }
    }
    if (!mode608) return;
    if (b1 >= 0x10) {
        // Bit 3 of the first byte picks the data channel. On field 0, 0x1C gives channel 1 and,
        // with that bit removed, base 0x14, so one set of comparisons serves both data channels.
        const int channel = ((b1 & 0x08) ? 1 : 0) + 2 * field;
        const uint8_t base = b1 & 0x17;  // data channel 1 form
        if (channel == selectedChannel) {
            CaptionWindow& w = windows[current];
            // First byte 0x10 addresses a single row and so has preambles only from 0x40 to 0x5F;
            // the other first bytes cover two rows and run to 0x7F.
            if (b2 >= 0x40 && !(base == 0x10 && b2 >= 0x60)) {
                Preamble(base, b2, field, (b1 & 0x08) ? 1 : 0);
            } else if (base == 0x10 && b2 >= 0x20 && b2 <= 0x2F) {
                const int v = (b2 >> 1) & 7;
                uint32_t colour = v == 7 ? kOpaqueBlack : kColours[v];
                // An odd code makes the background half transparent: 0x23 has colour bits 1,
                // green, and becomes 0x8000FF00.
                if (b2 & 1) colour = (colour & 0x00FFFFFF) | 0x80000000;
                w.penBackground = colour;
            } else if (base == 0x11 && b2 >= 0x20 && b2 <= 0x2F) {
                const int v = (b2 >> 1) & 7;
                // Naming a colour ends italics, while turning italics on keeps the colour in
                // force.
                w.penItalic = 0;
                if (v == 7)
                    w.penItalic = 1;
                else
                    w.penForeground = kColours[v];
                // A mid-row code occupies one column on screen, so a space is written with the new
                // pen.
                PutCharacter(' ');
            } else if (base == 0x11 && b2 >= 0x30 && b2 <= 0x3F) {
                PutCharacter(kSpecial[b2 - 0x30]);
                RenderIfDisplayed();
            } else if ((base == 0x12 || base == 0x13) && b2 >= 0x20 && b2 <= 0x3F) {
                // An extended character follows a basic one sent as a fallback for simpler
                // decoders. Stepping back replaces it: with the cursor at 5, the character goes
                // into column 4 and the cursor returns to 5.
                if (w.cursorColumn > 0) --w.cursorColumn;
                PutCharacter((base == 0x12 ? kExtended1 : kExtended2)[b2 - 0x20]);
                RenderIfDisplayed();
            } else if (((base == 0x14 && field == 0) || (base == 0x15 && field == 1)) && b2 >= 0x20 && b2 <= 0x2F) {
                // Text pairs carry no channel of their own, so the latest command's data channel
                // is remembered for the ones that follow.
                dataChannel_[field] = (b1 & 0x08) ? 1 : 0;
                Miscellaneous(b2, field);
            } else if (base == 0x17 && b2 >= 0x21 && b2 <= 0x23) {
                // Tab offsets of one to three columns. Text already passed over is kept; only
                // empty cells become spaces.
                for (int i = 0; i < b2 - 0x20; ++i) {
                    if (w.cursorColumn + 1 >= w.columns) {
                        w.cursorColumn = static_cast<uint8_t>(w.columns - 1);
                        break;
                    }
                    CaptionCell& cell = w.cells[w.cursorRow][w.cursorColumn];
                    if (!cell.codePoint) {
                        cell = CaptionCell();
                        cell.codePoint = ' ';
                    }
                    ++w.cursorColumn;
                }
            } else if (base == 0x17 && b2 == 0x2D) {
                w.penBackground = 0;
            } else if (base == 0x17 && (b2 == 0x2E || b2 == 0x2F)) {
                w.penForeground = kOpaqueBlack;
            }
        } else if (((base == 0x14 && field == 0) || (base == 0x15 && field == 1)) && b2 >= 0x20 && b2 <= 0x2F) {
            // Mode commands for other channels are tracked too; otherwise their text would be
            // taken for the selected channel's.
            dataChannel_[field] = (b1 & 0x08) ? 1 : 0;
        }
    }
    if (field == 1 && b1 >= 0x01 && b1 <= 0x0F) xds_ = true;
}

// Moves the depth rows ending at fromBottom so that they end at toBottom. With depth 3, from 14 to
// 12, rows 12, 13 and 14 become 10, 11 and 12. Rows that fall outside the window at either end are
// skipped.
void CEA608Decoder::MoveRows(CaptionWindow& w, int fromBottom, int toBottom, int depth) {
    // All source rows are lifted out before any is written back, because source and target may
    // overlap as in that case.
    CaptionCell moved[CaptionWindow::kRows][CaptionWindow::kColumns];
    int count = 0;
    for (int i = depth - 1; i >= 0; --i) {
        const int from = fromBottom - i;
        if (from < 0 || from >= w.rows) continue;
        memcpy(moved[count], w.cells[from], sizeof w.cells[from]);
        for (CaptionCell& c : w.cells[from]) c = CaptionCell();
        ++count;
    }
    for (int i = 0; i < count; ++i) {
        const int to = toBottom - (count - 1 - i);
        if (to < 0 || to >= w.rows) continue;
        memcpy(w.cells[to], moved[i], sizeof w.cells[to]);
    }
}

// Sets row, pen and starting column together. Callers pass the first byte in data channel 1 form,
// 0x10 to 0x17, which keeps the table index in range.
void CEA608Decoder::Preamble(uint8_t base, uint8_t b2, int field, uint8_t channelBit) {
    static const int kFirstRow[8] = {11, 1, 3, 12, 14, 5, 7, 9};  // by first byte 0x10-0x17
    const int pairIndex = base - 0x10;
    int row = kFirstRow[pairIndex];
    // The upper half of the second-byte range means the second row of the pair: 0x14 with 0x40 is
    // row 14, with 0x60 row 15. The table counts from 1, the grid from 0.
    if (pairIndex != 0 && b2 >= 0x60) ++row;
    row -= 1;
    CaptionWindow& w = windows[current];
    uint32_t colour = kWhite;
    int indent = 0;
    uint8_t italic = 0;
    if (b2 & 0x10) {
        // Indents go in steps of four: 0x56 has bits 3, so text starts at column 12. Such a
        // preamble leaves the colour white.
        indent = ((b2 >> 1) & 7) * 4;
    } else {
        const int v = (b2 >> 1) & 7;
        if (v == 7)
            italic = 1;
        else
            colour = kColours[v];
    }
    w.penForeground = colour;
    w.cursorRow = static_cast<uint8_t>(row);
    // Must run before baseRow is overwritten, since the old base tells where the rolled-up rows
    // are now.
    if (row != w.baseRow && w.rollUp) MoveRows(w, w.baseRow, row, w.rollUpDepth);
    w.baseRow = static_cast<uint8_t>(row);
    for (int c = 0; c < indent && c < w.columns; ++c) {
        CaptionCell& cell = w.cells[row][c];
        if (!cell.codePoint) {
            cell = CaptionCell();
            cell.codePoint = ' ';
        }
    }
    w.cursorColumn = static_cast<uint8_t>(indent < w.columns ? indent : w.columns - 1);
    w.penItalic = italic;
    w.penUnderline = b2 & 1;
    dataChannel_[field] = channelBit;
}

void CEA608Decoder::Miscellaneous(uint8_t code, int) {
    CaptionWindow& shown = windows[displayed];
    switch (code) {
        case 0x20: {
            // Pop-on loading writes to the hidden window. Its old text is kept here; 0x2E is the
            // command that empties it.
            current = 1 - displayed;
            CaptionWindow& w = windows[current];
            w.loading = 1;
            w.rollUp = 0;
            ResetPen(w);
            break;
        }
        case 0x21:
            if (shown.cursorColumn > 0) {
                --shown.cursorColumn;
                shown.cells[shown.cursorRow][shown.cursorColumn] = CaptionCell();
            }
            break;
        case 0x24:
            for (int c = shown.cursorColumn; c < shown.columns; ++c) shown.cells[shown.cursorRow][c] = CaptionCell();
            break;
        case 0x25:
        case 0x26:
        case 0x27:
            current = displayed;
            // 0x25, 0x26 and 0x27 give depths of 2, 3 and 4 rows.
            shown.rollUpDepth = static_cast<uint8_t>(code - 0x23);
            shown.rollUp = 1;
            shown.loading = 0;
            shown.visible = 1;
            break;
        case 0x29:
            current = displayed;
            shown.loading = 1;
            shown.rollUp = 0;
            ResetPen(shown);
            break;
        case 0x2C:
            ClearCells(shown);
            // Drawing the emptied window is what takes the old text off the screen.
            if (output_) output_->Render(displayed);
            break;
        case 0x2D: {
            CaptionWindow& w = windows[current];
            w.cursorColumn = 0;
            if (w.cursorRow + 1 < w.baseRow) {
                ++w.cursorRow;
            } else {
                // Roll up: the rows of the depth ending at the cursor row move up one.
                for (int r = w.cursorRow - w.rollUpDepth + 1; r < w.cursorRow; ++r) {
                    // A depth reaching above the top row gives negative indices, which are passed
                    // over.
                    if (r < 0) continue;
                    // Going downwards copies each row before it is overwritten: depth 3 at row 14
                    // moves 13 to 12 and 14 to 13, then row 14 is emptied for new text.
                    memcpy(w.cells[r], w.cells[r + 1], sizeof w.cells[r]);
                }
                for (CaptionCell& c : w.cells[w.cursorRow]) c = CaptionCell();
            }
            RenderIfDisplayed();
            break;
        }
        case 0x2E:
            ClearCells(windows[1 - displayed]);
            break;
        // Swaps the memories after a load. With displayed 0 and current 1, window 0's picture is
        // removed, window 1 is shown and drawn, and window 0 becomes the next one to write.
        case 0x2F:
            if (output_) output_->RemovePicture(displayed);
            displayed = 1 - displayed;
            windows[current].visible = 1;
            windows[1 - current].visible = 0;
            if (output_) output_->Render(current);
            current = 1 - current;
            break;
        default:
            break;  // blinking, text restart, resume text display
    }
}
