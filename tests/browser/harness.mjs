// Shared pieces of the browser tests: the real program in a sandbox folder,
// headless Chromium, and a page that remembers every request it makes.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, beforeEach } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

export const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';
export const outputDir = process.env.QUORVEL_SCREENSHOT_DIR || process.cwd();

async function waitFor(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await sleep(50);
  }
}

// Starts a copy of the program in a fresh folder, so the files it writes
// beside itself, its cache and its temp folder are all the test's own.
// `xdg-open` is a stand-in that only records what it was asked to open.
export async function startProgram({ binary = process.env.QUORVEL_BIN, extraEnv = {} } = {}) {
  if (!binary) throw new Error('QUORVEL_BIN must name the built quorvel program');
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-browser-'));
  const dirs = Object.fromEntries(['app', 'home', 'cache', 'tmp', 'bin'].map((d) => [d, path.join(root, d)]));
  for (const d of Object.values(dirs)) fs.mkdirSync(d);
  const exe = path.join(dirs.app, 'quorvel');
  fs.copyFileSync(binary, exe);
  fs.chmodSync(exe, 0o755);
  const opened = path.join(root, 'opened.txt');
  fs.writeFileSync(path.join(dirs.bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${opened}'\n`, { mode: 0o755 });

  const proc = spawn(exe, [], {
    cwd: dirs.app,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      PATH: dirs.bin + path.delimiter + process.env.PATH,
      HOME: dirs.home,
      XDG_CACHE_HOME: dirs.cache,
      XDG_CONFIG_HOME: path.join(dirs.home, '.config'),
      TMPDIR: dirs.tmp,
      ...extraEnv,
    },
  });
  let output = '';
  proc.stdout.on('data', (b) => { output += b; });
  proc.stderr.on('data', (b) => { output += b; });
  let exited = null;
  proc.on('exit', (code, signal) => { exited = { code, signal }; });

  // The shortcut file appears only once our own listener is open; the URL
  // file alone is also written when the port was lost to another process.
  await waitFor(() => {
    if (exited) throw new Error(`quorvel ended early (${JSON.stringify(exited)}):\n${output}`);
    return fs.existsSync(path.join(dirs.app, 'Open-Quorvel-Downloader.url'));
  }, 'the program to listen');
  const url = fs.readFileSync(path.join(dirs.app, 'Quorvel-URL.txt'), 'utf8');

  return {
    url,
    root,
    dirs,
    output: () => output,
    opened: () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
    async stop() {
      if (!exited) {
        proc.kill('SIGTERM');
        await waitFor(() => exited, 'the program to end', 5000).catch(() => proc.kill('SIGKILL'));
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  // Its own HOME too, so crash reports and caches stay out of the user's folders.
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-chromium-'));
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_CACHE_HOME: path.join(home, '.cache') },
    // Playwright gives every launch a fresh temporary user-data-dir.
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
      // Names never resolve, so nothing Chromium tries on its own can leave the machine.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });
  browser.on('disconnected', () => fs.rmSync(home, { recursive: true, force: true }));
  return browser;
}

// A fresh context and page that records every request; `foreign` lists
// those for any origin but the program's own. They are also refused.
export async function openPage(browser, programUrl, options = {}) {
  const context = await browser.newContext({ acceptDownloads: true, ...options });
  const origin = new URL(programUrl).origin;
  const requests = [];
  const foreign = [];
  context.on('request', (r) => {
    requests.push(r);
    if (new URL(r.url()).origin !== origin) foreign.push(r.url());
  });
  await context.route((u) => u.origin !== origin, (route) => route.abort());
  const page = await context.newPage();
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
  return { context, page, requests, foreign, dialogs, close: () => context.close() };
}

// One program and one browser for a test file, a fresh tab for each test, and
// at each test's end the check that the page asked no other host for anything.
// `programOptions` go to startProgram; `prepareProgram` runs once the program
// is up; `preparePage` on each new tab.
export function tabPerTest({ programOptions, prepareProgram, pageOptions, preparePage } = {}) {
  const fixture = { program: null, browser: null, tab: null };
  before(async () => {
    fixture.program = await startProgram(programOptions);
    if (prepareProgram) await prepareProgram(fixture.program);
    fixture.browser = await launchBrowser();
  });
  after(async () => {
    await fixture.browser?.close();
    await fixture.program?.stop();
  });
  beforeEach(async () => {
    fixture.tab = await openPage(fixture.browser, fixture.program.url, pageOptions);
    if (preparePage) await preparePage(fixture.tab);
  });
  afterEach(async () => {
    assert.deepEqual(fixture.tab.foreign, [], 'requests to other hosts');
    await fixture.tab.close();
  });
  return fixture;
}

// Answers /api/start and /api/status from the test instead of the server.
// `status` is read on every poll, so a test steers the page by replacing it.
export async function fakeApi(page, { startStatus = 200, startBody = '{"ok":true}', status = idleStatus() } = {}) {
  const api = { starts: [], polls: 0, opens: [], status, startStatus, startBody };
  await page.route('**/api/start', (route) => {
    api.starts.push(route.request().postData());
    if (api.startStatus === 'abort') return route.abort();
    return route.fulfill({
      status: api.startStatus,
      contentType: api.startStatus < 300 ? 'application/json' : 'text/plain; charset=utf-8',
      body: api.startBody,
    });
  });
  // A test may set api.hold to a promise: answers wait until it settles.
  await page.route('**/api/status', async (route) => {
    api.polls++;
    if (api.hold) await api.hold;
    const s = typeof api.status === 'function' ? api.status() : api.status;
    if (typeof s === 'string') return route.fulfill({ status: 500, contentType: 'text/plain', body: s });
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify(s) });
  });
  await page.route('**/api/open', (route) => {
    api.opens.push({ method: route.request().method(), body: route.request().postData() });
    return route.fulfill({ contentType: 'application/json', body: '{"ok":true}' });
  });
  return api;
}

// Puts the stand-in downloader where the program keeps its yt-dlp, so jobs run it.
export function provisionFakeYtdlp(program) {
  const fake = process.env.QUORVEL_FAKE_YTDLP;
  if (!fake) throw new Error('QUORVEL_FAKE_YTDLP must name the stand-in downloader');
  const folder = path.join(program.dirs.cache, 'quorvel-ytdl');
  fs.mkdirSync(folder);
  fs.copyFileSync(fake, path.join(folder, 'yt-dlp'));
  fs.chmodSync(path.join(folder, 'yt-dlp'), 0o755);
}

export function idleStatus(fields = {}) {
  return { running: false, done: false, error: '', items: null, log: null, zipPath: '', zipName: '', outputDir: '', ...fields };
}

export function item(url, status, progress = 0, error = '') {
  return { url, status, progress, file: '', error };
}

export { waitFor, sleep };
