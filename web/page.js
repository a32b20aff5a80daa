// The page's script: it moves the chosen file into the compiled core
// (createD88Core, web_core.cpp), asks it what the command line would do, and
// draws the answers. Every decision about the image and its files is the
// core's, also where a file put back goes and whether it may; the script
// decodes names for display, puts the answers into words, packs the ZIP,
// and keeps the image as it now stands.
/* global createD88Core, fflate */

const core = await createD88Core();
// Strings as C strings, bytes (a name's) as an array on the stack.
const typeOf = (arg) => (typeof arg === 'string' ? 'string' : arg instanceof Uint8Array ? 'array' : 'number');
const call = (name, ...args) => core.ccall(`d88web_${name}`, 'number', args.map(typeOf), args);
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
// A block number or a size as the listing writes it: at least four hex
// digits, a negative size as its 32 bits.
const listingHex = (value) => (value >>> 0).toString(16).padStart(4, '0');
const blockName = (block) => `0x${block.toString(16).padStart(4, '0')}`;
const plural = (count, one, many) => `${count} ${count === 1 ? one : many}`;

// The core's answers (web_core.cpp).
const kRecognised = 0;
const kUnsupported = 1;
const kUnreadable = 2;
const kCannotOpen = 3;
const outcomeNames = ['refused', 'written', 'damaged'];
const stateNames = ['image', 'missing', 'unread', 'partial'];
const directoryNames = ['whole', 'partly missing', 'missing'];
const mediaNames = { 0x10: '2DD', 0x20: '2HD' };

const input = document.getElementById('image');
const select = document.getElementById('image-index');
const message = document.getElementById('message');
const summary = document.getElementById('summary');
const zip = document.getElementById('zip');
const entriesBox = document.getElementById('entries');
const caption = document.getElementById('listing-caption');
const tbody = document.querySelector('#listing tbody');
const listingText = document.querySelector('#listing-text pre');
const blockmap = document.getElementById('blockmap');
const blockTip = document.getElementById('block-tip');
const blockInfo = document.getElementById('block-info');
const putBackBox = document.getElementById('put-back');
const putBackHelp = document.getElementById('put-back-help');
const putBackRefusal = document.getElementById('put-back-refusal');
const putBackStatus = document.getElementById('put-back-status');
const repacked = document.getElementById('repacked');
const revert = document.getElementById('revert');

// The chosen file, the images written by putting files back (and the file
// put back), and the files of the disk shown.
const inputDir = '/input';
const putDir = '/put';
const outputDir = '/output';
FS.mkdir(inputDir);
FS.mkdir(putDir);
FS.mkdir(outputDir);
FS.chdir(outputDir);

// The file shown: its name, size, first bytes and image count.
let shown = null;
let urls = [];

// --- The core's answers, read into plain objects ---------------------------

// Where the chosen file lies in the core's file system, and the image as it
// now stands: that file, or the new image that putting a file back wrote.
let imagePath = null;
let currentPath = null;

// Puts the file's bytes where the core reads them and opens it. Returns
// the number of images it holds, or -1 when it cannot be opened.
function openImageFile(name, bytes) {
  call('open', 0);  // closes the file before it is removed
  if (currentPath !== imagePath) FS.unlink(currentPath);
  if (imagePath !== null) FS.unlink(imagePath);
  imagePath = `${inputDir}/${name.replace(/\//g, '_') || 'image'}`;
  currentPath = imagePath;
  FS.writeFile(imagePath, bytes);
  return call('open', imagePath);
}

// Each image of the open file: its index, media byte (-1 when it cannot be
// read) and disk name.
function describeImages(count) {
  const images = [];
  for (let index = 0; index < count; ++index) {
    const media = call('describe', index);
    images.push({ index, media, name: lenient.decode(bytesAt(call('disk_name'))).trim() });
  }
  return images;
}

function emptyOutput() {
  for (const name of FS.readdir(outputDir)) {
    if (name !== '.' && name !== '..') FS.unlink(`${outputDir}/${name}`);
  }
}

