'use strict';
// The board's page in a real browser: puppeteer-core driving Debian's chromium-headless-shell
// against `vboard run FIRMWARE --web 0 --gdb 0`. The environment gives VBOARD, FIRMWARE,
// CHROMIUM, SCREENSHOT (where the page after the banner is saved) and NODE_PATH (the build's
// node_modules).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const puppeteer = require('puppeteer-core');

const CREDIT = 'Orvel Labs auto-baud echo';
const BANNER = 'ORVEL-DK42';
const PS = 1e12;
// UART2's BDH and BDL.
const UART2 = 0x4006c000;

let board;  // the vboard process
let stderr = '';
let url;    // the page's address, with its token
let gdbPort;
let browser;
let page;
const requested = [];  // every address the page asked for, WebSockets included
const pageErrors = [];  // what the pages' scripts threw

// Waits, a few milliseconds at a time, for `probe` to return something true; at most `ms`.
async function until(what, probe, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`no ${what} within ${ms} ms; vboard said:\n${stderr}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const inPage = (fn, ...args) => page.evaluate(fn, ...args);
const boardTime = () => inPage(() => window.vbPage.now);
const terminalText = () => inPage(() => window.vbPage.terminalText());

before(async () => {
  board = spawn(process.env.VBOARD, ['run', process.env.FIRMWARE, '--web', '0', '--gdb', '0'],
                { stdio: ['ignore', 'ignore', 'pipe'] });
  board.stderr.on('data', (d) => { stderr += d; });
  url = await until('page address', () => (stderr.match(/page is at (\S+)/) || [])[1]);
  gdbPort = await until('gdb port', () => (stderr.match(/gdb: listening on 127\.0\.0\.1:(\d+)/) || [])[1]);
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--no-first-run', '--disable-quic',
                `--user-data-dir=${fs.mkdtempSync(path.join(os.tmpdir(), 'vboard-chromium-'))}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM, headless: 'shell', args,
                                     defaultViewport: { width: 1280, height: 960 } });
  page = await browser.newPage();
  page.on('request', (r) => requested.push(r.url()));
  page.on('pageerror', (e) => pageErrors.push(e.message));
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  cdp.on('Network.webSocketCreated', (e) => requested.push(e.url));
  await page.goto(url, { waitUntil: 'load' });
  await until('connection', () => inPage(() => window.vbPage.typing));
});

after(async () => {
  if (browser) await browser.close();
  if (board && board.exitCode === null) {
    board.kill('SIGINT');
    await new Promise((r) => { board.on('exit', r); setTimeout(r, 10000); });
    if (board.exitCode === null) board.kill('SIGKILL');
  }
});

test('57600 Bd, then p: the banner, the LED, the first byte in the logic view', async () => {
  await page.select('#baud', '57600');
  await until('host at 57600 Bd', () => inPage(() => window.vbPage.host.baud === 57600));
  await page.click('#terminal');
  await page.keyboard.type('p');
  const text = await until('banner and credit line', async () => {
    const t = await terminalText();
    return t.includes(BANNER) && t.includes(CREDIT) && t;
  });
  assert.match(text, /Orvel Labs auto-baud echo/);

  // PTC0 changes at least twice within 1.2 s of simulated time from the banner's first byte.
  const shownFirst = text.trimStart().codePointAt(0);
  const first = await inPage((c) => window.vbPage.firstRx.find((r) => r.byte === c), shownFirst);
  assert.ok(first, `no byte ${shownFirst} received`);
  await until('1.2 s of simulated time', async () => (await boardTime()) > first.t + 1.2 * PS, 5000);
  const changes = await inPage((t0) => window.vbPage.pinChanges.PTC0.filter(
    (t) => t >= t0 && t <= t0 + 1.2e12).length, first.t);
  assert.ok(changes >= 2, `PTC0 changed ${changes} times`);

  // The logic view at that byte: its frame is annotated with it.
  const label = await inPage((f) => {
    const logic = window.vbPage.logic;
    logic.setFollow(false);
    logic.span = 4e9;
    logic.to = f.t + 2e9;
    logic.wanted = true;
    return `UART2_TX ${vb.byteLabel(f.byte)} at ${vb.seconds(f.start)}`;
  }, first);
  await until(`a frame "${label}" in the logic view`, () => inPage(
    (l) => [...document.querySelectorAll('#logic-frames li')].some((li) => li.textContent === l), label));
  await page.screenshot({ path: process.env.SCREENSHOT });

  // The whole run: at most about two points a column on each line, however many edges.
  await page.click('#whole');
  const whole = await until('the whole run in view', () => inPage(() => {
    const r = window.vbPage.logic.reply;
    return r && r.from === 0 && r.to > 1.5e12 && r;
  }));
  for (const line of whole.lines)
    assert.ok(line.points.length / 2 <= 2 * whole.columns + 2, `${line.name}: ${line.points.length / 2} points`);
  assert.ok(whole.lines.find((l) => l.name === 'UART2_TX').points.some((v, k) => k % 2 === 1 && v === 2),
            'no busy stretch in the whole run');
});

