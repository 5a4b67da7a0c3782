// A numeric loop on top-level variables: the sum of i % 7 for i below 1 000 000.
var s = 0;
var i;
for (i = 0; i < 1000000; i++) s += i % 7;
var result = s;
