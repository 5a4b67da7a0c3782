// A string built from 100 000 numbers and commas, appended one at a time: its length.
function run(n) {
    var s = "";
    for (var i = 0; i < n; i++) s = s + i + ",";
    return s.length;
}
var result = run(100000);
