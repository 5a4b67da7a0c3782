// Property access: reads and writes of two fields of a class's instance, 1 000 000 times.
class Point {
    constructor() { this.x = 0; this.y = 1; }
}
function fields() {
    var p = new Point();
    for (var i = 0; i < 1000000; i++) {
        p.x = p.x + i;
        p.y = p.x - p.y;
    }
    return p.x + p.y;
}
var result = fields();
