#pragma once
// A square of lanes turned over: L vectors of L values, one a row (rows[r][c]), into L vectors
// of one column each (cols[c][r]), for L of 4 or 8. Works for any element type; the shuffles
// stay within 128-bit halves where they can, as the processors' unpacks do.
namespace codecs {

template <typename V, int L>
[[gnu::always_inline]] inline void TransposeLanes(const V* rows, V* cols) {
    static_assert(L == 4 || L == 8);
    if constexpr (L == 4) {
        const V t0 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 1, 5);
        const V t1 = __builtin_shufflevector(rows[0], rows[1], 2, 6, 3, 7);
        const V t2 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 1, 5);
        const V t3 = __builtin_shufflevector(rows[2], rows[3], 2, 6, 3, 7);
        cols[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        cols[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        cols[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        cols[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    } else {
        V t[8], u[8];
        for (int i = 0; i < 8; i += 2) {
            t[i] = __builtin_shufflevector(rows[i], rows[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            t[i + 1] = __builtin_shufflevector(rows[i], rows[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
        }
        for (int i = 0; i < 8; i += 4) {
            u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
        }
        for (int i = 0; i < 4; ++i) {
            cols[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            cols[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }
}

}  // namespace codecs
