// Reads and stores of an object's members: o.x += i % 7 and o.y = o.x for i below 300000.
function run() {
    var o = { x: 0, y: 0 };
    for (var i = 0; i < 300000; i++) {
        o.x = o.x + i % 7;
        o.y = o.x;
    }
    return o.y;
}
var result = run();
