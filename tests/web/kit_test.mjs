// A study through the browser and back: `wordrt-kit web` writes its folder
// (and JATOS's archive of it), headless Chromium runs three subjects from it
// (one to the end, one left after a trial and handed over at the next load,
// one through a stand-in of JATOS's API), `wordrt-kit web-import` takes them
// in, a lab subject's session runs in a terminal beside them, and `status`
// and `results` see all of them in one table; records a participant could
// have altered are refused by name.
//
// node --experimental-websocket kit_test.mjs WEB_DIR WORDRT_KIT
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {Browser, missingTool, serveFolder} from './cdp.mjs';
import {answerTrial, finishedRun, sleep, startRun, terminalRun} from './webpage.mjs';

const [webDir, kit] = process.argv.slice(2).map((a) => path.resolve(a));

const missing = missingTool();
if (missing) {
  console.log(`SKIPPED: ${missing}`);
  process.exit(77);
}
if (!fs.existsSync(path.join(webDir, 'wordrt.wasm'))) {
  if (spawnSync('sh', ['-c', 'command -v emcc']).status !== 0) {
    console.log('SKIPPED: no emcc: the browser build cannot be made here');
    process.exit(77);
  }
  console.error(`no browser build in ${webDir}: run make web`);
  process.exit(1);
}

function run(args, options = {}) {
  const r = spawnSync(kit, args, {encoding: 'utf8', ...options});
  return {status: r.status, out: r.stdout, err: r.stderr};
}

// The entries of a zip archive (stored ones), by name.
function zipEntries(zip) {
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const count = zip.readUInt16LE(end + 10);
  let at = zip.readUInt32LE(end + 16);
  const entries = {};
  for (let i = 0; i < count; ++i) {
    assert.equal(zip.readUInt32LE(at), 0x02014b50);
    const method = zip.readUInt16LE(at + 10), crc = zip.readUInt32LE(at + 16), size = zip.readUInt32LE(at + 20);
    const nameLength = zip.readUInt16LE(at + 28), extra = zip.readUInt16LE(at + 30), comment = zip.readUInt16LE(at + 32);
    const local = zip.readUInt32LE(at + 42);
    const name = zip.subarray(at + 46, at + 46 + nameLength).toString('utf8');
    assert.equal(method, 0, name);
    const data = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    entries[name] = zip.subarray(data, data + size);
    assert.equal(zlibCrc(entries[name]), crc, `crc of ${name}`);
    at += 46 + nameLength + extra + comment;
  }
  return entries;
}

function zlibCrc(bytes) {
  let crc = 0xffffffff;
  for (const b of bytes) {
    crc ^= b;
    for (let k = 0; k < 8; ++k) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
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

// A small study of our own: four trials a list, two lists, four subjects.
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'wordrt-kitweb-'));
const studyDir = path.join(root, 'study');
fs.mkdirSync(studyDir);
fs.writeFileSync(path.join(studyDir, 'items.csv'), 'list,stimulus,answer,condition,tag\n' +
  '1,house,1,1,101\n1,blorp,0,2,102\n1,table,1,1,103\n1,flirk,0,2,104\n' +
  '2,chair,1,1,105\n2,snerp,0,2,106\n2,plant,1,1,107\n2,vorle,0,2,108\n');
fs.writeFileSync(path.join(studyDir, 'study.toml'), `[study]
name = "lexw"
items = "items.csv"

[run]
options = ["-iti", "300"]

[lists]
seed = 7
lists = 2

[subjects]
ids = ["01-04"]

[web]
title = "Word or not?"
instructions = "L for a word, A for a non-word."
post = "/results"
`);
const outDir = path.join(root, 'web');

const browser = await Browser.launch();
const {server, posts, url} = await serveFolder(outDir);
const records = {};

