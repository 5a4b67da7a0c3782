// Runs one benchmark program as a classic script, so that its top-level variables and
// functions are global ones, and prints the processor time it took (user and system,
// in milliseconds; a loaded machine stretches wall time, not this) and its result.
const fs = require("fs");
const vm = require("vm");
const source = fs.readFileSync(process.argv[2], "utf8");
const script = new vm.Script(source, { filename: process.argv[2] });
const start = process.cpuUsage();
script.runInThisContext();
const used = process.cpuUsage(start);
const elapsed = (used.user + used.system) / 1e3;
console.log(elapsed.toFixed(3) + " " + String(globalThis.result));
