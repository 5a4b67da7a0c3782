// A ring of 100 task objects walked forty million steps: each step moves to the next task and
// calls its method, which updates the task's fields.
class Task {
    constructor() {
        this.count = 0;
        this.next = null;
    }
    step(v) {
        this.count = (this.count + v) & 65535;
        return ((this.count ^ v) + 1) | 0;
    }
}
function run(n, steps) {
    var first = new Task();
    var current = first;
    for (var i = 1; i < n; i++) {
        var fresh = new Task();
        current.next = fresh;
        current = fresh;
    }
    current.next = first;
    var acc = 0;
    current = first;
    for (var i = 0; i < steps; i++) {
        current = current.next;
        acc = current.step(acc);
    }
    return acc;
}
var result = run(100, 40000000);
