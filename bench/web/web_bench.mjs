// The browser runner's figures in headless Chromium: the page's size and
// start-up time, the frame periods of the browser's 60 Hz, primes of 1 to 6
// frames (TRIALS each, by the timing log's frames), and the RT error against
// the dispatched key's timestamp (the key sent with a protocol timestamp a
// known time after the target's frame), idle or with every core busy.
//
// node --experimental-websocket bench/web/web_bench.mjs build-web/web [--trials N] [--busy] [--isolated]
//   --busy      a busy loop on every core while it runs
//   --isolated  the page served cross-origin isolated (performance.now to 5 us)
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import {Browser} from '../../tests/web/cdp.mjs';
import {finishedRun, makeStudyFolder, sleep, startRun, stimulusText} from '../../tests/web/webpage.mjs';

const args = process.argv.slice(2);
const webDir = path.resolve(args[0]);
const trials = args.includes('--trials') ? Number(args[args.indexOf('--trials') + 1]) : 200;
const busy = args.includes('--busy');
const isolated = args.includes('--isolated');

function serve(folder) {
  const types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
    '.wasm': 'application/wasm'};
  const server = http.createServer((request, response) => {
    const file = path.join(folder, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!file.startsWith(folder) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404);
      response.end();
      return;
    }
    const headers = {'Content-Type': types[path.extname(file)] || 'application/octet-stream'};
    if (isolated) Object.assign(headers, {'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp'});
    response.writeHead(200, headers);
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({server, url: `http://127.0.0.1:${server.address().port}/`})));
}

function quantiles(values) {
  const s = [...values].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return {n: s.length, min: s[0], median: at(0.5), p99: at(0.99), max: s[s.length - 1]};
}

const fmt = (q, digits = 3) => `n=${q.n} median=${q.median.toFixed(digits)} p99=${q.p99.toFixed(digits)} ` +
  `min=${q.min.toFixed(digits)} max=${q.max.toFixed(digits)}`;

// Busy loops, one a core, for the whole run.
const loaders = [];
if (busy) {
  for (let i = 0; i < os.cpus().length; ++i) {
    loaders.push(spawn(process.execPath, ['-e', 'for (;;) {}'], {stdio: 'ignore'}));
  }
}

const browser = await Browser.launch();
try {
  // The page's size.
  let raw = 0, gzipped = 0;
  for (const name of ['index.html', 'wordrt.js', 'wordrt.wasm', 'wordrt-page.js', 'wordrt-page.css', 'font.psf']) {
    const bytes = fs.readFileSync(path.join(webDir, name));
    raw += bytes.length;
    gzipped += zlib.gzipSync(bytes, {level: 9}).length;
    console.log(`size ${name} ${bytes.length} bytes`);
  }
  console.log(`size total ${raw} bytes, ${gzipped} gzipped`);

  // Primes of 1 to 6 frames, masked: 100 ms forward mask, the prime, the
  // target until the answer; the key 200 to 300 ms after the target's frame.
  const period = 1000 / 60;
  const rtErrors = [], shownRight = {}, startUps = [];
  const periods = [];
  for (let frames = 1; frames <= 6; ++frames) {
    const primeMs = Math.round(frames * period);
    const list = [];
    for (let i = 0; i < trials; ++i) list.push([`prime${i % 10}`, 'TARGET', i % 2 ? '1' : '0', '1', String(i + 1)]);
    const folder = makeStudyFolder(webDir, {name: `bench${frames}`, subjects: {'01': {list: 'list01.dat', arguments:
      ['-nodots', '-iti', '0', '-delay', '0', '-mask', '100', '-prime', String(primeMs), '-timing', 'bench.csv',
        '-name', 'bench', '-subject', '01', '-input', 'list01.dat']}}}, {'list01.dat': stimulusText(list)});
    const {server, url} = await serve(folder);
    const page = await startRun(browser, url, '01');
    startUps.push(await page.eval('window.wordrtPageState().times'));
    const origin = await page.eval('performance.timeOrigin');
    const dispatched = [];
    for (let i = 0; i < trials; ++i) {
      const before = await page.eval('window.wordrtPageState()');
      await page.waitFor(`(s => s.waitingForKey && s.keys === 0)(window.wordrtPageState())`);
      await page.key(' ');
      const onset = await page.waitFor(`(s => s.onsets > ${before.onsets} && s.waitingForKey && s.lastOnsetMs)(window.wordrtPageState())`);
      const afterMs = 200 + 100 * Math.random();
      const at = onset + afterMs;
      for (;;) {
        const now = await page.eval('performance.now()');
        if (now >= at) break;
        await sleep(Math.max(0, Math.min(50, at - now - 5)));
      }
      const key = i % 2 ? 'l' : 'a';
      await page.send('Input.dispatchKeyEvent', {type: 'keyDown', key, text: key, timestamp: (origin + at) / 1000});
      await page.send('Input.dispatchKeyEvent', {type: 'keyUp', key, timestamp: (origin + at) / 1000});
      dispatched.push(afterMs);
      await page.waitFor(`window.wordrtPageState().keysTaken >= ${before.keysTaken + 2} || !!window.wordrtDone`);
    }
    const run = await finishedRun(page);
    const results = run.files['benchdat.s01'].split('\r\n');
    const log = run.files['bench.csv'].split('\r\n').filter((l) => l);
    const columns = log[1].split(',');
    const rows = log.slice(2).map((l) => Object.fromEntries(l.split(',').map((v, k) => [columns[k], v])));
    let right = 0;
    const shown = {};
    for (let i = 0; i < rows.length; ++i) {
      const r = rows[i];
      shown[r.prime_frames_shown] = (shown[r.prime_frames_shown] || 0) + 1;
      if (r.prime_frames_shown === String(frames) && r.prime_frames_asked === String(frames) && r.frames === 'ok') ++right;
      rtErrors.push(Number(results[i * 7 + 1]) - dispatched[i]);
      periods.push(Number(r.refresh_ns) / 1e6);
    }
    shownRight[frames] = {asked: rows[0].prime_frames_asked, right, of: rows.length, shown};
    console.log(`prime ${frames} frames (-prime ${primeMs}): asked ${rows[0].prime_frames_asked}, shown as asked and ok in ` +
      `${right} of ${rows.length}; shown: ${JSON.stringify(shown)}`);
    await page.send('Page.close');
    server.close();
  }
  console.log(`rt error (results rt - dispatched), ms: ${fmt(quantiles(rtErrors))}`);
  console.log(`rt |error|, ms: ${fmt(quantiles(rtErrors.map(Math.abs)))}`);
  console.log(`refresh_ns per trial, ms: ${fmt(quantiles(periods))}`);
  console.log(`start-up: ${JSON.stringify(startUps[0])}`);

  // The browser's own frames: 10 s of animation frame timestamps.
  const page = await browser.newPage('about:blank');
  const stamps = await page.eval(`new Promise((resolve) => { const s = []; const f = (t) => { s.push(t);
    if (t - s[0] < 10000) requestAnimationFrame(f); else resolve(s); }; requestAnimationFrame(f); })`);
  const diffs = stamps.slice(1).map((t, i) => t - stamps[i]);
  const counts = {};
  for (const d of diffs) counts[d.toFixed(1)] = (counts[d.toFixed(1)] || 0) + 1;
  console.log(`raf periods over 10 s, ms: ${fmt(quantiles(diffs))}; missed (>1.5 periods): ` +
    `${diffs.filter((d) => d > 1.5 * 1000 / 60).length}; values: ${JSON.stringify(counts)}`);
} finally {
  await browser.close();
  for (const l of loaders) l.kill('SIGKILL');
}
