// String building: 300 000 appends of a piece and a number; the final length.
function build() {
    var s = "";
    for (var i = 0; i < 300000; i++) s = s + "ab" + i;
    return s.length;
}
var result = build();
