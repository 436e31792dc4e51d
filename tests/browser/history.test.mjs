// The page's memory against the real program and its history: the Recent
// card, Again, choices kept across visits, and the tab's title.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import fs from 'node:fs';
import { outputDir, provisionFakeYtdlp, tabPerTest, waitFor } from './harness.mjs';

const fx = tabPerTest({ prepareProgram: provisionFakeYtdlp, pageOptions: { viewport: { width: 1280, height: 900 } } });

const slow = 'https://v.example/fake:ok?title=slow&size=30000&progress=8&delay=150';
const failing = 'https://v.example/fake:fail?err=ERROR:%20Video%20unavailable';

async function runFromPage(page, links, zipName) {
  await page.fill('#urls', links.join('\n'));
  await page.selectOption('#cookies', { label: 'None' });
  await page.fill('#outputDir', path.join(fx.program.root, 'out'));
  await page.fill('#zipName', zipName);
  await page.click('#start');
}

test('the title follows a job; the Recent card offers its archive, Again with the unfinished links, and Forget', async () => {
  const { page } = fx.tab;
  await page.goto(fx.program.url);
  const idleTitle = await page.title();
  await runFromPage(page, [slow, failing], 'recent.zip');
  await page.waitForFunction(() => /^[0-2]\/2 · \d+% · Quorvel$/.test(document.title), null, { timeout: 30000 });
  await page.waitForFunction(() => document.title === '✓ Done · Quorvel', null, { timeout: 60000 });
  assert.notEqual(idleTitle, '✓ Done · Quorvel');

  await page.waitForSelector('#recent:not([hidden]) .job');
  const rows = await page.$$eval('#recentList .job', (els) => els.map((el) => el.querySelector('.jobOutcome').textContent));
  assert.deepEqual(rows, ['1 of 2 done']);
  fs.mkdirSync(outputDir, { recursive: true });
  await page.screenshot({ path: path.join(outputDir, 'page-recent.png'), fullPage: true });
  const href = await page.getAttribute('#recentList a', 'href');
  assert.match(href, /^\/api\/zip\?id=/);
  const zip = await page.evaluate(async (h) => (await fetch(h)).status, href);
  assert.equal(zip, 200);
  assert.match(await page.getAttribute('#recentList a', 'aria-label'), /^Save ZIP of the job of /);

  await page.fill('#urls', '');
  await page.fill('#zipName', 'other.zip');
  await page.click('#recentList button[data-act="again"]');
  assert.equal(await page.inputValue('#urls'), failing);
  assert.equal(await page.inputValue('#zipName'), 'recent.zip');
  assert.equal(await page.isVisible('#againNote'), true);
  assert.equal(await page.textContent('#againText'), 'Only the 1 of 2 links that did not finish.');
  await page.click('#againAll');
  assert.equal(await page.inputValue('#urls'), [slow, failing].join('\n'));
  assert.equal(await page.isVisible('#againNote'), false);

  await page.click('#recentList button[data-act="open"]');
  await waitFor(() => fx.program.opened().includes(path.join(fx.program.root, 'out')), 'the folder to be opened');

  await page.click('#recentList button[data-act="forget"]');
  await page.waitForSelector('#recent', { state: 'hidden' });
});

test('a job where nothing arrived titles the tab as failed', async () => {
  const { page } = fx.tab;
  await page.goto(fx.program.url);
  await runFromPage(page, [failing], 'none.zip');
  await page.waitForFunction(() => document.title === '✖ Failed · Quorvel', null, { timeout: 30000 });
  await page.waitForSelector('#recentList .job');
  assert.equal(await page.textContent('#recentList .job .jobOutcome'), 'failed');
  assert.equal(await page.$('#recentList .job a'), null, 'no archive to save');
  await page.click('#forgetAll');
  await page.waitForSelector('#recent', { state: 'hidden' });
});

test('the last choices come back on the next visit', async () => {
  const { page } = fx.tab;
  await page.goto(fx.program.url);
  await page.selectOption('#resolution', '1080');
  await page.selectOption('#format', 'mkv');
  await page.selectOption('#parallel', '3');
  await page.fill('#cookiesFile', '');
  await page.check('#compress');
  await page.fill('#crf', '31');
  await runFromPage(page, ['https://v.example/fake:ok?title=kept'], 'kept.zip');
  await page.waitForFunction(() => document.title === '✓ Done · Quorvel', null, { timeout: 30000 }).catch(() => {});

  await page.reload();
  const values = await page.evaluate(() => ({
    resolution: document.getElementById('resolution').value,
    format: document.getElementById('format').value,
    parallel: document.getElementById('parallel').value,
    cookies: document.getElementById('cookies').value,
    outputDir: document.getElementById('outputDir').value,
    zipName: document.getElementById('zipName').value,
    compress: document.getElementById('compress').checked,
    crf: document.getElementById('crf').value,
    compressOptsShown: !document.getElementById('compressOpts').hidden,
    links: document.getElementById('urls').value,
  }));
  assert.deepEqual(values, {
    resolution: '1080',
    format: 'mkv',
    parallel: '3',
    cookies: '',
    outputDir: path.join(fx.program.root, 'out'),
    zipName: 'kept.zip',
    compress: true,
    crf: '31',
    compressOptsShown: true,
    links: '',
  });
});
