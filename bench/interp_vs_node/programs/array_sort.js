// Array sorting: 100 000 pseudo-random numbers sorted with a script comparator; the sum
// of the first, middle and last elements.
function sorting() {
    var a = [];
    var seed = 12345;
    for (var i = 0; i < 100000; i++) {
        seed = (seed * 16807) % 2147483647;
        a.push(seed);
    }
    a.sort(function (x, y) { return x - y; });
    return a[0] + a[50000] + a[99999];
}
var result = sorting();
