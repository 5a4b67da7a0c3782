// Coefficient models, the boolean token decode of one block, and DC prediction.
#include <cstring>

#include "kestrel/media/vp6/VP6DecoderContext.h"
#include "kestrel/media/vp6/VP6Tables.h"

namespace codecs {

namespace {

// The value of a token read from node 2 on: lo supplies nodes 2..4, hi nodes 5..10 (the DC
// reads its first nodes from the neighbour-context model). Sets ct to 1 or 2.
inline int DecodeValue(VP6BoolDecoder* d, const uint8_t* lo, const uint8_t* hi, int* ct) {
    // The AC caller passes one table as both lo and hi; the DC caller passes its neighbour-context
    // table as lo. The ct set here picks the model of the next AC coefficient: 1 after a magnitude
    // of one, 2 after a larger one.
    int value;
    if (!d->DecodeBool(lo[2])) {
        *ct = 1;
        value = 1;
    } else {
        *ct = 2;
        if (!d->DecodeBool(lo[3])) {
            if (!d->DecodeBool(lo[4])) {
                value = 2;
            } else {
                value = d->DecodeBool(hi[5]) ? 4 : 3;
            }
        } else {
            // Nodes 6 to 10 form a small tree over six categories: a 1 at node 6, a 0 at node 8
            // and a 1 at node 9 give category 3.
            int category;
            if (!d->DecodeBool(hi[6])) {
                category = d->DecodeBool(hi[7]);
            } else if (!d->DecodeBool(hi[8])) {
                category = 2 + d->DecodeBool(hi[9]);
            } else {
                category = 4 + d->DecodeBool(hi[10]);
            }
            const uint8_t* p = kVP6CategoryProbabilities[category];
            int extra = 0;
            // Extra bits arrive most significant first, each with its own probability, so bits 1,
            // 0, 1 add 5 to the category's base.
            for (int i = 0; i < kVP6CategoryBits[category]; ++i) extra = (extra << 1) | d->DecodeBool(p[i]);
            value = kVP6CategoryBase[category] + extra;
        }
    }
    return d->DecodeBool128() ? -value : value;
}

// Returns how far to advance, counting the zero just decoded, so 1 means a single zero. Runs of 1
// to 8 come from the tree; longer ones are 9 plus six bits, up to 72.
inline int DecodeRun(VP6BoolDecoder* d, const uint8_t* r) {
    if (!d->DecodeBool(r[0])) {
        if (!d->DecodeBool(r[1])) return 1 + d->DecodeBool(r[2]);
        return 3 + d->DecodeBool(r[3]);
    }
    if (!d->DecodeBool(r[4])) {
        if (!d->DecodeBool(r[5])) return 5 + d->DecodeBool(r[6]);
        return 7 + d->DecodeBool(r[7]);
    }
    int run = 9;
    // These bits are least significant first, unlike the extra bits of a value: 1, 0, 1, 0, 0, 0
    // gives 9 + 1 + 4 = 14.
    for (int i = 0; i < 6; ++i) run += d->DecodeBool(r[8 + i]) << i;
    return run;
}

}  // namespace

// Whoever changes reorderBand must rebuild the scan tables, as here and in
// VP6ParseCoefficientModels, because the token decode reads only the derived tables.
void VP6ResetCoefficientReorder(VP6DecoderContext* c) {
    std::memcpy(c->coefficientModel.reorderBand, kVP6DefaultReorderBand, 64);
    VP6BuildScanTables(&c->coefficientModel, c->header.version);
}

// Reads the model updates from the first boolean decoder in stream order, so no loop or test may
// be moved or skipped. On an inter frame a probability without an update keeps its previous value.
void VP6ParseCoefficientModels(VP6DecoderContext* c) {
    VP6BoolDecoder* d = &c->boolDecoder[0];
    VP6CoefficientModel* m = &c->coefficientModel;
    const bool key = !c->header.interFrame;
    // On a key frame a probability without an update takes the last value sent for the same node,
    // or 128 if none was. A 200 sent for node 3 with pt 0 also fills node 3 for pt 1, and carries
    // on into the AC tables.
    uint8_t defaults[11];
    std::memset(defaults, 128, sizeof(defaults));
    for (int pt = 0; pt < 2; ++pt) {
        for (int node = 0; node < 11; ++node) {
            if (d->DecodeBool(kVP6DcUpdate[pt][node])) {
                defaults[node] = m->dcValue[pt][node] = d->DecodeProbability();
            } else if (key) {
                m->dcValue[pt][node] = defaults[node];
            }
        }
    }
    if (key) std::memcpy(m->run, kVP6DefaultRun, sizeof(m->run));
    if (d->DecodeBool(128)) {
        // Position 0 has no update flag, so its band stays as it was.
        for (int position = 1; position < 64; ++position) {
            if (d->DecodeBool(kVP6ReorderUpdate[position])) m->reorderBand[position] = static_cast<uint8_t>(d->DecodeLiteral(4));
        }
        VP6BuildScanTables(m, c->header.version);
    }
    for (int r = 0; r < 2; ++r) {
        for (int node = 0; node < 14; ++node) {
            if (d->DecodeBool(kVP6RunUpdate[r][node])) m->run[r][node] = d->DecodeProbability();
        }
    }
    // The stream orders these by ct and then pt, while acValue is indexed by pt and then ct;
    // swapping the loops would misread the stream.
    for (int ct = 0; ct < 3; ++ct) {
        for (int pt = 0; pt < 2; ++pt) {
            for (int group = 0; group < 6; ++group) {
                for (int node = 0; node < 11; ++node) {
                    if (d->DecodeBool(kVP6AcUpdate[ct][pt][group][node])) {
                        defaults[node] = m->acValue[pt][ct][group][node] = d->DecodeProbability();
                    } else if (key) {
                        m->acValue[pt][ct][group][node] = defaults[node];
                    }
                }
            }
        }
    }
    // Must follow the DC updates above, since the DC contexts are derived from the model that the
    // updates change.
    VP6DeriveDcContexts(m);
    if (c->header.huffman) {
        VP6BuildHuffmanTables(*m, &c->huffmanTables);
        c->nullDc[0] = c->nullDc[1] = c->nullAc[0] = c->nullAc[1] = 0;
    }
}

// Clears the above contexts, not their margins or the left contexts. Previous DCs restart at 0,
// except intra chroma, which restarts at 128.
void VP6ResetBlockContexts(VP6DecoderContext* c) {
    const VP6BlockContext empty{0, kVP6RefNone, 0};
    for (int i = 0; i < c->blocksAcross; ++i) c->aboveY[i] = empty;
    for (int i = 0; i < c->blocksAcross / 2; ++i) c->aboveU[i] = c->aboveV[i] = empty;
    for (auto& row : c->prevDc) row[0] = row[1] = row[2] = 0;
    c->prevDc[1][kVP6RefIntra] = c->prevDc[2][kVP6RefIntra] = 128;
}

// Writes only non-zero coefficients, so the block's array must be all zeros on entry. The above
// and left contexts must already point at this block's neighbours.
void VP6DecodeBlockTokens(VP6DecoderContext* c, VP6BoolDecoder* decoder, int b) {
    VP6BlockRecord* block = &c->blocks[b];
    const VP6CoefficientModel& m = c->coefficientModel;
    const int pt = b < 4 ? 0 : 1;
    int16_t* coefficients = block->coefficients;
    VP6BlockContext* above = block->above;
    VP6BlockContext* left = block->left;
    // The decoder's state lives in registers for the block: through the pointer, every store
    // of a context or coefficient would force it back to memory.
    VP6BoolDecoder local = *decoder;
    VP6BoolDecoder* d = &local;
    int ct;
    // 1. DC, its first nodes from the neighbours' context.
    const uint8_t* n = m.dcContext[pt][above->notNull + left->notNull];
    if (!d->DecodeBool(n[0])) {
        above->notNull = left->notNull = 0;
        ct = 0;
    } else {
        above->notNull = left->notNull = 1;
        coefficients[0] = static_cast<int16_t>(DecodeValue(d, n, m.dcValue[pt], &ct));
    }
    // 2. AC.
    const uint8_t(*ac)[6][11] = m.acValue[pt];
    // k counts coefficients in coding order, while top is one past the highest position written.
    int k = 1, top = 1;
    while (k < 64) {
        const uint8_t* p = ac[ct][kVP6CoefficientGroup[k]];
        // After a zero run a value must follow, so its first node is not sent.
        if (k < 2 || ct != 0) {
            // At k = 1 this node is read even when ct is 0, because a zero DC is not a zero run.
            if (!d->DecodeBool(p[0])) {
                if (!d->DecodeBool(p[1])) break;
                // The run may carry k past 63, which ends the loop with no value read; the
                // selector lookup below clamps k for that reason.
                k += DecodeRun(d, m.run[k >= 6 ? 1 : 0]);
                ct = 0;
                continue;
            }
        }
        const int position = m.positionOf[k];
        coefficients[position] = static_cast<int16_t>(DecodeValue(d, p, p, &ct));
        // Positions need not rise with k, so top is kept as a maximum.
        if (position >= top) top = position + 1;
        ++k;
    }
    *decoder = local;
    // 3. The transform selector.
    block->selector = m.selectorOf[k < 63 ? k : 63];
    // The extent only grows here; lowering it would break the promise that everything from dirty
    // on is zero.
    if (top > block->dirty) block->dirty = top;
}

// Runs after the tokens of all six blocks. Each block stores its full DC in its contexts before
// the next one is predicted, so later blocks of the macroblock can build on earlier ones.
void VP6PredictDc(VP6DecoderContext* c, int reference) {
    for (int b = 0; b < 6; ++b) {
        VP6BlockRecord* block = &c->blocks[b];
        const int plane = b < 4 ? 0 : b - 3;
        VP6BlockContext* above = block->above;
        VP6BlockContext* left = block->left;
        const int predictor = VP6DcPredictor(*above, *left, reference, c->prevDc[plane][reference]);
        const int16_t dc = static_cast<int16_t>(block->coefficients[0] + predictor);
        block->coefficients[0] = dc;
        // Prediction can make the DC non-zero in a block that had no coefficients, so the extent
        // must cover at least that one.
        if (block->dirty == 0) block->dirty = 1;
        c->prevDc[plane][reference] = above->dc = left->dc = dc;
        above->referenceFrame = left->referenceFrame = static_cast<int16_t>(reference);
    }
}

}  // namespace codecs
