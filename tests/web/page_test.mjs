// The browser runner in headless Chromium, driven over the DevTools
// protocol: the page built by `make web` with a study folder around it, keys
// dispatched a known time after the target's frame, the canvas read back
// through the font, the results and the timing log handed over.
//
// node --experimental-websocket page_test.mjs WEB_DIR WORDRT
// Exit 77 (skipped) only when chromium or the browser build's compiler is
// missing; a browser build missing where emcc is installed is a failure.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {Browser, missingTool, serveFolder} from './cdp.mjs';
import {answerTrial, finishedRun, glyphTable, makeStudyFolder, parseRecord, screenRows, sleep, startRun, stimulusText,
  terminalRun} from './webpage.mjs';

const [webDir, wordrt] = process.argv.slice(2).map((a) => path.resolve(a));

function skip(why) {
  console.log(`SKIPPED: ${why}`);
  process.exit(77);
}

const missing = missingTool();
if (missing) skip(missing);
if (!fs.existsSync(path.join(webDir, 'wordrt.wasm'))) {
  if (spawnSync('sh', ['-c', 'command -v emcc']).status !== 0) skip('no emcc: the browser build cannot be made here');
  console.error(`no browser build in ${webDir}: run make web`);
  process.exit(1);
}

const font = fs.readFileSync(path.join(webDir, 'font.psf'));
const glyphs = glyphTable(font, ' *#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.!,\u00b7');

const normalTrials = [['house', '1', '1', '101'], ['blorp', '0', '2', '102'], ['table', '1', '1', '103']];
const primedTrials = [['doctor', 'NURSE', '1', '1', '301'], ['bread', 'NURSE', '1', '2', '302']];

function study(name, subjects, extra = {}) {
  return {name, title: name, instructions: 'Answer with the right hand for a word.', subjects, ...extra};
}

function subjectEntry(name, id, options = []) {
  return {list: `list${id}.dat`, arguments: ['-name', name, '-subject', id, '-input', `list${id}.dat`,
    '-timing', `${name}${id}.csv`, ...options]};
}

function timingRows(csv) {
  const lines = csv.split('\r\n').filter((l) => l !== '');
  const columns = lines[1].split(',');
  return {header: lines[0], rows: lines.slice(2).map((l) => Object.fromEntries(l.split(',').map((v, i) => [columns[i], v])))};
}

