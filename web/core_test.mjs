// The compiled core (d88unpack_core.js) under Node.js against the native
// d88unpack, on the images of make_web_images.cpp: the same message and
// listing bytes, the same refusals, and every file byte for byte.
//
//   node --no-experimental-fetch core_test.mjs --core CORE_JS --tool D88UNPACK
//        --images DIR --modules NODE_MODULES
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { cases, compareWithNative, hex, parseArguments, readOutcomes, runNative } from './test_support.mjs';

const options = parseArguments(process.argv.slice(2));
const createD88Core = createRequire(import.meta.url)(options.core);
const core = await createD88Core({ printErr: (text) => console.error(text) });
const call = (name, ...args) =>
  core.ccall(`d88web_${name}`, 'number',
             args.map((arg) => (typeof arg === 'string' ? 'string' : 'number')), args);
const bytesAt = (pointer) => {
  let end = pointer;
  while (core.HEAPU8[end] !== 0) ++end;
  return Buffer.from(core.HEAPU8.slice(pointer, end));
};
const blockNames = ['image', 'missing', 'unread', 'partial'];
const directoryNames = ['whole', 'partly missing', 'missing'];
// A block number or a size as the listing writes it: at least four
// lower-case hex digits, a negative size as its 32 bits.
const listingHex = (value) => (value >>> 0).toString(16).padStart(4, '0');
const { FS } = core;
FS.mkdir('/input');
FS.mkdir('/output');
FS.chdir('/output');

// The page's steps (page.js), without the page: the reading, the message
// and listing bytes, each entry's outcome and file, and the block and
// directory states.
function readWithCore(path, index) {
  const result = { stdout: [], rows: [], blocks: [] };
  const count = call('open', path);
  if (count < 0) return { ...result, reading: 3, message: bytesAt(call('message')) };
  result.reading = call('extract', index);
  result.message = bytesAt(call('message'));
  if (result.reading !== 0) return result;
  result.stdout.push(result.message);
  for (let j = 0; call('entry', j) === 1; ++j) {
    const nameBytes = bytesAt(call('entry_name'));
    result.stdout.push(bytesAt(call('listing_line')));
    const [start, end, size] = ['entry_start', 'entry_end', 'entry_size'].map((f) => listingHex(call(f)));
    const outcome = call('extract_entry');
    const row = { name: hex(nameBytes), start, end, size,
                  state: ['refused', 'written', 'damaged'][outcome], reason: null };
    if (outcome === 0) {
      row.reason = bytesAt(call('refusal')).toString('latin1');
    } else {
      // Written under its Unicode name, as the page reads it back.
      const unicode = new TextDecoder('shift_jis', { fatal: true }).decode(nameBytes);
      row.bytes = FS.readFile(unicode);
      FS.unlink(unicode);
    }
    result.rows.push(row);
  }
  for (let b = 0; b < call('block_count'); ++b) result.blocks.push(blockNames[call('block_state', b)]);
  result.directory = directoryNames[call('directory_state')];
  return result;
}

const faults = [];
const checked = [];
for (const c of cases) {
  const image = join(options.images, c.image);
  const path = `/input/${basename(image)}`;
  FS.writeFile(path, readFileSync(image));
  const mine = readWithCore(path, c.index ?? 0);
  call('open', 0);
  FS.unlink(path);
  const native = runNative(options.tool, join(options.images, c.native ?? c.image));
  const fault = (text) => faults.push(`${c.name}: ${text}`);

  if (mine.reading === 0) {
    // The message and the listing, byte for byte.
    if (Buffer.compare(Buffer.concat(mine.stdout), native.stdout) !== 0) {
      fault(`listing differs:\n${Buffer.concat(mine.stdout).toString('latin1')}\nnative:\n${native.stdout.toString('latin1')}`);
    }
    let outcomes = c.outcomes && readOutcomes(join(options.images, c.outcomes));
    // Node's ICU decoder, unlike the WHATWG one of browsers (and Windows'
    // code page 932), has no character for the byte 0x80.
    outcomes = outcomes?.map((want) => (want.name === '4180'
      ? { ...want, reason: 'invalid Shift_JIS name, not written' } : want));
    faults.push(...compareWithNative(native, mine.rows, c, outcomes));
    // Every block's state where the case names them, or else none damaged.
    const anyDamaged = c.states && Object.values(c.states).includes('damaged');
    for (const state of ['missing', 'partial']) {
      const found = mine.blocks.flatMap((s, b) => (s === state ? [b] : []));
      const expected = c[state] ?? (anyDamaged ? null : []);
      if (expected && found.join() !== expected.join()) fault(`${state} blocks ${found.join()}, expected ${expected.join()}`);
    }
    if (mine.directory !== (c.directory ?? 'whole')) fault(`the directory is ${mine.directory}`);
    if (mine.blocks.slice(0, 5).some((state) => state !== 'unread') ||
        mine.blocks.slice(5).some((state) => state === 'unread')) {
      fault('only blocks 0 to 4 (track 0) are unread');
    }
  } else if (Buffer.compare(mine.message, native.stderr) !== 0 || native.stdout.length !== 0) {
    fault(`message ${mine.message.toString('latin1')}, native said ${native.stderr.toString('latin1')}${native.stdout.toString('latin1')}`);
  }
  checked.push(`${c.name}: ${mine.rows.length} entries`);
}

// A file that cannot be opened: the same message.
{
  const native = runNative(options.tool, '/nonexistent/disk.d88');
  const count = call('open', '/input/nonexistent.d88');
  if (count !== -1 || Buffer.compare(bytesAt(call('message')), native.stderr) !== 0) {
    faults.push(`a file that cannot be opened: ${count}, ${bytesAt(call('message')).toString('latin1')}`);
  }
  checked.push('a file that cannot be opened');
}

for (const line of checked) console.log(`checked ${line}`);
if (faults.length > 0) {
  for (const fault of faults) console.error(`FAIL ${fault}`);
  process.exit(1);
}
console.log('the compiled core reads every image as the native tool does');
