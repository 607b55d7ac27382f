// wordrt in the browser: the page around the runner (wordrt.js, wordrt.wasm).
//
// The page reads study.json (written by `wordrt-kit web`), finds the subject
// named in its address (?subject=07), shows the study's instructions, asks
// for fullscreen, checks the screen (frame period over 2 s, size), then runs
// the runner with the subject's list and options in the module's file system
// (/run). The runner draws into an image in its memory; this page puts the
// image on the canvas in the animation frame the runner waits for, gives it
// the keys with their timestamps, and sounds its tones. At the end the
// results file and the timing log are handed over: to the study server the
// study names (JATOS), by POST to the study's URL, or as a download.
//
// Every file the runner commits is also kept in the browser's storage, so a
// page left before the end hands over what was answered at its next load.
'use strict';

(() => {
  const kMinPeriodMs = 1000 / 50;     // refuse below 50 Hz
  const kMaxSpreadMs = 2;             // refuse a frame period that varies more
  const kCheckMs = 2000;
  const kMissed = 1.5;                // a frame longer than this many periods was missed
  const kSavedPrefix = 'wordrt-run/';

  const params = new URLSearchParams(location.search);
  const $ = (id) => document.getElementById(id);

  // ---- Messages --------------------------------------------------------------------

  function show(id) {
    for (const section of document.querySelectorAll('main > section')) section.hidden = section.id !== id;
  }

  function say(text) {
    $('message-text').textContent = text;
    show('message');
    document.title = text;
  }

  // ---- What the page notes for the run ---------------------------------------------

  const log = {events: []};
  function note(what) {
    log.events.push({at_ms: Math.round(performance.now()), what});
  }

  // ---- The screen ------------------------------------------------------------------

  const canvas = $('screen');
  const context = canvas.getContext('2d', {alpha: false});
  const buffer = document.createElement('canvas');
  const bufferContext = buffer.getContext('2d');
  const screen = {heap: null, pointer: 0, stride: 0, width: 640, height: 400, scale: 1, image: null};

  function fitCanvas() {
    const dpr = window.devicePixelRatio || 1;
    canvas.width = Math.floor(window.innerWidth * dpr);
    canvas.height = Math.floor(window.innerHeight * dpr);
    screen.scale = Math.max(1, Math.floor(Math.min(canvas.width / screen.width, canvas.height / screen.height)));
  }

  // Copies the runner's image to the canvas: the whole-number scale, centred.
  function blit() {
    if (screen.heap === null) return;
    const bytes = screen.image.data;
    const rowBytes = screen.width * 4;
    for (let y = 0; y < screen.height; ++y) {
      const from = screen.pointer + y * screen.stride * 4;
      bytes.set(screen.heap.subarray(from, from + rowBytes), y * rowBytes);
    }
    bufferContext.putImageData(screen.image, 0, 0);
    context.imageSmoothingEnabled = false;
    context.fillStyle = '#000';
    context.fillRect(0, 0, canvas.width, canvas.height);
    const w = screen.width * screen.scale, h = screen.height * screen.scale;
    context.drawImage(buffer, Math.floor((canvas.width - w) / 2), Math.floor((canvas.height - h) / 2), w, h);
  }

  // ---- Keys ------------------------------------------------------------------------

  // The browser's key names as the keysyms the runner's key map knows.
  const kNamedKeys = {
    Enter: 0xff0d, Escape: 0xff1b, Backspace: 0xff08, Tab: 0xff09, Home: 0xff50, ArrowLeft: 0xff51,
    ArrowUp: 0xff52, ArrowRight: 0xff53, ArrowDown: 0xff54, PageUp: 0xff55, PageDown: 0xff56, End: 0xff57,
    Insert: 0xff63, Delete: 0xffff, Pause: 0xff13, Cancel: 0xff69,
  };
  for (let i = 1; i <= 12; ++i) kNamedKeys['F' + i] = 0xffbe + i - 1;

  const keys = [];
  let waiters = [];
  let running = false;
  let paused = false;
  let focusLost = false;

  function wake() {
    const list = waiters;
    waiters = [];
    for (const resolve of list) resolve();
  }

  // A key as the runner takes it; null for a key that gives nothing alone.
  function keyInput(event) {
    let keysym = kNamedKeys[event.key], utf32 = 0;
    if (event.key === 'Tab' && event.shiftKey) keysym = 0xfe20;
    if (keysym === undefined) {
      const chars = [...event.key];
      if (chars.length !== 1) return null;
      utf32 = chars[0].codePointAt(0);
      keysym = utf32 < 0x100 ? utf32 : 0x01000000 + utf32;
      if (event.ctrlKey) {  // the Control transformation, as a keyboard map makes it
        if (utf32 >= 0x40 && utf32 < 0x80) utf32 &= 0x1f;
        else if (utf32 === 0x20 || utf32 === 0x32) utf32 = 0;
      }
    }
    return {keysym, utf32, ctrl: event.ctrlKey, alt: event.altKey, timeStamp: event.timeStamp};
  }

  window.addEventListener('keydown', (event) => {
    if (!running) return;
    event.preventDefault();
    if (event.repeat || paused) return;  // a key held down answers once
    const key = keyInput(event);
    if (key === null) return;
    keys.push(key);
    wake();
  });

  function loseFocus(what) {
    if (!running) return;
    focusLost = true;
    note(what);
    wake();
  }
  window.addEventListener('blur', () => loseFocus('blur'));
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') loseFocus('hidden');
    else note('visible');
  });

  // Leaving fullscreen pauses the run: the frames wait, keys are not taken,
  // until the subject goes back with the button.
  document.addEventListener('fullscreenchange', () => {
    if (!running) return;
    if (document.fullscreenElement) {
      paused = false;
      $('paused').hidden = true;
      note('fullscreen');
      return;
    }
    paused = true;
    $('paused').hidden = false;
    loseFocus('fullscreen-left');
  });
  $('resume').addEventListener('click', () => document.documentElement.requestFullscreen().catch(() => {}));

  // ---- Tones -----------------------------------------------------------------------

  let audio = null;
  let oscillator = null;
  function openAudio() {
    try {
      audio = new AudioContext();
      audio.resume();
    } catch (e) {
      audio = null;
    }
  }

  // ---- The runner's calls (Module.wordrtPage) ---------------------------------------

  const check = {periodMs: 0, spreadMs: 0, missed: 0, frames: 0};
  // For whoever watches the page (a test's driver): where the run stands.
  let waitingForKey = false, onsets = 0, lastOnsetMs = -1, keysTaken = 0;
  // When the page got where (ms on performance.now's clock): the
  // instructions shown, the screen check done, the runner loaded, running.
  const times = {};

  // True while the runner waits in one of the calls below: its main has
  // returned to the page then, and the module's quit that follows is no exit.
  let suspended = false;
  function suspend(promise) {
    suspended = true;
    return promise.then((value) => {
      suspended = false;
      return value;
    });
  }

  const wordrtPage = {
    nextFrame(present) {
      return suspend(new Promise((resolve) => {
        const frame = (timestamp) => {
          if (paused) {
            requestAnimationFrame(frame);
            return;
          }
          if (present) blit();
          resolve(timestamp);
          wake();
        };
        requestAnimationFrame(frame);
      }));
    },
    nextEvent() {
      waitingForKey = true;
      return suspend(new Promise((resolve) => {
        waiters.push(resolve);
        requestAnimationFrame(wake);
      })).then(() => { waitingForKey = false; });
    },
    noteOnset(timestamp) {
      ++onsets;
      lastOnsetMs = timestamp;
    },
    pause(ms) { return suspend(new Promise((resolve) => setTimeout(resolve, ms))); },
    takeKey() {
      if (keys.length === 0) return null;
      ++keysTaken;
      return keys.shift();
    },
    focusLostSince() {
      const lost = focusLost || paused;
      focusLost = false;
      return lost ? 1 : 0;
    },
    setImage(heap, pointer, stride, width, height) {
      screen.heap = heap;
      screen.pointer = pointer;
      screen.stride = stride;
      screen.width = width;
      screen.height = height;
      buffer.width = width;
      buffer.height = height;
      screen.image = bufferContext.createImageData(width, height);
      fitCanvas();
    },
    checkedPeriodMs() { return check.periodMs; },
    checkFacts() {
      const f = (ms) => Math.round(ms * 1e6);
      return ` screen=browser check_refresh_ns=${f(check.periodMs)} check_spread_ns=${f(check.spreadMs)}` +
        ` check_frames=${check.frames} check_missed=${check.missed} canvas=${canvas.width}x${canvas.height}` +
        ` scale=${screen.scale} browser=${browserName()}`;
    },
    toneStart(hz) {
      if (audio === null) return;
      wordrtPage.toneStop();
      oscillator = audio.createOscillator();
      oscillator.type = 'square';
      oscillator.frequency.value = hz;
      oscillator.connect(audio.destination);
      oscillator.start();
    },
    toneStop() {
      if (oscillator !== null) oscillator.stop();
      oscillator = null;
    },
    saveFile(path) { saveRun('running'); },
  };

  function browserName() {
    const brands = navigator.userAgentData ? navigator.userAgentData.brands : [];
    const named = brands.find((b) => !/Not.A.Brand/i.test(b.brand) && b.brand !== 'Chromium') ||
      brands.find((b) => b.brand === 'Chromium');
    if (named) return `${named.brand.replace(/\s+/g, '_')}/${named.version}`;
    const m = navigator.userAgent.match(/(Firefox|Edg|Chrome|Safari)\/[\d.]+/);
    return m ? m[0] : 'unknown';
  }

  // ---- The screen check ------------------------------------------------------------

  // The frame period: the median of 2 s of animation frames; its spread: the
  // standard deviation of the periods, missed frames left out.
  function measureFrames(ms) {
    return new Promise((resolve) => {
      const stamps = [];
      const frame = (t) => {
        stamps.push(t);
        if (t - stamps[0] < ms) requestAnimationFrame(frame);
        else resolve(stamps);
      };
      requestAnimationFrame(frame);
    });
  }

  function framePeriods(stamps) {
    const periods = [];
    for (let i = 1; i < stamps.length; ++i) periods.push(stamps[i] - stamps[i - 1]);
    const sorted = [...periods].sort((a, b) => a - b);
    const median = sorted.length ? sorted[Math.floor(sorted.length / 2)] : 0;
    const kept = periods.filter((p) => p <= kMissed * median);
    const mean = kept.reduce((a, b) => a + b, 0) / (kept.length || 1);
    const sd = Math.sqrt(kept.reduce((a, p) => a + (p - mean) * (p - mean), 0) / (kept.length || 1));
    return {periodMs: median, spreadMs: sd, missed: periods.length - kept.length, frames: stamps.length};
  }

  // The refusal's words for the subject, or '' when the screen will do.
  function screenRefusal(fontWidth, fontHeight) {
    if (!document.fullscreenElement) return 'This study runs only in fullscreen. Please allow fullscreen and reload the page.';
    if (!(check.periodMs > 0) || check.periodMs > kMinPeriodMs) {
      return `This screen shows ${check.periodMs > 0 ? Math.round(1000 / check.periodMs) : 0} frames a second; ` +
        'the study needs at least 50. Please use another computer or close other programs, then reload the page.';
    }
    if (check.spreadMs > kMaxSpreadMs) {
      return 'This screen does not show its frames at a steady pace. Please close other programs and tabs, then reload the page.';
    }
    fitCanvas();
    if (canvas.width < 80 * fontWidth || canvas.height < 25 * fontHeight) {
      return 'The browser window is too small for the study. Please use a larger screen, then reload the page.';
    }
    return '';
  }

  // ---- Saved runs ------------------------------------------------------------------

  let study = null;
  let subject = '';
  let module = null;
  let inputs = new Set();

  function savedKey() { return kSavedPrefix + study.name + '/' + subject; }

  // The files the runner wrote in /run (the inputs left out), as base64.
  function runFiles() {
    const files = {};
    if (module === null) return files;
    for (const name of module.FS.readdir('/run')) {
      if (name === '.' || name === '..' || inputs.has(name)) continue;
      const bytes = module.FS.readFile('/run/' + name);
      let text = '';
      for (let i = 0; i < bytes.length; ++i) text += String.fromCharCode(bytes[i]);
      files[name] = btoa(text);
    }
    return files;
  }

  let startSeconds = 0;

  // The run as handed over: a text record, one field a line, the runner's
  // files in base64 (wordrt-kit web-import reads it). Values are kept to one
  // line each.
  function handoverRecord(state, status) {
    const one = (text) => String(text).replace(/[\x00-\x1f\x7f]/g, ' ');
    const f = (ms) => Math.round(ms * 1e6);
    const lines = ['# wordrt web run', 'version 1', `study ${one(study.name)}`, `subject ${one(subject)}`,
      `state ${state}`, `exit_status ${status === null ? '' : status}`, `start ${startSeconds}`,
      `end ${Math.floor(Date.now() / 1000)}`, `browser ${one(browserName())}`, `user_agent ${one(navigator.userAgent)}`,
      `check refresh_ns=${f(check.periodMs)} spread_ns=${f(check.spreadMs)} frames=${check.frames} ` +
        `missed=${check.missed} canvas=${canvas.width}x${canvas.height} scale=${screen.scale}`,
      `stimulus_sha256 ${one(entryOf().stimulus_sha256 || '')}`, `runner_sha256 ${one(study.runner_sha256 || '')}`];
    for (const e of log.events) lines.push(`event ${e.at_ms} ${one(e.what)}`);
    for (const [name, data] of Object.entries(runFiles())) lines.push(`file ${name} ${data}`);
    return {state, text: lines.join('\n') + '\n'};
  }

  function entryOf() { return study.subjects[subject] || {}; }

  function saveRun(state, status = null) {
    try {
      localStorage.setItem(savedKey(), handoverRecord(state, status).text);
    } catch (e) {
      note('storage-full');
    }
  }

  // ---- Handing over ----------------------------------------------------------------

  function recordName(state) { return `wordrt-${study.name}-${subject}-${state}.txt`; }

  // The study server's API, a POST, else a download: 'server', 'post' or
  // 'download' (offered; the record stays kept until the next handover).
  async function handOver(record) {
    const how = study.handover || {};
    if (how.server === 'jatos' && window.jatos) {
      try {
        await window.jatos.uploadResultFile(record.text, recordName(record.state));
        await window.jatos.submitResultData(`wordrt ${record.state} ${subject}`);
        return 'server';
      } catch (e) {
        note('server-failed');
      }
    }
    if (how.post) {
      try {
        const response = await fetch(how.post, {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: record.text});
        if (response.ok) return 'post';
        note('post-failed ' + response.status);
      } catch (e) {
        note('post-failed');
      }
    }
    const link = $('download');
    link.href = URL.createObjectURL(new Blob([record.text], {type: 'text/plain'}));
    link.download = recordName(record.state);
    link.hidden = false;
    return 'download';
  }

  async function finish(status) {
    running = false;
    blit();
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    const state = status === 0 ? 'finished' : 'stopped';
    saveRun(state, status);
    const record = handoverRecord(state, status);
    const how = await handOver(record);
    if (how !== 'download') localStorage.removeItem(savedKey());
    window.wordrtDone = {status, state, how, record};
    if (status === 0) {
      say(how === 'download' ? 'Thank you. Please download your results and send them to the study\'s team.'
                             : 'Thank you. Your results have been sent.');
    } else {
      say(`The run stopped before its end (${state}, status ${status}). ` +
          (how === 'download' ? 'Please download what was answered and send it to the study\'s team.'
                              : 'What was answered has been sent.'));
    }
    if (how === 'server' && window.jatos && study.handover.end !== false) window.jatos.endStudy(status === 0);
  }

  // A run left before its end: handed over now, before a new one.
  async function handOverSaved() {
    let text = localStorage.getItem(savedKey());
    if (text === null) return;
    if (!text.startsWith('# wordrt web run\n')) {
      localStorage.removeItem(savedKey());
      return;
    }
    text = text.replace(/^state running$/m, 'state unfinished');
    const state = (text.match(/^state (\w+)$/m) || [])[1] || 'unfinished';
    const how = await handOver({state, text});
    if (how !== 'download') localStorage.removeItem(savedKey());
    window.wordrtSaved = {how, state, text};
  }

  // A page left mid-run: what the runner committed is saved already; the
  // study's POST address may still take it now.
  window.addEventListener('pagehide', () => {
    if (!running) return;
    saveRun('running');
    const how = study.handover || {};
    if (how.post && navigator.sendBeacon) {
      const record = handoverRecord('unfinished', null);
      if (navigator.sendBeacon(how.post, new Blob([record.text], {type: 'text/plain'}))) {
        localStorage.removeItem(savedKey());
      }
    }
  });

  // ---- The run ---------------------------------------------------------------------

  async function fetchBytes(path) {
    const response = await fetch(path);
    if (!response.ok) throw new Error(`${path}: ${response.status}`);
    return new Uint8Array(await response.arrayBuffer());
  }

  function fontSize(bytes) {
    if (bytes[0] === 0x36 && bytes[1] === 0x04) return [8, bytes[3]];
    const le32 = (at) => bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24;
    return [le32(28), le32(24)];
  }

  async function start(entry) {
    $('start').disabled = true;
    openAudio();
    try {
      await document.documentElement.requestFullscreen();
    } catch (e) {
      note('fullscreen-refused');
    }
    show('checking');
    const font = await fetchBytes(study.font || 'font.psf');
    Object.assign(check, framePeriods(await measureFrames(kCheckMs)));
    const [fontWidth, fontHeight] = fontSize(font);
    const refusal = screenRefusal(fontWidth, fontHeight);
    window.wordrtCheck = {...check, refusal};
    times.checked = performance.now();
    if (refusal !== '') {
      note('refused');
      if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
      say(refusal);
      return;
    }
    const list = await fetchBytes(entry.list);
    const listName = entry.list.split('/').pop();
    show('run');
    const stdout = [];
    module = await WordrtModule({
      wordrtPage,
      print: (text) => stdout.push(text),
      printErr: (text) => { stdout.push(text); note('stderr ' + text); },
      quit: (status, thrown) => {
        if (!suspended) finish(status);
        throw thrown;
      },
    });
    times.loaded = performance.now();
    module.FS.mkdir('/run');
    module.FS.writeFile('/run/font.psf', font);
    module.FS.writeFile('/run/' + listName, list);
    inputs = new Set(['font.psf', listName]);
    module.FS.chdir('/run');
    running = true;
    startSeconds = Math.floor(Date.now() / 1000);
    note('start');
    saveRun('running');
    times.running = performance.now();
    module.callMain(entry.arguments);
  }

  async function main() {
    fitCanvas();
    window.addEventListener('resize', () => { fitCanvas(); blit(); });
    try {
      study = await (await fetch('study.json')).json();
    } catch (e) {
      say('This page holds no study. Please use the link you were given.');
      return;
    }
    // In JATOS the study link's own query reaches the page through its API.
    const fromServer = window.jatos && window.jatos.urlQueryParameters ? window.jatos.urlQueryParameters.subject : '';
    subject = params.get('subject') || fromServer || '';
    if (subject === '') {
      say('The address of this page names no subject. Please use the link you were given, which ends in ?subject= and your number.');
      return;
    }
    const entry = Object.prototype.hasOwnProperty.call(study.subjects, subject) ? study.subjects[subject] : null;
    if (entry === null) {
      say(`"${subject}" is not a subject of this study. Please use the link you were given.`);
      return;
    }
    await handOverSaved();
    $('instructions-text').textContent = study.instructions || '';
    $('title').textContent = study.title || study.name;
    show('instructions');
    times.instructions = performance.now();
    $('start').addEventListener('click', () => start(entry));
  }

  window.wordrtPageState = () => ({running, paused, keys: keys.length, check, waitingForKey, onsets, lastOnsetMs, keysTaken,
    times});
  // The runner's exit reaches the page as an exception of the module's.
  window.addEventListener('unhandledrejection', (event) => {
    if (event.reason && event.reason.name === 'ExitStatus') event.preventDefault();
  });
  if (study === null && window.jatos && typeof window.jatos.onLoad === 'function') window.jatos.onLoad(main);
  else main();
})();
