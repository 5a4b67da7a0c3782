/*
 * Unpacks caption packets into service blocks and runs the selected service's codes against eight
 * windows. OnPacket checks the sequence number and splits the packet, ServiceBlock filters by
 * service and holds blocks back during a delay, and Decode interprets the bytes. Characters go
 * through Put to the cursor of the current window, which window commands and DefineWindow change.
 * Most layout and clearing commands only set publish_, so that one Publish follows the whole
 * block. The state persists between blocks, so they must be decoded in order of arrival.
 */
#include "mediaengine/captions/CEA708Decoder.h"

namespace {

struct WindowStyle {
    uint8_t justification, printDirection, scrollDirection, wordwrap, displayEffect, fillOpacity;
};
// Presets selected by the three style bits of a window definition. Entry 0 equals entry 1, so
// style number 0 needs no special case.
const WindowStyle kWindowStyles[8] = {{0, 0, 3, 0, 0, 0}, {0, 0, 3, 0, 0, 0}, {0, 0, 3, 0, 0, 3}, {2, 0, 3, 0, 0, 0},
                                      {0, 0, 3, 1, 0, 0}, {0, 0, 3, 1, 0, 3}, {2, 0, 3, 1, 0, 0}, {0, 2, 1, 0, 0, 0}};
struct PenStyle {
    uint8_t fontStyle, edgeType, backgroundOpacity;
};
// As with the window presets, number 0 behaves like number 1.
const PenStyle kPenStyles[8] = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {3, 3, 3}, {4, 3, 3}};

// Maps the characters reached through the 0x10 prefix. A result of 0 means the code has no
// character here, and the caller then writes nothing.
uint32_t G2(uint8_t c) {
    switch (c) {
        case 0x20:
        case 0x21:
            return 0x20;
        case 0x25:
            return 0x2026;
        case 0x2A:
            return 0x160;
        case 0x2C:
            return 0x152;
        case 0x30:
            return 0x2588;
        case 0x31:
            return 0x2018;
        case 0x32:
            return 0x2019;
        case 0x33:
            return 0x201C;
        case 0x34:
            return 0x201D;
        case 0x35:
            return 0x2022;
        case 0x39:
            return 0x2122;
        case 0x3A:
            return 0x161;
        case 0x3C:
            return 0x153;
        case 0x3D:
            return 0x2120;
        case 0x3F:
            return 0x178;
        case 0x76:
            return 0x215B;
        case 0x77:
            return 0x215C;
        case 0x78:
            return 0x215D;
        case 0x79:
            return 0x215E;
        case 0x7A:
            return 0x23D0;
        case 0x7B:
            return 0x23A4;
        case 0x7C:
            return 0x23A3;
        case 0x7D:
            return 0x23AF;
        case 0x7E:
            return 0x23A6;
        default:
            return 0;
    }
}

// Reduces a two-bit level to fully off or fully on: 0 and 1 give 0, 2 and 3 give 255.
uint32_t Component(int c) { return c >= 2 ? 255u : 0u; }

// The six bits hold red, green and blue, two bits each from the top. 0x30 is red, 0xFF0000, and
// 0x2A, level 2 in all three, comes out white.
uint32_t Rgb(uint8_t colour) {
    return Component(colour >> 4 & 3) << 16 | Component(colour >> 2 & 3) << 8 | Component(colour & 3);
}

// Opacity 0 is solid, 2 half transparent and 3 transparent.
uint32_t Alpha(uint8_t opacity) { return opacity == 0 ? 0xFFu : opacity == 2 ? 0x80u : 0u; }

}  // namespace

