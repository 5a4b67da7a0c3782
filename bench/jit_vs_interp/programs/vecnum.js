// The running sums of vecint.js, for the program that reads the predecessor at a Number index.
function run(n, reps) {
    var v = new Int32Array(n);
    var total = 0;
    for (var i = 0; i < n; i++) v[i] = (i * 7) & 1023;
    for (var r = 0; r < reps; r++) {
        for (var i = 1; i < n; i++) v[i] = (v[i - 1] + v[i]) & 65535;
        total = (total + v[n - 1]) & 16777215;
    }
    return total;
}
var result = run(100000, 50);
