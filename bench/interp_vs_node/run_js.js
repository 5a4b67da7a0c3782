// Runs one benchmark program as a classic script, so that its top-level variables and
// functions are global ones, and prints the time it took and its result.
const fs = require("fs");
const vm = require("vm");
const source = fs.readFileSync(process.argv[2], "utf8");
const script = new vm.Script(source, { filename: process.argv[2] });
const start = process.hrtime.bigint();
script.runInThisContext();
const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
console.log(elapsed.toFixed(3) + " " + String(globalThis.result));
