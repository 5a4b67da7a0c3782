#pragma once
// The TrueType bytecode interpreter: the zones instructions address, the graphics state that
// lasts between programs, the per-size global state, the state of one program run, and the
// three ways a program is started (font program, control value program, glyph program). All
// arithmetic is integer: 26.6 coordinates, 2.14 vectors, 16.16 scales.
#include <cstdint>

#include "modules/text/truetype/TtGlyphData.h"

// On the interpreter's hottest functions: each starts on a cache line, so that its loops keep
// one layout whatever the size of the code linked before it (a few bytes more in the scan
// converter once moved them and cost hinted pages up to 7%).
#define TT_HOT_FUNCTION __attribute__((aligned(64)))

namespace fontengine {

namespace tterror {
constexpr int kRefused = 4353;
constexpr int kDivideByZero = 4355;
constexpr int kNoEndf = 4356;
constexpr int kNoEif = 4357;
constexpr int kCallDepth = 4358;
constexpr int kJumpLimit = 4359;
constexpr int kFdefInGlyph = 4360;
constexpr int kIdefInGlyph = 4361;
constexpr int kJumpBefore = 4363;
constexpr int kFontProgramTopLevel = 4364;
constexpr int kAdvanceOutsideGlyph = 4365;
constexpr int kStackUnderflow = 4368;
constexpr int kStackOverflow = 4369;
constexpr int kBadPoint = 4370;
constexpr int kBadStackIndex = 4371;
constexpr int kBadFunction = 4372;
constexpr int kUndefined = 4373;
constexpr int kBadZone = 4374;
constexpr int kBadIdefOpcode = 4375;
constexpr int kTooManyIdefs = 4376;
constexpr int kBadStorage = 4377;
constexpr int kBadContour = 4378;
constexpr int kBadCvt = 4379;
constexpr int kGlyphOnly = 4380;
constexpr int kInstructionLimit = 4381;
constexpr int kPushPastEnd = 4382;
}  // namespace tterror

namespace ttflag {
constexpr int32_t kHintingInhibited = 0x400;
constexpr int32_t kAxisPlaced = 0x800;
constexpr int32_t kPreProgramFailed = 0x1000;
constexpr int32_t kGlyphProgramFailed = 0x2000;
}  // namespace ttflag

struct TtZone {
    int32_t *x, *y;
    int32_t *ox, *oy;
    int32_t *oox, *ooy;
    uint8_t* onCurve;
    int16_t* contourStart;
    int16_t* contourEnd;
    uint8_t* touched;
    uint8_t* contourFlags;
    int16_t contourCount;
    uint16_t pointCount;
};

enum TtRound : uint8_t { kRoundGrid, kRoundHalfGrid, kRoundDoubleGrid, kRoundDownGrid, kRoundUpGrid, kRoundOff,
                         kRoundSuper, kRoundSuper45 };

struct TtGraphicsState {
    int32_t controlValueCutIn;
    int32_t singleWidthCutIn;
    int32_t singleWidthValue;
    uint16_t scanControl;
    uint16_t scanType;
    int32_t instructControl;
    int32_t minimumDistance;
    TtRound roundState;
    int32_t superRoundMask;
    int16_t superRound45Period;
    int16_t superRoundPeriod;
    int16_t superRoundPhase;
    int16_t superRoundThreshold;
    int16_t deltaBase;
    int16_t deltaShift;
    int16_t singleWidthUnits;
    uint8_t autoFlip;
};

struct TtDefinition {
    int32_t offset;
    uint16_t length;
    uint8_t program;  // 0 control value program, 1 font program, 2 not defined
    uint8_t opcode;
};

// One font-units-to-26.6 scale.
struct TtScaler {
    int32_t multiplier;
    int32_t denominator;
    int32_t numerator;
    int32_t shift;
    enum Method : uint8_t { kShift, kMulDiv, kFixed } method;
};

struct TtGlobalState {
    int32_t* stack;
    int32_t* storage;
    int32_t* cvt;
    uint16_t ppem;
    uint16_t pointSize;
    int32_t engineCompensation[4];
    TtGraphicsState defaults;
    TtGraphicsState active;
    TtDefinition* functionDefs;
    TtDefinition* instructionDefs;
    TtScaler scaleX, scaleY, scaleCvt;
    TtScaler altScaleX, altScaleY;
    const uint8_t* controlValueProgram;
    uint32_t controlValueProgramLength;
    const uint8_t* fontProgram;
    uint32_t fontProgramLength;
    int32_t cvtRatioX, cvtRatioY;
    uint8_t transformFlags;
    uint8_t inPreProgram;
    uint8_t programKind;  // 0 control value program, 1 font program, 2 glyph program
    int32_t instructionDefCount;
    uint8_t squareScale;
    uint8_t noHintingRequest;
    TtMaxp maxp;
    uint16_t cvtCount;
    int32_t pixelScaleX, pixelScaleY;  // 16.16 pixels per em
    int32_t exactScaleX, exactScaleY;
    int32_t grayscale;
    uint8_t useSizeScale;
    uint8_t measureScaledOriginals;
    int32_t jumpLimit;
    int32_t callDepthLimit;
    int32_t instructionLimit;
    int32_t* stackEnd;
    // What programs wrote since the size's state was saved (ttwrote bits): a glyph restores
    // only those before its own programs run.
    uint8_t wrote;
};

namespace ttwrote {
constexpr uint8_t kStorage = 1, kCvt = 2, kTwilight = 4;
}  // namespace ttwrote

// What the scaler context hands every run and receives back.
struct TtRunSettings {
    int32_t hintMode;  // 7 = sub-pixel mode
    int16_t oversampleX, oversampleY;
    int32_t resultFlags;  // OR-ed into by every run
};

struct TtExecContext;
using TtMoveFn = int (*)(TtExecContext*, TtZone*, int32_t point, int32_t distance);
using TtProjectFn = int32_t (*)(const TtExecContext*, int32_t dx, int32_t dy);

struct TtExecContext {
    TtZone *zp0, *zp1, *zp2;
    int16_t projection[2];
    int16_t freedom[2];
    int16_t dualProjection[2];
    int32_t* stackTop;
    TtZone zones[2];
    TtGlobalState* global;
    int32_t rp0, rp1, rp2;
    int32_t loop;
    int16_t freedomDotProjection;
    TtMoveFn move;
    TtProjectFn project;
    TtProjectFn dualProject;
    bool plainCvt;  // font program or square scale: control values are read as they are
    int32_t cvtProjectionScale;
    int16_t axisFastPath;
    int32_t error;
    const uint8_t* rangeEnd;
    const uint8_t* rangeStart;
    int32_t jumpsLeft;
    int32_t instructionsLeft;
    int32_t callDepthLeft;
    int32_t hintMode;
    int32_t resultFlags;
    int16_t oversampleX, oversampleY;
    // Whether the projection is rounded on 1/16 pixel (sub-pixel glyph programs along an
    // oversampled axis); kept with every change of the projection.
    bool subPixelAxis;
    // Per zone, the first of the two phantom points a reference point may lie on for the
    // axis-placed rule (far outside every point number where the rule does not apply): the
    // contours stay as they are for the whole run.
    int64_t phantomBase[2];
};

void TtSetUpGlobalState(TtGlobalState* state, int32_t* stack, int32_t* storage, int32_t* cvt,
                        TtDefinition* functionDefs, TtDefinition* instructionDefs, const TtMaxp& maxp,
                        uint16_t cvtCount, const uint8_t* fontProgram, uint32_t fontProgramLength,
                        const uint8_t* controlValueProgram, uint32_t controlValueProgramLength);
void TtResetGraphicsState(TtGlobalState* state, int32_t darkening);
int TtRunFontProgram(TtZone* twilight, TtZone* glyph, TtGlobalState* state, TtRunSettings* settings);
int TtRunControlValueProgram(TtZone* twilight, TtZone* glyph, TtGlobalState* state, TtRunSettings* settings);
int TtRunGlyphProgram(TtZone* twilight, TtZone* glyph, const uint8_t* bytes, const uint8_t* end,
                      TtGlobalState* state, uint16_t* scanType, uint16_t* scanControl, bool* scanControlChanged,
                      TtRunSettings* settings);
int TtExecute(TtZone* twilight, TtZone* glyph, const uint8_t* start, const uint8_t* end, TtGlobalState* state,
              TtRunSettings* settings);
// Runs a body inside the current run; the caller restores the range bounds.
int TtExecuteRange(TtExecContext* context, const uint8_t* start, const uint8_t* end);
int TtHintingEnabled(const TtGlobalState* state);
void TtGetScanControl(const TtGlobalState* state, uint16_t* scanType, uint16_t* scanControl);
void TtSetNoHinting(TtGlobalState* state, int flag);
void TtSetUseSizeScale(TtGlobalState* state, int flag);
void TtNormalizeVector(int32_t dx, int32_t dy, int16_t out[2]);
int32_t TtCvtProjectionScale(TtExecContext* context);

// The instruction set, indexed by opcode.
using TtHandler = const uint8_t* (*)(TtExecContext*, const uint8_t* next, uint8_t opcode);
extern const TtHandler kTtHandlers[256];
// Installs the functions of an axis (x at the start of every run, once its mode is set).
void TtInstallAxisFunctions(TtExecContext* context, int axis);

}  // namespace fontengine
