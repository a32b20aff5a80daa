// The compiled core (d88unpack_core.js) under Node.js against the native
// d88unpack and d88repack, on the images of make_web_images.cpp: the same
// message and listing bytes, the same refusals, and every file byte for
// byte; files put back give the same lines, the same refusals and the same
// new image, byte for byte.
//
//   node --no-experimental-fetch core_test.mjs --core CORE_JS --tool D88UNPACK
//        --repack D88REPACK --images DIR --modules NODE_MODULES
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import {
  cases, compareWithNative, hex, parseArguments, readOutcomes, repackCases, runNative, runRepack,
} from './test_support.mjs';

const options = parseArguments(process.argv.slice(2));
const createD88Core = createRequire(import.meta.url)(options.core);
const core = await createD88Core({ printErr: (text) => console.error(text) });
// Strings as C strings, bytes (a name's) as an array on the stack.
const typeOf = (arg) => (typeof arg === 'string' ? 'string' : arg instanceof Uint8Array ? 'array' : 'number');
const call = (name, ...args) => core.ccall(`d88web_${name}`, 'number', args.map(typeOf), args);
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

// Files put back: each case's steps through the core as the page takes
// them (the image loaded, the row's name checked, then one d88web_repack)
// and through the native d88repack, each on the image as its step before
// left it.
{
  const scratch = mkdtempSync(join(tmpdir(), 'd88repack-core-'));
  for (const c of repackCases) {
    const fault = (text) => faults.push(`putting back, ${c.name}: ${text}`);
    const index = c.index ?? 0;
    let mine = readFileSync(join(options.images, c.image));
    let theirs = join(options.images, c.native ?? c.image);
    // Where the native tool's image lies in the file the core reads.
    const whole = readFileSync(theirs);
    const offset = mine.indexOf(whole);
    for (const [n, step] of c.steps.entries()) {
      const label = `step ${n + 1}, ${step.name}`;
      const contents = step.contents(runNative(options.tool, theirs).files);
      const native = runRepack(options.repack, theirs, step.name, contents);
      const name = Buffer.from(step.name, 'latin1');
      FS.writeFile('/input/now', mine);
      FS.writeFile('/input/contents', contents);
      const loaded = call('repack_load', '/input/now', index);
      const loadRefusal = bytesAt(call('refusal')).toString('latin1');
      const nameTaken = loaded === 1 && call('repack_name', name, name.length) === 1;
      const nameRefusal = bytesAt(call('refusal')).toString('latin1');
      const put = call('repack', '/input/now', index, '/input/new', name, name.length, '/input/contents');
      const refusal = bytesAt(call('refusal')).toString('latin1');
      const line = bytesAt(call('repack_line'));
      const word = bytesAt(call('repack_word')).toString('latin1');
      const changed = [];
      for (let b = 0; put === 1 && b < call('block_count'); ++b) if (call('block_changed', b) === 1) changed.push(b);
      const left = FS.readdir('/input').filter((file) => !['.', '..', 'now', 'contents', 'new'].includes(file));
      if (left.length > 0) fault(`${label}: left ${left.join(', ')}`);

      if (native.left.length > 0) fault(`${label}: the native tool left ${native.left.join(', ')}`);
      if ((loaded === 1) !== (step.refusedBy !== 'image') || (loaded === 0 && loadRefusal !== step.refusal)) {
        fault(`${label}: loaded ${loaded}, ${loadRefusal}`);
      }
      if (loaded === 1 && (nameTaken !== (step.refusedBy !== 'name') || (!nameTaken && nameRefusal !== step.refusal))) {
        fault(`${label}: the name taken ${nameTaken}, ${nameRefusal}`);
      }
      if (step.refusal !== undefined) {
        // Refused alike, about the file or the image, and nothing written.
        const said = [step.name, theirs].map((subject) => `d88repack: ${subject}: ${step.refusal}\n`);
        if (put !== 0 || refusal !== step.refusal) fault(`${label}: put ${put}, refusal ${refusal}`);
        if (native.status !== 1 || !said.includes(native.stderr.toString('latin1')) || native.image !== null) {
          fault(`${label}: the native tool ended with ${native.status}: ${native.stderr}`);
        }
        if (FS.analyzePath('/input/new').exists) fault(`${label}: a new image was written`);
        continue;
      }
      if (put !== 1) {
        fault(`${label}: refused: ${refusal}; the native tool: ${native.stderr}`);
        break;
      }
      const made = Buffer.from(FS.readFile('/input/new'));
      FS.unlink('/input/new');
      // The file's other images as they were, this one as the native tool
      // writes it.
      const meant = Buffer.concat([mine.subarray(0, offset), native.image ?? Buffer.alloc(0),
                                   mine.subarray(offset + whole.length)]);
      if (native.status !== 0 || Buffer.compare(line, native.stdout) !== 0) {
        fault(`${label}: says ${line.toString('latin1')}, the native tool ${native.stdout}${native.stderr}`);
      }
      if (Buffer.compare(made, meant) !== 0) fault(`${label}: the new image differs from the native tool's`);
      if (word !== step.word) fault(`${label}: ${word}, expected ${step.word}`);
      if (step.start !== undefined && !line.toString('latin1').includes(`START:${step.start.toString(16).padStart(4, '0')}`)) {
        fault(`${label}: ${line} does not start at ${step.start}`);
      }
      if (changed.join() !== step.changed.join()) fault(`${label}: blocks ${changed.join()} changed, expected ${step.changed.join()}`);
      mine = made;
      theirs = join(scratch, `${n}.d88`);
      writeFileSync(theirs, native.image);
    }
    for (const file of ['/input/now', '/input/contents']) FS.unlink(file);
    checked.push(`putting back, ${c.name}: ${c.steps.length} ${c.steps.length === 1 ? 'step' : 'steps'}`);
  }
  rmSync(scratch, { recursive: true, force: true });
}

for (const line of checked) console.log(`checked ${line}`);
if (faults.length > 0) {
  for (const fault of faults) console.error(`FAIL ${fault}`);
  process.exit(1);
}
console.log('the compiled core reads every image as the native tool does');
