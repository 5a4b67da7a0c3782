// Two million calls of a function that takes its last arguments as a rest array and reads
// only its length and elements: the sum of what the calls give.
function picked(i, ...rest) {
    return ((rest[1] | 0) - (rest[0] | 0) + rest.length) | 0;
}
function loop(n) {
    var sum = 0;
    for (var i = 0; i < n; i++) sum = (sum + picked(i, i + 1, i + 2)) | 0;
    return sum;
}
var result = loop(2000000);
