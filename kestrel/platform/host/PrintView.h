#pragma once
// The view that prints a job's finished document: it is made with the job's paper, is handed
// the document once its pages are written, and tells the print system the pages there are to
// print and each page's rectangle.
#include <cstdint>
#include <memory>
#include <string>

#include "kestrel/platform/host/PrintContext.h"

class PrintView {
public:
    struct PageRange {
        int32_t location = 1;
        int32_t length = 1;
    };
    struct PageRect {
        float x = 0, y = 0, width = 0, height = 0;
    };

    // The view is only made with its paper: without it there is none.
    static std::shared_ptr<PrintView> Init() { return nullptr; }
    static std::shared_ptr<PrintView> InitWithPrintSetup(const PrintPageSetup& paper);

    void SetDocument(const std::string& path, int32_t pageCount);
    const std::string& Document() const { return document_; }
    // Pages from 1, as many as the document has; a document without pages still answers one.
    // The view's frame becomes the paper's.
    PageRange KnowsPageRange();
    PageRect RectForPage(int32_t page) const;
    PageRect Frame() const { return frame_; }
    float GetPrintWidth() const { return float(paper_.width); }
    float GetPrintHeight() const { return float(paper_.height); }

private:
    explicit PrintView(const PrintPageSetup& paper) : paper_(paper) {}

    PrintPageSetup paper_;
    std::string document_;
    int32_t pageCount_ = 0;
    PageRect frame_;
};
