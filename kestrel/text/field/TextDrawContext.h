#pragma once
// The object through which a classic text field measures and draws its text, lines and
// rectangles. The base holds what every platform shares: the bracket around each measuring or
// drawing pass, the choice between device fonts (the platform draws) and embedded fonts (the
// player's rasterizer draws) at the start of the outermost pass, the current drawing target and
// the two rasterizer records embedded-font drawing uses. A platform class derives from it and
// implements the pure operations; it ends its passes with EndNesting, ReleaseRasterizers and
// ResetTarget in the order EndDraw's comment gives.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/SRECT.h"

class Canvas;
class EditText;
struct CharacterDef;
struct CharFormat;
struct EditChar;
struct HostGlyphRun;

// Where a drawing pass draws: the canvas (may be null), its rectangle and the platform's
// graphics context.
struct PlatformDrawTarget {
    Canvas* canvas = nullptr;
    SRECT rect;
    void* graphicsContext = nullptr;
};

class TextDrawContext {
public:
    enum State : int32_t { kIdle = 0, kDeviceFonts = 1, kEmbeddedFonts = 2 };

    // Contexts live in the general partition of the fixed allocator and end only through
    // Destroy, which their owner calls from its own destructor.
    template <class T, class... Args>
    static T* Create(Args&&... args)
    {
        void* at = AllocateBlock(sizeof(T));
        return new (at) T(static_cast<Args&&>(args)...);
    }
    // Runs the destructor (which returns the rasterizer records still held) and returns the
    // memory; a null context is ignored.
    static void Destroy(TextDrawContext* context);

    TextDrawContext();
    TextDrawContext(const TextDrawContext&) = delete;
    TextDrawContext& operator=(const TextDrawContext&) = delete;

    // Opens a measuring (null target) or drawing pass.
    void BeginDraw(PlatformDrawTarget* target);
    // Closes one level: false with no pass open; true exactly when the outermost level closed.
    bool EndNesting();
    // Returns both rasterizer records to the allocator and forgets them.
    void ReleaseRasterizers();
    // Back to idle after a device-font pass; the rectangle, the records and the depth stay.
    void ResetTarget();
    // A zeroed rasterizer record of `bytes` for a slot that has none yet (the slot's record
    // otherwise); null when memory is short.
    static void* EnsureRasterizer(void** slot, size_t bytes);

    // A measured width spread over characters: the quotient truncated toward zero.
    virtual int32_t DivideWidth(int32_t total, int32_t count);
    virtual bool IsKerningOn();
    virtual ~TextDrawContext();

    virtual void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t rgb, bool fieldSpace) = 0;
    virtual void SetLineWidth(int32_t width) = 0;
    virtual float MeasureText(const EditChar* chars, int32_t count, int32_t movieVersion, float* height) = 0;
    virtual void DrawText(const EditChar* chars, int32_t count, uint32_t rgb, int32_t movieVersion, float x,
                          float y) = 0;
    virtual void FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t rgb) = 0;
    virtual int32_t GetDeviceFontMetrics(int32_t* ascent, int32_t* descent, int32_t* middle) = 0;
    virtual void UpdateFormatMetrics(int32_t movieVersion) = 0;
    virtual const CharacterDef* FindEmbeddedFont(int32_t* codeTableOffset) = 0;
    virtual std::vector<uint16_t> MapToGlyphIndices(const EditChar* chars, int32_t count) = 0;
    // The embedded font whose layout (advances, kerning) serves the current format, or null.
    virtual const CharacterDef* GetEmbeddedFontLayout() = 0;
    virtual bool GetFormatKerning() = 0;
    virtual int32_t GetFormatLetterSpacing() = 0;
    virtual int32_t GetFormatSize() = 0;
    // Selects the format unless it is already the selected one.
    virtual void SelectFormatIfChanged(const CharFormat& format, int32_t movieVersion) = 0;
    virtual void SelectFormat(const CharFormat& format, int32_t movieVersion) = 0;
    virtual void ClipRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) = 0;
    // The outermost pass of the device-font state starts: choose the graphics context and save
    // its state.
    virtual void PlatformBeginDraw(PlatformDrawTarget* target) = 0;
    // Closes one level. An implementation calls EndNesting and stops unless it returned true;
    // then, in the embedded-font state, ReleaseRasterizers; in the device-font state it restores
    // the graphics state it saved, forgets the context and calls ResetTarget.
    virtual void EndDraw() = 0;
    virtual void DrawDeviceGlyphRun(const HostGlyphRun& run) = 0;

    // The field that owns the context; null for a text display object without a field.
    EditText* owner = nullptr;
    // The drawing target of the latest BeginDraw that had one; not owned.
    Canvas* targetCanvas = nullptr;
    SRECT targetRect;
    // Owned rasterizer records: drawing into the owner display object's render data, and into
    // the field's own drawing list.
    void* objectRasterizer = nullptr;
    void* fieldRasterizer = nullptr;
    int32_t state = kIdle;
    bool fontSelected = false;
    int32_t nestingDepth = 0;

private:
    static void* AllocateBlock(size_t bytes);
};

// Closes a pass however the scope is left.
class TextDrawPass {
public:
    TextDrawPass(TextDrawContext* context, PlatformDrawTarget* target) : context_(context)
    {
        if (context_)
            context_->BeginDraw(target);
    }
    ~TextDrawPass()
    {
        if (context_)
            context_->EndDraw();
    }
    TextDrawPass(const TextDrawPass&) = delete;
    TextDrawPass& operator=(const TextDrawPass&) = delete;

private:
    TextDrawContext* context_;
};
