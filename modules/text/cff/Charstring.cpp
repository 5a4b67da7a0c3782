/*
 * Executes a glyph's charstring byte by byte: numbers go onto an operand stack, and operators
 * consume them to record stems, read hint masks or move the current point. Points are accumulated
 * as absolute 16.16 character coordinates and passed to the glyph path, which hints them and feeds
 * the sink. Subroutines run in a small array of buffers indexed by call depth, with the operand
 * stack shared between levels. Errors gather in the run's status, which the main loop tests before
 * each step. RunCharstring owns the setup and the teardown, and the teardown also runs after a
 * failed glyph.
 */
#include "modules/text/cff/Charstring.h"

#include <new>

#include "modules/text/engine/FixedPoint.h"

namespace fontengine {

namespace charstring {
namespace {

// Slot 0 of the buffers holds the glyph itself, so ten nested calls need eleven slots.
constexpr int kMaxDepth = 10;
// Limits the numbers and operators executed across all subroutines together. Call depth alone does
// not bound the work: ten levels that each call the next a hundred times would multiply to 100 to
// the tenth.
constexpr uint32_t kStepBudget = 20000000;

struct Interpreter {
    const CharstringRun& run;
    OperandStack* stack;
    GlyphPath path;
    GrowableArray hStems, vStems;
    HintMask mask{};
    HintMask counterMask{};
    CharstringBuffer buffers[kMaxDepth + 1];
    int depth = 0;
    uint32_t steps = 0;
    int32_t x = 0, y = 0;
    int32_t width;
    // Set by the first operator that could carry a width, whether or not it did; later surplus
    // operands are then no longer read as one.
    bool widthSeen = false;
    // Once a mask has been read the stem lists are closed to the stem operators, since the number
    // of stems fixes how many bytes each mask occupies.
    bool maskRead = false;
    bool ended = false;

    explicit Interpreter(const CharstringRun& r) : run(r), width(r.font->DefaultWidthX()) {}

    int32_t Arg(uint32_t i) { return stack->GetFixed(i); }
    // The operand stack was created with the same status, so a bad operand access can end the
    // drawing loops through this test.
    bool Failed() const { return StatusFailed(run.status); }

    // An operand below the operator's own ones is the width, once.
    void TakeWidth(bool present) {
        // The width is stored as a difference from the nominal width and lies at the bottom of the
        // stack: 20 with a nominal width of 500 gives 520. Without it the default width set in the
        // constructor stands.
        if (present && !widthSeen) width = WrapAdd(Arg(0), run.font->NominalWidthX());
        widthSeen = true;
    }

    // Stems come in pairs, so an odd count means that a width lies first and the pairs start at
    // index 1. Each pair is a gap from the previous stem's max and a size: 20 30 100 40 gives 20
    // to 50 and 150 to 190. Each call measures from zero again, and a negative size leaves max
    // below min.
    void AddStems(GrowableArray* stems) {
        const uint32_t count = stack->Count();
        TakeWidth(count % 2 != 0);
        int32_t top = 0;
        for (uint32_t i = count % 2; i + 1 < count; i += 2) {
            StemHint stem{};
            stem.min = WrapAdd(top, Arg(i));
            stem.max = WrapAdd(stem.min, Arg(i + 1));
            top = stem.max;
            if (!stems->Append(&stem)) return;
        }
    }

    void Line(int32_t dx, int32_t dy) {
        x = WrapAdd(x, dx);
        y = WrapAdd(y, dy);
        GlyphPath::LineTo(&path, x, y);
    }

    void Curve(int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2, int32_t dx3, int32_t dy3) {
        // Each control point is relative to the one before it, not to the start of the curve.
        // WrapAdd lets the extreme coordinates of a damaged font wrap round instead of overflowing
        // a signed integer.
        const int32_t x1 = WrapAdd(x, dx1), y1 = WrapAdd(y, dy1);
        const int32_t x2 = WrapAdd(x1, dx2), y2 = WrapAdd(y1, dy2);
        x = WrapAdd(x2, dx3);
        y = WrapAdd(y2, dy3);
        GlyphPath::CurveTo(&path, x1, y1, x2, y2, x, y);
    }

    // rmoveto (two operands), hmoveto and vmoveto (one).
    void Move(uint32_t own, bool vertical) {
        // Counted before the pops, so that a surplus operand can still be recognised afterwards.
        // The pops take the move from the top, last operand first, and leave a width at index 0,
        // where TakeWidth reads it.
        const uint32_t count = stack->Count();
        int32_t dx = 0, dy = 0;
        if (own == 2) {
            dy = stack->PopFixed();
            dx = stack->PopFixed();
        } else {
            (vertical ? dy : dx) = stack->PopFixed();
        }
        // A move without a leftover operand leaves the width to a later operator.
        if (count > own) TakeWidth(true);
        x = WrapAdd(x, dx);
        y = WrapAdd(y, dy);
        GlyphPath::MoveTo(&path, x, y);
    }

