// The page's script: it moves the chosen file into the compiled core
// (createD88Core, web_core.cpp), asks it what the command line would do, and
// draws the answers. Every decision about the image and its files is the
// core's; the script only decodes names for display and packs the ZIP.
/* global createD88Core, fflate */

const core = await createD88Core();
const call = (name, ...args) =>
  core.ccall(`d88web_${name}`, 'number',
             args.map((arg) => (typeof arg === 'string' ? 'string' : 'number')), args);
const { FS } = core;

// The bytes of a 0-terminated string the core returned.
function bytesAt(pointer) {
  const heap = core.HEAPU8;
  let end = pointer;
  while (heap[end] !== 0) ++end;
  return heap.slice(pointer, end);
}

// Code page 932, as the browser decodes Shift_JIS (the WHATWG decoder is
// Windows' code page 932). Null when the bytes are no such text.
const strict = new TextDecoder('shift_jis', { fatal: true });
const lenient = new TextDecoder('shift_jis');
function decodeName(bytes) {
  try {
    return strict.decode(bytes);
  } catch {
    return null;
  }
}
const hasControl = (text) => /[\u0000-\u001f\u007f-\u009f]/.test(text);
const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

// The core's answers for a reading (web_core.cpp, Reading).
const kRecognised = 0;
const meanings = [
  'Recognised a 2DD/2HD PC-98 disk.',
  'This disk image format is not supported: the image is not 2DD or 2HD, or the file holds no D88 image.',
  'The image file could not be read.',
  'The file cannot be opened.',
];
const mediaNames = { 0x10: '2DD', 0x20: '2HD' };

const input = document.getElementById('image');
const select = document.getElementById('image-index');
const message = document.getElementById('message');
const zip = document.getElementById('zip');
const caption = document.getElementById('listing-caption');
const tbody = document.querySelector('#listing tbody');
const listingText = document.querySelector('#listing-text pre');
const blockmap = document.getElementById('blockmap');
const blockInfo = document.getElementById('block-info');

const inputDir = '/input';
const outputDir = '/output';
FS.mkdir(inputDir);
FS.mkdir(outputDir);
FS.chdir(outputDir);

let imagePath = null;
let fileName = '';
let urls = [];

function showMessage(reading, bytes) {
  message.replaceChildren();
  const said = document.createElement('div');
  said.className = 'said';
  said.lang = 'ja';
  said.textContent = lenient.decode(bytes).trimEnd();
  const meaning = document.createElement('div');
  meaning.className = 'meaning';
  meaning.textContent = meanings[reading];
  message.append(said, meaning);
  message.className = reading === kRecognised ? 'ok' : 'fault';
}

function forgetDownloads() {
  for (const url of urls) URL.revokeObjectURL(url);
  urls = [];
  zip.removeAttribute('href');
  zip.removeAttribute('download');
  zip.setAttribute('aria-disabled', 'true');
}

function download(link, name, bytes, type = 'application/octet-stream') {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  urls.push(url);
  link.href = url;
  link.download = name;
}

// One element per block, grouped by track; each tells its block's number,
// and what it holds once a disk is drawn.
const blockCount = call('block_count');
const sectorsPerTrack = call('sectors_per_track');
const directoryTrack = call('directory_track');
const blocks = [];
for (let track = 0; track * sectorsPerTrack < blockCount; ++track) {
  const group = document.createElement('div');
  group.className = 'track';
  for (let r = 0; r < sectorsPerTrack; ++r) {
    const cell = document.createElement('span');
    cell.dataset.block = String(blocks.length);
    group.append(cell);
    blocks.push(cell);
  }
  blockmap.append(group);
}
const stateNames = ['image', 'missing', 'unread', 'partial'];
const stateWords = {
  image: 'on the image',
  missing: 'not on the image, read as zeros',
  unread: 'never read (track 0)',
  partial: 'partly on the image, the rest read as zeros',
};

function describeBlock(block) {
  const cell = blocks[block];
  const track = Math.floor(block / sectorsPerTrack);
  const where = `Block 0x${block.toString(16).padStart(4, '0')}: track ${track} ` +
    `(cylinder ${track >> 1}, head ${track & 1}), sector ${(block % sectorsPerTrack) + 1}`;
  const state = cell.dataset.state ? `; ${stateWords[cell.dataset.state]}` : '';
  const files = cell.dataset.files ? `; ${cell.dataset.files}` : '';
  return where + state + files;
}

