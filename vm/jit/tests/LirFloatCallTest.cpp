// Calls that pass and return single floats, four-floats and doubles, mixed with integers:
// every argument must arrive bit for bit (NaN payloads, negative zero, denormals) in the
// register or stack slot the platform's convention gives it.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "gc/tests/HeapFixture.h"
#include "vm/jit/tests/LirProgram.h"

namespace corvex {
namespace {

using testing::Program;
using LirFloatCallTest = HeapFixture;

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }
uint64_t bitsOf(double d) { return std::bit_cast<uint64_t>(d); }
float floatOf(uint32_t bits) { return std::bit_cast<float>(bits); }
double doubleOf(uint64_t bits) { return std::bit_cast<double>(bits); }

// The values a program loads and passes on; the helpers record what reached them.
struct Values {
    int32_t a;
    float b;
    double c;
    int64_t d;
    float e;
    uint32_t f;
    float g[4];
    float h;
};
Values gSeen;
float gSeenX[4], gSeenY[4];
float gSeenS;
int64_t gSeenK;

namespace helpers {
// Eight arguments: three general ones, five floating ones (the four-float among them).
float eightMixed(int32_t a, float b, double c, int64_t d, float e, uint32_t f, __m128 g, float h) {
    gSeen.a = a;
    gSeen.b = b;
    gSeen.c = c;
    gSeen.d = d;
    gSeen.e = e;
    gSeen.f = f;
    _mm_storeu_ps(gSeen.g, g);
    gSeen.h = h;
    return e;
}
// The low halves of y and x, joined: bit moves only, so that any value comes back as it went.
__m128 joinLow(__m128 x, float s, int64_t k, __m128 y) {
    _mm_storeu_ps(gSeenX, x);
    _mm_storeu_ps(gSeenY, y);
    gSeenS = s;
    gSeenK = k;
    return _mm_movelh_ps(y, x);
}
double passDouble(float s, double c) {
    gSeenS = s;
    return c;
}
}  // namespace helpers

const CallDescriptor kEightMixed{
    reinterpret_cast<uint64_t>(&helpers::eightMixed),
    callSignature(kCallFloat, {kCallFloat, kCallFloat4, kCallUint32, kCallFloat, kCallQuad, kCallDouble, kCallFloat,
                               kCallInt32},
                  false),
    kAccessAll, "eightMixed"};
const CallDescriptor kJoinLow{reinterpret_cast<uint64_t>(&helpers::joinLow),
                              callSignature(kCallFloat4, {kCallFloat4, kCallQuad, kCallFloat, kCallFloat4}, false),
                              kAccessAll, "joinLow"};
const CallDescriptor kPassDouble{reinterpret_cast<uint64_t>(&helpers::passDouble),
                                 callSignature(kCallDouble, {kCallDouble, kCallFloat}, false), kAccessAll,
                                 "passDouble"};

struct Out {
    float first;
    float joined[4];
    double passed;
};

// in (arg 0) -> out (arg 1): out.first = eightMixed(in...); out.joined = joinLow(in.g,
// first, in.d, constant); out.passed = passDouble(first, in.c); returns first again, so
// that the float result lives across the later calls.
void* buildProgram(Program& p, const float constant[4]) {
    LirIns* in = p.arg(0);
    LirIns* out = p.arg(1);
    auto load = [&](LirOpcode op, int32_t disp) { return p.w()->emitLoad(op, in, disp, 1, LoadQualifier::Normal); };
    LirIns* g = load(LIR_ldf4, int32_t(offsetof(Values, g)));
    LirIns* d = load(LIR_ldq, int32_t(offsetof(Values, d)));
    LirIns* c = load(LIR_ldd, int32_t(offsetof(Values, c)));
    // The array keeps the last argument first.
    LirIns* eight[8] = {load(LIR_ldf, int32_t(offsetof(Values, h))), g, load(LIR_ldi, int32_t(offsetof(Values, f))),
                        load(LIR_ldf, int32_t(offsetof(Values, e))), d, c,
                        load(LIR_ldf, int32_t(offsetof(Values, b))), load(LIR_ldi, int32_t(offsetof(Values, a)))};
    LirIns* first = p.w()->emitCall(&kEightMixed, eight);
    p.w()->emitStore(LIR_stf, first, out, int32_t(offsetof(Out, first)), 1);
    LirIns* join[4] = {p.w()->emitImmFloat4(constant, false), d, first, g};
    p.w()->emitStore(LIR_stf4, p.w()->emitCall(&kJoinLow, join), out, int32_t(offsetof(Out, joined)), 1);
    LirIns* pass[2] = {c, first};
    p.w()->emitStore(LIR_std, p.w()->emitCall(&kPassDouble, pass), out, int32_t(offsetof(Out, passed)), 1);
    return p.assemble(p.w()->emit1(LIR_retf, first));
}

TEST_F(LirFloatCallTest, FloatsFourFloatsAndDoublesArriveBitForBit) {
    const float nanF = floatOf(0x7FC12345u);
    const float denormalF = floatOf(0x00000001u);
    const double nanD = doubleOf(0x7FF8000000ABCDEFull);
    const double denormalD = doubleOf(0x0000000000000001ull);
    const float inf = std::numeric_limits<float>::infinity();
    const Values cases[] = {
        {-7, 1.5f, 2.25, int64_t(0x123456789ll), -3.75f, 0xFFFFFFFFu, {1, 2, 3, 4}, 0.125f},
        {int32_t(0x80000000u), nanF, nanD, -1, -0.0f, 0, {-0.0f, nanF, denormalF, -inf}, denormalF},
        {0, denormalF, -0.0, 0, nanF, 7, {inf, -denormalF, 0.0f, -1e30f}, -0.0f},
        {1, -inf, denormalD, std::numeric_limits<int64_t>::min(), denormalF, 1u << 31, {nanF, nanF, -0.0f, 1}, nanF},
    };
    const float constant[4] = {-0.0f, nanF, denormalF, 2.5f};
    Program p;
    auto fn = reinterpret_cast<float (*)(const Values*, Out*)>(buildProgram(p, constant));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    for (const Values& v : cases) {
        Out out{};
        const float r = fn(&v, &out);
        const Values& s = gSeen;
        EXPECT_EQ(s.a, v.a);
        EXPECT_EQ(bitsOf(s.b), bitsOf(v.b));
        EXPECT_EQ(bitsOf(s.c), bitsOf(v.c));
        EXPECT_EQ(s.d, v.d);
        EXPECT_EQ(bitsOf(s.e), bitsOf(v.e));
        EXPECT_EQ(s.f, v.f);
        EXPECT_EQ(bitsOf(s.h), bitsOf(v.h));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(bitsOf(s.g[i]), bitsOf(v.g[i])) << i;
            EXPECT_EQ(bitsOf(gSeenX[i]), bitsOf(v.g[i])) << i;
            EXPECT_EQ(bitsOf(gSeenY[i]), bitsOf(constant[i])) << i;
        }
        EXPECT_EQ(gSeenK, v.d);
        EXPECT_EQ(bitsOf(gSeenS), bitsOf(v.e));  // the last call's, the first result
        // Results: the float (kept across two calls), the four-float, the double.
        EXPECT_EQ(bitsOf(r), bitsOf(v.e));
        EXPECT_EQ(bitsOf(out.first), bitsOf(v.e));
        const float joined[4] = {constant[0], constant[1], v.g[0], v.g[1]};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(bitsOf(out.joined[i]), bitsOf(joined[i])) << i;
        EXPECT_EQ(bitsOf(out.passed), bitsOf(v.c));
    }
}