test('paused: time stands still; UART2 divisor as the GDB stub reads it', async () => {
  await page.click('#pause');
  await until('paused', () => inPage(() => window.vbPage.paused));
  await until('registers', () => inPage(() => document.getElementById('reg-UART2-BDL')?.textContent));
  // PWT_R2's NPW field is the first low run the detection measured.
  const fields = await inPage(() => [window.vbPage.detect.count,
    document.getElementById('reg-PWT-R2').parentElement.querySelector('.fields').textContent]);
  assert.match(fields[1], new RegExp(`\\bNPW=${fields[0]}\\b`));
  const t1 = await boardTime();
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(await boardTime(), t1, 'simulated time moved while paused');
  const onPage = await inPage(() => {
    const byte = (name) => parseInt(document.getElementById(`reg-UART2-${name}`).textContent, 16);
    return ((byte('BDH') & 0x1f) << 8) | byte('BDL');
  });
  // The stub serves GDB while the board runs (a paused board runs no slice): after run, GDB
  // halts it and reads the two registers.
  await page.click('#run');
  const gdb = await new Promise((resolve, reject) => execFile('gdb-multiarch',
    ['-nx', '-batch', '-ex', `target remote 127.0.0.1:${gdbPort}`, '-ex', `x/2xb ${UART2}`, '-ex', 'detach'],
    { timeout: 30000 }, (error, out) => (error ? reject(error) : resolve(out))));
  const bytes = gdb.match(/0x4006c000:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)/);
  assert.ok(bytes, gdb);
  assert.equal(onPage, ((parseInt(bytes[1], 16) & 0x1f) << 8) | parseInt(bytes[2], 16));
  assert.ok(onPage > 0);
});

test('the host at 230400 Bd: garbled, and the result says why', async () => {
  await page.select('#baud', '230400');
  await until('host at 230400 Bd', () => inPage(() => window.vbPage.host.baud === 230400));
  await page.click('#reset');
  await until('the reset', async () => (await terminalText()).includes('[reset: web'));
  const before = await inPage(() => window.vbPage.received);
  await page.click('#terminal');
  await page.keyboard.type('p');
  const verdict = await until('a result outside the band', () => inPage(
    () => window.vbPage.detect?.t > 0 && document.querySelector('#detect .bad')?.textContent));
  assert.match(verdict, /garbled \(rate error\)/);
  await until('bytes after the reset', async () => (await inPage(() => window.vbPage.received)) > before + 40);
  const after = await until('garbled bytes shown', async () => {
    const text = await terminalText();
    const rest = text.slice(text.lastIndexOf('[reset: web'));
    return rest.includes('\uFFFD') && rest;
  }, 5000);
  assert.ok(!after.includes(CREDIT), `the credit line came through at 230400 Bd:\n${after}`);
});