    // hlineto (horizontal first) and vlineto.
    void AlternatingLines(bool horizontal) {
        // The direction flips after each operand: 10 20 30 starting horizontally goes 10 in x, 20
        // in y, then 30 in x.
        const uint32_t count = stack->Count();
        for (uint32_t i = 0; i < count && !Failed(); ++i, horizontal = !horizontal)
            horizontal ? Line(Arg(i), 0) : Line(0, Arg(i));
    }

    // vhcurveto (vertical start) and hvcurveto.
    void AlternatingCurves(bool horizontal) {
        const uint32_t count = stack->Count();
        for (uint32_t i = 0; i + 4 <= count && !Failed(); i += 4, horizontal = !horizontal) {
            // Curves start and end along alternating axes, and only the final one may carry a
            // fifth operand that tilts its end. With nine operands the first curve sees nine left
            // and takes 0, the second sees five and takes Arg(8).
            const int32_t last = count - i == 5 ? Arg(i + 4) : 0;
            if (horizontal)
                Curve(Arg(i), 0, Arg(i + 1), Arg(i + 2), last, Arg(i + 3));
            else
                Curve(0, Arg(i), Arg(i + 1), Arg(i + 2), Arg(i + 3), last);
        }
    }

    // A flex is always drawn as its two curves; the flex depth operand of operator 35 is not used.
    // All six points are worked out before anything is drawn.
    void Flex(uint32_t op) {
        // One row per operator from 34 to 37, with an x and a y flag for each of the six points. A
        // 1 takes the next operand; a 0 leaves that coordinate as it was at the previous point.
        static constexpr uint8_t kPatterns[4][12] = {
            {1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0},  // hflex
            {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // flex
            {1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 0},  // hflex1
            {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},  // flex1: the last by the rule below
        };
        const uint8_t* pattern = kPatterns[op - 34];
        int32_t px[6], py[6];
        int32_t cx = x, cy = y;
        uint32_t next = 0;
        for (int p = 0; p < 6; ++p) {
            if (pattern[2 * p]) cx = WrapAdd(cx, Arg(next++));
            if (pattern[2 * p + 1]) cy = WrapAdd(cy, Arg(next++));
            px[p] = cx;
            py[p] = cy;
        }
        // The horizontal forms return to the starting height without an operand for it: hflex
        // already at the fifth point, hflex1 at the last.
        if (op == 34) py[4] = y;
        if (op == 34 || op == 36) py[5] = y;
        if (op == 37) {
            // The last operand of flex1 belongs to the axis along which the first five deltas
            // travelled further; the other coordinate returns to the start. A travel of 100 in x
            // and 5 in y sends it to x, and a tie sends it to y. The differences take 64 bits
            // because two 32-bit coordinates can lie further apart than 32 bits hold.
            const int64_t sx = int64_t(px[4]) - x, sy = int64_t(py[4]) - y;
            const int32_t d6 = Arg(next);
            if ((sx < 0 ? -sx : sx) > (sy < 0 ? -sy : sy)) {
                px[5] = WrapAdd(px[4], d6);
                py[5] = y;
            } else {
                px[5] = x;
                py[5] = WrapAdd(py[4], d6);
            }
        }
        // After a missing operand the points are meaningless, so neither curve is drawn and the
        // current point stays put.
        if (Failed()) return;
        GlyphPath::CurveTo(&path, px[0], py[0], px[1], py[1], px[2], py[2]);
        GlyphPath::CurveTo(&path, px[3], py[3], px[4], py[4], px[5], py[5]);
        x = px[5];
        y = py[5];
    }

    void Mask(bool counter) {
        if (stack->Count() >= 2 && maskRead) return;
        // Operands still waiting at the first mask are vertical stems whose operator was left out,
        // so they must be added before the stems are counted.
        AddStems(&vStems);
        const uint32_t n = hStems.count + vStems.count;
        if (n > HintMask::kMaxHints) {
            SetEngineStatus(run.status, hintingstatus::kTooManyStems);
            return;
        }
        HintMask* target = counter ? &counterMask : &mask;
        if (!target->SetAll(n, run.status)) return;
        // The mask follows the operator in the same buffer, one bit per stem in whole bytes: 13
        // stems take 2 bytes. These bytes must be consumed here, or the main loop would run them
        // as operators.
        for (uint32_t i = 0; i < (n + 7) / 8; ++i) target->bytes[i] = uint8_t(buffers[depth].ReadByte());
        maskRead = true;
        if (counter) {
            // The map itself is dropped at the end of the block; the build can matter only through
            // what it shares with the path, namely the stem lists, the initial map and the hint
            // moves.
            HintMap counterMap;
            HintMap::Init(&counterMap, run.params, run.blues, &path.initialMap, &path.hintMoves, run.params->scaleY);
            HintMap::Build(&counterMap, &hStems, &vStems, target, 0, false, run.status);
        }
    }

    void Call(bool global) {
        const int32_t number = stack->PopInt();
        if (Failed()) return;
        // Tested before the slot is formed, because at depth 10 the next index would lie past the
        // end of the buffers.
        if (depth >= kMaxDepth) {
            SetEngineStatus(run.status, charstringstatus::kCallDepth);
            return;
        }
        CharstringBuffer* slot = &buffers[depth + 1];
        const int failed = global ? run.font->LoadGlobalSubr(number, slot) : run.font->LoadLocalSubr(number, slot);
        if (failed != 0) {
            SetEngineStatus(run.status, global ? charstringstatus::kGlobalSubr : charstringstatus::kLocalSubr);
            return;
        }
        // Raised only after a successful load, so levels 1 to depth are exactly those that Return
        // or the final cleanup has to release.
        ++depth;
    }

    void Return() {
        if (depth == 0) {
            SetEngineStatus(run.status, charstringstatus::kReturnAtTop);
            return;
        }
        buffers[depth].Release();
        --depth;
    }

    void EndChar() {
        const uint32_t count = stack->Count();
        // One operand is a width alone; five are a width followed by the four that ask for an
        // accented character. The path is closed before that request is refused, so what was
        // already drawn is complete in the sink.
        if ((count == 1 || count == 5) && !widthSeen) TakeWidth(true);
        GlyphPath::ClosePath(&path);
        // Accented characters built from two glyphs are not composed.
        if (count >= 2) SetEngineStatus(run.status, charstringstatus::kSeac);
        ended = true;
    }

    void Operator(uint32_t op) {
        switch (op) {
            case 1:
            case 18:
                if (!maskRead) AddStems(&hStems);
                break;
            case 3:
            case 23:
                if (!maskRead) AddStems(&vStems);
                break;
            case 4:
                Move(1, true);
                break;
            case 21:
                Move(2, false);
                break;
            case 22:
                Move(1, false);
                break;
            case 5:
                for (uint32_t i = 0, n = stack->Count(); i < n && !Failed(); i += 2) Line(Arg(i), Arg(i + 1));
                break;
            case 6:
                AlternatingLines(true);
                break;
            case 7:
                AlternatingLines(false);
                break;
            case 8:
                for (uint32_t i = 0, n = stack->Count(); i + 6 <= n && !Failed(); i += 6)
                    Curve(Arg(i), Arg(i + 1), Arg(i + 2), Arg(i + 3), Arg(i + 4), Arg(i + 5));
                break;
            case 24: {
                const uint32_t n = stack->Count();
                uint32_t i = 0;
                // Curves stop while two operands remain for the closing line: of 14, the curves
                // take 0 to 11 and the line takes 12 and 13.
                for (; i + 8 <= n && !Failed(); i += 6)
                    Curve(Arg(i), Arg(i + 1), Arg(i + 2), Arg(i + 3), Arg(i + 4), Arg(i + 5));
                if (!Failed()) Line(Arg(i), Arg(i + 1));
                break;
            }
            case 25: {
                const uint32_t n = stack->Count();
                uint32_t i = 0;
                // Lines run until six operands or fewer remain for the curve: of 10, the lines
                // take 0 to 3 and the curve takes 4 to 9. The unsigned difference cannot wrap, as
                // i advances by two only while more than six are left.
                for (; n - i > 6 && !Failed(); i += 2) Line(Arg(i), Arg(i + 1));
                for (; i + 6 <= n && !Failed(); i += 6)
                    Curve(Arg(i), Arg(i + 1), Arg(i + 2), Arg(i + 3), Arg(i + 4), Arg(i + 5));
                break;
            }
            case 26:
            case 27: {
                const uint32_t n = stack->Count();
                uint32_t i = 0;
                int32_t first = 0;
                // An odd count puts a sideways start delta first. It applies to the first curve
                // only, hence the reset to zero inside the loop.
                if (n % 2 != 0) first = Arg(i++);
                for (; i + 4 <= n && !Failed(); i += 4) {
                    if (op == 26)
                        Curve(first, Arg(i), Arg(i + 1), Arg(i + 2), 0, Arg(i + 3));
                    else
                        Curve(Arg(i), first, Arg(i + 1), Arg(i + 2), Arg(i + 3), 0);
                    first = 0;
                }
                break;
            }
            case 30:
                AlternatingCurves(false);
                break;
            case 31:
                AlternatingCurves(true);
                break;
            case 10:
                // Calls and returns leave before the stack is cleared, since a subroutine works on
                // its caller's operands and may leave some behind for it.
                Call(false);
                return;
            case 29:
                Call(true);
                return;
            case 11:
                Return();
                return;
            case 12: {
                // The second byte is read even when the operator is not carried out, so it cannot
                // be mistaken for the next instruction; the operands are dropped below.
                const uint32_t escape = buffers[depth].ReadByte();
                if (escape >= 34 && escape <= 37) Flex(escape);
                break;
            }
            case 14:
                EndChar();
                break;
            case 19:
                Mask(false);
                break;
            case 20:
                Mask(true);
                break;
            default:
                break;
        }
        stack->Clear();
    }

    void Run() {
        // The buffer is a copy of the caller's and may have been read to its end by an earlier
        // run.
        buffers[0].Rewind();
        while (!ended && !Failed()) {
            // Fetched anew on each pass, because a call or return changes the depth.
            CharstringBuffer& b = buffers[depth];
            if (b.AtEnd()) {
                // A charstring or subroutine that runs out ends as if it said so.
                if (depth > 0)
                    Return();
                else
                    EndChar();
                continue;
            }
            if (++steps >= kStepBudget) {
                SetEngineStatus(run.status, charstringstatus::kStepBudget);
                break;
            }
            const uint32_t v = b.ReadByte();
            if (v >= 32 && v <= 246) {
                // One byte covers -107 to 107; the two-byte forms below continue from 108 to 1131
                // and from -108 to -1131.
                stack->PushInt(int32_t(v) - 139);
            } else if (v >= 247 && v <= 250) {
                stack->PushInt(int32_t(v - 247) * 256 + int32_t(b.ReadByte()) + 108);
            } else if (v >= 251 && v <= 254) {
                stack->PushInt(-int32_t(v - 251) * 256 - int32_t(b.ReadByte()) - 108);
            } else if (v == 28) {
                // Read in a statement of its own, because the order of two reads within one
                // expression is not fixed.
                const uint32_t hi = b.ReadByte();
                stack->PushInt(int16_t(uint16_t(hi << 8 | b.ReadByte())));
            } else if (v == 255) {
                uint32_t f = 0;
                for (int i = 0; i < 4; ++i) f = f << 8 | b.ReadByte();
                // The four bytes are already a 16.16 value: 00 01 80 00 is 1.5.
                stack->PushFixed(int32_t(f));
            } else {
                Operator(v);
            }
        }
    }
};

}  // namespace
}  // namespace charstring

void RunCharstring(const CharstringRun& run, CharstringBuffer* charstring, OutlineSink* sink, int32_t* width) {
    using charstring::Interpreter;
    *width = run.font->DefaultWidthX();
    if (StatusFailed(run.status)) return;
    OperandStack* stack = OperandStack::Create(run.allocator, run.status);
    if (stack == nullptr) {
        SetEngineStatus(run.status, charstringstatus::kNoStack);
        return;
    }
    // The glyph path alone holds three hint maps of 192 edges, over 11 KB, so the interpreter
    // lives in allocator memory and not on the call stack.
    auto* interpreter = static_cast<Interpreter*>(EngineAllocate(run.allocator, sizeof(Interpreter)));
    if (interpreter == nullptr) {
        OperandStack::Destroy(stack);
        SetEngineStatus(run.status, charstringstatus::kNoStack);
        return;
    }
    new (interpreter) Interpreter(run);
    Interpreter& in = *interpreter;
    in.stack = stack;
    // The caller keeps ownership of the glyph's charstring, which is why the release loop below
    // starts at 1.
    in.buffers[0] = *charstring;
    in.hStems.Init(run.allocator, run.status, sizeof(StemHint));
    in.vStems.Init(run.allocator, run.status, sizeof(StemHint));
    // The path keeps pointers to the stem lists and the mask inside the interpreter, so the object
    // must not move from here on.
    GlyphPath::Init(&in.path, sink, run.params, run.blues, &in.hStems, &in.vStems, &in.mask, run.allocator, run.status);
    in.Run();
    GlyphPath::Finish(&in.path);
    in.hStems.Free();
    in.vStems.Free();
    // An endchar inside a subroutine, or a failure there, ends the run with levels still loaded.
    for (int d = 1; d <= in.depth; ++d) in.buffers[d].Release();
    *width = in.width;
    OperandStack::Destroy(stack);
    // Built by placement new, so the destructor must be called by hand before the memory goes
    // back.
    in.~Interpreter();
    EngineFree(run.allocator, interpreter);
}

}  // namespace fontengine