namespace helpers {
// Eight floating arguments fill xmm0-xmm7; weights show a swapped or lost one.
double eightFloating(float a, double b, float c, double d, float e, double f, float g, double h) {
    return double(a) + 2 * b + 3 * double(c) + 4 * d + 5 * double(e) + 6 * f + 7 * double(g) + 8 * h;
}
float floatOfTwo(int64_t a, float b) { return float(a) + b; }
}  // namespace helpers

// Constants and computed values, through a direct and an indirect descriptor: the
// indirect one's target goes in rax and takes no argument register.
TEST_F(LirFloatCallTest, EightFloatingArgumentsAndIndirectFloatCalls) {
    static const CallDescriptor eight{
        reinterpret_cast<uint64_t>(&helpers::eightFloating),
        callSignature(kCallDouble, {kCallDouble, kCallFloat, kCallDouble, kCallFloat, kCallDouble, kCallFloat,
                                    kCallDouble, kCallFloat},
                      true),
        kAccessNone, "eightFloating"};
    static const CallDescriptor indirect{0, callSignature(kCallFloat, {kCallFloat, kCallQuad, kCallQuad}, false),
                                         kAccessAll, "indirectFloat"};
    Program p;
    LirIns* x = p.arg(0);
    LirIns* xf = p.w()->emit1(LIR_i2f, p.w()->emit1(LIR_q2i, x));
    LirIns* xd = p.w()->emit1(LIR_q2d, x);
    LirIns* target = p.w()->emitImmQuad(reinterpret_cast<uint64_t>(&helpers::floatOfTwo), false);
    LirIns* viaRax[3] = {p.w()->emitImmFloat(-0.0f, false), x, target};
    LirIns* f = p.w()->emitCall(&indirect, viaRax);
    LirIns* args[8] = {xd, f, p.immd(-0.5), p.w()->emitImmFloat(0.25f, false), xd, xf, p.immd(1.0), xf};
    LirIns* d = p.w()->emitCall(&eight, args);
    auto fn = reinterpret_cast<double (*)(int64_t)>(p.assemble(p.w()->emit1(LIR_retd, d)));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    for (int64_t v : {int64_t(0), int64_t(3), int64_t(-1000)}) {
        const float fv = float(v);
        EXPECT_EQ(fn(v), helpers::eightFloating(fv, 1.0, fv, double(v), 0.25f, -0.5, helpers::floatOfTwo(v, -0.0f),
                                                double(v)))
            << v;
    }
}