test('every request of the page went to 127.0.0.1', () => {
  assert.ok(requested.length > 5);
  for (const r of requested) assert.equal(new URL(r).hostname, '127.0.0.1', r);
  assert.ok(requested.some((r) => r.startsWith('ws://')));
});

// A raw HTTP request to the server; resolves to the status line's code.
function status(target, headers = {}) {
  const { port } = new URL(url);
  return new Promise((resolve, reject) => {
    const request = http.get({ host: '127.0.0.1', port, path: target, headers }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    request.on('upgrade', (res, socket) => { socket.destroy(); resolve(res.statusCode); });
    request.on('error', reject);
  });
}

test('refused: no token, a wrong one, another host name, a WebSocket from another origin', async () => {
  const { port, search } = new URL(url);
  const upgrade = { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
                    'Sec-WebSocket-Key': crypto.randomBytes(16).toString('base64') };
  const cases = [
    ['the page', `/${search}`, {}, 200],
    ['no token', '/', {}, 403],
    ['no token for a script', '/main.js', {}, 403],
    ['a wrong token', '/?token=0123456789abcdef0123456789abcdef', {}, 403],
    ['a rebound host name', `/${search}`, { Host: `attacker.example:${port}` }, 403],
    ['the WebSocket from the page', `/events${search}`, { ...upgrade, Origin: `http://127.0.0.1:${port}` }, 101],
    ['a WebSocket from another origin', `/events${search}`, { ...upgrade, Origin: 'http://attacker.example' }, 403],
    ['a WebSocket without origin', `/events${search}`, upgrade, 403],
    ['a WebSocket without token', '/events', { ...upgrade, Origin: `http://127.0.0.1:${port}` }, 403],
  ];
  for (const [what, target, headers, code] of cases)
    assert.equal(await status(target, headers), code, what);
  assert.match(stderr, /WebSocket from origin 'http:\/\/attacker.example' refused/);
});

// A WebSocket of our own on a raw socket, upgraded; resolves to {socket, closed()}.
async function rawSocket() {
  const { port, search } = new URL(url);
  const socket = net.connect(+port, '127.0.0.1');
  let closed = false;
  let received = '';
  socket.on('close', () => { closed = true; });
  socket.on('error', () => {});
  socket.on('data', (d) => { received += d.toString('latin1'); });
  await new Promise((r) => socket.on('connect', r));
  socket.write(`GET /events${search} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: http://127.0.0.1:${port}\r\n` +
               `Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n` +
               `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\n\r\n`);
  await until('the upgrade', () => received.startsWith('HTTP/1.1 101'), 5000);
  return { socket, closed: () => closed };
}

// A masked client frame: text (opcode 1) or binary (2).
function frame(payload, opcode = 1) {
  const data = Buffer.from(payload);
  const mask = crypto.randomBytes(4);
  const head = data.length < 126 ? Buffer.from([0x80 | opcode, 0x80 | data.length])
    : Buffer.from([0x80 | opcode, 0x80 | 126, data.length >> 8, data.length & 0xff]);
  return Buffer.concat([head, mask, Buffer.from(data.map((b, k) => b ^ mask[k % 4]))]);
}

test('a malformed message closes its connection, with a line; the board runs on', async () => {
  const cases = [
    ['not JSON', frame('{"cmd": not json'), 'a message that is not a JSON object'],
    ['an array', frame('[1, 2]'), 'a message that is not a JSON object'],
    ['no cmd', frame('{"text": "p"}'), 'a command without its "cmd"'],
    ['an unknown cmd', frame('{"cmd": "fly"}'), 'an unknown command "fly"'],
    ['a view backwards', frame('{"cmd": "view", "id": 1, "from": 5, "to": 1, "columns": 10}'),
     'a view needs from < to'],
    ['a time that is no time', frame('{"cmd": "view", "id": 1, "from": -5, "to": 1, "columns": 10}'),
     '"from" is not a time in picoseconds'],
    ['too much typed', frame(JSON.stringify({ cmd: 'type', text: 'x'.repeat(300) })),
     '"text" is not a text of at most 256 bytes'],
    ['a rate of 0', frame('{"cmd": "rate", "baud": 0, "error_percent": 0}'), 'rate'],
    ['a pace of -1', frame('{"cmd": "pace", "factor": -1}'), '"factor" is neither a positive number nor null'],
    ['an ack of batches never sent', frame('{"cmd": "ack", "batches": 1000000}'),
     '"batches" is not a count of the batches sent'],
    ['a binary message', frame('{"cmd": "peek"}', 2), 'a binary message'],
    ['a message too long', frame(`{"cmd": "peek", "pad": "${'x'.repeat(5000)}"}`), 'a message longer than 4096 bytes'],
  ];
  for (const [what, bytes, reason] of cases) {
    const lines = stderr.split('\n').length;
    const raw = await rawSocket();
    raw.socket.write(bytes);
    await until(`the connection closed (${what})`, raw.closed, 10000);
    await until(`the log line (${what})`, () => stderr.split('\n').slice(lines - 1).some(
      (l) => /vboard: web: closed the connection of 127\.0\.0\.1:\d+: /.test(l) && l.includes(reason)), 5000);
  }
  // Messages faster than 200 a second.
  const lines = stderr.split('\n').length;
  const raw = await rawSocket();
  raw.socket.write(Buffer.concat(Array.from({ length: 250 }, () => frame('{"cmd": "peek"}'))));
  await until('the connection closed (too fast)', raw.closed, 10000);
  assert.ok(stderr.split('\n').slice(lines - 1).some((l) => l.includes('more than 200 messages a second')));
  const t = await boardTime();
  await until('the board running on', async () => (await boardTime()) > t, 5000);
  assert.equal(board.exitCode, null);
});

test('a second browser watches: it sees what the first types, types nothing, and takes the keyboard when the first leaves', async () => {
  const second = await browser.newPage();
  second.on('pageerror', (e) => pageErrors.push(e.message));
  await second.goto(url, { waitUntil: 'load' });
  const state = (p) => p.evaluate(() => ({ typing: window.vbPage.typing, sent: window.vbPage.sent,
                                           role: document.getElementById('role').textContent,
                                           pauseDisabled: document.getElementById('pause').disabled }));
  await until('the second page watching', async () => (await state(second)).role.startsWith('watching'));
  assert.equal((await state(second)).pauseDisabled, true);
  const before = await state(page);
  await second.click('#terminal');
  await second.keyboard.type('x');
  await new Promise((r) => setTimeout(r, 500));
  assert.equal((await state(page)).sent, before.sent, 'the watching page typed');
  const secondBefore = await state(second);
  await page.click('#terminal');
  await page.keyboard.type('q');
  await until('the typed byte seen by both', async () =>
    (await state(page)).sent === before.sent + 1 && (await state(second)).sent === secondBefore.sent + 1);
  await page.close();
  await until('the second page at the keyboard', async () => (await state(second)).typing);
  page = second;
});

test('a browser that does not keep up holds the board, and is let go after 10 s', async () => {
  const t0 = await boardTime();
  const lines = stderr.split('\n').length;
  const raw = await rawSocket();  // reads, but acknowledges no batch
  await new Promise((r) => setTimeout(r, 2000));
  const held = (await boardTime()) - t0;
  assert.ok(held < 1 * PS, `the board ran ${held / PS} s in 2 s with a browser 8 batches behind`);
  await until('the lagging browser closed', raw.closed, 15000);
  assert.ok(stderr.split('\n').slice(lines - 1).some((l) => l.includes('more than 8 batches behind for 10 s')));
  const t1 = await boardTime();
  await until('the board running on', async () => (await boardTime()) > t1 + 0.5 * PS, 5000);
});

test('the pages threw nothing', () => {
  assert.deepEqual(pageErrors, []);
});
