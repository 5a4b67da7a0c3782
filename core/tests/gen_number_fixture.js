// Writes fixtures/number_conversions.txt: the ECMAScript conversions of a fixed set
// of doubles and texts, as the independent oracle of the number conversion tests.
// Run once with node: node gen_number_fixture.js > fixtures/number_conversions.txt
//
// Lines:
//   D <bits> <ToString> [F<p>=<toFixed>] [P<p>=<toPrecision>] [E<p>=<toExponential>] [R<r>=<radix text of trunc>]
//   S <text> <Number bits> <parseFloat bits> <radix> <parseInt bits>
// Bits are the IEEE-754 words in hex; a text is '=' and its printable ASCII characters,
// or 'x' and 4 hex digits per UTF-16 code unit.
'use strict';

const buf = new DataView(new ArrayBuffer(8));
function bits(d) {
    buf.setFloat64(0, d);
    return buf.getBigUint64(0).toString(16).padStart(16, '0');
}
function fromBits(b) {
    buf.setBigUint64(0, BigInt.asUintN(64, b));
    return buf.getFloat64(0);
}

// Deterministic generator (xorshift64*).
let state = 0x9E3779B97F4A7C15n;
function rnd64() {
    state ^= state >> 12n;
    state ^= (state << 25n) & 0xFFFFFFFFFFFFFFFFn;
    state ^= state >> 27n;
    return (state * 0x2545F4914F6CDD1Dn) & 0xFFFFFFFFFFFFFFFFn;
}
function rndInt(n) { return Number(rnd64() % BigInt(n)); }

const values = [];
const add = (d) => values.push(d);

[NaN, Infinity, -Infinity, 0, -0, 1, -1, 0.1, 0.2, 0.1 + 0.2, 123, 1e21, 1e20, 0.000001, 0.0000001,
 123.456, 99.96, 99.6, 0.5, 0.4, 0.05, 0.25, 2.5, -2.5, 1.005, 10.75, 255.9, -0.5, 1.25, 0.3,
 Number.MAX_VALUE, Number.MIN_VALUE, 2.2250738585072014e-308, 2.225073858507201e-308,
 2147483647, 2147483648, -2147483648, -2147483649, 4294967295, 4294967296,
 1e-7, 1e-6, 9.999999999999999e20, 1e22, 1e23, 5e-324, 1.7976931348623157e308].forEach(add);

for (let k = -1074; k <= 1023; k++) {
    if (k < -1000 || (k >= -100 && k <= 100) || k > 960 || k % 3 === 0) add(Math.pow(2, k));
}
for (let k = -323; k <= 308; k++) {
    const d = Number('1e' + k);
    add(d);
    buf.setFloat64(0, d);
    const b = buf.getBigUint64(0);
    add(fromBits(b + 1n));
    add(fromBits(b - 1n));
}
// Subnormals: boundaries and random mantissas.
[1n, 2n, 3n, 0xFFFFFn, 0xFFFFFFFFFFFFFn, 0x8000000000000n, 0x10000000000000n].forEach((b) => add(fromBits(b)));
for (let i = 0; i < 300; i++) add(fromBits(rnd64() & 0xFFFFFFFFFFFFFn));
// Integers near 2^53 and near the 32-bit boundaries.
for (let i = -40; i <= 40; i++) add(9007199254740992 + i * (Math.abs(i) > 20 ? 2 : 1));
for (let i = -20; i <= 20; i++) { add(2147483648 + i); add(-2147483648 + i); add(4294967296 + i); }
// Halfway cases: decimals ending in 5 at many scales, and k + 0.5.
for (let i = 0; i < 300; i++) {
    const digits = 1 + rndInt(15);
    let m = '';
    for (let j = 0; j < digits; j++) m += String(rndInt(10));
    m += '5';
    const e = rndInt(40) - 20;
    add(Number(m + 'e' + e));
}
for (let i = 0; i < 100; i++) add(rndInt(1000000) + 0.5);
// Short decimals and random doubles of every magnitude.
for (let i = 0; i < 400; i++) add(Number((rndInt(100000000) / Math.pow(10, rndInt(12))).toString()));
for (let i = 0; i < 900; i++) {
    const d = fromBits(rnd64());
    if (Number.isFinite(d)) add(d);
}
for (let i = 0; i < 200; i++) add(-values[rndInt(values.length)]);

