// Puts the page together into one file: its HTML with the CSS, the
// WebAssembly reader (embedded in its script), sql.js (its wasm inlined)
// and the page's script in place, so that nothing is fetched.
import { readFileSync, writeFileSync } from "node:fs";

const [html, css, page, reader, sqljs, out] = process.argv.slice(2);
const script = (text) => "<script>\n" + text.replaceAll("</script", "<\\/script") + "\n</script>";
const parts = {
  "@CSS@": "<style>\n" + readFileSync(css, "utf8") + "\n</style>",
  "@SQLJS@": script(readFileSync(sqljs, "utf8")),
  "@READER@": script(readFileSync(reader, "utf8")),
  "@PAGE@": script(readFileSync(page, "utf8")),
};
// One pass, so that a mark inside a part is left as it is.
const text = readFileSync(html, "utf8").replace(/@(CSS|SQLJS|READER|PAGE)@/g, (mark) => parts[mark]);
writeFileSync(out, text);
