/*
 * Keeps a job's paper and finished document and answers the print system from them; until
 * SetDocument is called, the page count is the fallback of one.
 */
#include "kestrel/platform/host/PrintView.h"

std::shared_ptr<PrintView> PrintView::InitWithPrintSetup(const PrintPageSetup& paper) {
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<PrintView>(new PrintView(paper));
}

void PrintView::SetDocument(const std::string& path, int32_t pageCount) {
    document_ = path;
    pageCount_ = pageCount;
}

PrintView::PageRange PrintView::KnowsPageRange() {
    PageRange range;
    range.length = pageCount_ > 0 ? pageCount_ : 1;
    frame_ = RectForPage(1);
    return range;
}

PrintView::PageRect PrintView::RectForPage(int32_t /*page*/) const {
    PageRect r;
    r.width = GetPrintWidth();
    r.height = GetPrintHeight();
    return r;
}
