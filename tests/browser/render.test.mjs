// What the page makes of status documents, fed crafted ones: item rows,
// the log, the result box, and when polling stops. The page's clock is
// under the test's control, so every poll is one the test asked for.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { fakeApi, idleStatus, item, provisionFakeYtdlp, sleep, tabPerTest, waitFor } from './harness.mjs';

// Links typed in are probed: the stand-in answers, so nothing reaches past this machine.
const fx = tabPerTest({ prepareProgram: provisionFakeYtdlp, preparePage: (tab) => tab.page.clock.install() });

// Loads the page, starts a job against the fake API and waits for the
// poll that follows the start answer at once.
async function startWatching(status) {
  const { page } = fx.tab;
  const api = await fakeApi(page, { status });
  await page.goto(fx.program.url);
  // Page time stands still from here on; only tick() moves it.
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.fill('#urls', 'https://v.example/a');
  await page.click('#start');
  await waitFor(() => api.polls === 1, 'the first poll');
  await settle();
  return api;
}

// Lets answers already on their way reach the page's script.
async function settle() {
  await sleep(300);
  await fx.tab.page.evaluate(() => 0);
}

async function tick(api, ms = 500) {
  const before = api.polls;
  await fx.tab.page.clock.runFor(ms);
  await settle();
  return api.polls - before;
}

function rows(page) {
  return page.$$eval('#items .item', (els) => els.map((el) => ({
    url: el.querySelector('.url').textContent,
    title: el.querySelector('.url').title,
    tag: el.querySelector('.tag').className,
    label: el.querySelector('.tag').textContent,
    width: el.querySelector('.fill').style.width,
    under: el.querySelector('.under').textContent,
    elements: el.querySelectorAll('.url *, .under *').length,
  })));
}

describe('render', () => {
  test('each item row follows its status word, progress and error', async () => {
    const odd = 'https://v.example/watch?a=1&b=<i>x</i>';
    const cases = [
      [item('https://v.example/1', 'downloading', 45.26), { tag: 'tag downloading', width: '45.26%', under: '45%' }],
      [item('https://v.example/2', 'downloading', 2.5), { tag: 'tag downloading', width: '2.5%', under: '3%' }],
      [{ ...item('https://v.example/2b', 'downloading', 45), speed: 3.2e6, size: 45e6, eta: 12 },
        { tag: 'tag downloading', width: '45%', under: '45% · 3.2 MB/s · 45 MB · 0:12 left' }],
      [{ ...item('https://v.example/2c', 'downloading', 10), speed: 850, size: 2.5e9, eta: 3725 },
        { tag: 'tag downloading', width: '10%', under: '10% · 850 B/s · 2.5 GB · 1:02:05 left' }],
      [{ ...item('https://v.example/2d', 'downloading', 10), speed: 0, size: 0, eta: -1 },
        { tag: 'tag downloading', width: '10%', under: '10%' }],
      [{ ...item('https://v.example/2e', 'done', 100), speed: 0, size: 45e6, eta: 0 },
        { tag: 'tag done', width: '100%', under: '100%' }],
      [item('https://v.example/3', 'queued', 0), { tag: 'tag queued', width: '0%', under: '' }],
      [item('https://v.example/4', 'done', 100), { tag: 'tag done', width: '100%', under: '100%' }],
      [item('https://v.example/5', 'compressing', 100), { tag: 'tag compressing', width: '100%', under: 'compressing…' }],
      [item('https://v.example/6', 'error', 37.5, ''), { tag: 'tag error', width: '37.5%', under: 'failed' }],
      [item('https://v.example/7', 'error', 12, 'ERROR <b>gone</b> & "lost"'), { tag: 'tag error', width: '12%', under: 'ERROR <b>gone</b> & "lost"' }],
      [item('https://v.example/7b', 'done', 100, 'entry <b>2</b>: gone'), { tag: 'tag done warn', width: '100%', under: '⚠ entry <b>2</b>: gone' }],
      [item(odd, 'paused', 10), { tag: 'tag queued', label: 'paused', width: '10%', under: '10%' }],
      [{ url: 'https://v.example/9', status: 'queued' }, { tag: 'tag queued', width: '0%', under: '' }],
    ];
    await startWatching(idleStatus({
      running: true,
      items: cases.map(([i]) => i),
      log: ['🚀 Starting', '<b>not bold</b> & more'],
    }));
    const { page } = fx.tab;
    const got = await rows(page);
    assert.equal(got.length, cases.length);
    cases.forEach(([i, want], n) => {
      assert.deepEqual(got[n], {
        url: i.url, title: i.url, label: want.label ?? i.status, elements: 0,
        tag: want.tag, width: want.width, under: want.under,
      }, i.url);
    });
    assert.equal(await page.textContent('#statusText'), 'Working…');
    assert.equal(await page.textContent('#statusCount'), '3/14');
    assert.equal(await page.textContent('#log'), '🚀 Starting\n<b>not bold</b> & more');
    assert.equal(await page.locator('#log *').count(), 0);
    assert.equal(await page.getAttribute('#logBox', 'open'), '', 'a failed item opens the log');
    assert.equal(await page.isVisible('#result'), false);
  });

  test('the log opens and closes with failed items on every render, whatever the user did', async () => {
    const failed = idleStatus({ running: true, items: [item('https://v.example/1', 'error', 5, 'gone')], log: ['x'] });
    const fine = idleStatus({ running: true, items: [item('https://v.example/1', 'downloading', 5)], log: ['x'] });
    const api = await startWatching(failed);
    const { page } = fx.tab;
    const isOpen = () => page.$eval('#logBox', (d) => d.open);
    assert.equal(await isOpen(), true);
    await page.click('#logBox summary');
    assert.equal(await isOpen(), false);
    await tick(api);
    assert.equal(await isOpen(), true);
    api.status = fine;
    await tick(api);
    assert.equal(await isOpen(), false);
    await page.click('#logBox summary');
    assert.equal(await isOpen(), true);
    await tick(api);
    assert.equal(await isOpen(), false);
  });
});