// Directory entry `index` of the disk assembled last, written (or refused)
// as the command line does: what the core says of it, and its file's bytes.
function readEntry(index) {
  const nameBytes = bytesAt(call('entry_name'));
  const entry = {
    index,
    nameBytes,
    name: decodeName(nameBytes),
    start: call('entry_start'),
    end: call('entry_end'),
    size: call('entry_size'),
    line: bytesAt(call('listing_line')),
  };
  entry.outcome = outcomeNames[call('extract_entry')];
  if (entry.outcome === 'refused') {
    entry.reason = lenient.decode(bytesAt(call('refusal')));
  } else {
    // The core wrote the file under its Unicode name.
    entry.bytes = FS.readFile(entry.name);
    FS.unlink(entry.name);
  }
  return entry;
}

// Reads image `index` of the image as it now stands as the command line
// reads the first one: the reading, the tool's message, every entry and the
// block states; and whether files can be put back into it, under which
// names.
function readDisk(index) {
  emptyOutput();
  call('open', currentPath);
  const disk = { index, media: call('describe', index) };
  disk.reading = call('extract', index);
  disk.said = bytesAt(call('message'));
  if (disk.reading !== kRecognised) return disk;
  disk.entries = [];
  for (let j = 0; call('entry', j) === 1; ++j) disk.entries.push(readEntry(j));
  disk.blocks = [];
  for (let b = 0; b < blockCount; ++b) disk.blocks.push(stateNames[call('block_state', b)]);
  disk.directory = directoryNames[call('directory_state')];
  readPutBack(disk);
  return disk;
}

// Whether files can be put back into the disk (else disk.putRefusal says
// why), and for each entry whether under its name (else its putRefusal).
function readPutBack(disk) {
  if (call('repack_load', currentPath, disk.index) !== 1) {
    disk.putRefusal = lenient.decode(bytesAt(call('refusal')));
    return;
  }
  for (const entry of disk.entries) {
    if (call('repack_name', entry.nameBytes, entry.nameBytes.length) !== 1) {
      entry.putRefusal = lenient.decode(bytesAt(call('refusal')));
    }
  }
}

// Does what one run of `d88repack IMAGE NEW NAME` does: image `index` of the
// image as it now stands for IMAGE, `bytes` as the file, `entry`'s name as
// NAME. Returns what came of it: the word and the blocks that now hold other
// bytes, with the new image's path; or the refusal.
let versions = 0;
function putFile(index, entry, bytes) {
  const contents = `${putDir}/contents`;
  const next = `${putDir}/image-${++versions}`;
  FS.writeFile(contents, bytes);
  const done = call('repack', currentPath, index, next, entry.nameBytes, entry.nameBytes.length, contents);
  FS.unlink(contents);
  if (done !== 1) return { refusal: lenient.decode(bytesAt(call('refusal'))) };
  const changed = new Set();
  for (let b = 0; b < blockCount; ++b) if (call('block_changed', b) === 1) changed.add(b);
  return { word: lenient.decode(bytesAt(call('repack_word'))), changed, path: next };
}

// --- What the answers mean ---------------------------------------------------

// Marks each written entry whose file a later written entry replaces (the
// same name as Windows compares names, as the files are written here), and
// gives each written file its colour. Returns the files the ZIP holds.
function settleFiles(disk) {
  const files = new Map();
  let colours = 0;
  for (const entry of disk.entries) {
    if (entry.outcome === 'refused') continue;
    const key = entry.name.toUpperCase();
    const earlier = files.get(key);
    if (earlier) earlier.supersededBy = entry;
    files.set(key, entry);
    // Hues from amber through green and blue to violet: no red, which could
    // be taken for missing data.
    entry.hue = Math.round(40 + ((colours++ * 137.508) % 250));
  }
  return [...files.values()];
}

// The runs of blocks first..last of `blocks` in one of the states `wanted`,
// in words ("block 0x001b", "blocks 0x003c-0x0040, 0x0045") with the verb
// that fits and the first of them; null when there are none.
function blockRuns(blocks, first, last, wanted) {
  const runs = [];
  let count = 0;
  for (let b = first; b <= last && b < blocks.length; ++b) {
    if (!wanted.includes(blocks[b])) continue;
    ++count;
    const run = runs[runs.length - 1];
    if (run && run[1] === b - 1) run[1] = b; else runs.push([b, b]);
  }
  if (count === 0) return null;
  const text = runs.map(([a, b]) => (a === b ? blockName(a) : `${blockName(a)}-${blockName(b)}`));
  return { words: `${count === 1 ? 'block' : 'blocks'} ${text.join(', ')}`, are: count === 1 ? 'is' : 'are',
           first: runs[0][0] };
}