try {
  await check('WebWritesTheStudysFolder', async () => {
    const r = run(['web', studyDir, '--out', outDir, '--page', webDir]);
    assert.equal(r.status, 0, r.err);
    for (const name of ['index.html', 'wordrt.js', 'wordrt.wasm', 'wordrt-page.js', 'font.psf', 'study.json',
      'lists/lexw-s01.dat', 'lists/lexw-s04.dat']) {
      assert.ok(fs.existsSync(path.join(outDir, name)), name);
    }
    const study = JSON.parse(fs.readFileSync(path.join(outDir, 'study.json'), 'utf8'));
    assert.deepEqual(study.subjects['02'].arguments,
      ['-iti', '300', '-timing', 'lexw-s02-timing.csv', '-name', 'lexw', '-subject', '02', '-input', 'lexw-s02.dat']);
    assert.equal(study.instructions, 'L for a word, A for a non-word.');
    // A folder of other files is not written over.
    const other = path.join(root, 'other');
    fs.mkdirSync(other);
    fs.writeFileSync(path.join(other, 'notes.txt'), 'mine');
    const refused = run(['web', studyDir, '--out', other, '--page', webDir]);
    assert.equal(refused.status, 1);
    assert.match(refused.err, /holds files and no study.json/);
  });

  await check('SubjectsRunInTheBrowserAndAreHandedOver', async () => {
    let page = await startRun(browser, url, '01');
    for (const answer of ['l', 'a', 'l', 'a']) await answerTrial(page, answer);
    const done = await finishedRun(page);
    assert.equal(done.status, 0);
    assert.equal(done.how, 'post');
    await page.send('Page.close');

    page = await startRun(browser, url, '02');
    await answerTrial(page, 'l');
    await page.reload();  // left after one trial: handed over as the page loads again
    await page.waitFor(`!document.getElementById('instructions').hidden`);
    await sleep(200);
    await page.send('Page.close');

    for (const p of posts) {
      const state = (p.body.match(/^state (\w+)$/m) || [])[1];
      const subject = (p.body.match(/^subject (\w+)$/m) || [])[1];
      records[`${subject}-${state}`] = p.body;
    }
    assert.ok(records['01-finished'], Object.keys(records).join(' '));
    assert.ok(records['02-unfinished'], Object.keys(records).join(' '));
  });

  // JATOS: its study archive, and the page handing over through its API
  // (a stand-in jatos.js of the documented calls, as JATOS serves it).
  await check('JatosArchiveAndApi', async () => {
    const jatosDir = path.join(root, 'jatos');
    const archive = path.join(root, 'lexw.jzip');
    const r = run(['web', studyDir, '--out', jatosDir, '--page', webDir, '--jatos', archive]);
    assert.equal(r.status, 0, r.err);
    const entries = zipEntries(fs.readFileSync(archive));
    for (const name of ['wordrt_lexw/index.html', 'wordrt_lexw/wordrt.wasm', 'wordrt_lexw/study.json',
      'wordrt_lexw/lists/lexw-s03.dat']) {
      assert.ok(entries[name], `${name} in ${Object.keys(entries).join(' ')}`);
    }
    const jas = JSON.parse(entries['wordrt_lexw.jas'].toString('utf8'));
    assert.equal(jas.version, '3');
    assert.equal(jas.data.dirName, 'wordrt_lexw');
    assert.equal(jas.data.componentList[0].htmlFilePath, 'index.html');
    assert.deepEqual(entries['wordrt_lexw/wordrt.wasm'], fs.readFileSync(path.join(webDir, 'wordrt.wasm')));
    assert.equal(JSON.parse(entries['wordrt_lexw/study.json']).handover.server, 'jatos');

    fs.writeFileSync(path.join(jatosDir, 'jatos.js'), `window.jatos = {
      calls: [],
      onLoad(f) { setTimeout(f, 10); },
      uploadResultFile(data, name) { this.calls.push('upload ' + name);
        return fetch('/jatos-upload?' + encodeURIComponent(name), {method: 'POST', body: data}); },
      submitResultData(data) { this.calls.push('submit ' + data); return Promise.resolve(); },
      endStudy(ok) { this.calls.push('end ' + ok); return Promise.resolve(); },
    };`);
    const jatosServer = await serveFolder(jatosDir);
    try {
      const page = await startRun(browser, jatosServer.url, '03');
      for (const answer of ['l', 'a', 'l', 'a']) await answerTrial(page, answer);
      const done = await finishedRun(page);
      assert.equal(done.how, 'server');
      const calls = await page.eval('window.jatos.calls');
      assert.deepEqual(calls, ['upload wordrt-lexw-03-finished.txt', 'submit wordrt finished 03', 'end true']);
      assert.equal(jatosServer.posts.length, 1);
      assert.equal(jatosServer.posts[0].url, '/jatos-upload?wordrt-lexw-03-finished.txt');
      records['03-finished'] = jatosServer.posts[0].body;
      await page.send('Page.close');
    } finally {
      jatosServer.server.close();
    }
  });

  await check('WebImportTakesRunsLikeSessions', async () => {
    const files = {};
    for (const [key, text] of Object.entries(records)) {
      files[key] = path.join(root, `wordrt-lexw-${key}.txt`);
      fs.writeFileSync(files[key], text);
    }
    const r = run(['web-import', studyDir, files['01-finished'], files['02-unfinished'], files['03-finished']]);
    assert.equal(r.status, 0, r.err + r.out);
    assert.match(r.out, /Imported  subject 03 \(finished, 4 trials, /);
    assert.match(r.out, /Imported  subject 01 \(finished, 4 trials, /);
    assert.match(r.out, /Imported  subject 02 \(unfinished, 1 trial, /);
    const results01 = fs.readFileSync(path.join(studyDir, 'results/web/lexwdat.s01'), 'latin1');
    assert.equal(results01.split('\r\n').length, 4 * 7 + 1);
    assert.ok(fs.existsSync(path.join(studyDir, 'results/web/lexw-s01-timing.csv')));
    const log = fs.readFileSync(path.join(studyDir, 'runlog.csv'), 'utf8');
    assert.match(log, /,web\r\n/);
    assert.match(log, /browser [^,;]+; screen check refresh_ns=\d+/);
    // A study shared through git: the run goes into the importing
    // station's own part, under its name, so that its log counts it.
    const shared = path.join(root, 'shared');
    fs.mkdirSync(shared);
    for (const name of ['study.toml', 'items.csv']) fs.copyFileSync(path.join(studyDir, name), path.join(shared, name));
    const git = (...a) => spawnSync('git', ['-C', shared, '-c', 'user.name=lab', '-c', 'user.email=lab@example.org', ...a]);
    git('init', '-q');
    git('add', '-A');
    git('commit', '-qm', 'study');
    const intoShared = run(['web-import', shared, files['01-finished']]);
    assert.equal(intoShared.status, 0, intoShared.err);
    const stationOf = /results\/([^/]+)\/web\/lexwdat\.s01/.exec(intoShared.out);
    assert.ok(stationOf, intoShared.out);
    const sharedStatus = run(['status', shared]);
    assert.match(sharedStatus.out, new RegExp(`^01 +complete +4 +${stationOf[1]} `, 'm'), sharedStatus.out);
    // Taken twice: refused, as a second session would be.
    const again = run(['web-import', studyDir, files['01-finished']]);
    assert.equal(again.status, 1);
    assert.match(again.err, /subject 01 has run already/);

    // A lab subject's session in the terminal beside them: one table.
    await terminalRun(kit, studyDir, ['session', studyDir, '04', '--yes'],
      ['l', 'a', 'l', 'a'].flatMap((a) => [[900, ' '], [900, a]]));
    assert.ok(fs.existsSync(path.join(studyDir, 'results/lexwdat.s04')), 'the lab session ran');
    const status = run(['status', studyDir]);
    assert.equal(status.status, 0, status.err);
    assert.match(status.out, /01/);
    const table = fs.readFileSync(path.join(studyDir, 'analysis/lexw-trials.csv'), 'utf8').split('\n');
    const columns = table[0].split(',');
    const subjectAt = columns.indexOf('subject'), stationAt = columns.indexOf('station');
    assert.ok(subjectAt >= 0 && stationAt >= 0, table[0]);
    const web = table.slice(1).filter((l) => l.split(',')[stationAt] === 'web');
    assert.equal(web.length, 9, 'four trials of 01 and 03, one of 02');
    const lab = table.slice(1).filter((l) => l !== '' && l.split(',')[stationAt] !== 'web');
    assert.equal(lab.length, 4, 'the lab subject\'s four trials');
    assert.ok(lab.every((l) => l.split(',')[subjectAt] === '04'));
  });

  await check('WebImportRefusesAlteredRecordsByName', async () => {
    const logBefore = fs.readFileSync(path.join(studyDir, 'runlog.csv'), 'utf8');
    // Each refused before the subject's history is looked at (01 has run).
    const good = records['01-finished'];
    const results = (text) => good.replace(/^file lexwdat\.s01 .*$/m, 'file lexwdat.s01 ' + Buffer.from(text).toString('base64'));
    const cases = [
      ['not a record', 'hello\n', /is no run record of wordrt's page/],
      ['another study', good.replace(/^study lexw$/m, 'study other'), /is a run of study 'other', not of lexw/],
      ['a subject not allowed', good.replace(/^subject 01$/m, 'subject 77'), /subject '77' is not one that/],
      ['a path for a name', good + 'file ../evil ZXZpbA==\n', /'..\/evil' is no file name the runner writes/],
      ['a file not the runner\'s', good + 'file notes.txt ZXZpbA==\n', /holds notes.txt, which is neither lexwdat.s01/],
      ['bad base64', good.replace(/^file lexwdat\.s01 .*$/m, 'file lexwdat.s01 ###'), /is not base64/],
      ['an unknown field', good + 'colour blue\n', /unknown field 'colour'/],
      ['a field twice', good + 'subject 01\n', /'subject' given twice/],
      ['another subject\'s results', good.replace(/^subject 01$/m, 'subject 03'), /holds lexwdat.s01, which is neither lexwdat.s03/],
      ['results the runner never wrote', results('1\r\nfast\r\n'), /its results file lexwdat.s01 cannot be read/],
      ['another list', good.replace(/^stimulus_sha256 .*$/m, 'stimulus_sha256 ' + '0'.repeat(64)), /ran another list than the one the study makes/],
      ['no list named', good.replace(/^stimulus_sha256 .*$/m, 'stimulus_sha256 '), /ran another list than the one the study makes/],
    ];
    for (const [what, text, expected] of cases) {
      const file = path.join(root, 'altered.txt');
      fs.writeFileSync(file, text);
      const r = run(['web-import', studyDir, file]);
      assert.equal(r.status, 1, `${what}: ${r.err}`);
      assert.match(r.err, expected, what);
      assert.match(r.err, /altered\.txt: .*; not imported/, what);
    }
    assert.equal(fs.readFileSync(path.join(studyDir, 'runlog.csv'), 'utf8'), logBefore, 'nothing of a refused record is logged');
  });
} finally {
  await browser.close();
  server.close();
}

console.log(results.join('\n'));
process.exit(results.some((r) => r.startsWith('FAIL')) ? 1 : 0);
