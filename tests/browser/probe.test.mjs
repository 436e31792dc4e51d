// What the links hold, shown under the field before anything is fetched:
// probed by the real program with the stand-in downloader, the start request
// caught by the test.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeApi, idleStatus, provisionFakeYtdlp, tabPerTest, waitFor } from './harness.mjs';

const fx = tabPerTest({
  prepareProgram: provisionFakeYtdlp,
  pageOptions: { viewport: { width: 1280, height: 900 }, permissions: ['clipboard-read', 'clipboard-write'] },
});

const single = 'https://v.example/fake:ok?title=First%20clip&duration=75';
const page3 = 'https://v.example/fake:ok?entries=3&title=Three&duration=9';
const broken = 'https://v.example/fake:fail?err=ERROR:%20This%20video%20is%20private';

async function paste(page, text) {
  await page.evaluate((t) => navigator.clipboard.writeText(t), text);
  await page.focus('#urls');
  await page.keyboard.press('Control+V');
}

function rows(page) {
  return page.$$eval('#probes > li', (lis) => lis.map((li) => ({
    title: li.querySelector('.probeTitle').textContent,
    meta: [...li.querySelectorAll('.probeMeta')].map((m) => m.textContent),
    error: li.querySelector('.probeError')?.textContent ?? '',
    busy: li.getAttribute('aria-busy') === 'true',
  })));
}

async function settled(page, count) {
  await page.waitForFunction((n) => {
    const lis = document.querySelectorAll('#probes > li');
    return lis.length === n && [...lis].every((li) => li.getAttribute('aria-busy') !== 'true');
  }, count, { timeout: 20000 });
  return rows(page);
}

test('pasted links are probed at once: titles, a pick list for a page of three, and items for the unticked', async () => {
  const { page } = fx.tab;
  const api = await fakeApi(page);
  await page.goto(fx.program.url);
  const began = Date.now();
  await paste(page, single + '\n' + page3);
  assert.deepEqual(await settled(page, 2), [
    { title: 'First clip', meta: ['1:15'], error: '', busy: false },
    { title: 'Three', meta: ['3 of 3 chosen'], error: '', busy: false },
  ]);
  // A paste is not debounced.
  assert.ok(Date.now() - began < 5000);

  const toggle = page.locator('#probes button[data-act=toggle]');
  assert.equal(await toggle.textContent(), '3 videos');
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  // By keyboard: the button opens the list, space unticks the second entry.
  await toggle.focus();
  await page.keyboard.press('Enter');
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  const boxes = page.locator('#probes .entryList input[type=checkbox]');
  assert.equal(await boxes.count(), 3);
  assert.deepEqual(await page.$$eval('#probes .entryList label', (ls) => ls.map((l) => l.textContent)),
    ['1. Three (1)0:09', '2. Three (2)0:09', '3. Three (3)0:09']);
  await boxes.nth(1).focus();
  await page.keyboard.press('Space');
  assert.equal(await page.textContent('#probes .probeCount'), '2 of 3 chosen');

  await page.click('#start');
  await waitFor(() => api.starts.length === 1, 'the start request');
  const body = JSON.parse(api.starts[0]);
  assert.deepEqual(body.urls, [single, page3]);
  assert.deepEqual(body.items, ['', '1,3']);
  // The job ends, so Download can be pressed again.
  api.status = idleStatus({ done: true });
  await page.waitForSelector('#start:enabled');

  // None, then all: nothing left out again, so no items at all.
  await page.click('#probes button[data-act=none]');
  assert.equal(await page.textContent('#probes .probeCount'), '0 of 3 chosen');
  await page.click('#probes button[data-act=all]');
  assert.equal(await page.textContent('#probes .probeCount'), '3 of 3 chosen');
  await page.click('#start');
  await waitFor(() => api.starts.length === 2, 'the second start request');
  assert.equal(JSON.parse(api.starts[1]).items, undefined);
});

test('an unreadable link shows its error, stays in the job, and typing is probed after a pause', async () => {
  const { page } = fx.tab;
  const api = await fakeApi(page);
  await page.goto(fx.program.url);
  await page.fill('#urls', broken);
  // Debounced: nothing is asked while the user may still be typing.
  await page.waitForTimeout(200);
  assert.equal(fx.tab.requests.filter((r) => r.url().endsWith('/api/probe')).length, 0);
  assert.deepEqual(await settled(page, 1), [{ title: broken, meta: [], error: 'This video is private', busy: false }]);
  await page.click('#start');
  await waitFor(() => api.starts.length === 1, 'the start request');
  assert.deepEqual(JSON.parse(api.starts[0]).urls, [broken]);
});

test('a list past a thousand entries lists the first thousand and fetches the rest too', async () => {
  const { page } = fx.tab;
  const api = await fakeApi(page);
  await page.goto(fx.program.url);
  await paste(page, 'https://v.example/fake:ok?entries=1200&title=Big');
  await settled(page, 1);
  await page.click('#probes button[data-act=toggle]');
  assert.equal(await page.locator('#probes .entryList input').count(), 1000);
  await page.click('#probes button[data-act=none]');
  await page.locator('#probes .entryList input').nth(999).check();
  assert.equal(await page.textContent('#probes .probeCount'), '1 of 1000+ chosen');
  await page.click('#start');
  await waitFor(() => api.starts.length === 1, 'the start request');
  assert.deepEqual(JSON.parse(api.starts[0]).items, ['1000,1001-999999999']);
});
