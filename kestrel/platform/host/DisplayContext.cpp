/*
 * Implements the shared part of a view's render target: the list of GPU resources, the raster
 * target, the canvas size check and the placement of the frame on the screen. Resources enter
 * their list on construction and leave it on destruction, and either side may be destroyed first.
 * The presentation code relies on the virtual view and player queries, so a subclass changes the
 * result by overriding those.
 */
#include "kestrel/platform/host/DisplayContext.h"

#include <cmath>

// Links the new node at the front, so list walks visit the newest resource first. A null list
// leaves the resource unowned.
GpuResource::GpuResource(GpuResourceList* list) : owner(list) {
    if (!list) return;
    next = list->first;
    if (list->first)
        list->first->previous = this;
    else
        list->last = this;
    list->first = this;
}

GpuResource::~GpuResource() {
    if (owner) owner->Unlink(this);
}

// The list does not own its nodes. Clearing each `owner` keeps a resource that outlives the list
// from calling Unlink on it later.
GpuResourceList::~GpuResourceList() {
    for (GpuResource* n = first; n;) {
        GpuResource* nx = n->next;
        n->next = n->previous = nullptr;
        n->owner = nullptr;
        n = nx;
    }
    first = last = nullptr;
}

// The ends move only when `n` really is the first or last node, so a node without neighbours that
// is not in the list changes nothing.
void GpuResourceList::Unlink(GpuResource* n) {
    if (n->previous)
        n->previous->next = n->next;
    else if (first == n)
        first = n->next;
    if (n->next)
        n->next->previous = n->previous;
    else if (last == n)
        last = n->previous;
    n->next = n->previous = nullptr;
    n->owner = nullptr;
}

void GpuResourceList::ReleaseAll() {
    // `next` is read after the call, so ReleaseGpuObjects must neither destroy nor unlink its own
    // node.
    for (GpuResource* n = first; n; n = n->next) n->ReleaseGpuObjects();
}

// Stops at the first failure; resources created before it stay created.
bool GpuResourceList::CreateAll() {
    for (GpuResource* n = first; n; n = n->next)
        if (!n->CreateGpuObjects()) return false;
    return true;
}

int64_t GpuResourceList::TotalGpuBytes() const {
    int64_t sum = 0;
    for (GpuResource* n = first; n; n = n->next) sum += n->GetGpuBytes();
    return sum;
}

DisplayContext::DisplayContext(void* v) : view(v) {}

DisplayContext::~DisplayContext() = default;

// The pixels are borrowed, so `bits` must outlive their use here, while the dirty rectangle is
// copied. Without one `rasterDirty` keeps its old value: check `hasRasterDirty` before reading it.
void DisplayContext::SetRasterTarget(uint8_t* bits, uint32_t rowBytes, const SRECT* dirty) {
    rasterBits = bits;
    rasterRowBytes = rowBytes;
    if (dirty) {
        rasterDirty = *dirty;
        hasRasterDirty = true;
    } else {
        hasRasterDirty = false;
    }
}

bool DisplayContext::NeedsNewCanvas(DisplaySize size) {
    if (forceNewCanvas) return true;
    Canvas* c = GetCanvas();
    if (!c) return true;
    return c->Width() != size.width || c->Height() != size.height;
}

// `sourceRect` and `destRect` must be given; `bars` and `screenSize` may be null. `bars` needs
// room for two rectangles.
int32_t DisplayContext::GetPresentationRects(SRECT* sourceRect, SRECT* destRect, SRECT* bars, DisplaySize* screenSize) {
    if (!ViewIsFullScreen()) {
        Canvas* c = GetCanvas();
        int32_t w = c ? c->Width() : 0, h = c ? c->Height() : 0;
        *destRect = *sourceRect = SRECT::Make(0, w, 0, h);
        if (screenSize) *screenSize = DisplaySize{w, h};
        return 0;
    }
    DisplaySize screen = PlayerScreenSize();
    if (screenSize) *screenSize = screen;
    int32_t W = screen.width, H = screen.height;
    SRECT src = FullScreenSourceRect();
    if (src.IsEmpty()) {
        *destRect = *sourceRect = SRECT::Make(0, W, 0, H);
        return 0;
    }
    int32_t sw = src.xmax - src.xmin, sh = src.ymax - src.ymin;
    *sourceRect = SRECT::Make(0, sw, 0, sh);
    if (sw <= 0 || sh <= 0) {
        // Nothing to scale: the whole screen, no bars.
        *destRect = SRECT::Make(0, W, 0, H);
        return 0;
    }
    // The smaller scale wins, so the whole source fits. A 640x480 source on a 1920x1080 screen
    // gives a = 2.25 and b = 3: the height fills, the width becomes 1440, and xmin = 240 and xmax
    // = 1680 leave two bars 240 wide.
    float a = float(H) / float(sh), b = float(W) / float(sw);
    bool heightFills = a <= b;
    if (heightFills) {
        int32_t v = int32_t(std::rint(a * float(sw)));
        destRect->ymin = 0;
        destRect->ymax = H;
        destRect->xmin = (W - v) / 2;
        destRect->xmax = destRect->xmin + v;
    } else {
        int32_t c = int32_t(std::rint(float(sh) * b));
        destRect->xmin = 0;
        destRect->xmax = W;
        destRect->ymin = (H - c) / 2;
        destRect->ymax = destRect->ymin + c;
    }
    if (!bars) return 0;
    SRECT strips[2];
    if (heightFills) {
        strips[0] = SRECT::Make(0, destRect->xmin, 0, H);
        strips[1] = SRECT::Make(destRect->xmax, W, 0, H);
    } else {
        strips[0] = SRECT::Make(0, W, 0, destRect->ymin);
        strips[1] = SRECT::Make(0, W, destRect->ymax, H);
    }
    int32_t n = 0;
    // Empty strips are dropped, so a source with the screen's proportions returns 0 bars.
    for (const SRECT& s : strips)
        if (s.xmin < s.xmax && s.ymin < s.ymax) bars[n++] = s;
    return n;
}

bool DisplayContext::GetVideoFormatCode(int32_t index, int32_t* code) const {
    static const int32_t kCodes[9] = {0, 16, 1, 17, 2, 18, 3, 19, 6};
    // On failure `*code` is left untouched.
    if (index < 0 || index > 8 || !code) return false;
    *code = kCodes[index];
    return true;
}

Canvas* MacDisplayContext::CreateSubCanvas(const SRECT* rect) {
    Canvas* main = GetCanvas();
    return main ? new SubCanvas(main, rect) : nullptr;
}
