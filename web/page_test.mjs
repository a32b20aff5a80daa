// The built page, end to end, in the system's chromium (driven by
// playwright-core), opened from file:// with no server: each image of
// make_web_images.cpp chosen in input#image, the message, the summary, the
// table and the block map read, every download link and the ZIP archive
// saved and their files compared byte for byte with the native tool's, the
// ZIP also listed and extracted by Debian's unzip; the page's guard (its
// Content-Security-Policy and licences), the file box (a drop, the same file
// again, two choices in quick succession), a phone's width and touch, and
// axe-core over every state. No request may leave the page. Keeps
// screenshots (the sample, at a phone's width, a damaged and a blank disk)
// beside the page and prints how long the sample takes from choosing the
// file to a full table (a figure, not a limit). Puts files back through the
// rows as d88repack would, each step on the image as the step before left
// it: the rows' words, the table read back from the new image, the blocks
// marked changed, and the new image downloaded and compared byte for byte
// with the native d88repack's; a refusal changes nothing; a file dropped
// on a row, "Start again", and the time of a replacement on the sample
// (printed, a figure), with a screenshot of a file moved.
//
//   node page_test.mjs --page HTML --screenshot PNG --tool D88UNPACK
//        --repack D88REPACK --images DIR --modules NODE_MODULES
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, truncateSync, writeFileSync,
} from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import {
  cases, compareWithNative, hex, parseArguments, pattern, readOutcomes, repackCases, runNative, runRepack,
} from './test_support.mjs';

const options = parseArguments(process.argv.slice(2));
const require = createRequire(import.meta.url);
const { chromium } = require(join(options.modules, 'playwright-core'));
const { unzipSync } = require(join(options.modules, 'fflate'));
const axeSource = readFileSync(join(options.modules, 'axe-core', 'axe.min.js'), 'utf8');
const screenshotPath = (name) => options.screenshot.replace(/\.png$/, name === 'sample' ? '.png' : `-${name}.png`);

