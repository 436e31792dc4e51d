// Probe time as the user sees it: from pasting a link into the page to its
// title shown under the field, with the real yt-dlp embedded in the build
// against a page served on 127.0.0.1. Median of --rounds (default 5) for a
// page of three <video> elements and for a single clip. Every round pastes
// a link not asked before (a query string of its own), so the program's
// memory of past probes never answers.
//
// Usage (the browser tests' packages installed, scripts/install-browser-test-deps.sh):
//   QUORVEL_BIN=build/quorvel node bench/probe/probe_bench.mjs [--rounds N]
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, openPage, startProgram, waitFor } from '../../tests/browser/harness.mjs';

const rounds = Number(process.argv[process.argv.indexOf('--rounds') + 1]) || 5;

function makeSite() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-probe-bench-'));
  for (const [name, size] of [['one', '320x240'], ['two', '160x120'], ['three', '192x144']]) {
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=${size}:rate=25`, '-f', 'lavfi',
      '-i', 'sine', '-t', '1', '-c:v', 'libx264', '-c:a', 'aac', '-shortest', path.join(dir, `clip_${name}.mp4`)]);
  }
  fs.writeFileSync(path.join(dir, 'trio.html'), '<!DOCTYPE html><html><head><title>Three clips</title></head><body>' +
    '<video src="clip_one.mp4"></video><video src="clip_two.mp4"></video><video src="clip_three.mp4"></video></body></html>');
  return dir;
}

async function serve(dir) {
  const proc = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', dir],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.on('data', (b) => { out += b; });
  const port = await waitFor(() => /port (\d+)/.exec(out)?.[1], 'the file server');
  return { proc, base: `http://127.0.0.1:${port}/` };
}

// Milliseconds from the paste to the row's title.
async function pasteAndWait(page, link) {
  await page.fill('#urls', '');
  await page.evaluate((t) => navigator.clipboard.writeText(t), link);
  await page.focus('#urls');
  const began = Date.now();
  await page.keyboard.press('Control+V');
  await page.waitForFunction(() => {
    const li = document.querySelector('#probes > li');
    return li && li.getAttribute('aria-busy') !== 'true';
  }, null, { timeout: 120000, polling: 5 });
  const took = Date.now() - began;
  const row = await page.$eval('#probes > li', (li) => ({
    title: li.querySelector('.probeTitle').textContent, error: li.querySelector('.probeError')?.textContent || '',
  }));
  if (row.error) throw new Error(`probe of ${link} failed: ${row.error}`);
  return { took, title: row.title };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const site = makeSite();
const server = await serve(site);
const program = await startProgram();
const browser = await launchBrowser();
try {
  const tab = await openPage(browser, program.url, { permissions: ['clipboard-read', 'clipboard-write'] });
  await tab.page.goto(program.url);
  // No browser's cookies: the sandbox has none, and reading them is not what is measured.
  await tab.page.selectOption('#cookies', { label: 'None' });
  // The first probe also writes the embedded yt-dlp into the cache folder: not counted.
  await pasteAndWait(tab.page, server.base + 'clip_one.mp4?warm');
  for (const [name, file] of [['page of three videos', 'trio.html'], ['single video', 'clip_one.mp4']]) {
    const times = [];
    let title = '';
    for (let i = 0; i < rounds; i++) {
      const r = await pasteAndWait(tab.page, `${server.base}${file}?round=${i}`);
      times.push(r.took);
      title = r.title;
    }
    console.log(`${name} (${title}): median ${median(times)} ms of ${rounds} [${times.join(', ')}]`);
  }
} finally {
  await browser.close();
  await program.stop();
  server.proc.kill();
  fs.rmSync(site, { recursive: true, force: true });
}
