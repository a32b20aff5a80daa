// Writes the one-file page: page.html with its style, the compiled core
// (its WebAssembly already inlined), fflate and the page's own module put in
// place of the markers, so that a copy saved anywhere works with nothing
// beside it.
//
//   node build_page.mjs SOURCE_DIR CORE_JS FFLATE_JS OUTPUT_HTML
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [sourceDir, coreJs, fflateJs, output] = process.argv.slice(2);
if (!output) {
  console.error('usage: build_page.mjs SOURCE_DIR CORE_JS FFLATE_JS OUTPUT_HTML');
  process.exit(2);
}
const read = (path) => readFileSync(path, 'utf8');

// Inside a script element only "</script" can end it early, so such a
// text anywhere in the scripts is written "<\/script", which a script reads
// alike.
const script = (text) => text.replace(/<\/(script)/gi, '<\\/$1');

const parts = {
  STYLE: read(join(sourceDir, 'page.css')),
  CORE: script(read(coreJs)),
  FFLATE: script(read(fflateJs)),
  MODULE: script(read(join(sourceDir, 'page.js'))),
};
let html = read(join(sourceDir, 'page.html'));
for (const [marker, text] of Object.entries(parts)) {
  const place = `/*@${marker}@*/`;
  if (html.split(place).length !== 2) {
    console.error(`page.html must hold ${place} once`);
    process.exit(1);
  }
  // A function, so that "$" in the text is taken as it is.
  html = html.replace(place, () => text);
}
writeFileSync(output, html);
