/*
 * Borrows its support and host, and on destruction deletes the tree first, then the paragraphs,
 * pools and marker context.
 */
#include "modules/text/view/TextView.h"

#include "modules/text/view/MarkerContext.h"

namespace textview {

TextView::TextView(LayoutSupport* owner, TextViewHost* viewHost, uint8_t viewFlag)
    : support(owner), host(viewHost), flag(viewFlag) {}

TextView::~TextView() {
    delete root;
    paragraphs.DeleteAll();
    rangePool.DeleteAll();
    runPool.DeleteAll();
    delete markers;
}

}  // namespace textview
