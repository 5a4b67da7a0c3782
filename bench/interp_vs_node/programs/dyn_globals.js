// Loops on top-level variables: a congruential sequence, a count and a sum kept in
// top-level variables and stepped a million times by top-level code.
var seed = 42;
var hits = 0;
var total = 0;
for (var i = 0; i < 1000000; i++) {
    seed = (seed * 69069 + 1) % 1048576;
    if ((seed & 1023) < 512) hits = hits + 1;
    total = total + (seed & 255);
}
var result = total + "/" + hits;
