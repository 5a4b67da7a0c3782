/*
 * Runs five passes in a fixed order over one range, each seeing the records as the earlier ones
 * left them; a null store or empty range returns at once.
 */
#include "modules/text/layout/ParagraphAnalysis.h"

#include "modules/text/layout/BidiLevels.h"
#include "modules/text/layout/ClusterAnalysis.h"

namespace fontengine {

void AnalyzeParagraph(GlyphStore* store, int32_t first, int32_t end) {
    if (store == nullptr || first >= end) return;
    AssignBidiLevels(store, first, end);
    MarkClusters(store, first, end);
    MarkWordStarts(store, first, end);
    AssignScripts(store, first, end);
    ResolvePairAdjust(store, first, end);
}

}  // namespace fontengine
