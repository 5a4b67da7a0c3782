// Numeric loops on untyped locals: the points of a 160 x 100 grid whose Mandelbrot
// iteration stays bounded for 200 steps.
function mandel(w, h, maxIter) {
    var count = 0;
    for (var py = 0; py < h; py++) {
        for (var px = 0; px < w; px++) {
            var cx = (px / w) * 3 - 2;
            var cy = (py / h) * 2 - 1;
            var x = 0;
            var y = 0;
            var iter = 0;
            while (iter < maxIter && x * x + y * y <= 4) {
                var t = x * x - y * y + cx;
                y = 2 * x * y + cy;
                x = t;
                iter++;
            }
            if (iter == maxIter) count++;
        }
    }
    return count;
}
var result = mandel(160, 100, 200);
