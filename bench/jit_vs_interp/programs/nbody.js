// Two bodies pulling on each other, stepped two million times in double arithmetic on
// local variables: the first body's x plus twice its y, times a million, as an int.
function nbody(steps) {
    var x1 = 0, y1 = 0, vx1 = 0, vy1 = 0.5, x2 = 1, y2 = 0, vx2 = 0, vy2 = -0.5, dt = 0.001;
    var dx = 0, dy = 0, f = 0;
    for (var i = 0; i < steps; i++) {
        dx = x2 - x1;
        dy = y2 - y1;
        f = dt / (dx * dx + dy * dy + 0.01);
        vx1 = vx1 + dx * f;
        vy1 = vy1 + dy * f;
        vx2 = vx2 - dx * f;
        vy2 = vy2 - dy * f;
        x1 = x1 + vx1 * dt;
        y1 = y1 + vy1 * dt;
        x2 = x2 + vx2 * dt;
        y2 = y2 + vy2 * dt;
    }
    return x1 + 2 * y1;
}
var result = (nbody(2000000) * 1000000) | 0;
