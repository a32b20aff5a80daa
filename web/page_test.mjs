// The built page, end to end, in the system's chromium (driven by
// playwright-core), opened from file:// with no server: each image of
// make_web_images.cpp chosen in input#image, the table, the message and the
// block map read, every download link and the ZIP archive saved and their
// files compared byte for byte with the native tool's; no request may leave
// the page. Keeps screenshots (the sample, at a phone's width, and a disk
// with holes) beside the page and prints how long the
// sample takes from choosing the file to a full table (a figure, not a
// limit).
//
//   node page_test.mjs --page HTML --screenshot PNG --tool D88UNPACK
//        --images DIR --modules NODE_MODULES
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { cases, compareWithNative, hex, parseArguments, readOutcomes, runNative } from './test_support.mjs';

const options = parseArguments(process.argv.slice(2));
const require = createRequire(import.meta.url);
const { chromium } = require(join(options.modules, 'playwright-core'));
const { unzipSync } = require(join(options.modules, 'fflate'));

const faults = [];
const profile = mkdtempSync(join(tmpdir(), 'd88unpack-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  acceptDownloads: true,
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
  page.on('pageerror', (error) => faults.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') {
      faults.push(`console ${message.type()}: ${message.text()}`);
    }
  });
  await page.goto(pathToFileURL(options.page).href);
  await page.waitForSelector('body[data-ready]');

  // Labelled controls, reached with the keyboard in order.
  for (const id of ['image', 'image-index']) {
    if (await page.locator(`label[for=${id}]`).count() !== 1) faults.push(`#${id} has no label`);
  }
  await page.keyboard.press('Tab');
  if (await page.evaluate(() => document.activeElement.id) !== 'image') {
    faults.push('the first Tab does not reach input#image');
  }
  if (await page.locator('#blockmap [data-block]').count() !== 770) faults.push('the block map lacks blocks');

  async function choose(path) {
    // Emptied first, so that choosing the same file again is a change.
    await page.setInputFiles('#image', []);
    await page.evaluate(() => delete document.body.dataset.openMs);
    await page.setInputFiles('#image', path);
    await page.waitForSelector('body[data-open-ms]', { state: 'attached' });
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
    const said = await page.textContent('#message .said');
    const message = native.stdout.length > 0 ? native.stdout.subarray(0, native.stdout.indexOf(10) + 1)
      : native.stderr;
    if (said !== decode(message)) fault(`#message says ${said}, the tool ${decode(message)}`);

    const rows = await page.$$eval('#listing tbody tr', (all) => all.map((row) => ({
      ...row.dataset,
      result: row.querySelector('td.result').textContent,
      link: row.querySelector('a[download]')?.download ?? null,
    })));
    const links = page.locator('#listing tbody tr a[download]');
    let link = 0;
    for (const row of rows) {
      row.reason = row.state === 'refused' ? row.result.replace(/^not written: /, '') : null;
      if ((row.link !== null) === (row.state === 'refused')) fault(`${row.name}: ${row.state}, link ${row.link}`);
      if (row.link === null) continue;
      const saved = await download(links.nth(link++));
      row.bytes = saved.bytes;
      if (saved.name !== row.link) fault(`${row.link} saved as ${saved.name}`);
    }
    const outcomes = c.outcomes && readOutcomes(join(options.images, c.outcomes));
    if (native.stdout.length > 0) {
      faults.push(...compareWithNative(native, rows, c, outcomes));
    } else if (rows.length > 0) {
      fault(`${rows.length} entries where the tool lists none`);
    }

    // The ZIP: every written file under its Unicode name, the later of one
    // name (as Windows compares names) winning.
    const written = new Map();
    for (const row of rows) if (row.link) written.set(row.link.toUpperCase(), row);
    if (written.size > 0) {
      const entries = unzipSync(new Uint8Array((await download(page.locator('#zip'))).bytes));
      const names = Object.keys(entries).sort();
      const want = [...written.values()].map((row) => row.link).sort();
      if (names.join('|') !== want.join('|')) fault(`the ZIP holds ${names.join(', ')}, expected ${want.join(', ')}`);
      for (const row of written.values()) {
        const theirs = native.files.get(row.name);
        if (entries[row.link] && theirs && Buffer.compare(Buffer.from(entries[row.link]), theirs) !== 0) {
          fault(`${row.link} in the ZIP differs from the native tool's file`);
        }
      }
    } else if (await page.getAttribute('#zip', 'aria-disabled') !== 'true') {
      fault('#zip is offered with no file written');
    }

    // The block map.
    const states = await page.$$eval('#blockmap [data-block]', (all) => all.map((cell) => cell.dataset.state));
    if (rows.length > 0 || said.startsWith('2DD')) {
      const missing = states.flatMap((state, b) => (state === 'missing' ? [b] : []));
      if (c.missing && missing.join() !== c.missing.join()) fault(`blocks ${missing.join()} missing, expected ${c.missing.join()}`);
      if (states.slice(0, 5).some((s) => s !== 'unread') || states.slice(5).some((s) => s === 'unread')) {
        fault('only track 0 is unread');
      }
    }

    if (c.screenshot) {
      const title = await page.getAttribute('#blockmap [data-block="10"]', 'title');
      if (!/README/.test(title) || !/track 2\b/.test(title) || !/sector 1\b/.test(title)) {
        fault(`block 10 is described as ${title}`);
      }
      await page.focus('#blockmap');
      for (const key of ['ArrowRight', 'ArrowRight', 'ArrowDown']) await page.keyboard.press(key);
      const info = await page.textContent('#block-info');
      if (!info.startsWith('Block 0x0007: track 1')) fault(`the arrow keys lead to ${info}`);

      // The time from choosing the file to a full table, a few times.
      const times = [];
      for (let i = 0; i < 7; ++i) times.push(await choose(imagePath));
      const sorted = [...times].sort((a, b) => a - b);
      console.log(`sample: ${sorted[3]} ms from choosing the file to a full table ` +
                  `(median of ${times.length}; ${times.join(', ')} ms)`);
      await page.mouse.move(0, 0);
      await page.evaluate(() => document.activeElement.blur());
      await page.screenshot({ path: options.screenshot, fullPage: true });

      // A phone's width: nothing wider than the screen but the table, which
      // scrolls in its own box.
      await page.setViewportSize({ width: 390, height: 844 });
      const wide = await page.evaluate(() => document.documentElement.scrollWidth);
      if (wide > 390) fault(`at 390 pixels the page is ${wide} wide`);
      await page.screenshot({ path: options.screenshot.replace(/\.png$/, '-phone.png'), fullPage: true });
      await page.setViewportSize({ width: 1000, height: 900 });
    }
    if (c.missing) {
      await page.screenshot({ path: options.screenshot.replace(/\.png$/, '-damaged.png'), fullPage: true });
    }
    console.log(`checked ${c.name}: ${rows.length} entries`);
  }
  if (requests.length > 0) faults.push(`requests left the page: ${requests.join(', ')}`);
} catch (error) {
  faults.push(error.stack);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}

if (faults.length > 0) {
  for (const fault of faults) console.error(`FAIL ${fault}`);
  process.exit(1);
}
console.log('the page reads every image as the native tool does');
