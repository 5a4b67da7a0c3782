// Closure calls: a function that reads a captured variable, called 1 000 000 times.
function closureCalls() {
    var k = 3;
    var f = function (a) { return a + k; };
    var s = 0;
    for (var i = 0; i < 1000000; i++) s = f(s);
    return s;
}
var result = closureCalls();