const out = [];
const fixed = [0, 1, 2, 3, 5, 10, 20];
const prec = [1, 2, 3, 6, 10, 17, 21];
const expo = [0, 1, 2, 5, 10, 16, 20];
values.forEach((d, i) => {
    const f = [ 'D', bits(d), String(d) ];
    const p1 = fixed[i % fixed.length];
    const p2 = prec[(i >> 1) % prec.length];
    const p3 = expo[(i >> 2) % expo.length];
    f.push('F' + p1 + '=' + d.toFixed(p1));
    f.push('P' + p2 + '=' + d.toPrecision(p2));
    f.push('E' + p3 + '=' + d.toExponential(p3));
    if (Number.isFinite(d) && Math.abs(d) < 1e20) {
        const r = 2 + (i % 35);
        f.push('R' + r + '=' + Math.trunc(d).toString(r).replace(/^-0$/, '0'));
    }
    out.push(f.join(' '));
});

// Texts to numbers.
const texts = [];
values.forEach((d, i) => {
    if (i % 3 === 0) texts.push(String(d));
    if (i % 7 === 0 && Number.isFinite(d)) texts.push(d.toExponential(20));
});
['', ' ', '  12.5e1  ', '1e', '1e+', '1e-', 'Infinity', '-Infinity', '+Infinity', 'infinity',
 '0x10', '0X1f', '1_000', '.5', '5.', '.', '-.5e-3', '12abc', '  -12abc', '0x', '1e1000', '-1e-1000',
 '00000000000000000001.5', '123456789012345678901234567890', '0.1e-400', '\t\n\u000b\f\r 7 \u3000',
 '\u2028 8 \u2029', '9007199254740993', '9007199254740995', '1.7976931348623157e308', '1.7976931348623159e308',
 '2.4703282292062327e-324', '2.4703282292062328e-324', '4.9406564584124654e-324', '0.000001', '1e-7',
 '0x1fffffffffffff', '0x20000000000001', '0x20000000000003', '0x1234567890abcdef1', 'Infinityx', '1.2.3',
 '+-1', '--1', '1e+5x', '0.30000000000000004', '123456789012345.6', '1234567890123456.7'].forEach((t) => texts.push(t));
for (let i = 0; i < 400; i++) {
    const digits = 1 + rndInt(30);
    let m = '';
    for (let j = 0; j < digits; j++) m += String(rndInt(10));
    const dot = rndInt(digits + 1);
    m = m.slice(0, dot) + (rndInt(2) ? '.' : '') + m.slice(dot);
    if (rndInt(2)) m += 'e' + (rndInt(2) ? '-' : '') + rndInt(330);
    if (rndInt(4) === 0) m = '-' + m;
    texts.push(m);
}
for (let i = 0; i < 150; i++) {
    const r = 2 + rndInt(35);
    let s = '';
    const n = 1 + rndInt(70);
    for (let j = 0; j < n; j++) s += rndInt(r).toString(r);
    if (rndInt(3) === 0) s = s.toUpperCase();
    texts.push(s + '#' + r);
}
texts.forEach((t) => {
    let radix = 10;
    const hash = t.lastIndexOf('#');
    if (hash > 0) { radix = Number(t.slice(hash + 1)); t = t.slice(0, hash); }
    let text;
    if (/^[\x21-\x7e]+$/.test(t)) {
        text = '=' + t;
    } else {
        text = 'x';
        for (let i = 0; i < t.length; i++) text += t.charCodeAt(i).toString(16).padStart(4, '0');
    }
    out.push(['S', text, bits(Number(t)), bits(parseFloat(t)), radix, bits(parseInt(t, radix))].join(' '));
});

process.stdout.write(out.join('\n') + '\n');