// Walks the service blocks behind the one-byte packet header. Each block starts with three bits of
// service number and five bits of size: 0x25 is service 1 with 5 bytes.
void CEA708Decoder::OnPacket(const uint8_t* b, int32_t n, int64_t mediaTimeNs) {
    if (!b || n < 1) return;
    const uint8_t sequence = b[0] >> 6;
    // The number counts modulo 4, so 3 is followed by 0. A packet that does not carry the expected
    // number is ignored whole and leaves the expectation unchanged.
    if (sequence != expectedSequence_) return;
    expectedSequence_ = static_cast<uint8_t>((sequence + 1) & 3);
    int32_t at = 1;
    while (at < n) {
        int service = b[at] >> 5;
        const int32_t size = b[at] & 0x1F;
        int32_t header = 1;
        // Service 7 with a size is an escape: the real number sits in the low six bits of a second
        // header byte, and the data starts one byte later.
        if (service == 7 && size != 0) {
            if (at + 1 >= n) break;
            service = b[at + 1] & 0x3F;
            header = 2;
        }
        // A zero header is filler, so the search goes on at the next byte.
        if (service == 0) {
            ++at;
            continue;
        }
        const int32_t start = at + header;
        // A block that claims more bytes than the packet holds is cut to what remains, so Decode
        // is not given bytes beyond the packet.
        const int32_t available = n - start < size ? (n - start > 0 ? n - start : 0) : size;
        ServiceBlock(service, b + start, available, mediaTimeNs);
        at = start + size;
    }
}

void CEA708Decoder::ServiceBlock(int service, const uint8_t* b, int32_t n, int64_t mediaTimeNs) {
    // Service numbers start at 1 in the stream but at 0 for the output and selectedService.
    // Reporting comes before the filter, so unselected services can be discovered.
    if (output_) output_->OnServicePresent(service - 1);
    if (!mode708 || !enabled || service - 1 != selectedService) return;
    if (delay) {
        // The bytes are copied because decoding happens later, in EndDelay. Once kMaxHeldBack
        // blocks wait, further ones are discarded.
        if (heldBack.size() < kMaxHeldBack) heldBack.emplace_back(b, b + n);
        return;
    }
    // Cleared for each block and raised by commands inside Decode, so many changes in one block
    // lead to a single Publish at its end.
    publish_ = false;
    Decode(b, n, mediaTimeNs);
    if (publish_ && output_) output_->Publish();
}

// Replays the held blocks in order, each with its own Publish as if it had just arrived.
void CEA708Decoder::EndDelay(int64_t mediaTimeNs) {
    delay = 0;
    std::vector<std::vector<uint8_t>> blocks;
    // Taking the list away first leaves heldBack empty for blocks held again during the replay,
    // and keeps the loop's own list from changing under it.
    blocks.swap(heldBack);
    for (const auto& block : blocks) {
        // A delay among the held blocks holds the ones after it again, from now.
        if (delay) {
            // Decode has already queued the rest of the block with the delay, so appending the
            // later ones keeps the order: with the delay in B of A, B, C, the queue becomes the
            // rest of B, then C.
            if (heldBack.size() < kMaxHeldBack) heldBack.push_back(block);
            continue;
        }
        publish_ = false;
        Decode(block.data(), static_cast<int32_t>(block.size()), mediaTimeNs);
        if (publish_ && output_) output_->Publish();
    }
}

// Leaves the cursor alone; callers reposition it as their command requires.
void CEA708Decoder::ClearText(CaptionWindow& w) {
    for (auto& row : w.cells) {
        for (CaptionCell& c : row) c = CaptionCell();
    }
}

void CEA708Decoder::Put(uint32_t codePoint) {
    CaptionWindow& w = windows[current];
    // Text for a window that was never defined, or was deleted, is dropped.
    if (!w.defined) return;
    CaptionCell& cell = w.cells[w.cursorRow][w.cursorColumn];
    cell.codePoint = codePoint;
    cell.foreground = w.penForeground;
    cell.background = w.penBackground;
    cell.edge = w.penEdge;
    // Edge type takes bits 2 to 4 above italic and underline: italic with edge type 3 gives 1 + 12
    // = 13.
    cell.attributes = static_cast<uint8_t>((w.penItalic ? 1 : 0) | (w.penUnderline ? 2 : 0) | (w.edgeType & 7) << 2);
    // The limit is the grid's width and not the window's, which keeps the index valid whatever
    // size the window has. At column 41 later characters overwrite that cell.
    if (w.cursorColumn + 1 < CaptionWindow::kColumns) ++w.cursorColumn;
    if (w.visible && output_) output_->Render(current);
}

