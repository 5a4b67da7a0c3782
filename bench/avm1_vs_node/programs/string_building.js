// A text built by concatenation: "ab" appended 100000 times, then its length.
function run() {
    var s = "";
    for (var i = 0; i < 100000; i++) s = s + "ab";
    return s.length;
}
var result = run();
