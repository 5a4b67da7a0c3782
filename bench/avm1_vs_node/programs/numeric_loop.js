// A numeric loop in locals: the sum of i * i modulo 1000003 for i below 1000000.
function run() {
    var sum = 0;
    for (var i = 0; i < 1000000; i++) sum = (sum + i * i) % 1000003;
    return sum;
}
var result = run();
