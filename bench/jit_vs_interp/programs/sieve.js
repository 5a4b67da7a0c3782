// The sieve of Eratosthenes over an array of flags below 100 000, twenty times: the
// count of primes.
function sieve(flags, n, reps) {
    var count = 0;
    for (var r = 0; r < reps; r++) {
        count = 0;
        for (var i = 0; i < n; i++) flags[i] = false;
        for (var i = 2; i < n; i++) {
            if (flags[i]) continue;
            count++;
            for (var j = i + i; j < n; j += i) flags[j] = true;
        }
    }
    return count;
}
var result = sieve([], 100000, 20);