function drawBlocks(owners) {
  for (let block = 0; block < blockCount; ++block) {
    const cell = blocks[block];
    const state = stateNames[call('block_state', block)];
    cell.dataset.state = state;
    const names = owners[block];
    if (names) {
      cell.dataset.file = names[names.length - 1].name;
      cell.dataset.files = names.map((owner) => owner.name).join(', ');
      cell.style.setProperty('--hue', String(names[names.length - 1].hue));
    } else {
      delete cell.dataset.file;
      cell.dataset.files = '';
    }
    const directory = Math.floor(block / sectorsPerTrack) === directoryTrack;
    cell.classList.toggle('directory', directory);
    if (directory) cell.dataset.files = 'the directory';
    cell.title = describeBlock(block);
  }
}

function clearBlocks() {
  for (const cell of blocks) {
    delete cell.dataset.state;
    delete cell.dataset.file;
    delete cell.dataset.files;
    cell.title = describeBlock(Number(cell.dataset.block));
  }
}

// The block map from the keyboard: the arrow keys move along the blocks, a
// track (five blocks) up and down.
let active = 0;
function activate(block) {
  blocks[active].classList.remove('active');
  active = Math.max(0, Math.min(blockCount - 1, block));
  blocks[active].classList.add('active');
  blockInfo.textContent = describeBlock(active);
}
blockmap.addEventListener('keydown', (event) => {
  const steps = {
    ArrowLeft: -1, ArrowRight: 1, ArrowUp: -sectorsPerTrack, ArrowDown: sectorsPerTrack,
    Home: -blockCount, End: blockCount,
  };
  if (!(event.key in steps)) return;
  event.preventDefault();
  activate(active + steps[event.key]);
});
blockmap.addEventListener('focus', () => activate(active));
blockmap.addEventListener('blur', () => blocks[active].classList.remove('active'));
blockmap.addEventListener('pointerover', (event) => {
  const block = event.target.dataset?.block;
  if (block !== undefined) activate(Number(block));
});

// The blocks of first..last that are not on the image, in runs:
// "blocks 0x0010-0x0011 are not on the image".
function missingRuns(first, last) {
  const runs = [];
  let count = 0;
  for (let b = first; b <= last; ++b) {
    if (!['missing', 'partial'].includes(stateNames[call('block_state', b)])) continue;
    ++count;
    const run = runs[runs.length - 1];
    if (run && run[1] === b - 1) run[1] = b; else runs.push([b, b]);
  }
  const block = (b) => `0x${b.toString(16).padStart(4, '0')}`;
  const text = runs.map(([a, b]) => (a === b ? block(a) : `${block(a)}-${block(b)}`)).join(', ');
  return count === 1 ? `block ${text} is not on the image` : `blocks ${text} are not on the image`;
}

function cell(text, className) {
  const td = document.createElement('td');
  if (className) td.className = className;
  td.textContent = text;
  return td;
}

function emptyOutput() {
  for (const name of FS.readdir(outputDir)) {
    if (name !== '.' && name !== '..') FS.unlink(`${outputDir}/${name}`);
  }
}

