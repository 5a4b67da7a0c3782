#!/usr/bin/env node
// Writes fixtures/global_functions.txt from node's own global functions, the
// independent oracle of the cases where our globals follow ECMAScript. Run once:
//     node gen_global_functions_fixture.js > fixtures/global_functions.txt
//
// Lines:  <function> <radix or -> <input> <expected>
//   input: UTF-16 units, 4 hex digits each; "-" is the empty text, "null" a null String
//   expected: units as the input, "!" for URIError, or for the parsers the number:
//   "NaN", "-0", or the 16 hex digits of the double's bits.
// Cases where our globals deliberately differ from ECMAScript (white space, the
// text after Infinity, a bare "e-", three-byte surrogates) are not here; the test
// holds those in a table of its own.
'use strict';

const units = (s) => (s.length === 0 ? '-' : Array.from({length: s.length}, (_, i) =>
    s.charCodeAt(i).toString(16).toUpperCase().padStart(4, '0')).join(''));

function numberText(d) {
  if (Number.isNaN(d)) return 'NaN';
  if (Object.is(d, -0)) return '-0';
  const b = new DataView(new ArrayBuffer(8));
  b.setFloat64(0, d);
  return b.getBigUint64(0).toString(16).toUpperCase().padStart(16, '0');
}

const allAscii = String.fromCharCode(...Array.from({length: 128}, (_, i) => i));
const allLatin1 = String.fromCharCode(...Array.from({length: 128}, (_, i) => i + 128));

const lines = [];
function textCase(name, fn, input) {
  let expected;
  try {
    expected = units(fn(input));
  } catch (e) {
    if (!(e instanceof URIError)) throw e;
    expected = '!';
  }
  lines.push(`${name} - ${input === null ? 'null' : units(input)} ${expected}`);
}

const encodeInputs = [
  '', 'hello world', 'a&b=c;d', '#?/:@$+,', "-_.!~*'()", allAscii, allLatin1, '\u00E9', '\u20AC', '\u07FF',
  '\u0800', '\uFFFF', '\uD83D\uDE00', '\uDBFF\uDFFF', '\uD800\uDC00', 'a\uD800', '\uD800a', '\uD800',
  '\uDC00', '\uDC00\uD800', 'x\uDBFFy', '\u0000', 'caf\u00E9 \u20AC 100%',
];
for (const s of encodeInputs) {
  textCase('encodeURI', encodeURI, s);
  textCase('encodeURIComponent', encodeURIComponent, s);
}
lines.push(`encodeURI - null ${units(encodeURI(null))}`);
lines.push(`encodeURIComponent - null ${units(encodeURIComponent(null))}`);

const reservedEscapes = '%23%24%26%2B%2C%2F%3A%3B%3D%3F%40%2b%2c%2f%3a%3b%3d%3f';
const decodeInputs = [
  '', 'plain', '%20', '%3B', '%3b', reservedEscapes, '%41%42%7E%7e%00%7F', '%C3%A9', '%c3%a9', '%C3', '%C3%41',
  '%C3%', '%C3%A', '%C3A9', '%', '%2', '%zz', '%G0', '%2G', '%80', '%BF', '%C0%80', '%C1%BF', '%C2%80', '%DF%BF',
  '%E0%80%80', '%E0%9F%BF', '%E0%A0%80', '%E2%82%AC', '%EF%BF%BF', '%E2%82', '%E2%82%', '%E2%82%A', '%E2%C2%AC',
  '%E2%82%2C', '%F0%9F%98%80', '%f0%9f%98%80', '%F4%8F%BF%BF', '%F4%90%80%80', '%F0%8F%BF%BF', '%F0%9F%98',
  '%F8%88%80%80%80', '%FC%84%80%80%80%80', '%FE', '%FF', 'a%20b%C3%A9c%3Bd', '\u00E9%20\u20AC', '\uD800%41',
  'x%E2%82%ACy%F0%9F%98%80z', '%%41', '%u0041',
];
for (const s of decodeInputs) {
  textCase('decodeURI', decodeURI, s);
  textCase('decodeURIComponent', decodeURIComponent, s);
}
lines.push(`decodeURI - null ${units(decodeURI(null))}`);
lines.push(`decodeURIComponent - null ${units(decodeURIComponent(null))}`);