const faults = [];
const scratch = mkdtempSync(join(tmpdir(), 'd88unpack-page-'));
const context = await chromium.launchPersistentContext(join(scratch, 'profile'), {
  executablePath: '/usr/bin/chromium',
  headless: true,
  acceptDownloads: true,
  hasTouch: true,
  viewport: { width: 1000, height: 900 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  // Nothing may be asked of the network: every request but the page's own
  // file and its data is recorded, and refused.
  const requests = [];
  context.on('request', (request) => {
    if (!/^(file|data|blob):/.test(request.url())) requests.push(request.url());
  });
  await context.route(/^(?!file:|data:|blob:)/, (route) => route.abort());

  const page = await context.newPage();
  // The guard's own report of the script that the test injects, and only
  // that, is expected.
  let expectedError = null;
  page.on('pageerror', (error) => faults.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (expectedError?.test(message.text())) return;
    if (message.type() === 'error' || message.type() === 'warning') {
      faults.push(`console ${message.type()}: ${message.text()}`);
    }
  });
  await page.goto(pathToFileURL(options.page).href);
  await page.waitForSelector('body[data-ready]');

  // axe-core, evaluated by the test (the page's guard lets no other script
  // in), over the page as it stands: every violation a fault.
  const axeReports = [];
  async function runAxe(state) {
    if (!await page.evaluate(() => 'axe' in window)) await page.evaluate(axeSource);
    const report = await page.evaluate(async () => {
      const result = await window.axe.run(document);
      return {
        version: result.testEngine.version,
        violations: result.violations.map((v) => `${v.id} (${v.impact}): ${v.help}: ` +
          v.nodes.slice(0, 3).map((node) => node.target.join(' ')).join('; ')),
        passes: result.passes.length,
        incomplete: result.incomplete.map((v) => v.id),
      };
    });
    axeReports.push(`axe-core ${report.version}, ${state}: ${report.violations.length} violations, ` +
      `${report.passes} rules passed, ${report.incomplete.length} left to a person` +
      `${report.incomplete.length ? ` (${report.incomplete.join(', ')})` : ''}`);
    for (const violation of report.violations) faults.push(`axe-core, ${state}: ${violation}`);
  }

  await checkGuard(page);
  // Labelled controls, reached with the keyboard in order.
  for (const id of ['image', 'image-index']) {
    if (await page.locator(`label[for=${id}]`).count() !== 1) faults.push(`#${id} has no label`);
  }
  await page.keyboard.press('Tab');
  if (await page.evaluate(() => document.activeElement.id) !== 'image') {
    faults.push('the first Tab does not reach input#image');
  }
  if (await page.locator('#blockmap [data-block]').count() !== 770) faults.push('the block map lacks blocks');
  await runAxe('no file chosen');

  const waitForOpen = () => page.waitForSelector('body[data-open-ms]', { state: 'attached' });
  const forgetOpen = () => page.evaluate(() => delete document.body.dataset.openMs);
  async function choose(path) {
    // Emptied first, as the page does when its chooser opens, so that
    // choosing the same file again is a change.
    await page.$eval('#image', (input) => { input.value = ''; });
    await forgetOpen();
    await page.setInputFiles('#image', path);
    await waitForOpen();
    return Number(await page.evaluate(() => document.body.dataset.openMs));
  }

  // Clicks `link`; returns the name and the bytes of the download it starts.
  // Chromium drops a page's eleventh download when ten came within about a
  // tenth of a second, as they do from a script's clicks: a person's clicks
  // are further apart, and so are these.
  async function download(link) {
    await page.waitForTimeout(200);
    const [started] = await Promise.all([page.waitForEvent('download', { timeout: 10000 }), link.click()]);
    return { name: started.suggestedFilename(), bytes: readFileSync(await started.path()) };
  }

  const readRows = () => page.$$eval('#listing tbody tr', (all) => all.map((row) => ({
    ...row.dataset,
    reason: row.dataset.reason ?? null,
    superseded: row.dataset.superseded === 'true',
    result: row.querySelector('td.result').textContent,
    size: row.dataset.size,
    sizeText: row.querySelector('td.size').textContent,
    link: row.querySelector('a[download]')?.download ?? null,
    swatch: row.querySelector('.swatch') !== null,
    change: row.dataset.change ?? null,
    put: row.querySelector('td.put')?.textContent.trim() ?? null,
    replace: row.querySelector('input.replace')?.getAttribute('aria-label') ?? null,
  })));

  const decode = (bytes) => new TextDecoder('shift_jis').decode(bytes).trimEnd();
  let openedAlready = null;
  for (const c of cases) {
    const fault = (text) => faults.push(`${c.name}: ${text}`);
    const imagePath = join(options.images, c.image);
    const index = c.index ?? 0;
    if (index === 0 || openedAlready !== imagePath) await choose(imagePath);
    openedAlready = imagePath;
    if (index === 1) {
      // The select, from the keyboard.
      await page.focus('#image-index');
      await page.keyboard.press('ArrowDown');
    } else if (index > 1) {
      await page.selectOption('#image-index', String(index));
    }
    await page.waitForFunction((i) =>
      document.getElementById('listing-caption').textContent.includes(`image ${i}`), index);
    if (c.images) {
      const labels = await page.$$eval('#image-index option', (all) => all.map((o) => o.textContent));
      const want = ['0: FIRST DISK (2HD)', '1: 二枚目ﾃﾞｨｽｸ (2DD)', '2: 2HC (media 0x30)'];
      if (labels.join('|') !== want.join('|')) fault(`images listed as ${labels.join(' | ')}`);
    }

    const native = runNative(options.tool, join(options.images, c.native ?? c.image));
    const recognised = native.stdout.length > 0;
    const said = await page.textContent('#message .said');
    const message = recognised ? native.stdout.subarray(0, native.stdout.indexOf(10) + 1) : native.stderr;
    if (said !== decode(message)) fault(`#message says ${said}, the tool ${decode(message)}`);
    await checkProblem(c, fault);

    const rows = await readRows();
    // A table closed by the page is opened for its links, and closed again.
    const open = await page.$eval('#entries', (details) => details.open);
    const opened = !open && rows.some((row) => row.link !== null);
    if (opened) await page.click('#entries > summary');
    const links = page.locator('#listing tbody tr a[download]');
    let link = 0;
    for (const row of rows) {
      if ((row.link !== null) === (row.state === 'refused')) fault(`${row.name}: ${row.state}, link ${row.link}`);
      if (row.link === null) continue;
      const saved = await download(links.nth(link++));
      row.bytes = saved.bytes;
      if (saved.name !== row.link) fault(`${row.link} saved as ${saved.name}`);
    }
    if (opened) await page.click('#entries > summary');
    const outcomes = c.outcomes && readOutcomes(join(options.images, c.outcomes));
    if (recognised) {
      faults.push(...compareWithNative(native, rows, c, outcomes));
    } else if (rows.length > 0) {
      fault(`${rows.length} entries where the tool lists none`);
    }
    if (recognised) await checkSummary(c, rows, open, fault);
    checkRows(c, rows, fault);

    // The ZIP: every written file under its Unicode name, the later of one
    // name (as Windows compares names) winning.
    const written = new Map();
    for (const row of rows) if (row.link) written.set(row.link.toUpperCase(), row);
    if (written.size > 0) {
      const archive = (await download(page.locator('#zip'))).bytes;
      const entries = unzipSync(new Uint8Array(archive));
      const names = Object.keys(entries).sort();
      const want = [...written.values()].map((row) => row.link).sort();
      if (names.join('|') !== want.join('|')) fault(`the ZIP holds ${names.join(', ')}, expected ${want.join(', ')}`);
      const files = new Map();
      for (const row of written.values()) {
        const theirs = native.files.get(row.name) ?? row.bytes;
        files.set(row.link, theirs);
        if (entries[row.link] && Buffer.compare(Buffer.from(entries[row.link]), theirs) !== 0) {
          fault(`${row.link} in the ZIP differs from the native tool's file`);
        }
      }
      const caption = await page.textContent('#listing-caption');
      if (!caption.endsWith(`${files.size} ${files.size === 1 ? 'file' : 'files'} written`)) {
        fault(`the caption says ${caption}; the ZIP holds ${files.size}`);
      }
      for (const text of checkZipHeaders(archive)) fault(text);
      for (const text of checkWithUnzip(archive, files)) fault(text);
    } else if (await page.getAttribute('#zip', 'aria-disabled') !== 'true') {
      fault('#zip is offered with no file written');
    }

    await checkBlockMap(c, recognised, fault);
    if (c.screenshot === 'sample') await checkSampleAtLength(c, imagePath, fault);
    if (c.screenshot) {
      await page.mouse.move(0, 0);
      await page.evaluate(() => document.activeElement.blur());
      await page.screenshot({ path: screenshotPath(c.screenshot), fullPage: true });
    }
    await runAxe(c.name);
    console.log(`checked ${c.name}: ${rows.length} entries`);
  }

  await checkPutBack();
  await checkPhone();
  await checkFileBox();
  if (requests.length > 0) faults.push(`requests left the page: ${requests.join(', ')}`);
  for (const line of axeReports) console.log(line);

  // The Content-Security-Policy lets exactly the page's scripts run, by their
  // hashes: one each, and no 'unsafe-inline'; a script put in later does not
  // run. The licences are in the file, and the footer names them.
  async function checkGuard() {
    const policy = await page.getAttribute('meta[http-equiv=Content-Security-Policy]', 'content');
    const directives = new Map(policy.split(';').map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k, v]));
    const scriptSrc = directives.get('script-src') ?? [];
    const scripts = await page.$$eval('script', (all) => all.map((s) => s.textContent));
    const hashes = scripts.map((text) => `'sha256-${createHash('sha256').update(text).digest('base64')}'`);
    const allowed = scriptSrc.filter((source) => source.startsWith("'sha256-"));
    if (scriptSrc.includes("'unsafe-inline'") || allowed.sort().join() !== hashes.sort().join()) {
      faults.push(`script-src is ${scriptSrc.join(' ')}, the page's ${scripts.length} scripts hash to ${hashes.join(' ')}`);
    }
    for (const [key, value] of [['base-uri', "'none'"], ['form-action', "'none'"]]) {
      if (directives.get(key)?.join(' ') !== value) faults.push(`the policy's ${key} is not ${value}`);
    }
    expectedError = /Content Security Policy/;
    const injected = await page.evaluate(() => new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (event) => resolve(event.violatedDirective), { once: true });
      const script = document.createElement('script');
      script.textContent = 'document.body.dataset.injected = "ran"';
      document.head.append(script);
      setTimeout(() => resolve(document.body.dataset.injected ?? 'no report'), 2000);
    }));
    expectedError = null;
    if (injected !== 'script-src-elem') faults.push(`a script injected into the page: ${injected}`);

    const html = readFileSync(options.page, 'utf8');
    const comment = /<!--([\s\S]*?)-->/g;
    const comments = [...html.slice(0, html.indexOf('<title>')).matchAll(comment)].map((m) => m[1]);
    const ours = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'LICENSE'), 'utf8');
    const fflates = readFileSync(join(options.modules, 'fflate', 'LICENSE'), 'utf8');
    if (!comments.some((text) => text.includes(ours.trim()) && text.includes(fflates.trim()))) {
      faults.push('the page does not hold the licences of d88unpack and fflate in a comment');
    }
    const footer = await page.textContent('footer');
    if (!/fflate/.test(footer) || !/MIT licence/.test(footer)) faults.push(`the footer says ${footer}`);
  }

  // What the page says is wrong with a file it cannot read as a disk.
  async function checkProblem(c, fault) {
    const problem = await page.getAttribute('#message', 'data-problem');
    if (problem !== (c.problem ?? null)) fault(`the problem named is ${problem}`);
    const words = { empty: /0 bytes/, text: /text file/, media: /media 0x30/ }[c.problem];
    const meaning = await page.textContent('#message .meaning');
    if (words && !words.test(meaning)) fault(`the message's meaning is ${meaning}`);
  }

  // The summary: its counts and the rows' states, the banner's colour, what
  // it says of a missing directory and of a disk whose every entry is
  // refused, and the table closed when it would be mostly refusals.
  async function checkSummary(c, rows, open, fault) {
    const summary = await page.$eval('#summary', (p) => ({ ...p.dataset, text: p.textContent, hidden: p.hidden }));
    const counts = { written: 0, damaged: 0, refused: 0 };
    for (const row of rows) ++counts[row.state];
    for (const [state, count] of Object.entries(counts)) {
      if (summary[state] !== String(count)) fault(`#summary data-${state} is ${summary[state]}, the rows ${count}`);
    }
    const directory = c.directory ? 'missing' : 'present';
    if (summary.directory !== directory) fault(`#summary data-directory is ${summary.directory}`);
    if (summary.hidden || summary.text === '') fault('no summary');
    const allWhole = counts.damaged === 0 && counts.refused === 0 && directory === 'present';
    const banner = await page.getAttribute('#message', 'class');
    if (banner !== (allWhole ? 'ok' : 'warn')) fault(`the banner is ${banner}`);
    if (c.directory === 'missing' && !/no directory on this disk: track 1 is not on the image/i.test(summary.text)) {
      fault(`the summary of a missing directory: ${summary.text}`);
    }
    const allRefused = rows.length > 0 && counts.refused === rows.length;
    if (allRefused && directory === 'present' && !/may not hold this directory layout/.test(summary.text)) {
      fault(`the summary of a disk whose every entry is refused: ${summary.text}`);
    }
    if (open !== (counts.refused * 2 <= rows.length)) fault(`the table is ${open ? 'open' : 'closed'}`);
  }

  // Each row says everything: a refusal once, a file superseded by a later
  // one of the same name, blocks on track 0 and blocks partly on the image,
  // the size in bytes too, and the file's colour.
  function checkRows(c, rows, fault) {
    rows.forEach((row, j) => {
      const label = `entry ${j} (${row.name})`;
      if (row.state === 'refused') {
        const plain = row.reason.replace(/, not (?:written|overwritten)$/, '');
        if (row.result !== `not written: ${plain}`) fault(`${label}: ${row.result}`);
        return;
      }
      const superseded = rows.slice(j + 1).some((later) => later.link?.toUpperCase() === row.link.toUpperCase());
      if (row.superseded !== superseded || /replaced by a later entry/.test(row.result) !== superseded) {
        fault(`${label}: superseded ${row.superseded}, says ${row.result}`);
      }
      const [start, end] = [parseInt(row.start, 16), parseInt(row.end, 16)];
      if (start <= 4 && end >= start && !/track 0, which the disk's layout never reads/.test(row.result)) {
        fault(`${label}: a file on track 0 says ${row.result}`);
      }
      const partly = (c.partial ?? []).some((b) => b >= start && b <= end);
      if (partly !== /only partly on the image/.test(row.result)) fault(`${label}: ${row.result}`);
      if (!row.swatch) fault(`${label}: no colour`);
    });
    for (const row of rows) {
      const size = parseInt(row.size, 16) | 0;
      if (size >= 0 && !row.sizeText.includes(`${size.toLocaleString('en')} bytes`)) {
        fault(`size ${row.size} shown as ${row.sizeText}`);
      }
    }
  }

  // The block map: the states of its blocks, an empty map after a file that
  // is no disk, and files in colours that are no red.
  async function checkBlockMap(c, recognised, fault) {
    const states = await page.$$eval('#blockmap [data-block]', (all) => all.map((cell) => cell.dataset.state ?? null));
    if (!recognised) {
      if (states.some((state) => state !== null)) fault('the block map shows a disk');
      return;
    }
    for (const state of ['missing', 'partial']) {
      const found = states.flatMap((s, b) => (s === state ? [b] : []));
      if (c[state] && found.join() !== c[state].join()) fault(`blocks ${found.join()} ${state}, expected ${c[state].join()}`);
    }
    if (states.slice(0, 5).some((s) => s !== 'unread') || states.slice(5).some((s) => s === 'unread')) {
      fault('only track 0 is unread');
    }
    const colours = await page.$$eval('#blockmap [data-file], #listing .swatch',
                                      (all) => all.map((e) => getComputedStyle(e).backgroundColor));
    for (const colour of new Set(colours)) {
      const hue = hueOf(colour);
      if (hue === null || hue < 30 || hue > 330) fault(`a file's colour ${colour} could be taken for red`);
    }
  }

  // The sample: a block's description, the arrow keys as the map is drawn,
  // and the time from choosing the file to a full table.
  async function checkSampleAtLength(c, imagePath, fault) {
    const title = await page.getAttribute('#blockmap [data-block="10"]', 'title');
    if (!/README/.test(title) || !/track 2\b/.test(title) || !/sector 1\b/.test(title)) {
      fault(`block 10 is described as ${title}`);
    }
    // Ten tracks of five blocks to a row: down is 50 blocks on.
    await page.mouse.move(0, 0);
    await page.focus('#blockmap');
    for (const key of ['Home', 'ArrowRight', 'ArrowRight', 'ArrowDown']) await page.keyboard.press(key);
    const info = await page.textContent('#block-info');
    if (!info.startsWith('Block 0x0034: track 10')) fault(`the arrow keys lead to ${info}`);
    await page.keyboard.press('ArrowUp');
    if (!(await page.textContent('#block-info')).startsWith('Block 0x0002:')) fault('ArrowUp does not lead back');

    const times = [];
    for (let i = 0; i < 7; ++i) times.push(await choose(imagePath));
    const sorted = [...times].sort((a, b) => a - b);
    console.log(`sample: ${sorted[3]} ms from choosing the file to a full table ` +
                `(median of ${times.length}; ${times.join(', ')} ms)`);
  }

  // Putting files back, each case's steps (test_support.mjs) through the
  // rows, against the native d88repack run by run on the image as the step
  // before left it: the row's words and data-change, the table read back
  // from the new image, the blocks marked changed, and a#repacked, which
  // downloads the new image (the file's other images as they were); a
  // refusal changes nothing. Then on the sample: a file dropped on a row,
  // the focus kept in the row, the time of a replacement, "Start again".
  async function checkPutBack() {
    const puts = () => page.evaluate(() => Number(document.body.dataset.puts ?? 0));
    async function putInRow(j, path) {
      const before = await puts();
      await page.setInputFiles(`#listing tbody tr:nth-child(${j + 1}) input.replace`, path);
      await page.waitForFunction((n) => Number(document.body.dataset.puts ?? 0) > n, before);
    }
    const repacked = async () => ({
      href: await page.getAttribute('#repacked', 'href'),
      revert: await page.$eval('#revert', (button) => !button.disabled),
    });
    const changedBlocks = () => page.$$eval('#blockmap [data-changed=true]', (all) => all.map((e) => Number(e.dataset.block)));
    const shape = (rows) => rows.map((row) => [row.name, row.start, row.end, row.size, row.state].join(' ')).join('\n');
    const newName = (name) => name.replace(/(\.[^.]*)?$/, (extension) => `-new${extension}`);

    for (const c of repackCases) {
      const fault = (text) => faults.push(`putting back, ${c.name}: ${text}`);
      const index = c.index ?? 0;
      await choose(join(options.images, c.image));
      if (index > 0) await page.selectOption('#image-index', String(index));
      await page.waitForFunction((i) =>
        document.getElementById('listing-caption').textContent.includes(`image ${i}`), index);
      let mine = readFileSync(join(options.images, c.image));
      let theirs = join(options.images, c.native ?? c.image);
      const whole = readFileSync(theirs);
      const offset = mine.indexOf(whole);
      let changedYet = false;
      const opening = await repacked();
      if (opening.href !== null || opening.revert) fault(`a new file chosen offers ${JSON.stringify(opening)}`);

      for (const [n, step] of c.steps.entries()) {
        const label = `step ${n + 1}, ${step.name}`;
        const rows = await readRows();
        const j = rows.findIndex((row) => row.name === hex(Buffer.from(step.name)));
        const plain = step.refusal?.replace(/, not put back$/, '');
        if (step.refusedBy === 'image') {
          const said = await page.textContent('#put-back-refusal');
          if (rows.some((row) => row.replace !== null) || !said.includes(plain)) {
            fault(`${label}: an image refused: ${said}, rows ${rows.filter((row) => row.replace).length}`);
          }
          continue;
        }
        const carriers = rows.filter((row) => row.name === hex(Buffer.from(step.name)));
        if (step.refusedBy === 'name') {
          for (const row of carriers) {
            if (row.replace !== null || row.put !== `cannot be put back: ${plain}`) fault(`${label}: the row says ${row.put}`);
          }
          continue;
        }
        if (carriers.length !== 1 || rows[j].replace !== `Replace ${step.name}`) {
          fault(`${label}: the row's input is labelled ${rows[j]?.replace}`);
          break;
        }
        if (await page.getByLabel(`Replace ${step.name}`, { exact: true }).count() !== 1) {
          fault(`${label}: no control named "Replace ${step.name}"`);
        }
        const contents = step.contents(runNative(options.tool, theirs).files);
        const native = runRepack(options.repack, theirs, step.name, contents);
        // The chosen file's own name does not matter.
        const chosen = join(scratch, `${step.name.toLowerCase()}-changed.txt`);
        writeFileSync(chosen, contents);
        await putInRow(j, chosen);
        const after = await readRows();
        const row = after[j];
        const offered = await repacked();
        if (step.refusal !== undefined) {
          if (row.change !== 'refused' || !row.put.endsWith(`not put back: ${plain}`) ||
              native.stderr.toString('latin1') !== `d88repack: ${step.name}: ${step.refusal}\n`) {
            fault(`${label}: the row says ${row.change}: ${row.put}; the native tool ${native.stderr}`);
          }
          if (shape(after) !== shape(rows)) fault(`${label}: a refusal changed the table`);
          if ((await changedBlocks()).length > 0) fault(`${label}: blocks are marked changed after a refusal`);
        } else {
          const start = /START:([0-9a-f]+)/.exec(native.stdout.toString('latin1'))?.[1];
          const words = step.word === 'moved' ? `moved to 0x${start}` : step.word;
          if (native.status !== 0 || !native.stdout.toString('latin1').endsWith(`  ${step.word}\n`)) {
            fault(`${label}: the native tool said ${native.stdout}${native.stderr}`);
          }
          if (row.change !== step.word || !row.put.endsWith(words) || row.start !== start) {
            fault(`${label}: the row says ${row.change}: ${row.put}, starts at ${row.start}; the native tool ${native.stdout}`);
          }
          theirs = join(scratch, `${c.image}-${n}.d88`);
          writeFileSync(theirs, native.image);
          // The table is the new image's, as d88unpack reads it; the file
          // put back is as d88unpack writes it from there.
          const unpacked = runNative(options.tool, theirs);
          faults.push(...compareWithNative(unpacked, after, { name: `putting back, ${c.name}, ${label}` }));
          const saved = await download(page.locator(`#listing tbody tr:nth-child(${j + 1}) a[download]`));
          if (Buffer.compare(saved.bytes, unpacked.files.get(hex(Buffer.from(step.name)))) !== 0) {
            fault(`${label}: the file put back downloads otherwise than d88unpack writes it`);
          }
          const blocks = await changedBlocks();
          if (blocks.join() !== step.changed.join()) fault(`${label}: blocks ${blocks.join()} marked changed, expected ${step.changed.join()}`);
          changedYet ||= step.word !== 'unchanged';
          mine = Buffer.concat([mine.subarray(0, offset), native.image, mine.subarray(offset + whole.length)]);
        }
        // The new image once something changed, the file's other images
        // as they were.
        if ((offered.href !== null) !== changedYet || offered.revert !== changedYet) {
          fault(`${label}: after ${changedYet ? 'a change' : 'no change'}: ${JSON.stringify(offered)}`);
        } else if (changedYet) {
          const saved = await download(page.locator('#repacked'));
          if (saved.name !== newName(c.image)) fault(`${label}: the new image is named ${saved.name}`);
          if (Buffer.compare(saved.bytes, mine) !== 0) fault(`${label}: the new image differs from the native d88repack's`);
          // The ZIP then holds the new image's files, and says so.
          const zipName = `${newName(c.image).replace(/\.[^.]*$/, '')}-${c.index ?? 0}.zip`;
          const archive = await download(page.locator('#zip'));
          if (archive.name !== zipName) fault(`${label}: the ZIP is named ${archive.name}, expected ${zipName}`);
        }
        if (step.word === 'moved' && c.screenshot) {
          await page.mouse.move(0, 0);
          await page.evaluate(() => document.activeElement.blur());
          await page.screenshot({ path: screenshotPath(c.screenshot), fullPage: true });
        }
        if (step.word === 'moved' || step.refusal) await runAxe(`putting back, ${c.name}, ${label}`);
      }
      console.log(`checked putting back, ${c.name}: ${c.steps.length} ${c.steps.length === 1 ? 'step' : 'steps'}`);
    }

    const fault = (text) => faults.push(`putting back: ${text}`);
    const sample = join(options.images, 'sample.d88');
    await choose(sample);
    const original = await readRows();
    // A file dropped on POEM's row is put back there; the page keeps its
    // image.
    const before = await puts();
    const transfer = await page.evaluateHandle((data) => {
      const files = new DataTransfer();
      files.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'dropped.bin'));
      return files;
    }, pattern(1024, 9).toString('base64'));
    await page.dispatchEvent('#listing tbody tr:nth-child(2)', 'drop', { dataTransfer: transfer });
    await page.waitForFunction((n) => Number(document.body.dataset.puts ?? 0) > n, before);
    const dropped = (await readRows())[1];
    const box = await page.evaluate(() => document.getElementById('image').files[0]?.name);
    if (dropped.change !== 'replaced' || box !== 'sample.d88') fault(`a drop on a row: ${dropped.change}, the file box names ${box}`);

    // The keyboard's place is kept: the row's input has the focus again.
    await page.focus('#listing tbody tr:nth-child(3) input.replace');
    const times = [];
    for (let i = 0; i < 7; ++i) {
      const path = join(scratch, `hello-${i % 2}.txt`);
      writeFileSync(path, pattern(1000, 10 + (i % 2)));
      await putInRow(2, path);
      times.push(Number(await page.evaluate(() => document.body.dataset.putMs)));
    }
    const focused = await page.evaluate(() => document.activeElement.closest('tr')?.dataset.name);
    if (focused !== hex(Buffer.from('HELLO'))) fault(`after a file put back, the focus is in row ${focused}`);
    const sorted = [...times].sort((a, b) => a - b);
    console.log(`sample: ${sorted[3]} ms to put a file back, from choosing it to the full table of the new image ` +
                `(median of ${times.length}; ${times.join(', ')} ms)`);

    // Start again: the image as chosen.
    await page.click('#revert');
    const reverted = await readRows();
    const offered = await repacked();
    if (shape(reverted) !== shape(original) || reverted.some((row) => row.change !== null) ||
        (await changedBlocks()).length > 0 || offered.href !== null || offered.revert) {
      fault(`after Start again: ${shape(reverted)}, ${JSON.stringify(offered)}`);
    }
    await runAxe('putting back: after Start again');
  }

  // At a phone's width: nothing wider than the screen but the table, which
  // scrolls in its own box; a refusal in at most two lines; a disk of 320
  // refusals no longer than an empty one; the arrow keys by the rows drawn;
  // a tap shows the readout by the block.
  async function checkPhone() {
    const fault = (text) => faults.push(`at a phone's width: ${text}`);
    await page.setViewportSize({ width: 390, height: 844 });
    const height = () => page.evaluate(() => document.documentElement.scrollHeight);
    await choose(join(options.images, 'empty.d88'));
    const emptyHeight = await height();
    await choose(join(options.images, 'blank.d88'));
    const blankHeight = await height();
    if (blankHeight > emptyHeight + 200) fault(`320 refusals make the page ${blankHeight} pixels high, no entries ${emptyHeight}`);
    await runAxe('a blank disk on a phone');

    await choose(join(options.images, 'names.d88'));
    if (!await page.$eval('#entries', (details) => details.open)) await page.click('#entries > summary');
    const lines = await page.$$eval('#listing tbody tr[data-state=refused] td.result', (all) => all.map((td) =>
      td.getBoundingClientRect().height / parseFloat(getComputedStyle(td).lineHeight)));
    const most = Math.max(...lines);
    if (most > 2.6) fault(`a refusal takes ${most.toFixed(1)} lines`);
    await runAxe('names on a phone');

    await choose(join(options.images, 'sample.d88'));
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    if (wide > 390) fault(`the page is ${wide} pixels wide`);
    // A block that scrolls under the resting mouse is pointed at.
    await page.mouse.move(0, 0);
    await page.focus('#blockmap');
    for (const key of ['Home', 'ArrowRight', 'ArrowRight', 'ArrowDown']) await page.keyboard.press(key);
    const info = await page.textContent('#block-info');
    if (!info.startsWith('Block 0x001b: track 5')) fault(`ArrowDown leads to ${info}`);
    await page.evaluate(() => document.activeElement.blur());

    const block = page.locator('#blockmap [data-block="57"]');
    await block.scrollIntoViewIfNeeded();
    await block.tap();
    const tip = page.locator('#block-tip');
    await tip.waitFor({ state: 'visible' });
    const [tipBox, blockBox] = [await tip.boundingBox(), await block.boundingBox()];
    const middle = blockBox.x + blockBox.width / 2;
    const beside = tipBox.y + tipBox.height <= blockBox.y || tipBox.y >= blockBox.y + blockBox.height;
    if (!(await tip.textContent()).startsWith('Block 0x0039') || !beside ||
        middle < tipBox.x || middle > tipBox.x + tipBox.width || Math.abs(tipBox.y - blockBox.y) > 120) {
      fault(`a tap on block 57 at ${JSON.stringify(blockBox)} shows ${await tip.textContent()} at ${JSON.stringify(tipBox)}`);
    }
    await page.mouse.move(0, 0);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: screenshotPath('phone'), fullPage: true });
    await page.setViewportSize({ width: 1000, height: 900 });
  }

  // The file box names the file shown, also one dropped; the same file
  // chosen again is read again; of two files chosen in quick succession,
  // the later is shown, even when the first takes longer to read.
  async function checkFileBox() {
    const fault = (text) => faults.push(`the file box: ${text}`);
    const shown = () => page.evaluate(() => ({
      box: document.getElementById('image').files[0]?.name,
      first: document.querySelector('#listing tbody tr')?.dataset.name,
    }));
    const sampleFirst = hex(Buffer.from('README'));
    const damagedFirst = hex(Buffer.from('WHOLE'));

    const dropped = readFileSync(join(options.images, 'damaged.d88')).toString('base64');
    const transfer = await page.evaluateHandle((data) => {
      const files = new DataTransfer();
      files.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'dropped.d88'));
      return files;
    }, dropped);
    await forgetOpen();
    await page.dispatchEvent('#drop', 'drop', { dataTransfer: transfer });
    await waitForOpen();
    let now = await shown();
    if (now.box !== 'dropped.d88' || now.first !== damagedFirst) fault(`after a drop: ${JSON.stringify(now)}`);

    // Through the file chooser, as a person picks it.
    async function pick(path) {
      await forgetOpen();
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#image')]);
      await chooser.setFiles(path);
      await waitForOpen();
    }
    const again = join(scratch, 'again.d88');
    copyFileSync(join(options.images, 'sample.d88'), again);
    await pick(again);
    copyFileSync(join(options.images, 'damaged.d88'), again);
    await pick(again);
    now = await shown();
    if (now.box !== 'again.d88' || now.first !== damagedFirst) fault(`the same file chosen again: ${JSON.stringify(now)}`);

    // 256 MiB (a hole past the sample) take longer to read than the small
    // image chosen right after.
    const big = join(scratch, 'big.d88');
    copyFileSync(join(options.images, 'sample.d88'), big);
    truncateSync(big, 256 * 1024 * 1024);
    const reads = Number(await page.evaluate(() => document.body.dataset.reads));
    await page.setInputFiles('#image', big);
    await page.setInputFiles('#image', join(options.images, 'damaged.d88'));
    await page.waitForFunction((n) => Number(document.body.dataset.reads) >= n + 2, reads, { timeout: 30000 });
    now = await shown();
    if (now.box !== 'damaged.d88' || now.first !== damagedFirst) fault(`two quick choices: ${JSON.stringify(now)}`);
    await choose(big);
    now = await shown();
    if (now.box !== 'big.d88' || now.first !== sampleFirst) fault(`the large image alone: ${JSON.stringify(now)}`);
  }
} catch (error) {
  faults.push(error.stack);
} finally {
  await context.close();
  rmSync(scratch, { recursive: true, force: true });
}

