// Property reads and writes on plain objects: 200 particles made as object literals,
// moved 5 000 steps, each bouncing between two walls.
function run(count, steps) {
    var particles = [];
    for (var i = 0; i < count; i++) {
        particles.push({ x: i % 100, y: (i * 7) % 100, dx: 1 + (i % 3), dy: 1 + (i % 5) });
    }
    for (var s = 0; s < steps; s++) {
        for (var j = 0; j < count; j++) {
            var p = particles[j];
            p.x = p.x + p.dx;
            p.y = p.y + p.dy;
            if (p.x < 0 || p.x > 100) p.dx = -p.dx;
            if (p.y < 0 || p.y > 100) p.dy = -p.dy;
        }
    }
    var sum = 0;
    for (var k = 0; k < count; k++) sum = sum + particles[k].x * 3 + particles[k].y;
    return sum;
}
var result = run(200, 5000);
