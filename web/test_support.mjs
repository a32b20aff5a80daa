// What the web tests share: their arguments, the images they feed to the
// page, the files they put back, the native tools run on an image in a fresh
// directory, and the comparison of the page's entries with what the native
// tool did.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

// --NAME PATH pairs, each path made absolute.
export function parseArguments(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--') || i + 1 >= argv.length) {
      throw new Error(`expected --NAME VALUE pairs, got ${argv.slice(i).join(' ')}`);
    }
    options[argv[i].slice(2)] = resolve(argv[i + 1]);
  }
  return options;
}

export const hex = (bytes) => Buffer.from(bytes).toString('hex');
const range = (first, last) => Array.from({ length: last - first + 1 }, (_, i) => first + i);

// The images (make_web_images.cpp), each read as image `index` of its file;
// the native tool, which reads only the first image, gets `native`, a file
// holding that image first. `states` gives the page's state of named
// entries, `missing` and `partial` the blocks that are not on the image and
// those partly on it, `directory` how much of the directory is on the image
// (when not all of it), `outcomes` a file with each entry's state and
// reason, `problem` what the page says is wrong with the file, and
// `screenshot` the name of the page test's screenshot of it.
export const cases = [
  { name: 'the sample', image: 'sample.d88', screenshot: 'sample' },
  { name: 'three images: the first', image: 'images.d88', images: 3 },
  { name: 'three images: the second, 2DD', image: 'images.d88', index: 1,
    native: 'images-1.d88' },
  { name: 'three images: the third, of another media', image: 'images.d88', index: 2,
    native: 'images-2.d88', problem: 'media' },
  { name: 'holes in the disk', image: 'damaged.d88',
    states: { WHOLE: 'written', HOLE: 'damaged', SHORT: 'damaged', NOTRK: 'damaged',
              BOOT: 'written' },
    missing: [9, 27, ...range(60, 64), 150], partial: [41], directory: 'partly missing',
    screenshot: 'damaged' },
  { name: 'an image cut short', image: 'cut.d88', states: { LOST: 'damaged' },
    missing: range(19, 769), partial: [18] },
  { name: 'names as Windows reads them', image: 'names.d88', outcomes: 'names.txt' },
  { name: 'no D88 image in the file: a text file', image: 'not-d88.txt', problem: 'text' },
  { name: 'an empty directory', image: 'empty.d88' },
  { name: 'a blank disk, a header alone', image: 'blank.d88', missing: range(5, 769),
    directory: 'missing', screenshot: 'blank' },
  { name: 'a freshly formatted disk', image: 'formatted.d88' },
  { name: 'a file of 0 bytes', image: 'zero.d88', problem: 'empty' },
];

// Bytes that no file of the images holds, the same on every run.
export function pattern(size, seed) {
  const bytes = Buffer.alloc(size);
  let x = (seed * 2654435761) >>> 0 || 1;
  for (let i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    bytes[i] = x & 0xff;
  }
  return bytes;
}

// Files put back, step after step, each into the image as the step before
// left it (in the page, through a row; on the command line, one run of
// `d88repack IMAGE NEW NAME`): the entry's name, its new contents (from the
// files d88unpack writes of the image as it stands, or bytes of their own),
// and what comes of it: the word, the first block where the word is moved,
// and the blocks that then hold other bytes; or the writer's refusal, of the
// image or of the name before anything is chosen (`refusedBy`), or of the
// file. The native d88repack, which reads only the first image of a file,
// gets `native`, a file holding that image first.
export const repackCases = [
  { name: 'the sample', image: 'sample.d88', screenshot: 'moved', steps: [
    { name: 'README', contents: (files) => files.get(hex(Buffer.from('README'))), word: 'unchanged', changed: [] },
    { name: 'POEM', contents: () => pattern(1024, 1), word: 'replaced', changed: [12] },
    // 0x0e-0x12 and SINTAB's 0x13-0x14 make no six blocks: from 0x15 on.
    { name: 'MEMO', contents: () => pattern(6000, 2), word: 'moved', start: 0x15, changed: [5, ...range(21, 26)] },
    // Free: 0x0e-0x12 (MEMO's old blocks) with SINTAB's own, and 0x1b on.
    { name: 'SINTAB', contents: () => pattern(800 * 1024, 3),
      refusal: 'no room: needs 800 blocks, at most 743 free in a row, not put back' },
  ] },
  { name: 'a missing sector where a file would grow', image: 'tight.d88', steps: [
    { name: 'LAST', contents: () => pattern(6 * 1024, 4),
      refusal: 'no room: needs 6 blocks, at most 5 free in a row, not put back' },
    { name: 'LAST', contents: () => pattern(5 * 1024, 5), word: 'replaced', changed: [5, ...range(760, 764)] },
  ] },
  { name: 'another image of the file', image: 'images.d88', index: 1, native: 'images-1.d88', steps: [
    { name: 'OTHER', contents: () => pattern(3000, 6), word: 'moved', start: 0x0d, changed: [5, 13, 14, 15] },
  ] },
  { name: 'a name two entries carry', image: 'names.d88', steps: [
    { name: 'TWICE', contents: () => pattern(100, 7), refusedBy: 'name',
      refusal: 'two directory entries carry this name, not put back' },
  ] },
  { name: 'no directory', image: 'blank.d88', steps: [
    { name: 'FILE', contents: () => pattern(100, 8), refusedBy: 'image',
      refusal: 'sector 1 of the directory (track 1) is not on the image' },
  ] },
];