// The hue (0-360) of a computed "rgb(r, g, b)" colour; null for a grey.
function hueOf(colour) {
  const [r, g, b] = colour.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => v / 255);
  const max = Math.max(r, g, b);
  const range = max - Math.min(r, g, b);
  if (range === 0) return null;
  const hue = max === r ? ((g - b) / range) % 6 : max === g ? (b - r) / range + 2 : (r - g) / range + 4;
  return (hue * 60 + 360) % 360;
}

// The ZIP's central directory: every entry made on Unix (3) with mode
// 0644, and the UTF-8 flag (bit 11) on every name that is not ASCII.
function checkZipHeaders(archive) {
  const faultsFound = [];
  const end = archive.length - 22;  // fflate writes no archive comment
  let at = archive.readUInt32LE(end + 16);
  for (let n = archive.readUInt16LE(end + 10); n > 0; --n) {
    const nameLength = archive.readUInt16LE(at + 28);
    const name = archive.subarray(at + 46, at + 46 + nameLength);
    const ascii = name.every((b) => b < 0x80);
    const [system, flags, mode] = [archive[at + 5], archive.readUInt16LE(at + 8), archive.readUInt32LE(at + 38) >>> 16];
    if (system !== 3 || ((flags & 0x800) !== 0) === ascii || mode !== 0o100644) {
      faultsFound.push(`the ZIP's ${name.toString()}: made by ${system}, flags ${flags.toString(16)}, mode ${mode.toString(8)}`);
    }
    at += 46 + nameLength + archive.readUInt16LE(at + 30) + archive.readUInt16LE(at + 32);
  }
  return faultsFound;
}