// Keeps the raw fields and also derives the ready-made pen values that Put copies into cells, so
// cells already written keep their colours. For the foreground, 0xB0 is opacity 2 with red and
// gives 0x80FF0000.
void CEA708Decoder::SetPenColour(CaptionWindow& w, uint8_t p1, uint8_t p2, uint8_t p3) {
    w.foregroundOpacity = p1 >> 6;
    w.foregroundColor = p1 & 0x3F;
    w.backgroundOpacity = p2 >> 6;
    w.backgroundColor = p2 & 0x3F;
    w.edgeColor = p3 & 0x3F;
    w.penForeground = Alpha(w.foregroundOpacity) << 24 | Rgb(w.foregroundColor);
    w.penBackground = Alpha(w.backgroundOpacity) << 24;
    w.penEdge = Alpha(w.foregroundOpacity) << 24;
}

// Expects six readable parameter bytes, which Decode checks before the call. The defined window
// also becomes the current one. What happens next depends on whether the window is new or moved,
// or only has its visibility or size changed.
void CEA708Decoder::DefineWindow(int index, const uint8_t* p) {
    current = index;
    CaptionWindow& w = windows[index];
    const uint8_t visible = p[0] >> 5 & 1, rowLock = p[0] >> 4 & 1, columnLock = p[0] >> 3 & 1, priority = p[0] & 7;
    const uint8_t relative = p[1] >> 7, vertical = p[1] & 0x7F, horizontal = p[2], point = p[3] >> 4;
    // Sizes are sent less one: low bits 1 mean 2 rows and 0x1F means 32 columns. The fields can
    // reach 16 rows and 64 columns, more than the grid holds, hence the limits.
    int rows = (p[3] & 0x0F) + 1, columns = (p[4] & 0x3F) + 1;
    if (rows > CaptionWindow::kRows) rows = CaptionWindow::kRows;
    if (columns > CaptionWindow::kColumns) columns = CaptionWindow::kColumns;
    const uint8_t windowStyle = p[5] >> 3 & 7, penStyle = p[5] & 7;
    // Visibility and size are left out on purpose of this test: a repeated definition that differs
    // only in those must not send the cursor back to the start.
    const bool moved = !w.defined || w.rowLock != rowLock || w.columnLock != columnLock || w.priority != priority ||
                       w.relativePositioning != relative || w.anchorVertical != vertical ||
                       w.anchorHorizontal != horizontal || w.anchorPoint != point;
    if (moved) {
        w.visible = visible;
        w.rowLock = rowLock;
        w.columnLock = columnLock;
        w.priority = priority;
        w.relativePositioning = relative;
        w.anchorVertical = vertical;
        w.anchorHorizontal = horizontal;
        w.anchorPoint = point;
        w.rows = static_cast<uint8_t>(rows);
        w.columns = static_cast<uint8_t>(columns);
        w.cursorRow = 0;
        w.cursorColumn = 0;
        w.windowStyle = windowStyle;
        w.penStyle = penStyle;
        // Style presets apply only to a window that was undefined. One that is merely moved keeps
        // the pen and fill set by later commands.
        if (!w.defined) {
            const WindowStyle& ws = kWindowStyles[windowStyle];
            w.justification = ws.justification;
            w.printDirection = ws.printDirection;
            w.scrollDirection = ws.scrollDirection;
            w.wordwrap = ws.wordwrap;
            w.displayEffect = ws.displayEffect;
            w.fillOpacity = ws.fillOpacity;
            w.fillColor = 0xFF000000;
            w.fillColorCode = 0;
            w.borderType = 0;
            w.penSize = 1;
            w.offset = 1;
            w.penItalic = 0;
            w.penUnderline = 0;
            const PenStyle& ps = kPenStyles[penStyle];
            w.fontStyle = ps.fontStyle;
            w.edgeType = ps.edgeType;
            SetPenColour(w, 0x3F, static_cast<uint8_t>(ps.backgroundOpacity << 6), 0);
            w.defined = true;
        }
        // Until layoutKnown is set, the definition is only stored and no resize is requested.
        if (layoutKnown && output_) {
            output_->Resize(index);
            publish_ = true;
        }
        return;
    }
    w.visible = visible;
    if (rows != w.rows || columns != w.columns) {
        // The text that still fits stays.
        for (int r = 0; r < CaptionWindow::kRows; ++r) {
            for (int c = 0; c < CaptionWindow::kColumns; ++c) {
                if (r >= rows || c >= columns) w.cells[r][c] = CaptionCell();
            }
        }
        w.rows = static_cast<uint8_t>(rows);
        w.columns = static_cast<uint8_t>(columns);
        // A shrinking window could leave the cursor below its last row; it is pulled up to that
        // row.
        if (w.cursorRow >= rows) w.cursorRow = static_cast<uint8_t>(rows - 1);
        if (output_) {
            output_->Resize(index);
            if (w.visible) output_->Place(index);
            output_->Publish();
        }
    }
}