// The core's reason without the ", not written" (", not put back") that
// the result says first.
const plainReason = (reason) => reason.replace(/, not (?:written|overwritten|put back)$/, '');

// What putting a file back did to its entry, in words.
function changeText(entry, put) {
  if (put.refusal !== undefined) return `not put back: ${plainReason(put.refusal)}`;
  return put.word === 'moved' ? `moved to ${blockName(entry.start)}` : put.word;
}

// Why a row offers no way to put its file back, where its result does not
// say so already (a name that no file can have here).
function putRefusalText(entry) {
  if (entry.putRefusal === undefined) return null;
  const reason = plainReason(entry.putRefusal);
  return entry.reason !== undefined && plainReason(entry.reason) === reason ? null : `cannot be put back: ${reason}`;
}

// The name of the new image: the chosen file's, "-new" before its
// extension.
const newImageName = (name) => name.replace(/(\.[^.]*)?$/, (extension) => `-new${extension}`);

// What became of an entry, in words.
function resultText(entry, blocks) {
  if (entry.outcome === 'refused') return `not written: ${plainReason(entry.reason)}`;
  const runs = (state) => (entry.size > 0 ? blockRuns(blocks, entry.start, entry.end, [state]) : null);
  const [missing, partial, unread] = ['missing', 'partial', 'unread'].map(runs);
  // In the order of their first blocks.
  const gaps = [];
  if (missing) gaps.push([missing.first, `${missing.words} ${missing.are} not on the image`]);
  if (partial) gaps.push([partial.first, `${partial.words} ${partial.are} only partly on the image`]);
  gaps.sort(([a], [b]) => a - b);
  const written = gaps.length > 0 ? `written with zeros: ${gaps.map(([, words]) => words).join(', ')}` : 'written';
  const parts = [written];
  if (unread) {
    parts.push(`${unread.words} ${unread.are} on track 0, which the disk's layout never reads: zeros`);
  }
  if (entry.supersededBy) parts.push('then replaced by a later entry of the same name, on disk and in the ZIP');
  return parts.join('; ');
}

// The message's meaning in English, and the problem it names, if any, for
// image disk.index of `file` (its name, size, first bytes, image count).
function meaningOf(disk, file) {
  switch (disk.reading) {
    case kRecognised:
      return { text: 'Recognised a 2DD/2HD PC-98 disk.' };
    case kUnreadable:
      return { problem: 'unreadable',
               text: 'The image file could not be read. Choose it again; if that fails too, ' +
                 'copy it again from where it came.' };
    case kCannotOpen:
      return { problem: 'cannot-open', text: 'The file cannot be opened.' };
    default:
      break;
  }
  if (file.size === 0) {
    return { problem: 'empty',
             text: 'The file is empty: it has 0 bytes, so there is no disk image in it. ' +
               'Choose the image file itself; a copy that was cut short can be copied again.' };
  }
  if (file.imageCount === 0 && looksLikeText(file.head)) {
    return { problem: 'text',
             text: 'This is a text file, not a disk image. ' +
               'Choose the D88 image of the disk (its name often ends in .d88).' };
  }
  if (file.imageCount === 0) {
    return { problem: 'no-image',
             text: 'This file holds no D88 image: it does not start with a D88 header. ' +
               'An image in another format must be converted to D88 first.' };
  }
  const media = disk.media < 0 ? 'whose header cannot be read'
    : `of media 0x${disk.media.toString(16).padStart(2, '0')}, not 2DD (0x10) or 2HD (0x20)`;
  const other = file.imageCount > 1 ? ' Choose another image of the file under "Image in the file".' : '';
  return { problem: 'media',
           text: `Image ${disk.index} is a D88 image ${media}: ` +
             `this tool reads only 2DD and 2HD PC-98 disks.${other}` };
}

// Whether the first bytes of a file read as text: no byte that text never
// holds (a D88 header always has some).
function looksLikeText(bytes) {
  const controls = [0x09, 0x0a, 0x0c, 0x0d, 0x1a, 0x1b];  // tab, line ends, DOS's end of file, escape
  return bytes.length > 0 && bytes.every((b) => b >= 0x20 || controls.includes(b));
}

