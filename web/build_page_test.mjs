// How build_page.mjs inlines a script, under Node.js: each script of the
// table is escaped; the result must hold no "</script", "<script" or "<!--"
// in any case, and must compute what the script computed (run afresh, a
// module through its exports); a script whose meaning no escape keeps is
// refused.
//
//   node build_page_test.mjs --modules NODE_MODULES
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { runInNewContext } from 'node:vm';
import { escapeScript } from './build_page.mjs';
import { parseArguments } from './test_support.mjs';

const options = parseArguments(process.argv.slice(2));
const acorn = createRequire(import.meta.url)(join(options.modules, 'acorn'));

const cases = [
  { name: 'nothing to escape', script: '1 < 2 && "<scrip"' },
  { name: 'strings', script: `'</script><script>' + "<!-- -->" + '</SCRIPT >'` },
  { name: 'an escaped "<" in a string', script: String.raw`'\<script' + "\</script"` },
  { name: 'an escaped backslash before "<"', script: String.raw`'\\<script' + '\\\<script'` },
  { name: 'a template and its substitution',
    script: 'const x = 2; `</script>${"<script" + x}<!--`' },
  { name: 'regular expressions',
    script: String.raw`[/<\/?script>/i.test('</SCRIPT>'), /[<]script|<!--/.exec('a<!--')[0],` +
      String.raw`/\<script/.test('<script'), 'a<scriptb'.replace(/<script/g, '-')]` },
  { name: 'comments', script: '// </script>\n/* <!-- <script> */ 1' },
  { name: 'an HTML-like comment of a classic script', script: '<!-- </script>\n2' },
  { name: 'less than, in code', script: 'const script = 3; [1<script, 1</script/.test("script")]' },
  { name: 'a module', module: true,
    script: 'export const a = ["</script>", /<!--/.test("<!--"), 1<2]; // <script' },
  { name: 'a tagged template', script: 'String.raw`</script>`', refused: true },
  { name: "a regular expression's group name", script: '/(?<script>a)/.exec("a").groups.script',
    refused: true },
  { name: 'a lookbehind', script: '/(?<!--)a/.test("a")', refused: true },
];

async function run(script, module) {
  if (!module) return JSON.stringify(runInNewContext(script));
  const exported = await import(`data:text/javascript,${encodeURIComponent(script)}`);
  return JSON.stringify({ ...exported });
}

const faults = [];
for (const c of cases) {
  const fault = (text) => faults.push(`${c.name}: ${text}`);
  let escaped;
  try {
    escaped = escapeScript(acorn, c.script, c.module ? 'module' : 'script');
  } catch (error) {
    if (!c.refused) fault(`refused: ${error.message}`);
    continue;
  }
  if (c.refused) {
    fault(`escaped as ${escaped}, expected a refusal`);
    continue;
  }
  if (/<\/script|<script|<!--/i.test(escaped)) fault(`still risky: ${escaped}`);
  const [before, after] = [await run(c.script, c.module), await run(escaped, c.module)];
  if (before !== after) fault(`computes ${after}, not ${before} (escaped: ${escaped})`);
  console.log(`checked ${c.name}: ${escaped === c.script ? 'as it is' : JSON.stringify(escaped)}`);
}
if (faults.length > 0) {
  for (const fault of faults) console.error(`FAIL ${fault}`);
  process.exit(1);
}
console.log('every script is inlined as it reads, or refused');