describe('polling', () => {
  const items = [item('https://v.example/1', 'done', 100), item('https://v.example/2', 'error', 40, 'gone'), item('https://v.example/3', 'done', 100)];
  const queued = [item('https://v.example/1', 'queued'), item('https://v.example/2', 'queued')];
  const cases = [
    {
      name: 'done with an archive: stops and offers it',
      status: idleStatus({ done: true, items, log: ['a'], zipPath: '/out/<clips>.zip', zipName: 'x.zip', outputDir: '/out' }),
      stops: true, text: 'Finished', count: '2/3', result: true,
    },
    { name: 'done without an archive path: stops, no result box', status: idleStatus({ done: true, items }), stops: true, text: 'Finished', count: '2/3', result: false },
    {
      name: 'a job that failed before any download: stops, Idle, log closed',
      status: idleStatus({ error: 'cookies file not found', items: queued, log: ['❌ cookies file not found'] }),
      stops: true, text: 'Idle', count: '0/2', result: false, logOpen: false,
    },
    {
      name: 'every item failed: stops, Idle, log open',
      status: idleStatus({ error: 'nothing downloaded', items: [item('https://v.example/1', 'error', 0, '')], log: ['x'] }),
      stops: true, text: 'Idle', count: '0/1', result: false, logOpen: true,
    },
    { name: 'an error while still running goes on', status: idleStatus({ running: true, error: 'x', items: queued }), stops: false, text: 'Working…', count: '0/2' },
    { name: 'not running, no error, not done goes on', status: idleStatus(), stops: false, text: 'Idle', count: '0/0' },
    { name: 'running goes on', status: idleStatus({ running: true, items }), stops: false, text: 'Working…', count: '2/3' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const api = await startWatching(c.status);
      const { page } = fx.tab;
      assert.equal(await page.textContent('#statusText'), c.text);
      assert.equal(await page.textContent('#statusCount'), c.count);
      assert.equal(await tick(api), c.stops ? 0 : 1, 'one poll per 500 ms until stopped');
      assert.equal(await tick(api) + await tick(api), c.stops ? 0 : 2);
      assert.equal(await page.isEnabled('#start'), c.stops);
      assert.equal(await page.isVisible('#result'), c.result ?? false);
      if (c.result) {
        assert.equal(await page.textContent('#resultPath'), c.status.zipPath);
        assert.equal(await page.getAttribute('#saveZip', 'href'), '/api/zip');
      }
      if (c.logOpen !== undefined) assert.equal(await page.$eval('#logBox', (d) => d.open), c.logOpen);
    });
  }

  test('no poll starts before the previous one has answered', async () => {
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    const api = await startWatching(idleStatus({ running: true, items: [item('https://v.example/1', 'downloading', 5)] }));
    api.hold = held;
    assert.equal(await tick(api), 1, 'the poll whose answer is held');
    assert.equal(await tick(api) + await tick(api) + await tick(api), 0, 'none while it is held');
    release();
    await settle();
    assert.equal(await tick(api), 1, 'polling goes on once it has answered');
  });

  test('a failed poll is ignored and the next one renders', async () => {
    const api = await startWatching('500 Internal Server Error');
    const { page } = fx.tab;
    assert.equal(await page.textContent('#statusText'), 'Working…');
    assert.equal(await tick(api), 1);
    api.status = idleStatus({ done: true, items: [item('https://v.example/1', 'done', 100)], zipPath: '/out/v.zip' });
    assert.equal(await tick(api), 1);
    assert.equal(await page.textContent('#statusText'), 'Finished');
    assert.equal(await tick(api), 0);
  });
});

