// Domain memory in loops: 1 024 bytes filled and summed back as 32-bit words (little
// endian), two thousand times; the result mixes the sums.
function run(reps) {
    var bytes = new Uint8Array(1024);
    var words = new Int32Array(bytes.buffer);
    var total = 0;
    for (var r = 0; r < reps; r++) {
        for (var a = 0; a < 1024; a++) bytes[a] = (a + r) & 255;
        for (var a = 0; a < 1024; a += 4) total = ((total ^ words[a >> 2]) + 1) | 0;
    }
    return total;
}
var result = run(2000);
