#include "kestrel/text/field/TextDrawContext.h"

#include <new>

#include "gc/FixedMalloc.h"
#include "kestrel/text/field/EditText.h"

using corvex::FixedMalloc;

void* TextDrawContext::AllocateBlock(size_t bytes)
{
    return FixedMalloc::allocDefaultFlags(bytes, FixedMalloc::kZero);
}

void TextDrawContext::Destroy(TextDrawContext* context)
{
    if (!context)
        return;
    context->~TextDrawContext();
    FixedMalloc::freeDefaultPlain(context);
}

TextDrawContext::TextDrawContext()
{
    targetRect.SetHuge();
}

// The records are the context's own: a context that goes with a pass still open (or with a
// record made outside any pass) would otherwise lose them.
TextDrawContext::~TextDrawContext()
{
    ReleaseRasterizers();
}

void TextDrawContext::BeginDraw(PlatformDrawTarget* target)
{
    // Every level takes the target it is given; only the outermost chooses the fonts.
    if (target) {
        targetCanvas = target->canvas;
        targetRect = target->rect;
    }
    if (nestingDepth++ != 0)
        return;
    // A canvas is only known to live through the pass that passed it: an outermost pass
    // without a target never draws into one an earlier pass left behind.
    if (!target)
        targetCanvas = nullptr;
    if (owner && owner->UsesOutlines()) {
        state = kEmbeddedFonts;
        return;
    }
    state = kDeviceFonts;
    PlatformBeginDraw(target);
}

bool TextDrawContext::EndNesting()
{
    if (nestingDepth == 0)
        return false;
    return --nestingDepth == 0;
}

void TextDrawContext::ReleaseRasterizers()
{
    if (objectRasterizer)
        FixedMalloc::freeDefaultPlain(objectRasterizer);
    objectRasterizer = nullptr;
    if (fieldRasterizer)
        FixedMalloc::freeDefaultPlain(fieldRasterizer);
    fieldRasterizer = nullptr;
}

void TextDrawContext::ResetTarget()
{
    targetCanvas = nullptr;
    fontSelected = false;
    state = kIdle;
}

void* TextDrawContext::EnsureRasterizer(void** slot, size_t bytes)
{
    if (!*slot)
        *slot = FixedMalloc::allocDefaultFlags(bytes, FixedMalloc::kZero | FixedMalloc::kCanFail);
    return *slot;
}

int32_t TextDrawContext::DivideWidth(int32_t total, int32_t count)
{
    return count != 0 ? total / count : 0;
}

bool TextDrawContext::IsKerningOn()
{
    return GetFormatKerning();
}
