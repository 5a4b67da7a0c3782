// Closure calls: an accumulator made by a factory, which updates a variable it captured,
// and a helper held in a local variable, each called through its variable a million times.
function makeAccumulator(step) {
    var total = 0;
    return function (x) {
        total = (total + x * step) % 1000003;
        return total;
    };
}
function run(n) {
    var acc = makeAccumulator(3);
    var fold = function (v, limit) {
        return v > limit ? v - limit : v;
    };
    var last = 0;
    for (var i = 0; i < n; i++) {
        last = fold(acc(i & 7), 500000);
    }
    return last;
}
var result = run(1000000);