// The summary: counts by the rows' states, what happened in words, and
// whether all is well (the banner's colour).
function summarize(disk, files) {
  const entries = disk.entries;
  const counts = { written: 0, damaged: 0, refused: 0 };
  for (const entry of entries) ++counts[entry.outcome];
  const superseded = entries.filter((entry) => entry.supersededBy).length;
  const sentences = [];
  if (disk.directory === 'missing') {
    sentences.push('No directory on this disk: track 1 is not on the image.',
                   `Its ${entries.length} entries read as zeros and none is written; ` +
                   'if the disk holds files, make its image again.');
  } else if (entries.length === 0) {
    sentences.push('The directory lists no files.');
  } else {
    const parts = [];
    const all = counts.written === entries.length && counts.written > 1 ? 'all ' : '';
    if (counts.written > 0) parts.push(`${all}${plural(counts.written, 'file', 'files')} written whole`);
    if (counts.damaged > 0) parts.push(`${counts.damaged} written with zeros where the image has no data`);
    if (counts.refused > 0) {
      parts.push(counts.refused === entries.length ? 'none written' : `${counts.refused} not written`);
    }
    if (superseded > 0) parts.push(`${superseded} replaced by a later entry of the same name`);
    sentences.push(`${plural(entries.length, 'entry', 'entries')}: ${parts.join(', ')}.`);
    if (counts.refused === entries.length) {
      sentences.push('Every entry is refused: the disk may not hold this directory layout ' +
                     '(a freshly formatted disk reads as 320 names of 0xE5 bytes).');
    } else if (counts.damaged > 0) {
      sentences.push(`${counts.damaged === 1 ? 'That file holds' : 'Those files hold'} zeros where the disk's ` +
                     'data was lost: if there is another image of this disk, take them from it, or make the image again.');
    } else if (counts.refused > 0) {
      sentences.push('The table says why each of the others is not written.');
    }
    if (disk.directory === 'partly missing') {
      const first = directoryTrack * sectorsPerTrack;
      const sectors = disk.blocks.slice(first, first + sectorsPerTrack)
        .flatMap((state, s) => (state === 'image' ? [] : [s + 1]));
      sentences.push(`Part of the directory is not on the image (${sectors.length === 1 ? 'sector' : 'sectors'} ` +
                     `${sectors.join(', ')} of track ${directoryTrack}): any entries there read as zeros.`);
    }
  }
  const allWhole = disk.directory === 'whole' && counts.damaged === 0 && counts.refused === 0;
  return { counts, sentences, allWhole, fileCount: files.length };
}

// --- Drawing -----------------------------------------------------------------

// What came of the file put back last, into image `image` of the file shown,
// until the next one: its entry's index and the core's answer (putFile).
let lastPut = null;

function showMessage(said, meaning, tone) {
  message.replaceChildren();
  const saidLine = document.createElement('div');
  saidLine.className = 'said';
  saidLine.lang = 'ja';
  saidLine.textContent = lenient.decode(said).trimEnd();
  const meaningLine = document.createElement('div');
  meaningLine.className = 'meaning';
  meaningLine.textContent = meaning.text;
  message.append(saidLine, meaningLine);
  message.className = tone;
  if (meaning.problem) message.dataset.problem = meaning.problem; else delete message.dataset.problem;
}

