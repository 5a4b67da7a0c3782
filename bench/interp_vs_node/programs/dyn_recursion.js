// Recursive calls of an untyped function held in a top-level variable: the Takeuchi
// function.
var tak = function (x, y, z) {
    if (y >= x) return z;
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y));
};
var result = tak(24, 16, 8);