const results = [];
async function check(name, body) {
  const started = Date.now();
  try {
    await body();
    results.push(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (e) {
    results.push(`FAIL ${name}: ${e.stack}`);
  }
}

const browser = await Browser.launch();
const servers = [];
async function serve(folder) {
  const s = await serveFolder(folder);
  servers.push(s.server);
  return s;
}

try {
  // A lexical decision run: the screen at fixation and onset, then the
  // results byte for byte the terminal run's for the same keys, the RTs
  // from the target's frame to the key's own timestamp.
  await check('RunsTheStimulusFileWithKeysAsTheTerminalDoes', async () => {
    const list = stimulusText(normalTrials);
    const folder = makeStudyFolder(webDir, study('lexdec', {'07': subjectEntry('lexdec', '07')}), {'list07.dat': list});
    const {url} = await serve(folder);
    const page = await startRun(browser, url, '07');
    const answers = ['l', 'a', 'a'];
    const screens = [];
    for (let i = 0; i < answers.length; ++i) {
      await page.waitFor(`(s => s.waitingForKey && s.keys === 0)(window.wordrtPageState())`);
      screens.push({fixation: await screenRows(page, glyphs)});
      const state = await page.eval('window.wordrtPageState()');
      await page.key(' ');
      await page.waitFor(`(s => s.onsets > ${state.onsets} && s.waitingForKey)(window.wordrtPageState())`);
      screens[i].onset = await screenRows(page, glyphs);
      await sleep(150 + 100 * i);
      await page.key(answers[i]);
      await page.waitFor(`window.wordrtPageState().keysTaken >= ${state.keysTaken + 2} || !!window.wordrtDone`);
    }
    const run = await finishedRun(page);
    assert.equal(run.status, 0);
    assert.equal(run.state, 'finished');
    for (let i = 0; i < normalTrials.length; ++i) {
      assert.equal(screens[i].fixation[11], ' '.repeat(39) + '*' + ' '.repeat(40), `trial ${i + 1} fixation`);
      const word = normalTrials[i][0];
      const column = 40 - Math.floor(word.length / 2);
      assert.equal(screens[i].onset[11], ' '.repeat(column - 1) + word + ' '.repeat(81 - column - word.length),
        `trial ${i + 1} onset`);
      const dots = ' '.repeat(column - 1) + '\u00b7'.repeat(word.length) + ' '.repeat(81 - column - word.length);
      assert.equal(screens[i].onset[10], dots, `trial ${i + 1} upper dots`);
      assert.equal(screens[i].onset[12], dots, `trial ${i + 1} lower dots`);
      for (const [r, row] of screens[i].onset.entries()) if (r < 10 || r > 12) assert.equal(row.trim(), '', `row ${r + 1}`);
    }

    // The RT is the key's timestamp less the onset frame's.
    const webResults = run.files['lexdedat.s07'];
    const timing = timingRows(run.files['lexdec07.csv']);
    assert.match(timing.header, / screen=browser check_refresh_ns=\d+ check_spread_ns=\d+ /);
    const rts = webResults.split('\r\n').filter((_, i) => i % 7 === 1).slice(0, 3).map(Number);
    for (const [i, row] of timing.rows.entries()) {
      assert.equal(row.onset_source, 'raf');
      const fromStamps = (Number(row.key_time_ns) - Number(row.onset_ns)) / 1e6;
      assert.ok(Math.abs(rts[i] - fromStamps) <= 0.1, `trial ${i + 1}: rt ${rts[i]} against the stamps' ${fromStamps}`);
      assert.equal(row.iti_frames_asked, String(Math.round(500e6 / Number(row.refresh_ns))));
      if (row.discarded_frames === '0' && row.iti_frames_shown === row.iti_frames_asked) assert.equal(row.frames, 'ok');
      else assert.equal(row.frames, 'wrong');
    }

    // The terminal run of the same file and keys: the same bytes but the
    // RTs, which are the terminal's own; with the web's RTs put in, equal.
    const termFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'wordrt-term-'));
    fs.writeFileSync(path.join(termFolder, 'list07.dat'), list, 'latin1');
    const keys = answers.flatMap((a) => [[700, ' '], [1200, a]]);
    await terminalRun(wordrt, termFolder, ['-name', 'lexdec', '-subject', '07', '-input', 'list07.dat'], keys);
    const termResults = fs.readFileSync(path.join(termFolder, 'lexdedat.s07'), 'latin1').split('\r\n');
    const webLines = webResults.split('\r\n');
    assert.equal(webLines.length, termResults.length);
    for (let i = 0; i < webLines.length; ++i) {
      if (i % 7 === 1) {
        assert.match(webLines[i], /^ *\d+\.\d$/);
        assert.equal(webLines[i].length, termResults[i].length, `line ${i + 1}: the RT's width`);
      } else {
        assert.equal(webLines[i], termResults[i], `line ${i + 1}`);
      }
    }
    await page.send('Page.close');
  });

  // Masked priming: every wait a whole number of frames, each frame count
  // in the log, a held key answering once, the break key ending the run
  // with what was answered.
  await check('PrimedTrialsLogTheirFramesAndTheBreakKeyKeepsTheAnswers', async () => {
    const options = ['-prime', '50', '-mask', '33', '-bmask', '17'];
    const folder = makeStudyFolder(webDir, study('primes', {'03': subjectEntry('primes', '03', options)}),
      {'list03.dat': stimulusText(primedTrials)});
    const {url} = await serve(folder);
    const page = await startRun(browser, url, '03');
    // A held key: the browser's repeats give no answers.
    const before = await page.eval('window.wordrtPageState()');
    await page.waitFor(`(s => s.waitingForKey && s.keys === 0)(window.wordrtPageState())`);
    await page.key(' ');
    await page.waitFor(`(s => s.onsets > ${before.onsets} && s.waitingForKey)(window.wordrtPageState())`);
    await sleep(100);
    await page.key('l');
    for (let i = 0; i < 3; ++i) await page.key('l', {repeat: true});
    await page.waitFor(`window.wordrtPageState().keysTaken >= ${before.keysTaken + 2}`);
    await sleep(300);
    assert.equal((await page.eval('window.wordrtPageState()')).keys, 0, 'a repeated key waits as an answer');
    // The second trial: the break key (Ctrl+\) at its fixation.
    await page.waitFor(`(s => s.waitingForKey && s.keys === 0)(window.wordrtPageState())`);
    await page.key('\\', {modifiers: 2});
    const run = await finishedRun(page);
    assert.equal(run.status, 255);
    assert.equal(run.state, 'stopped');
    const lines = run.files['primedat.s03'].split('\r\n');
    assert.equal(lines.length, 8, 'one whole record');
    assert.equal(lines[0], '1');
    const timing = timingRows(run.files['primes03.csv']);
    assert.equal(timing.rows.length, 1);
    const row = timing.rows[0];
    const refreshNs = Number(row.refresh_ns);
    for (const [wait, ms] of [['prime', 50], ['mask', 33], ['bmask', 17]]) {
      assert.equal(row[`${wait}_frames_asked`], String(Math.max(1, Math.round(ms * 1e6 / refreshNs))), wait);
      assert.match(row[`${wait}_frames_shown`], /^\d+$/, wait);
    }
    const shownAsAsked = ['iti', 'prime', 'mask', 'bmask'].every((w) => row[`${w}_frames_shown`] === row[`${w}_frames_asked`]);
    assert.equal(row.frames, shownAsAsked && row.discarded_frames === '0' ? 'ok' : 'wrong');
    await page.send('Page.close');
  });

  // Leaving fullscreen pauses the run: keys are not taken until the subject
  // goes back, and the trial is marked; a lost focus marks it too.
  await check('LeavingFullscreenPausesAndMarksTheTrial', async () => {
    const folder = makeStudyFolder(webDir, study('pause', {'06': subjectEntry('pause', '06')}),
      {'list06.dat': stimulusText(normalTrials.slice(0, 2))});
    const {url} = await serve(folder);
    const page = await startRun(browser, url, '06');
    await page.waitFor(`(s => s.waitingForKey && s.keys === 0)(window.wordrtPageState())`);
    const before = await page.eval('window.wordrtPageState()');
    await page.eval('document.exitFullscreen()');
    await page.waitFor('window.wordrtPageState().paused');
    assert.equal(await page.eval(`document.getElementById('paused').hidden`), false, 'the pause is said');
    await page.key(' ');
    await sleep(300);
    assert.equal((await page.eval('window.wordrtPageState()')).keysTaken, before.keysTaken, 'a key taken while paused');
    await page.click('#resume');
    await page.waitFor('!window.wordrtPageState().paused');
    await answerTrial(page, 'l');
    // The second trial: the page loses the keyboard focus while it waits.
    await page.waitFor(`(s => s.waitingForKey && s.keys === 0)(window.wordrtPageState())`);
    await page.eval(`window.dispatchEvent(new Event('blur'))`);
    await answerTrial(page, 'a');
    const run = await finishedRun(page);
    assert.equal(run.status, 0);
    const rows = timingRows(run.files['pause06.csv']).rows;
    assert.deepEqual(rows.map((r) => r.focus_lost), ['1', '1']);
    assert.ok(run.events.some((e) => /fullscreen-left$/.test(e)), run.events.join(' | '));
    assert.equal(run.fields.state, 'finished');
    await page.send('Page.close');
  });

  // The pages that cannot run: no subject, a subject the study does not
  // have, a window too small, a screen below 50 Hz.
  await check('RefusesWithAPlainMessage', async () => {
    const folder = makeStudyFolder(webDir, study('refusals', {'01': subjectEntry('refusals', '01')}),
      {'list01.dat': stimulusText(normalTrials)});
    const {url} = await serve(folder);
    const message = (page) => page.eval(`document.getElementById('message').hidden ? '' : document.getElementById('message-text').textContent`);
    let page = await startRun(browser, url, null);
    assert.match(await message(page), /names no subject/);
    await page.send('Page.close');
    page = await startRun(browser, url, '99');
    assert.match(await message(page), /"99" is not a subject of this study/);
    await page.send('Page.close');

    page = await browser.newPage(null);
    await page.send('Emulation.setDeviceMetricsOverride', {width: 500, height: 300, deviceScaleFactor: 1, mobile: false});
    await page.goto(url + 'index.html?subject=01');
    await page.waitFor(`!document.getElementById('instructions').hidden`);
    await page.click('#start');
    await page.waitFor(`window.wordrtCheck`);
    assert.match(await message(page), /window is too small/);
    await page.send('Page.close');

    // Every second animation frame withheld: 30 Hz.
    page = await browser.newPage(null);
    await page.send('Page.addScriptToEvaluateOnNewDocument', {source: `(() => {
      const raf = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (f) => raf(() => raf(f));
    })();`});
    await page.goto(url + 'index.html?subject=01');
    await page.waitFor(`!document.getElementById('instructions').hidden`);
    await page.click('#start');
    await page.waitFor(`window.wordrtCheck`);
    assert.match(await message(page), /shows 30 frames a second; the study needs at least 50/);
    await page.send('Page.close');
  });

  // A page reloaded mid-run: the trials answered are handed over (POST to
  // the study's URL) as an unfinished run, and the run starts again.
  await check('AReloadMidRunHandsOverWhatWasAnswered', async () => {
    const folder = makeStudyFolder(webDir, study('reload', {'05': subjectEntry('reload', '05')}, {handover: {post: '/results'}}),
      {'list05.dat': stimulusText(normalTrials)});
    const {url, posts} = await serve(folder);
    const page = await startRun(browser, url, '05');
    await answerTrial(page, 'l');
    await answerTrial(page, 'a');
    await page.reload();
    await page.waitFor(`!document.getElementById('instructions').hidden`);
    await sleep(200);
    const unfinished = posts.map((p) => parseRecord(p.body)).filter((r) => r.fields.state === 'unfinished');
    assert.ok(unfinished.length >= 1, `posts: ${posts.map((p) => p.body.slice(0, 80)).join(' | ')}`);
    const lines = unfinished[0].files['reloadat.s05'].split('\r\n');
    assert.equal(lines.length, 15, 'two whole records');
    assert.equal(lines[7], '2');
    assert.equal(await page.eval(`localStorage.length`), 0, 'the run handed over is no longer kept');
    await page.send('Page.close');
  });
} finally {
  await browser.close();
  for (const s of servers) s.close();
}

console.log(results.join('\n'));
process.exit(results.some((r) => r.startsWith('FAIL')) ? 1 : 0);