function showSummary(result, directory) {
  if (result === null) {
    summary.hidden = true;
    summary.replaceChildren();
    for (const key of ['written', 'damaged', 'refused', 'directory']) delete summary.dataset[key];
    return;
  }
  summary.hidden = false;
  // The first sentence, the counts, stands out.
  const [first, ...rest] = result.sentences;
  const lead = document.createElement('strong');
  lead.textContent = first;
  summary.replaceChildren(lead, ...rest.map((sentence) => ` ${sentence}`));
  for (const [key, count] of Object.entries(result.counts)) summary.dataset[key] = String(count);
  summary.dataset.directory = directory === 'whole' ? 'present' : 'missing';
  summary.className = result.allWhole ? 'ok' : 'warn';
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

function cell(text, className) {
  const td = document.createElement('td');
  if (className) td.className = className;
  td.textContent = text;
  return td;
}

function swatch(hue) {
  const mark = document.createElement('span');
  mark.className = 'swatch';
  mark.style.setProperty('--hue', String(hue));
  return mark;
}

function nameCell(entry) {
  const td = document.createElement('td');
  td.className = 'name';
  if (entry.outcome !== 'refused') {
    const link = document.createElement('a');
    link.textContent = entry.name;
    download(link, entry.name, entry.bytes);
    td.append(swatch(entry.hue), link);
  } else if (entry.name !== null && entry.name !== '' && !hasControl(entry.name)) {
    td.textContent = entry.name;
  } else {
    const code = document.createElement('code');
    code.className = 'hex';
    code.textContent = entry.nameBytes.length ? `bytes ${hex(entry.nameBytes)}` : '(empty)';
    td.append(code);
  }
  return td;
}

// The row's way to put its file back (a file input, also a drop target on
// the row), what came of the file put back last, or why there is none.
function putCell(disk, entry, row) {
  const td = document.createElement('td');
  td.className = 'put';
  if (disk.putRefusal !== undefined) return td;
  const put = lastPut?.image === disk.index && lastPut.entry === entry.index ? lastPut : null;
  if (entry.putRefusal !== undefined) {
    const why = putRefusalText(entry);
    if (why !== null) td.append(Object.assign(document.createElement('span'), { className: 'cannot', textContent: why }));
    return td;
  }
  const button = document.createElement('label');
  button.className = 'replace-button';
  const input = document.createElement('input');
  input.type = 'file';
  input.className = 'replace';
  input.setAttribute('aria-label', `Replace ${entry.name}`);
  input.addEventListener('change', () => {
    if (input.files.length > 0) putBack(disk.index, entry, input.files[0]);
  });
  const words = document.createElement('span');
  words.textContent = 'Replace…';
  words.setAttribute('aria-hidden', 'true');
  button.append(input, words);
  td.append(button);
  if (put) {
    row.dataset.change = put.refusal !== undefined ? 'refused' : put.word;
    const change = document.createElement('span');
    change.className = 'change';
    change.textContent = changeText(entry, put);
    td.append(' ', change);
  }
  acceptDrops(row, (file) => putBack(disk.index, entry, file));
  return td;
}

// A file dropped on the row, not on the page: it is put back there.
function acceptDrops(row, take) {
  row.addEventListener('dragover', (event) => {
    event.preventDefault();
    event.stopPropagation();
    document.body.classList.remove('dragging');
    row.classList.add('drop-here');
  });
  row.addEventListener('dragleave', (event) => {
    if (!row.contains(event.relatedTarget)) row.classList.remove('drop-here');
  });
  row.addEventListener('drop', (event) => {
    event.preventDefault();
    event.stopPropagation();
    row.classList.remove('drop-here');
    const file = event.dataTransfer?.files[0];
    if (file) take(file);
  });
}

function sizeCell(size) {
  const td = cell(listingHex(size), 'num size');
  if (size >= 0) {
    const bytes = document.createElement('span');
    bytes.className = 'bytes';
    bytes.textContent = `${size.toLocaleString('en')} bytes`;
    td.append(' ', bytes);
  }
  return td;
}

// One row per entry, as the listing has them.
function renderTable(disk) {
  const rows = disk.entries.map((entry) => {
    const row = document.createElement('tr');
    Object.assign(row.dataset, {
      name: hex(entry.nameBytes),
      start: listingHex(entry.start),
      end: listingHex(entry.end),
      size: listingHex(entry.size),
      state: entry.outcome,
    });
    if (entry.reason !== undefined) row.dataset.reason = entry.reason;
    if (entry.supersededBy) row.dataset.superseded = 'true';
    row.append(nameCell(entry), cell(listingHex(entry.start), 'num'), cell(listingHex(entry.end), 'num'),
               sizeCell(entry.size), cell(resultText(entry, disk.blocks), 'result'), putCell(disk, entry, row));
    return row;
  });
  tbody.replaceChildren(...rows);
}

function showEntries(disk, result) {
  const total = disk.entries.length;
  caption.textContent = `Directory entries of image ${disk.index}: ${total}, ` +
    `${plural(result.fileCount, 'file', 'files')} written`;
  entriesBox.querySelector('summary').textContent = `The ${plural(total, 'directory entry', 'directory entries')}` +
    (result.counts.refused > 0 ? `, ${result.counts.refused} not written` : '');
  // Closed when it would be mostly refusals: the summary has said so.
  entriesBox.open = result.counts.refused * 2 <= total;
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
    const block = document.createElement('span');
    block.dataset.block = String(blocks.length);
    group.append(block);
    blocks.push(block);
  }
  blockmap.append(group);
}
const stateWords = {
  image: 'on the image',
  missing: 'not on the image, read as zeros',
  unread: 'track 0, never read: zeros',
  partial: 'partly on the image, the rest read as zeros',
};