// Reads image `index` as the command line reads the first one, and draws
// the result.
function extract(index) {
  forgetDownloads();
  emptyOutput();
  tbody.replaceChildren();
  const reading = call('extract', index);
  const said = bytesAt(call('message'));
  showMessage(reading, said);
  const listing = [lenient.decode(said)];
  caption.textContent = `Directory entries of image ${index}`;
  if (reading !== kRecognised) {
    listingText.textContent = listing.join('');
    clearBlocks();
    return;
  }

  const files = new Map();  // by the name as Windows compares it: the later wins
  const owners = [];
  const rows = [];
  let written = 0;
  for (let j = 0; call('entry', j) === 1; ++j) {
    const nameBytes = bytesAt(call('entry_name'));
    const line = bytesAt(call('listing_line'));
    listing.push(lenient.decode(line));
    // The listing's own hex digits, from the end of its line.
    const [, start, end, size] =
      /START:([0-9a-f]+) {2}END:([0-9a-f]+) {2}SIZE:([0-9a-f]+)\n$/.exec(
        String.fromCharCode(...line));
    const outcome = call('extract_entry');
    const name = decodeName(nameBytes);
    const shown = name !== null && name !== '' && !hasControl(name) ? name : null;

    const row = document.createElement('tr');
    Object.assign(row.dataset, {
      name: hex(nameBytes), start, end, size,
      state: ['refused', 'written', 'damaged'][outcome],
    });
    const nameCell = document.createElement('td');
    nameCell.className = 'name';
    let result;
    if (outcome === 0) {
      if (shown !== null) {
        nameCell.textContent = shown;
      } else {
        const code = document.createElement('code');
        code.className = 'hex';
        code.textContent = nameBytes.length ? `bytes ${hex(nameBytes)}` : '(empty)';
        nameCell.append(code);
      }
      result = `not written: ${lenient.decode(bytesAt(call('refusal')))}`;
    } else {
      // The core wrote the file under its Unicode name.
      const bytes = FS.readFile(name);
      FS.unlink(name);
      const link = document.createElement('a');
      link.textContent = name;
      download(link, name, bytes);
      nameCell.append(link);
      files.set(name.toUpperCase(), { name, bytes });
      ++written;
      const first = parseInt(start, 16);
      const last = parseInt(end, 16);
      const hue = (j * 137) % 360;
      for (let b = first; b <= last && b < blockCount; ++b) {
        (owners[b] ??= []).push({ name, hue });
      }
      result = 'written';
      if (outcome === 2) result = `written, but ${missingRuns(first, last)}: written as zeros`;
    }
    row.append(nameCell, cell(start, 'num'), cell(end, 'num'), cell(size, 'num'),
               cell(result, 'result'));
    rows.push(row);
  }
  tbody.append(...rows);
  listingText.textContent = listing.join('');
  caption.textContent = `Directory entries of image ${index}: ${rows.length}, ` +
    `${written} written`;
  drawBlocks(owners);

  if (files.size > 0) {
    const entries = {};
    for (const { name, bytes } of files.values()) entries[name] = bytes;
    const base = fileName.replace(/\.[^.]*$/, '') || 'disk';
    download(zip, `${base}-${index}.zip`, fflate.zipSync(entries), 'application/zip');
    zip.setAttribute('aria-disabled', 'false');
  }
}

async function open(file) {
  const started = performance.now();
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (imagePath !== null) {
    call('open', 0);  // closes the file before it is removed
    FS.unlink(imagePath);
  }
  fileName = file.name;
  imagePath = `${inputDir}/${file.name.replace(/\//g, '_') || 'image'}`;
  FS.writeFile(imagePath, bytes);

  select.replaceChildren();
  const count = call('open', imagePath);
  if (count < 0) {
    forgetDownloads();
    tbody.replaceChildren();
    showMessage(3, bytesAt(call('message')));
    select.disabled = true;
    clearBlocks();
    return;
  }
  for (let i = 0; i < count; ++i) {
    const media = call('describe', i);
    const name = lenient.decode(bytesAt(call('disk_name'))).trim() || '(no name)';
    const kind = mediaNames[media] ??
      (media < 0 ? 'cannot be read' : `media 0x${media.toString(16).padStart(2, '0')}`);
    select.append(new Option(`${i}: ${name} (${kind})`, String(i)));
  }
  select.disabled = count < 2;
  if (count === 0) select.append(new Option('no image in the file', '0'));
  extract(0);
  await new Promise(requestAnimationFrame);
  document.body.dataset.openMs = (performance.now() - started).toFixed(1);
}

input.addEventListener('change', () => {
  if (input.files.length > 0) open(input.files[0]);
});
select.addEventListener('change', () => extract(Number(select.value)));

// A file dropped anywhere on the page.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const file = event.dataTransfer?.files[0];
  if (file) open(file);
});
zip.addEventListener('click', (event) => {
  if (!zip.href) event.preventDefault();
});
clearBlocks();
document.body.dataset.ready = 'true';
