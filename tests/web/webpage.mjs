// What the browser tests share: a study folder made from the browser build,
// a run driven through the page (start button, fixation, answers), the
// canvas read back as text through the font, and the terminal run of the
// same stimulus file with the same keys, in a pseudo-terminal.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A folder with the page (from webDir) and study.json; lists: name -> text.
export function makeStudyFolder(webDir, study, lists) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'wordrt-web-'));
  for (const name of fs.readdirSync(webDir)) fs.copyFileSync(path.join(webDir, name), path.join(folder, name));
  for (const [name, text] of Object.entries(lists)) fs.writeFileSync(path.join(folder, name), text, 'latin1');
  fs.writeFileSync(path.join(folder, 'study.json'), JSON.stringify(study));
  return folder;
}

// Trials of a stimulus file, as CR LF lines.
export function stimulusText(trials) {
  return trials.map((t) => t.join('\r\n') + '\r\n').join('');
}

// The glyph of each character, as the font draws it: a string of its rows'
// bits, for reading the canvas back.
export function glyphTable(fontBytes, characters) {
  const b = fontBytes;
  let width = 8, height, count, glyphStart, tableStart, wide;
  if (b[0] === 0x36 && b[1] === 0x04) {
    height = b[3];
    count = (b[2] & 1) ? 512 : 256;
    glyphStart = 4;
    tableStart = 4 + count * height;
    wide = true;
  } else {
    const le32 = (at) => b.readUInt32LE(at);
    glyphStart = le32(8);
    count = le32(16);
    height = le32(24);
    width = le32(28);
    tableStart = glyphStart + count * le32(20);
    wide = false;
  }
  const perRow = Math.ceil(width / 8);
  const glyphOf = new Map();
  let at = tableStart;
  for (let g = 0; g < count && at < b.length; ++g) {
    for (;;) {
      if (wide) {
        const v = b.readUInt16LE(at);
        at += 2;
        if (v === 0xffff) break;
        if (v !== 0xfffe && !glyphOf.has(v)) glyphOf.set(v, g);
      } else {
        if (b[at] === 0xff) { ++at; break; }
        const text = [];
        while (b[at] !== 0xff && b[at] !== 0xfe) text.push(b[at++]);
        const cp = Buffer.from(text).toString('utf8').codePointAt(0);
        if (cp !== undefined && !glyphOf.has(cp)) glyphOf.set(cp, g);
        if (b[at] === 0xfe) while (b[at] !== 0xff) ++at;
      }
    }
  }
  const table = {};
  for (const c of characters) {
    const g = glyphOf.get(c.codePointAt(0));
    if (g === undefined) continue;
    let bits = '';
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        const byte = b[glyphStart + (g * height + y) * perRow + (x >> 3)];
        bits += (byte >> (7 - (x & 7))) & 1;
      }
    }
    table[bits] = c;
  }
  return {table, width, height};
}

// The canvas as 25 rows of 80 characters ("?" for a cell no glyph matches).
export async function screenRows(page, glyphs) {
  return page.eval(`(() => {
    const g = ${JSON.stringify(glyphs)};
    const c = document.getElementById('screen');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const scale = Math.max(1, Math.floor(Math.min(c.width / (80 * g.width), c.height / (25 * g.height))));
    const x0 = Math.floor((c.width - 80 * g.width * scale) / 2), y0 = Math.floor((c.height - 25 * g.height * scale) / 2);
    const rows = [];
    for (let row = 0; row < 25; ++row) {
      let text = '';
      for (let col = 0; col < 80; ++col) {
        let bits = '';
        for (let y = 0; y < g.height; ++y) for (let x = 0; x < g.width; ++x) {
          const px = x0 + (col * g.width + x) * scale, py = y0 + (row * g.height + y) * scale;
          bits += d[(py * c.width + px) * 4] > 0x55 ? '1' : '0';
        }
        text += /^0+$/.test(bits) ? ' ' : (g.table[bits] || '?');
      }
      rows.push(text);
    }
    return rows;
  })()`);
}

// Opens the page for subject, starts it and waits until the runner runs.
export async function startRun(browser, url, subject) {
  const page = await browser.newPage(url + 'index.html' + (subject === null ? '' : '?subject=' + subject));
  await page.waitFor(`!document.getElementById('instructions').hidden || !document.getElementById('message').hidden`);
  if (await page.eval(`!document.getElementById('message').hidden`)) return page;
  await page.click('#start');
  await page.waitFor(`window.wordrtPageState().running || !!window.wordrtCheck && window.wordrtCheck.refusal !== ''`, 20000);
  return page;
}

// Answers one trial: the space bar at the fixation, then answer afterMs
// after the target's frame is up, once the runner polls for the key. The
// page's state after the answer was taken.
export async function answerTrial(page, answer, {afterMs = 200, modifiers = 0} = {}) {
  const state = () => page.eval('window.wordrtPageState()');
  const before = await state();
  await page.waitFor(`(s => s.waitingForKey && s.keys === 0)(window.wordrtPageState())`);
  await page.key(' ');
  await page.waitFor(`(s => s.onsets > ${before.onsets} && s.waitingForKey)(window.wordrtPageState())`);
  await sleep(afterMs);
  await page.key(answer, {modifiers});
  await page.waitFor(`window.wordrtPageState().keysTaken >= ${before.keysTaken + 2} || !!window.wordrtDone`);
  return state();
}

// A run record as the page hands it over: its fields, and its files as
// latin1 texts.
export function parseRecord(text) {
  const lines = text.split('\n').filter((l) => l !== '');
  if (lines[0] !== '# wordrt web run') throw new Error('no run record: ' + text.slice(0, 80));
  const fields = {}, files = {}, events = [];
  for (const line of lines.slice(1)) {
    const gap = line.indexOf(' ');
    const key = gap < 0 ? line : line.slice(0, gap), value = gap < 0 ? '' : line.slice(gap + 1);
    if (key === 'file') {
      const [name, data] = value.split(' ');
      files[name] = Buffer.from(data, 'base64').toString('latin1');
    } else if (key === 'event') {
      events.push(value);
    } else {
      fields[key] = value;
    }
  }
  return {fields, files, events};
}

// The finished run: its status, state, how it was handed over, its record.
export async function finishedRun(page) {
  const done = await page.waitFor('window.wordrtDone', 20000);
  return {...done, ...parseRecord(done.record.text)};
}

// The terminal run: wordrt in a pseudo-terminal of 80 by 25 (script(1)), the
// keys written one after another with gaps (ms) before each; the results
// file it wrote in folder.
export async function terminalRun(wordrt, folder, args, keys) {
  const command = `stty rows 25 cols 80; exec ${[wordrt, ...args].map((a) => `'${a}'`).join(' ')}`;
  const child = spawn('script', ['-qec', command, '/dev/null'], {cwd: folder, stdio: ['pipe', 'ignore', 'ignore']});
  const ended = new Promise((resolve) => child.on('exit', resolve));
  for (const [gapMs, key] of keys) {
    await sleep(gapMs);
    child.stdin.write(key);
  }
  const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
  await sleep(1000);
  child.stdin.end();
  await ended;
  clearTimeout(timer);
}
