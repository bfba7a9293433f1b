// Makes url_rows.json from the URL Standard's shared test data (web-platform-tests,
// url/resources/urltestdata.json): the rows an absolute address to an http or https client
// can meet. Kept are rows that parse to http or https, and failures whose input names one of
// these schemes, whenever the row's base does not change the outcome (the client has none).
//   node url_rows.js path/to/urltestdata.json > url_rows.json
const fs = require("fs");
const data = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const source = data.find((row) => typeof row === "string");

const parse = (input, base) => {
  try {
    return (base == null ? new URL(input) : new URL(input, base)).href;
  } catch {
    return null;
  }
};

const rows = [];
for (const row of data) {
  if (typeof row !== "object") continue;
  const bare = row.input.replace(/^[\0- ]+/, "").replace(/[\t\n\r]/g, "");
  const http = row.protocol === "http:" || row.protocol === "https:";
  if (!http && !(row.failure && /^https?:/i.test(bare))) continue;
  if (row.base != null && parse(row.input, null) !== parse(row.input, row.base)) continue;
  if (row.failure) {
    rows.push({ input: row.input, failure: true });
  } else {
    const { input, href, protocol, host, hostname, port, pathname, search } = row;
    rows.push({ input, href, protocol, host, hostname, port, pathname, search });
  }
}
const note = `${source.replace(/^# /, "")} — its http and https rows, made by url_rows.js`;
console.log("[\n" + [note, ...rows].map((r) => "  " + JSON.stringify(r)).join(",\n") + "\n]");
