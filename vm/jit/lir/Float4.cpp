/*
 * Runs one scalar operation over the four lanes of two operands, through a template that each
 * public function calls with its own lambda.
 */
#include "vm/jit/lir/Float4.h"

namespace corvex {
namespace {

template <class Op>
float4 lanewise(const float4* a, const float4* b, Op op) {
    // The result is built apart from the operands, so a and b may be the same value.
    float4 r;
    for (int i = 0; i < 4; ++i) r.lanes[i] = op(a->lanes[i], b->lanes[i]);
    return r;
}

}  // namespace

float4 float4_add(const float4* a, const float4* b) { return lanewise(a, b, [](float x, float y) { return x + y; }); }
float4 float4_sub(const float4* a, const float4* b) { return lanewise(a, b, [](float x, float y) { return x - y; }); }
float4 float4_mul(const float4* a, const float4* b) { return lanewise(a, b, [](float x, float y) { return x * y; }); }
float4 float4_div(const float4* a, const float4* b) { return lanewise(a, b, [](float x, float y) { return x / y; }); }

}  // namespace corvex
