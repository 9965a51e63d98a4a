'use strict';
// The page at each pace, in Debian's chromium-headless-shell driven by puppeteer-core: the
// board locked on at 115200 Bd, then for SECONDS (default 5) of wall time at each pace the
// simulated seconds per wall second, the page's animation frames and logic-view draws a
// second, and the processor time of the browser's processes and of vboard over that time.
// Figures only. Run by `make bench` (scripts/bench gives VBOARD, FIRMWARE, CHROMIUM and
// NODE_PATH, the build's node_modules).
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const seconds = +(process.env.SECONDS || 5);
const ticks = 100;  // clock ticks a second, as /proc/PID/stat counts them

// Processor seconds of a process and its descendants (user and system).
function cpu(pid) {
  let total = 0;
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  total += (+fields[11] + +fields[12]) / ticks;
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    const children = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
    for (const child of children ? children.split(' ') : []) {
      try { total += cpu(+child); } catch { /* ended meanwhile */ }
    }
  }
  return total;
}

(async () => {
  const board = spawn(process.env.VBOARD, ['run', process.env.FIRMWARE, '--web', '0'],
                      { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  board.stderr.on('data', (d) => { stderr += d; });
  while (!/page is at (\S+)/.test(stderr)) await new Promise((r) => setTimeout(r, 20));
  const url = stderr.match(/page is at (\S+)/)[1];
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--no-first-run',
                `--user-data-dir=${fs.mkdtempSync(path.join(os.tmpdir(), 'vboard-chromium-'))}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM, headless: 'shell',
                                           args, defaultViewport: { width: 1280, height: 960 } });
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.vbPage.typing);
  await page.click('#terminal');
  await page.keyboard.type('0');
  await page.waitForFunction(() => window.vbPage.terminalText().includes('auto-baud echo'));
  const sample = () => page.evaluate(() => ({ t: window.vbPage.now, frames: window.vbPage.frames,
                                              draws: window.vbPage.logic.draws,
                                              bytes: window.vbPage.received }));
  console.log('| pace | simulated s / wall s | animation frames/s | logic draws/s | terminal bytes/s | browser CPU | vboard CPU |');
  console.log('|---|---|---|---|---|---|---|');
  for (const pace of ['1', '10', '100', 'max']) {
    await page.click(`#paces button[data-pace="${pace}"]`);
    await new Promise((r) => setTimeout(r, 1000));
    const a = await sample();
    const wall0 = process.hrtime.bigint();
    const browserCpu0 = cpu(browser.process().pid);
    const boardCpu0 = cpu(board.pid);
    await new Promise((r) => setTimeout(r, seconds * 1000));
    const b = await sample();
    const wall = Number(process.hrtime.bigint() - wall0) / 1e9;
    const browserCpu = (cpu(browser.process().pid) - browserCpu0) / wall;
    const boardCpu = (cpu(board.pid) - boardCpu0) / wall;
    console.log(`| ${pace === 'max' ? 'max' : pace + 'x'} | ${((b.t - a.t) / 1e12 / wall).toPrecision(4)} | ` +
                `${((b.frames - a.frames) / wall).toFixed(1)} | ${((b.draws - a.draws) / wall).toFixed(1)} | ` +
                `${((b.bytes - a.bytes) / wall).toFixed(0)} | ${(browserCpu * 100).toFixed(0)} % | ${(boardCpu * 100).toFixed(0)} % |`);
  }
  await browser.close();
  board.kill('SIGINT');
})();
