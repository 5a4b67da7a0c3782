// Running sums over an Int32Array of 100 000 elements, fifty times: each element becomes
// its predecessor plus itself, kept below 65 536; the result mixes the last elements.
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
