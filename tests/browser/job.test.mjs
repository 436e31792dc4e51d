// Whole jobs against the real program, with the stand-in downloader placed
// where the program keeps its yt-dlp, so nothing is faked between the page
// and the archive on disk.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { openPage, outputDir, provisionFakeYtdlp, tabPerTest, waitFor } from './harness.mjs';

const fx = tabPerTest({
  prepareProgram: (program) => {
    provisionFakeYtdlp(program);
  },
  pageOptions: { viewport: { width: 1280, height: 800 } },
  preparePage: async (tab) => {
    // Every render's status line, in order, as the user would have seen it.
    await tab.page.addInitScript(() => {
      window.seen = [];
      document.addEventListener('DOMContentLoaded', () => {
        const note = () => {
          const line = document.getElementById('statusText').textContent + ' ' + document.getElementById('statusCount').textContent;
          if (window.seen.at(-1) !== line) window.seen.push(line);
        };
        new MutationObserver(note).observe(document.getElementById('statusCount'), { childList: true, characterData: true, subtree: true });
      });
    });
  },
});

async function waitForText(page, selector, text, timeoutMs = 60000) {
  await waitFor(async () => (await page.textContent(selector)) === text, `${selector} to read ${text}`, timeoutMs);
}

test('a whole job: progress, a failed link, the archive saved from the page, the folder opened', async () => {
  const { page } = fx.tab;
  const out = path.join(fx.program.root, 'out');
  await page.goto(fx.program.url);
  await page.fill('#urls', [
    'https://v.example/fake:ok?title=first&size=30000&progress=6&delay=120',
    'https://v.example/fake:fail?err=ERROR:%20Video%20unavailable%20%3Cprivate%3E',
    'https://v.example/fake:ok?title=third&size=20000&progress=6&delay=120',
  ].join('\n'));
  await page.selectOption('#cookies', { label: 'None' });
  await page.fill('#outputDir', out);
  await page.fill('#zipName', 'clips.zip');
  await page.click('#start');

  await waitForText(page, '#statusText', 'Finished');
  const seen = await page.evaluate(() => window.seen);
  assert.equal(seen.at(-1), 'Finished 2/3');
  const working = seen.slice(0, -1);
  assert.ok(working.some((s) => /^Working… \d\/3$/.test(s)), `a running job was shown: ${seen}`);
  assert.ok(working.every((s) => s.startsWith('Working… ')), `only Working… before Finished: ${seen}`);
  assert.equal(await page.isEnabled('#start'), true);

  const rows = await page.$$eval('#items .item', (els) => els.map((el) => [
    el.querySelector('.tag').textContent, el.querySelector('.fill').style.width, el.querySelector('.under').textContent,
  ]));
  assert.deepEqual(rows, [
    ['done', '100%', '100%'],
    ['error', '0%', 'Video unavailable <private>'],
    ['done', '100%', '100%'],
  ]);
  assert.equal(await page.$eval('#logBox', (d) => d.open), true);
  const log = await page.textContent('#log');
  assert.match(log, /✖ failed: Video unavailable <private>/);
  assert.match(log, /✅ done: /);

  const archive = path.join(out, 'clips.zip');
  assert.equal(await page.isVisible('#result'), true);
  assert.equal(await page.textContent('#resultPath'), archive);

  fs.mkdirSync(outputDir, { recursive: true });
  await page.screenshot({ path: path.join(outputDir, 'page-finished-1280x800.png'), fullPage: true });
  await page.setViewportSize({ width: 600, height: 800 });
  await page.screenshot({ path: path.join(outputDir, 'page-finished-600.png'), fullPage: true });

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#saveZip')]);
  assert.equal(download.suggestedFilename(), 'clips.zip');
  const saved = path.join(fx.program.root, 'saved.zip');
  await download.saveAs(saved);
  assert.ok(fs.readFileSync(saved).equals(fs.readFileSync(archive)), 'the saved archive is the one on disk');
  assert.equal(page.url(), fx.program.url + '/', 'the page stays');

  await page.click('#openFolder');
  await waitFor(() => fx.program.opened().includes(out), 'the folder to be opened');
});

test('pressing Download in a second tab while a job runs brings "already running"', async () => {
  const { page } = fx.tab;
  await page.goto(fx.program.url);
  await page.fill('#urls', 'https://v.example/fake:ok?title=slow&progress=20&delay=150');
  await page.selectOption('#cookies', { label: 'None' });
  await page.fill('#outputDir', path.join(fx.program.root, 'out2'));
  await page.click('#start');
  await waitForText(page, '#statusCount', '0/1');

  const second = await openPage(fx.browser, fx.program.url);
  try {
    await second.page.goto(fx.program.url);
    await second.page.fill('#urls', 'https://v.example/fake:ok');
    await second.page.click('#start');
    await waitFor(() => second.dialogs.length === 1, 'the alert');
    assert.equal(second.dialogs[0], 'Failed to start: already running\n');
    assert.equal(await second.page.isEnabled('#start'), true);
    assert.deepEqual(second.foreign, []);
  } finally {
    await second.close();
  }
  await waitForText(page, '#statusText', 'Finished');
  assert.equal(await page.textContent('#statusCount'), '1/1');
});

test('Stop: shown while a job runs, ends it, the unfinished links cancelled, then hidden', async () => {
  const { page } = fx.tab;
  await page.goto(fx.program.url);
  assert.equal(await page.isVisible('#stopBtn'), false, 'no job, no Stop');
  await page.fill('#urls', [
    'https://v.example/fake:ok?title=first&size=1000',
    'https://v.example/fake:ok?sleep=60000',
    'https://v.example/fake:ok?title=third',
  ].join('\n'));
  await page.fill('#outputDir', path.join(fx.program.root, 'out'));
  await page.click('#start');
  await waitFor(async () => page.isVisible('#stopBtn'), 'the Stop button');
  await waitFor(async () => (await page.$$eval('#items .tag', (t) => t.map((e) => e.textContent)))[1] === 'downloading',
    'the second link to start');
  await page.click('#stopBtn');
  await waitForText(page, '#statusText', 'Finished', 10000);
  assert.equal(await page.isVisible('#stopBtn'), false, 'hidden once the job has ended');
  const tags = await page.$$eval('#items .tag', (t) => t.map((e) => e.className));
  assert.deepEqual(tags, ['tag done', 'tag cancelled', 'tag cancelled']);
  assert.match(await page.textContent('#log'), /■ stopped/);
  await page.screenshot({ path: path.join(outputDir, 'stopped-job.png') });
});