function describeBlock(block) {
  const element = blocks[block];
  const track = Math.floor(block / sectorsPerTrack);
  const where = `Block ${blockName(block)}: track ${track} ` +
    `(cylinder ${track >> 1}, head ${track & 1}), sector ${(block % sectorsPerTrack) + 1}`;
  const state = element.dataset.state ? `; ${stateWords[element.dataset.state]}` : '';
  const files = element.dataset.files ? `; ${element.dataset.files}` : '';
  const changed = element.dataset.changed ? '; changed by the file put back last' : '';
  return where + state + files + changed;
}

// Each block's state, and the files over it: the later entry's colour, as
// its file is the one written last.
function drawBlocks(disk) {
  const changed = lastPut?.image === disk.index ? lastPut.changed : undefined;
  const owners = [];
  for (const entry of disk.entries) {
    if (entry.outcome === 'refused' || entry.size <= 0) continue;
    for (let b = entry.start; b <= entry.end && b < blockCount; ++b) (owners[b] ??= []).push(entry);
  }
  for (let b = 0; b < blockCount; ++b) {
    const element = blocks[b];
    element.dataset.state = disk.blocks[b];
    const over = owners[b];
    const directory = Math.floor(b / sectorsPerTrack) === directoryTrack;
    element.classList.toggle('directory', directory);
    if (over) {
      const last = over[over.length - 1];
      element.dataset.file = last.name;
      element.style.setProperty('--hue', String(last.hue));
    } else {
      delete element.dataset.file;
    }
    const names = (over ?? []).map((entry) => entry.name);
    if (directory) names.unshift('the directory');
    element.dataset.files = names.join(', ');
    if (changed?.has(b)) element.dataset.changed = 'true'; else delete element.dataset.changed;
    element.title = describeBlock(b);
  }
}

// After a file that could not be read, the map shows nothing of a disk.
function clearBlocks() {
  for (const element of blocks) {
    delete element.dataset.state;
    delete element.dataset.file;
    delete element.dataset.files;
    delete element.dataset.changed;
    element.classList.remove('directory');
    element.title = describeBlock(Number(element.dataset.block));
  }
  blockInfo.textContent = '\u00a0';
  blockTip.hidden = true;
}

// The block map from the keyboard: left and right along the blocks, up and
// down to the row above and below as the map is drawn.
let active = 0;
function activate(block) {
  blocks[active].classList.remove('active');
  active = block;
  blocks[active].classList.add('active');
  blockInfo.textContent = describeBlock(active);
}
function tracksPerRow() {
  return getComputedStyle(blockmap).gridTemplateColumns.split(' ').length;
}
blockmap.addEventListener('keydown', (event) => {
  const row = tracksPerRow() * sectorsPerTrack;
  const steps = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -row, ArrowDown: row,
                  Home: -blockCount, End: blockCount };
  if (!(event.key in steps)) return;
  event.preventDefault();
  const target = active + steps[event.key];
  if (event.key === 'Home' || event.key === 'End') activate(Math.max(0, Math.min(blockCount - 1, target)));
  else if (target >= 0 && target < blockCount) activate(target);
});
blockmap.addEventListener('focus', () => activate(active));
blockmap.addEventListener('blur', () => blocks[active].classList.remove('active'));
blockmap.addEventListener('pointerover', (event) => {
  const block = event.target.dataset?.block;
  if (block !== undefined) activate(Number(block));
});

// A tap shows the readout above the finger, where the eye is; the title
// that a mouse shows needs a pointer that hovers.
function showTip(block) {
  const area = blockTip.parentElement.getBoundingClientRect();
  const place = blocks[block].getBoundingClientRect();
  blockTip.textContent = describeBlock(block);
  blockTip.hidden = false;
  const width = blockTip.offsetWidth;
  const left = Math.max(0, Math.min(area.width - width, place.left - area.left + place.width / 2 - width / 2));
  // Above the block, unless that is off the screen.
  const height = blockTip.offsetHeight;
  const top = place.top - height - 12 >= 0 ? place.top - area.top - height - 12 : place.bottom - area.top + 12;
  blockTip.style.setProperty('left', `${left}px`);
  blockTip.style.setProperty('top', `${top}px`);
}
blockmap.addEventListener('pointerdown', (event) => {
  const block = event.target.dataset?.block;
  if (event.pointerType === 'mouse' || block === undefined) return;
  activate(Number(block));
  showTip(Number(block));
});
document.addEventListener('pointerdown', (event) => {
  if (!blockmap.contains(event.target)) blockTip.hidden = true;
});

