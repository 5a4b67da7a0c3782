// Sorting with a comparator: 30 000 records made as object literals, sorted by a key and
// then by their number with a function that reads both records' fields, and a checksum of
// every 97th record's number in the sorted order.
function run(n) {
    var records = [];
    var seed = 7;
    for (var i = 0; i < n; i++) {
        seed = (seed * 16807) % 2147483647;
        records.push({ key: seed % 1000, id: i });
    }
    records.sort(function (a, b) {
        if (a.key != b.key) return a.key - b.key;
        return a.id - b.id;
    });
    var check = 0;
    for (var j = 0; j < n; j += 97) check = (check * 31 + records[j].id) % 1000003;
    return check;
}
var result = run(30000);
