// String building: a text of 100 000 numbered words built by appending to a variable, and
// a checksum of every third character code read back.
function run(n) {
    var text = "";
    for (var i = 0; i < n; i++) {
        text = text + "w" + i + " ";
    }
    var sum = 0;
    for (var j = 0; j < text.length; j += 3) {
        sum = (sum + text.charCodeAt(j)) % 65521;
    }
    return text.length + ":" + sum;
}
var result = run(100000);