// Every written file, the later of one name, as the page wrote them.
function offerZip(files, index) {
  if (files.length === 0) return;
  const entries = {};
  // Made on Unix, with its mode bits: Info-ZIP's unzip then takes the
  // names as the UTF-8 bytes they are, where it would read an archive made
  // on MS-DOS (fflate's default) in an MS-DOS code page. Windows' archivers
  // go by the UTF-8 flag, which fflate sets on every name that is not
  // ASCII; macOS' read names as UTF-8.
  for (const entry of files) entries[entry.name] = [entry.bytes, { os: 3, attrs: 0o100644 << 16 }];
  // After a file was put back, the files are the new image's.
  const image = currentPath === imagePath ? shown.name : newImageName(shown.name);
  const base = image.replace(/\.[^.]*$/, '') || 'disk';
  download(zip, `${base}-${index}.zip`, fflate.zipSync(entries), 'application/zip');
  zip.setAttribute('aria-disabled', 'false');
}

// No disk to show: the message says why.
function showNothing(said, meaning) {
  forgetDownloads();
  putBackBox.hidden = currentPath === imagePath;
  showMessage(said, meaning, 'fault');
  showSummary(null);
  tbody.replaceChildren();
  entriesBox.querySelector('summary').textContent = 'The directory entries';
  listingText.textContent = lenient.decode(said);
  clearBlocks();
}

// How to put a file back, or why no file can go into this disk.
function showPutBack(disk) {
  putBackBox.hidden = false;
  putBackHelp.hidden = disk.putRefusal !== undefined;
  putBackRefusal.hidden = disk.putRefusal === undefined;
  putBackRefusal.textContent = disk.putRefusal === undefined ? ''
    : `No file can be put back into this image: ${plainReason(disk.putRefusal)}.`;
}

// The image as it now stands, to download once a file put back changed it,
// and the way back to the file as chosen.
let repackedUrl = null;
function offerRepacked() {
  if (repackedUrl !== null) URL.revokeObjectURL(repackedUrl);
  repackedUrl = null;
  const changed = currentPath !== imagePath;
  revert.disabled = !changed;
  if (!changed) {
    repacked.removeAttribute('href');
    repacked.setAttribute('aria-disabled', 'true');
    return;
  }
  repackedUrl = URL.createObjectURL(new Blob([FS.readFile(currentPath)], { type: 'application/octet-stream' }));
  repacked.href = repackedUrl;
  repacked.download = newImageName(shown.name);
  repacked.setAttribute('aria-disabled', 'false');
}

// Reads image `index` of the image as it now stands, and draws everything
// it says. Returns what the core said of it.
function show(index) {
  forgetDownloads();
  const disk = readDisk(index);
  caption.textContent = `Directory entries of image ${index}`;
  if (disk.reading !== kRecognised) {
    showNothing(disk.said, meaningOf(disk, shown));
    return disk;
  }
  showPutBack(disk);
  const files = settleFiles(disk);
  const result = summarize(disk, files);
  showMessage(disk.said, meaningOf(disk, shown), result.allWhole ? 'ok' : 'warn');
  showSummary(result, disk.directory);
  renderTable(disk);
  showEntries(disk, result);
  listingText.textContent = [disk.said, ...disk.entries.map((entry) => entry.line)]
    .map((bytes) => lenient.decode(bytes)).join('');
  drawBlocks(disk);
  offerZip(files, index);
  return disk;
}

function showImages(images) {
  select.replaceChildren();
  for (const { index, media, name } of images) {
    const kind = mediaNames[media] ??
      (media < 0 ? 'cannot be read' : `media 0x${media.toString(16).padStart(2, '0')}`);
    select.append(new Option(`${index}: ${name || '(no name)'} (${kind})`, String(index)));
  }
  if (images.length === 0) select.append(new Option('no image in the file', '0'));
  select.disabled = images.length < 2;
}

// --- Choosing a file -----------------------------------------------------------