namespace helpers {
double weighted(double a, int64_t b, double c) { return a + 10 * double(b) + 100 * c; }
}  // namespace helpers

// Doubles arrive in xmm0-xmm7 whatever integer arguments lie between them; each keeps its
// bits (a parameter read after a call lives across it).
TEST_F(LirFloatCallTest, FloatingParametersArriveInXmmRegisters) {
    static const CallDescriptor weighted{reinterpret_cast<uint64_t>(&helpers::weighted),
                                         callSignature(kCallDouble, {kCallDouble, kCallQuad, kCallDouble}, false),
                                         kAccessAll, "weighted"};
    using Fn = double (*)(double, int64_t, double, double, double, double, double, double, int64_t, double, double*);
    Program p;
    LirIns* d[8];
    for (int i = 0; i < 8; ++i) d[i] = p.w()->emitParam(i, LirIns::kParamFloatArgument);
    LirIns* q0 = p.arg(0);
    LirIns* out = p.arg(2);
    EXPECT_EQ(d[3]->type(), LirType::Double);
    // out[0..7] = the doubles as they came; result = weighted(d0, q0, d7) + d1 (after the call).
    for (int i = 0; i < 8; ++i) p.w()->emitStore(LIR_std, d[i], out, 8 * i, 1);
    LirIns* args[3] = {d[7], q0, d[0]};
    LirIns* r = p.w()->emit2(LIR_addd, p.w()->emitCall(&weighted, args), d[1]);
    EXPECT_NE(p.listing(r).find("paramq 7 xmm7"), std::string::npos);
    auto fn = reinterpret_cast<Fn>(p.assemble(p.w()->emit1(LIR_retd, r)));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    const double in[8] = {1.5, -0.0, doubleOf(0x7FF80000DEADBEEFull), doubleOf(1), -2.0, 1e300, -4.9e-324, 0.25};
    double seen[8] = {};
    const double result = fn(in[0], 3, in[1], in[2], in[3], in[4], in[5], in[6], 99, in[7], seen);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bitsOf(seen[i]), bitsOf(in[i])) << i;
    EXPECT_EQ(result, helpers::weighted(in[0], 3, in[7]) + in[1]);
}

}  // namespace
}  // namespace corvex
