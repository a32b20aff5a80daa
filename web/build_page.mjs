// Writes the one-file page: page.html with its style, the compiled core
// (its WebAssembly already inlined), fflate and the page's own module put in
// place of the markers, so that a copy saved anywhere works with nothing
// beside it. The licences of fflate and of d88unpack go into a comment at
// its top, and the Content-Security-Policy lets exactly the page's own
// scripts run: the sha256 of each.
//
//   node build_page.mjs SOURCE_DIR CORE_JS NODE_MODULES LICENSE OUTPUT_HTML
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

// What would change how an HTML parser reads a script element, in any
// case: "</script" ends it early, and after "<!--" a "<script" makes the
// next "</script" no longer end it.
const risky = /<(?:\/script|script|!--)/gi;

// The places of the literals and comments of a script, and the templates
// that a tag function receives raw.
function literalsOf(acorn, text, sourceType) {
  const places = [];
  const ast = acorn.parse(text, {
    ecmaVersion: 'latest',
    sourceType,
    onToken: ({ type, start, end }) => {
      if (['string', 'template', 'invalidTemplate', 'regexp'].includes(type.label)) {
        places.push({ kind: type.label, start, end });
      }
    },
    onComment: (_block, _text, start, end) => places.push({ kind: 'comment', start, end }),
  });
  const tagged = [];
  const visit = (node) => {
    if (node.type === 'TaggedTemplateExpression') tagged.push(node.quasi);
    for (const value of Object.values(node)) {
      for (const child of Array.isArray(value) ? value : [value]) {
        if (child && typeof child.type === 'string') visit(child);
      }
    }
  };
  visit(ast);
  return { places, tagged };
}

// `text`, a script of `sourceType` ('script' or 'module'), with every "<"
// that starts "</script", "<script" or "<!--" written so that the script
// means what it meant and the HTML parser sees none of them:
// - in a string, a template or a regular expression, as the escape \x3C
//   (an escape "\<" as a whole), which each reads as "<" (a regular
//   expression matches as before; only its source text shows the escape);
// - in a comment, followed by a space; an HTML-like comment "<!--" (which
//   classic scripts read as "//") as "//--";
// - in code, where "<" is the less-than operator, followed by a space.
// Throws where no escape keeps the meaning: in a tagged template, whose tag
// can read the raw text, and after "(?" or "\k" in a regular expression
// (a group's name, a lookbehind).
export function escapeScript(acorn, text, sourceType) {
  const matches = [...text.matchAll(risky)];
  if (matches.length === 0) return text;
  const { places, tagged } = literalsOf(acorn, text, sourceType);
  const fail = (at, why) => {
    throw new Error(`cannot inline ${JSON.stringify(text.slice(at, at + 9))} at offset ${at}: ${why}`);
  };
  let out = '';
  let copied = 0;
  for (const { index: at, 0: found } of matches) {
    const place = places.find(({ start, end }) => start <= at && at < end);
    // The text from `from` to `to` becomes `written`.
    let [from, to, written] = [at, at + 1, '< '];
    if (place?.kind === 'comment') {
      if (at === place.start && found === '<!--') [to, written] = [at + 2, '//'];
    } else if (place !== undefined) {
      if (place.kind !== 'string' && place.kind !== 'regexp' &&
          tagged.some(({ start, end }) => start <= at && at < end)) {
        fail(at, 'a tagged template');
      }
      if (place.kind === 'regexp' && /(?:\(\?|\\k)$/.test(text.slice(place.start, at))) {
        fail(at, "a regular expression's group name or lookbehind");
      }
      let backslashes = 0;
      while (text[at - backslashes - 1] === '\\') ++backslashes;
      // An odd count: the last backslash escapes the "<" itself.
      if (backslashes % 2 === 1) from = at - 1;
      written = '\\x3C';
    }
    out += text.slice(copied, from) + written;
    copied = to;
  }
  return out + text.slice(copied);
}

// The licences, as one HTML comment, which must hold no end of a comment.
function licenceComment(parts) {
  const text = parts.map(({ what, licence }) => `${what}:\n\n${licence.trim()}\n`).join('\n');
  if (/-->|--!>|<!--/.test(text)) throw new Error('a licence holds text that would end its comment');
  return `<!--\n${text}-->`;
}

const sha256 = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

export function buildPage({ sourceDir, coreJs, modules, licence }) {
  const require = createRequire(import.meta.url);
  const acorn = require(join(modules, 'acorn'));
  const read = (path) => readFileSync(path, 'utf8');
  const style = read(join(sourceDir, 'page.css'));
  if (/<\/style/i.test(style)) throw new Error('page.css holds "</style", which would end its element');
  const parts = {
    LICENCES: licenceComment([
      { what: 'This page holds fflate (the ZIP archives), under this licence',
        licence: read(join(modules, 'fflate', 'LICENSE')) },
      { what: 'and d88unpack itself, under this licence', licence: read(licence) },
    ]),
    STYLE: style,
    CORE: escapeScript(acorn, read(coreJs), 'script'),
    FFLATE: escapeScript(acorn, read(join(modules, 'fflate', 'umd', 'index.js')), 'script'),
    MODULE: escapeScript(acorn, read(join(sourceDir, 'page.js')), 'module'),
  };
  let html = read(join(sourceDir, 'page.html'));
  const scriptCount = html.match(/<script\b/g).length;
  for (const [marker, text] of Object.entries(parts)) {
    const place = `/*@${marker}@*/`;
    if (html.split(place).length !== 2) throw new Error(`page.html must hold ${place} once`);
    // A function, so that "$" in the text is taken as it is.
    html = html.replace(place, () => text);
  }
  // As the HTML parser reads it, so that the hashes are of what it hands
  // to the script engine.
  html = html.replace(/\r\n?/g, '\n');
  const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  if (scripts.length !== scriptCount || html.match(/<script\b/gi).length !== scriptCount) {
    throw new Error('the scripts of the page are not where page.html puts them');
  }
  const hashes = '/*@SCRIPT_HASHES@*/';
  if (html.split(hashes).length !== 2) throw new Error(`page.html must hold ${hashes} once`);
  return html.replace(hashes, scripts.map(sha256).join(' '));
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [sourceDir, coreJs, modules, licence, output] = process.argv.slice(2);
  if (!output) {
    console.error('usage: build_page.mjs SOURCE_DIR CORE_JS NODE_MODULES LICENSE OUTPUT_HTML');
    process.exit(2);
  }
  writeFileSync(output, buildPage({ sourceDir, coreJs, modules, licence }));
}