// Each choice gets a number; a choice read after a later one is dropped, so
// that the page shows the file chosen last. The body's data-reads counts
// the choices read, shown or dropped.
let choices = 0;
let reads = 0;
// Each file shown, each return to it as chosen and each image chosen in it
// start anew: a file read for putting back into the one before is dropped.
let stands = 0;
// Files put back or refused; the body's data-puts counts them.
let puts = 0;

// Puts `file` back under entry's name into image `index` of the image as it
// now stands, which then becomes the new image, unless the core refuses it
// or it changes nothing; draws the image as it then stands, with what came
// of it in the entry's row.
async function putBack(index, entry, file) {
  const stand = stands;
  const started = performance.now();
  let bytes = null;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    if (stand === stands) putBackStatus.textContent = `${file.name} could not be read: ${error.message}`;
    return;
  }
  if (stand !== stands) return;
  const focused = tbody.contains(document.activeElement);
  const put = putFile(index, entry, bytes);
  if (put.word === 'unchanged') {
    FS.unlink(put.path);
  } else if (put.path) {
    if (currentPath !== imagePath) FS.unlink(currentPath);
    currentPath = put.path;
  }
  lastPut = { image: index, entry: entry.index, ...put };
  const disk = show(index);
  offerRepacked();
  const now = disk.entries[entry.index];
  const said = changeText(now, put);
  putBackStatus.textContent = put.refusal !== undefined ? `${now.name}: ${said}. The image is as it was.`
    : put.word === 'unchanged' ? `${now.name}: unchanged: ${file.name} holds what the disk holds.`
    : `${now.name}: ${said}, from ${file.name}. "Download the new image" saves the image as it now stands.`;
  if (focused) tbody.rows[entry.index]?.querySelector('input.replace')?.focus();
  await new Promise(requestAnimationFrame);
  document.body.dataset.putMs = (performance.now() - started).toFixed(1);
  document.body.dataset.puts = String(++puts);
}

async function choose(file) {
  const choice = ++choices;
  const started = performance.now();
  let bytes = null;
  let failure = null;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    failure = error;
  }
  document.body.dataset.reads = String(++reads);
  if (choice !== choices) return;
  keepInFileBox(file);
  if (failure !== null) {
    putBackBox.hidden = true;
    showImages([]);
    showNothing(new Uint8Array(), { problem: 'unreadable',
                                    text: `${file.name} could not be read: ${failure.message}` });
    return;
  }
  ++stands;
  lastPut = null;
  putBackStatus.textContent = '';
  const count = openImageFile(file.name, bytes);
  shown = { name: file.name, size: bytes.length, head: bytes.subarray(0, 4096), imageCount: Math.max(count, 0) };
  offerRepacked();
  if (count < 0) {
    showImages([]);
    showNothing(bytesAt(call('message')), meaningOf({ reading: kCannotOpen }, shown));
  } else {
    showImages(describeImages(count));
    show(0);
  }
  await new Promise(requestAnimationFrame);
  document.body.dataset.openMs = (performance.now() - started).toFixed(1);
}

// The file box names the file shown: also one dropped on the page, and again
// when a choice was cancelled.
let shownInBox = null;
function keepInFileBox(file) {
  const transfer = new DataTransfer();
  transfer.items.add(file);
  shownInBox = transfer.files;
  if (input.files[0] !== file) input.files = shownInBox;
}

// Emptied as the chooser opens, so that the same file chosen again is a
// change too, and read afresh.
input.addEventListener('click', () => {
  input.value = '';
});
input.addEventListener('cancel', () => {
  if (shownInBox) input.files = shownInBox;
});
input.addEventListener('change', () => {
  if (input.files.length > 0) choose(input.files[0]);
  else if (shownInBox) input.files = shownInBox;
});
select.addEventListener('change', () => {
  ++stands;
  show(Number(select.value));
});
revert.addEventListener('click', () => {
  ++stands;
  lastPut = null;
  call('open', 0);
  if (currentPath !== imagePath) FS.unlink(currentPath);
  currentPath = imagePath;
  show(Number(select.value));
  offerRepacked();
  putBackStatus.textContent = `Back to ${shown.name} as it was chosen: nothing put back.`;
  // The button is now disabled: the words that say so take the focus.
  putBackStatus.focus();
});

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
  if (file) choose(file);
});
for (const link of [zip, repacked]) {
  link.addEventListener('click', (event) => {
    if (!link.href) event.preventDefault();
  });
}
clearBlocks();
document.body.dataset.ready = 'true';