// The native d88repack on `image` with one file of `name` holding
// `contents`, in an empty directory: its output bytes, exit status, and the
// new image (null when it left none).
export function runRepack(tool, image, name, contents) {
  const dir = mkdtempSync(join(tmpdir(), 'd88repack-web-'));
  try {
    writeFileSync(join(dir, name), contents);
    const run = spawnSync(tool, [image, 'new.d88', name], { cwd: dir });
    if (run.error) throw run.error;
    const made = join(dir, 'new.d88');
    return { stdout: run.stdout, stderr: run.stderr, status: run.status,
             image: existsSync(made) ? readFileSync(made) : null,
             left: readdirSync(dir).filter((file) => file !== name && file !== 'new.d88') };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The expected state and reason of each entry, in order, from names.txt.
export function readOutcomes(path) {
  return readFileSync(path, 'latin1').split('\n').filter(Boolean).map((line) => {
    const [, name, state, reason] = /^([0-9a-f]*) (written|refused)(?: (.*))?$/.exec(line);
    return { name, state, reason: reason ?? null };
  });
}

// The native d88unpack on `image` in an empty directory: its output bytes,
// exit status, and the files it left, by the hex of their names' bytes.
export function runNative(tool, image) {
  const dir = mkdtempSync(join(tmpdir(), 'd88unpack-web-'));
  try {
    const run = spawnSync(tool, [image], { cwd: dir });
    if (run.error) throw run.error;
    const files = new Map();
    for (const name of readdirSync(dir, { encoding: 'buffer' })) {
      files.set(hex(name), readFileSync(Buffer.concat([Buffer.from(`${dir}/`), name])));
    }
    return { stdout: run.stdout, stderr: run.stderr, status: run.status, files };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The name as the command line shows it in a refusal: control bytes as \xNN.
function shownName(nameHex) {
  return Array.from(Buffer.from(nameHex, 'hex'), (b) =>
    (b < 0x20 || b === 0x7f ? `\\x${b.toString(16).padStart(2, '0')}` : String.fromCharCode(b))
  ).join('');
}

// Reasons the page gives where Linux writes the file: Windows' own rules.
const windowsOnly = new Set(['invalid Shift_JIS name, not written', 'unsafe file name, not written']);

// Compares the page's entries, in order (each: name, start, end, size as
// the hex the page shows, state, reason when refused, bytes when written),
// with the native tool's run on the same image. Returns the differences.
export function compareWithNative(native, rows, c, outcomes) {
  const faults = [];
  const fault = (text) => faults.push(`${c.name}: ${text}`);
  const lines = native.stdout.toString('latin1').split('\n').slice(1, -1);
  if (lines.length !== rows.length) {
    fault(`${rows.length} entries, the native listing has ${lines.length}`);
  }
  lines.forEach((line, j) => {
    const [, start, end, size] =
      /START:([0-9a-f]+) {2}END:([0-9a-f]+) {2}SIZE:([0-9a-f]+)$/.exec(line) ?? [];
    const row = rows[j];
    if (row && (row.start !== start || row.end !== end || row.size !== size)) {
      fault(`entry ${j}: start/end/size ${row.start}/${row.end}/${row.size}, native ${line}`);
    }
  });

  const stderr = native.stderr.toString('latin1').split('\n').filter(Boolean);
  const damagedNative = new Set(stderr.filter((line) => line.includes('not on the image'))
    .map((line) => /^d88unpack: (.*?): /.exec(line)?.[1]));
  const expectedLines = new Set();
  const lastWritten = new Map();
  rows.forEach((row, j) => {
    const label = `entry ${j} (${row.name})`;
    const want = outcomes?.[j];
    if (want && (want.name !== row.name || want.state !== (row.state === 'refused' ? 'refused' : 'written') ||
                 want.reason !== row.reason)) {
      fault(`${label}: ${row.state} ${row.reason ?? ''}, expected ${want.state} ${want.reason ?? ''}`);
    }
    const named = c.states?.[Buffer.from(row.name, 'hex').toString('latin1')];
    if (named && named !== row.state) fault(`${label}: ${row.state}, expected ${named}`);
    if (row.state === 'refused') {
      const line = `d88unpack: ${shownName(row.name)}: ${row.reason}`;
      if (stderr.includes(line)) {
        expectedLines.add(line);
      } else if (!(native.files.has(row.name) && windowsOnly.has(row.reason))) {
        fault(`${label}: refused (${row.reason}); the native tool neither refused it so nor wrote it`);
      }
    } else {
      lastWritten.set(row.name, row);
      if ((row.state === 'damaged') !== damagedNative.has(shownName(row.name))) {
        fault(`${label}: ${row.state}, the native tool ${damagedNative.has(shownName(row.name)) ? 'reports' : 'does not report'} damage`);
      }
    }
  });
  for (const line of stderr) {
    if (!expectedLines.has(line) && !line.includes('not on the image')) {
      fault(`the native tool says ${JSON.stringify(line)}, the page does not`);
    }
  }
  for (const [name, row] of lastWritten) {
    const theirs = native.files.get(name);
    if (!theirs) {
      fault(`${name}: written by the page, not by the native tool`);
    } else if (row.bytes && Buffer.compare(Buffer.from(row.bytes), theirs) !== 0) {
      fault(`${name}: the page's file differs from the native tool's`);
    }
  }
  for (const name of native.files.keys()) {
    if (!lastWritten.has(name) && !rows.some((row) => row.name === name && windowsOnly.has(row.reason))) {
      fault(`${name}: written by the native tool, not by the page`);
    }
  }
  return faults;
}
