// Two million calls of a function whose body a try guards; every 1024th call throws
// there and its own catch takes it: the sum of what the calls give.
function guarded(i) {
    try {
        if ((i & 1023) == 0) throw new Error();
        return i & 3;
    } catch (e) {
        return 7;
    }
}
function loop(n) {
    var sum = 0;
    for (var i = 0; i < n; i++) sum = (sum + guarded(i)) | 0;
    return sum;
}
var result = loop(2000000);