const escapeInputs = ['', 'abc', allAscii, allLatin1, '\u00E9', '\u20AC', '\u0100', '\uD800\uDC00', '\uFFFF',
  'a b+c@d/e.f_g*h-i'];
for (const s of escapeInputs) textCase('escape', escape, s);
lines.push(`escape - null ${units(escape(null))}`);

const unescapeInputs = ['', 'abc', '%u20AC', '%u20ac', '%E9', '%e9', '%zz', '%', '%4', '%u', '%u1', '%u12', '%u123',
  '%u123g', '%u1234', 'a%u12345', '%uD800%uDC00', '%%41', '%u0041%41', '%5%41', '%U0041', '%u00', '%u004',
  '%41%', 'x%u20ACy%20z', '\u20AC%41'];
for (const s of unescapeInputs) textCase('unescape', unescape, s);
lines.push(`unescape - null ${units(unescape(null))}`);

const ws = '\t\n\u000B\f\r \u2000\u2001\u2005\u200A\u2028\u2029\u205F\u3000';
const parseIntCases = [
  ['0x1A', 0], ['0x1A', 16], ['0x1A', 10], ['0x1A', 1], ['0x1A', 37], ['0x1A', -1], ['0X1a', 0], ['0x', 16],
  ['0x', 0], ['0xg', 0], ['  -12abc', 0], ['+7', 0], ['-0', 0], ['-0x0', 0], ['', 0], ['   ', 0], ['-', 0],
  ['+', 0], ['+-1', 0], ['z', 36], ['Z', 36], ['11', 2], ['12', 2], ['2', 2], ['777', 8], ['0777', 0],
  ['1e3', 10], ['123.9', 10], ['9007199254740993', 10], ['0x20000000000001', 16], ['0x20000000000003', 16],
  ['20000000000001', 16], ['20000000000003', 16], ['1'.repeat(56), 2], ['1'.repeat(54) + '01', 2],
  ['10000000000000000000000000000000000000000000000000000001', 2], ['fffffffffffffffffff', 16],
  ['vvvvvvvvvvvvvvv', 32], ['3333333333333333333333333333', 4], ['7777777777777777777777', 8],
  ['0x' + 'f'.repeat(300), 0], ['123', 0], [ws + '42', 0], ['42' + ws, 0], ['4 2', 0], ['0x10', 8],
  ['ff', 16], ['FF', 15], ['1\u0000 2', 10],
];
for (const [s, r] of parseIntCases) lines.push(`parseInt ${r} ${units(s)} ${numberText(parseInt(s, r))}`);
lines.push(`parseInt 36 null ${numberText(parseInt(null, 36))}`);
lines.push(`parseInt 0 null ${numberText(parseInt(null, 0))}`);

const parseFloatCases = [
  '3.14', '  -1.5e3xyz', '.5', '5.', '-.5e-3', '1e', '1e+', '1e+2', '1E2', 'Infinity', '-Infinity', '+Infinity',
  'Infinity ' , 'infinity', '', '  ', 'abc', '.', '-', '+.e1', '0x10', '1.7976931348623157e308', '1.8e308',
  '-1.8e308', '5e-324', '2.4703282292062328e-324', '2.4703282292062327e-324', '0.1', '123456789012345678901234567890',
  '9007199254740993', '-0', '1_000', '12.5e1 ', ws + '7.25', '1.2.3', '1e1000', '1e-1000', '0.000001',
  '1' + '0'.repeat(400) + 'e-400', '0.' + '0'.repeat(330) + '1e330', '1\u0000 2',
];
for (const s of parseFloatCases) lines.push(`parseFloat - ${units(s)} ${numberText(parseFloat(s))}`);
lines.push(`parseFloat - null ${numberText(parseFloat(null))}`);

process.stdout.write(lines.join('\n') + '\n');
