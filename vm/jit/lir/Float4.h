// Lane-wise arithmetic on four single-precision values, which the expression folder uses
// to fold constant vector operations exactly as the processor would compute them.
#pragma once

namespace corvex {

struct float4 {
    float lanes[4];
};

// Each lane is one IEEE single-precision operation; nothing traps.
float4 float4_add(const float4* a, const float4* b);
float4 float4_sub(const float4* a, const float4* b);
float4 float4_mul(const float4* a, const float4* b);
float4 float4_div(const float4* a, const float4* b);

}  // namespace corvex
