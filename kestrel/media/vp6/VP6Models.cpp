/*
 * Loads the default weights of the VP6 models, derives the fields that depend on other fields, and
 * searches neighbouring grid cells for vector candidates. Data flows one way, from weights, bands
 * and DC values into the derived tables, so a derive function has to run again after its inputs
 * change. No state is kept here between calls; it all lives in the caller's structs.
 */
#include "kestrel/media/vp6/VP6Models.h"

#include <cstring>

#include "kestrel/media/vp6/VP6Tables.h"

namespace codecs {

// Sets the weights only; the probabilities keep their old contents until VP6ModeModelDerive runs.
void VP6ModeModelLoadDefaults(VP6ModeModel* model) {
    std::memcpy(model->repeatWeight, kVP6DefaultRepeatWeight, sizeof(model->repeatWeight));
    std::memcpy(model->typeWeight, kVP6DefaultTypeWeight, sizeof(model->typeWeight));
}

void VP6ModeModelDerive(VP6ModeModel* model) {
    for (int ctx = 0; ctx < 3; ++ctx) {
        for (int p = 0; p < 10; ++p) {
            int w[10];
            // Scaling by 100 keeps the + 1 in the divisor below small: two equal weights of 1 give
            // 1 + 255 * 100 / 201 = 127, where unscaled they would give 86.
            for (int m = 0; m < 10; ++m) w[m] = 100 * model->typeWeight[ctx][m];
            // Mode p is left out of the tree because sameModeProbability already accounts for it.
            w[p] = 0;
            const int repeat = model->repeatWeight[ctx][p];
            model->sameModeProbability[ctx][p] =
                static_cast<uint8_t>(255 - 255 * repeat / (repeat + model->typeWeight[ctx][p] + 1));
            const int p02 = w[0] + w[2], p34 = w[3] + w[4], p0234 = p02 + p34;
            const int p17 = w[1] + w[7], p56 = w[5] + w[6], p89 = w[8] + w[9];
            const int p5689 = p56 + p89, p156789 = p17 + p5689;
            // Each pair is the weight under a node's first branch and under the whole node. The
            // formula below yields 1..255, and 1 for a node without weight.
            const int nodes[9][2] = {{p0234, p0234 + p156789}, {p02, p0234}, {p17, p156789},
                                     {w[0], p02},              {w[3], p34},  {w[1], p17},
                                     {p56, p5689},             {w[5], p56},  {w[8], p89}};
            for (int n = 0; n < 9; ++n) {
                model->modeTreeProbability[ctx][p][n] = static_cast<uint8_t>(1 + 255 * nodes[n][0] / (nodes[n][1] + 1));
            }
        }
    }
}

void VP6VectorModelLoadDefaults(VP6VectorModel* model) {
    std::memcpy(model->sign, kVP6DefaultVectorSign, sizeof(model->sign));
    std::memcpy(model->shortForm, kVP6DefaultVectorShortForm, sizeof(model->shortForm));
    std::memcpy(model->shortTree, kVP6DefaultVectorShortTree, sizeof(model->shortTree));
    std::memcpy(model->longBits, kVP6DefaultVectorLongBits, sizeof(model->longBits));
}

void VP6BuildScanTables(VP6CoefficientModel* model, int version) {
    int k = 0;
    model->positionOf[k++] = 0;
    for (int band = 0; band < 16; ++band) {
        for (int position = 1; position < 64; ++position) {
            // Positions of one band stay in ascending order. A band above 15 would match no pass
            // and leave the end of positionOf unwritten.
            if (model->reorderBand[position] == band) model->positionOf[k++] = static_cast<uint8_t>(position);
        }
    }
    int largest = 0;
    for (int i = 0; i < 64; ++i) {
        if (model->positionOf[i] > largest) largest = model->positionOf[i];
        // A running maximum: positions 0, 1, 4, 2 give 0, 1, 4, 4 up to version 6 and 1, 2, 5, 5
        // above it.
        model->selectorOf[i] = static_cast<uint8_t>(largest + (version > 6 ? 1 : 0));
    }
}

void VP6DeriveDcContexts(VP6CoefficientModel* model) {
    for (int pt = 0; pt < 2; ++pt) {
        for (int ctx = 0; ctx < 3; ++ctx) {
            for (int node = 0; node < 5; ++node) {
                const int m = kVP6DcContextWeights[node][ctx][0];
                const int a = kVP6DcContextWeights[node][ctx][1];
                // With value 100, multiplier 128 and addend 10 this is (12928 >> 8) + 10 = 60; the
                // clamp keeps 0 out of the probabilities.
                int v = ((model->dcValue[pt][node] * m + 128) >> 8) + a;
                if (v < 1) v = 1;
                if (v > 255) v = 255;
                model->dcContext[pt][ctx][node] = static_cast<uint8_t>(v);
            }
        }
    }
}

// The order matters: VP6DeltaPrediction uses a vector only from the first two entries, above and
// left.
const int8_t kVP6NeighbourOffsets[12][2] = {{0, -1}, {-1, 0},  {-1, -1}, {1, -1}, {0, -2},  {-2, 0},
                                            {-2, -1}, {-1, -2}, {1, -2},  {2, -1}, {-2, -2}, {2, -2}};

void VP6FindCandidates(const uint8_t* modes, const VP6MotionVector* vectors, int32_t cell,
                       const int32_t neighbourOffsets[12], int reference, VP6Candidates* out) {
    out->first = VP6MotionVector{0, 0};
    out->second = VP6MotionVector{0, 0};
    out->firstIndex = 12;
    out->count = 0;
    for (int i = 0; i < 12; ++i) {
        // There is no bounds check, so both grids need valid cells two columns and two rows out.
        const int32_t n = cell + neighbourOffsets[i];
        if (VP6ReferenceOf(modes[n]) != reference) continue;
        const VP6MotionVector v = vectors[n];
        if (v.IsZero()) continue;
        if (out->count == 0) {
            out->first = v;
            out->firstIndex = i;
            out->count = 1;
        } else if (!(v == out->first)) {
            out->second = v;
            out->count = 2;
            return;
        }
    }
}

}  // namespace codecs
