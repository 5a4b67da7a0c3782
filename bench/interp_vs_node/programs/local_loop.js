// A numeric loop on local variables: the sum of i % 7 for i below 3 000 000.
function localLoop() {
    var s = 0;
    for (var i = 0; i < 3000000; i++) s += i % 7;
    return s;
}
var result = localLoop();