// Runs one service block from start to end. Each branch advances at by the full length of its
// command; a command cut off by the end of the block returns without being applied.
void CEA708Decoder::Decode(const uint8_t* b, int32_t n, int64_t mediaTimeNs) {
    int32_t at = 0;
    auto need = [&](int32_t count) { return at + count <= n; };
    while (at < n) {
        const uint8_t c = b[at];
        // Looked up again for every code, since the previous one may have changed current.
        CaptionWindow& w = windows[current];
        if (c < 0x20) {
            switch (c) {
                case 0x00:
                    at += 1;
                    continue;
                case 0x03:
                    if (output_) output_->Render(current);
                    at += 1;
                    continue;
                case 0x08:
                    // Backspace leaves a space in the cell it returns to. At column 0 the cursor
                    // stays and that cell is blanked.
                    if (w.cursorColumn > 0) --w.cursorColumn;
                    w.cells[w.cursorRow][w.cursorColumn] = CaptionCell();
                    w.cells[w.cursorRow][w.cursorColumn].codePoint = ' ';
                    at += 1;
                    continue;
                case 0x0C:
                    if (output_) output_->Erase(current);
                    ClearText(w);
                    w.cursorRow = 0;
                    w.cursorColumn = 0;
                    publish_ = true;
                    at += 1;
                    continue;
                case 0x0D:
                    w.cursorColumn = 0;
                    if (w.cursorRow + 1 < w.rows) {
                        ++w.cursorRow;
                    } else {
                        // On the last row the text scrolls: in a two-row window row 1 moves to row
                        // 0 and row 1 is emptied, with the cursor remaining there.
                        for (int r = 0; r + 1 < w.rows; ++r) {
                            for (int k = 0; k < CaptionWindow::kColumns; ++k) w.cells[r][k] = w.cells[r + 1][k];
                        }
                        for (CaptionCell& cell : w.cells[w.rows - 1]) cell = CaptionCell();
                    }
                    publish_ = true;
                    at += 1;
                    continue;
                case 0x0E:
                    // Restarts the current row: the cursor returns to column 0 and the row is
                    // emptied, while other rows stay.
                    w.cursorColumn = 0;
                    for (CaptionCell& cell : w.cells[w.cursorRow]) cell = CaptionCell();
                    publish_ = true;
                    at += 1;
                    continue;
                case 0x10: {
                    if (!need(2)) return;
                    const uint8_t e = b[at + 1];
                    // Lengths count the 0x10 prefix and the code itself. Extended commands are not
                    // carried out, but their parameters must be skipped exactly, or they would be
                    // read as text.
                    int32_t length = 2;
                    if (e <= 0x07)
                        length = 2;
                    else if (e <= 0x0F)
                        length = 3;
                    else if (e <= 0x17)
                        length = 4;
                    else if (e <= 0x1F)
                        length = 5;
                    else if (e <= 0x7F) {
                        // An unknown character leaves both cell and cursor untouched, yet its two
                        // bytes are still consumed.
                        if (const uint32_t g2 = G2(e)) Put(g2);
                    } else if (e <= 0x87)
                        length = 6;
                    else if (e <= 0x8F)
                        length = 7;
                    else if (e <= 0x9F) {
                        if (!need(3)) return;
                        // Variable-length form: the low five bits of the third byte count the data
                        // after it, so a count of 4 gives 7 bytes in all.
                        length = (b[at + 2] & 0x1F) + 3;
                    }
                    at += length;
                    continue;
                }
                case 0x18:
                    // A 16-bit character, high byte first as every multi-byte field of the stream.
                    if (!need(3)) return;
                    // The bytes 0x21 0x22 give U+2122.
                    Put(static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]));
                    at += 3;
                    continue;
                default:
                    return;  // the rest of the block is lost
            }
        }
        // Codes from 0xA0 up match Latin-1, whose values are also the Unicode code points, so 0xE9
        // can be stored directly.
        if (c <= 0x7F || c >= 0xA0) {
            Put(c);
            ++at;
            continue;
        }
        // C1 commands.
        if (c <= 0x87) {
            // 0x80 to 0x87 choose window 0 to 7. The window need not be defined yet; Put ignores
            // text until it is.
            current = c & 7;
            ++at;
            continue;
        }
        // Shared by the commands whose parameter is a set of windows, bit 0 for window 0: 0x05
        // visits windows 0 and 2. If the parameter is missing it returns false before touching any
        // window.
        auto bitmap = [&](auto&& each) {
            if (!need(2)) return false;
            for (int i = 0; i < 8; ++i) {
                if (b[at + 1] >> i & 1) each(i, windows[i]);
            }
            at += 2;
            return true;
        };
        switch (c) {
            case 0x88:
                if (!bitmap([&](int i, CaptionWindow& x) {
                        if (output_) output_->Erase(i);
                        ClearText(x);
                        x.cursorColumn = 0;
                    }))
                    return;
                publish_ = true;
                continue;
            case 0x89:
                if (!bitmap([&](int i, CaptionWindow& x) {
                        // Read before the flag is set, to tell a newly shown window from one
                        // already on screen.
                        const bool wasVisible = x.visible;
                        x.visible = 1;
                        if (x.defined && output_) {
                            output_->Place(i);
                            // Text written while it was hidden was never drawn.
                            if (!wasVisible) output_->Render(i);
                        }
                    }))
                    return;
                publish_ = true;
                continue;
            case 0x8A:
                // The text remains in the cells, so a later display command can bring it back.
                if (!bitmap([&](int i, CaptionWindow& x) {
                        x.visible = 0;
                        if (x.defined && output_) output_->Remove(i);
                    }))
                    return;
                publish_ = true;
                continue;
            case 0x8B:
                if (output_) output_->Render(current);
                if (!bitmap([&](int i, CaptionWindow& x) {
                        const bool wasVisible = x.visible;
                        x.visible = !wasVisible;
                        if (x.defined && output_) {
                            if (wasVisible) {
                                output_->Remove(i);
                            } else {
                                output_->Place(i);
                                // The current window was drawn just before the toggle, so only the
                                // others need drawing when they appear.
                                if (i != current) output_->Render(i);
                            }
                        }
                    }))
                    return;
                publish_ = true;
                continue;
            case 0x8C:
                if (!bitmap([&](int i, CaptionWindow& x) {
                        // Clearing defined makes the next definition start from the style presets
                        // again.
                        x.defined = false;
                        ClearText(x);
                        if (output_) output_->Remove(i);
                    }))
                    return;
                publish_ = true;
                continue;
            case 0x8D:
                if (!need(2)) return;
                // A delay of zero holds nothing and decoding continues with the next code.
                delay = b[at + 1];
                delayStart = mediaTimeNs;
                at += 2;
                // The blocks after this one wait; so does the rest of this block.
                if (delay) {
                    // The remainder is queued before any later block arrives, which preserves the
                    // stream's order.
                    if (at < n && heldBack.size() < kMaxHeldBack) heldBack.emplace_back(b + at, b + n);
                    return;
                }
                continue;
            case 0x8E:
                at += 1;
                EndDelay(mediaTimeNs);
                continue;
            // Reset works like deleting all eight windows at once.
            case 0x8F:
                for (int i = 0; i < 8; ++i) {
                    windows[i].defined = false;
                    ClearText(windows[i]);
                    if (output_) output_->Remove(i);
                }
                publish_ = true;
                at += 1;
                continue;
            // These pen settings affect characters written afterwards; Put records italic,
            // underline and edge type in each cell.
            case 0x90:
                if (!need(3)) return;
                w.textTag = b[at + 1] >> 4;
                w.offset = b[at + 1] >> 2 & 3;
                w.penSize = b[at + 1] & 3;
                w.penItalic = b[at + 2] >> 7;
                w.penUnderline = b[at + 2] >> 6 & 1;
                w.edgeType = b[at + 2] >> 3 & 7;
                w.fontStyle = b[at + 2] & 7;
                at += 3;
                continue;
            case 0x91:
                if (!need(4)) return;
                SetPenColour(w, b[at + 1], b[at + 2], b[at + 3]);
                at += 4;
                continue;
            case 0x92: {
                if (!need(3)) return;
                int row = b[at + 1] & 0x0F, column = b[at + 2] & 0x3F;
                // The four row bits reach 15 and the six column bits 63, while the grid ends at
                // row 14 and column 41. Put indexes the cells without a check of its own, so the
                // limits are needed here.
                if (row == 15) row = 14;
                if (column > 41) column = 41;
                w.cursorRow = static_cast<uint8_t>(row);
                w.cursorColumn = static_cast<uint8_t>(column);
                at += 3;
                continue;
            }
            case 0x97:
                if (!need(5)) return;
                w.fillOpacity = b[at + 1] >> 6;
                w.fillColorCode = b[at + 1] & 0x3F;
                w.fillColor = Alpha(w.fillOpacity) << 24 | Rgb(w.fillColorCode);
                // The border type is split over two bytes: its low two bits come first and bit 2
                // sits at the top of the next byte. Low bits 1 with that bit set make type 5.
                w.borderType = static_cast<uint8_t>((b[at + 2] >> 6) | (b[at + 3] >> 7) << 2);
                w.borderColor = b[at + 2] & 0x3F;
                w.wordwrap = b[at + 3] >> 6 & 1;
                w.printDirection = b[at + 3] >> 4 & 3;
                w.scrollDirection = b[at + 3] >> 2 & 3;
                w.justification = b[at + 3] & 3;
                w.effectSpeed = b[at + 4] >> 4;
                w.effectDirection = b[at + 4] >> 2 & 3;
                w.displayEffect = b[at + 4] & 3;
                at += 5;
                continue;
            default:
                if (c >= 0x98 && c <= 0x9F) {
                    // The command byte plus the six parameters that DefineWindow reads unchecked.
                    if (!need(7)) return;
                    // The low three bits of the code name the window: 0x99 defines window 1.
                    DefineWindow(c & 7, b + at + 1);
                    at += 7;
                    continue;
                }
                return;  // 0x93-0x96: undefined
        }
    }
}