describe('the result box', () => {
  test('Open folder posts without a body; a new start hides the box but keeps the old rows until the next render', async () => {
    const done = idleStatus({ done: true, items: [item('https://v.example/old', 'done', 100)], zipPath: '/out/videos.zip' });
    const api = await startWatching(done);
    const { page } = fx.tab;
    assert.equal(await page.isVisible('#result'), true);
    await page.click('#openFolder');
    await waitFor(() => api.opens.length === 1, 'the open-folder call');
    assert.deepEqual(api.opens, [{ method: 'POST', body: null }]);
    assert.equal(await page.isVisible('#result'), true, 'rendering never hides the box');

    let answer;
    const held = new Promise((resolve) => { answer = resolve; });
    await page.route('**/api/start', async (route) => { await held; return route.fallback(); });
    api.status = idleStatus({ running: true, items: [item('https://v.example/new', 'queued')] });
    await page.click('#start');
    assert.equal(await page.isVisible('#result'), false);
    assert.equal(await page.isDisabled('#start'), true);
    assert.deepEqual((await rows(page)).map((r) => r.url), ['https://v.example/old']);
    answer();
    await waitFor(() => api.polls === 2, 'the poll after the new start');
    await settle();
    assert.deepEqual((await rows(page)).map((r) => r.url), ['https://v.example/new']);
    assert.equal(await page.isVisible('#result'), false);
  });
});

describe('layout', () => {
  test('two columns above 720 px wide, one column at 720 px and below', async () => {
    const { page } = fx.tab;
    await page.goto(fx.program.url);
    for (const [width, columns] of [[1280, 2], [721, 2], [720, 1], [600, 1]]) {
      await page.setViewportSize({ width, height: 800 });
      const form = await page.locator('.grid > .card').nth(0).boundingBox();
      const help = await page.locator('.grid > .card').nth(1).boundingBox();
      if (columns === 2) {
        assert.equal(help.y, form.y, `${width}: side by side`);
        assert.equal(help.width, 300, `${width}: help column`);
        assert.equal(help.x - (form.x + form.width), 18, `${width}: gap`);
      } else {
        assert.ok(help.y > form.y + form.height, `${width}: help card below the form`);
        assert.equal(help.width, form.width, `${width}: one column`);
      }
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    const content = await page.locator('.wrap').boundingBox();
    assert.ok(content.width <= 900 && Math.abs(content.x - (1280 - content.width - content.x)) < 1, 'content column centred, at most 900 px');
  });
});