// Debian's unzip lists the archive's names as they are, and extracts each
// file under its name, with its bytes and mode 0644.
function checkWithUnzip(archive, files) {
  const faultsFound = [];
  const dir = mkdtempSync(join(scratch, 'unzip-'));
  const path = join(dir, 'files.zip');
  writeFileSync(path, archive);
  const env = { ...process.env, LC_ALL: 'C.UTF-8' };
  const list = spawnSync('unzip', ['-l', path], { env, encoding: 'utf8' });
  const listed = list.stdout.split('\n').flatMap((line) => {
    const m = /^\s*\d+\s+\d{4}-\d\d-\d\d \d\d:\d\d {3}(.*)$/.exec(line);
    return m ? [m[1]] : [];
  });
  const want = [...files.keys()].sort();
  if (list.status !== 0 || listed.sort().join('|') !== want.join('|')) {
    faultsFound.push(`unzip -l lists ${listed.join(', ')} (status ${list.status}), expected ${want.join(', ')}`);
  }
  const out = join(dir, 'out');
  const extract = spawnSync('unzip', ['-q', path, '-d', out], { env, encoding: 'utf8' });
  // By the names' bytes, which need not be UTF-8.
  const found = extract.status === 0 ? readdirSync(out, { encoding: 'buffer' }) : [];
  const foundNames = found.map((name) => name.toString()).sort();
  if (foundNames.join('|') !== want.join('|')) {
    faultsFound.push(`unzip extracts ${foundNames.join(', ')} (status ${extract.status}: ${extract.stderr}), ` +
                     `expected ${want.join(', ')}`);
  }
  for (const name of found) {
    const path = Buffer.concat([Buffer.from(`${out}/`), name]);
    const mode = statSync(path).mode & 0o777;
    const bytes = files.get(name.toString());
    if (bytes && Buffer.compare(readFileSync(path), bytes) !== 0) faultsFound.push(`unzip's ${name} differs`);
    if (mode !== 0o644) faultsFound.push(`unzip's ${name} has mode ${mode.toString(8)}`);
  }
  rmSync(dir, { recursive: true, force: true });
  return faultsFound;
}

if (faults.length > 0) {
  for (const fault of faults) console.error(`FAIL ${fault}`);
  process.exit(1);
}
console.log('the page reads every image as the native tool does');
