// 20000 pseudo-random numbers (a multiplicative generator) pushed to an array and sorted by
// value; the result is the first and the last element.
function run() {
    var a = [];
    var seed = 1;
    for (var i = 0; i < 20000; i++) {
        seed = (seed * 16807) % 2147483647;
        a.push(seed % 100000);
    }
    a.sort(function (x, y) { return x - y; });
    return a[0] + "," + a[19999];
}
var result = run();
