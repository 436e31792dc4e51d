// The page for people on screen readers, keyboards, narrow screens and zoom:
// axe-core over every state the page can be in, the tab order and its focus
// ring, the keys, the live region, the progress bars, the ffmpeg note, and
// the page at 360 px and at 200 % zoom.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  fakeApi, idleStatus, item, openPage, outputDir, provisionFakeYtdlp, startProgram, tabPerTest, waitFor,
} from './harness.mjs';

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const fx = tabPerTest({ prepareProgram: provisionFakeYtdlp, pageOptions: { viewport: { width: 1280, height: 900 } } });

// Every rule of WCAG 2.1 A and AA, and the best practices (landmarks, regions, headings).
async function axeViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: axePath });
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
      resultTypes: ['violations'],
    });
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

const toolsInfo = (fields = {}) => ({ ytdlp: '2025.11.11', ytdlpPath: '/c/quorvel-ytdl/yt-dlp', ffmpeg: '', jsRuntime: '', ...fields });
const longUrl = 'https://v.example/watch?v=' + 'x'.repeat(140);
const speedy = (url, progress) => ({ ...item(url, 'downloading', progress), speed: 3.2e6, size: 45e6, eta: 12 });
const pastJob = {
  id: 'j1', started: '2026-12-01T10:00:00Z', status: 'done', zipExists: true, zipSize: 52e6, zipPath: '/out/videos.zip',
  links: [{ url: 'https://v.example/a', status: 'done' }, { url: longUrl, status: 'error' }], settings: { resolution: '720' },
};
const finishedWithFailure = idleStatus({
  done: true, zipPath: '/home/u/Videos/a-rather-long-folder-name-for-the-archives/videos.zip', zipName: 'videos.zip',
  items: [item('https://v.example/a', 'done', 100), item(longUrl, 'error', 12, 'ERROR: ' + 'Video unavailable. '.repeat(6))],
  log: ['🚀 Starting', '✖ failed: ' + 'Video unavailable '.repeat(10), longUrl],
});

// The page in one state: the program's answers replaced by the test's, a job
// started from the form when `status` is given, then the page left to render.
async function showState(tab, state) {
  const { page } = tab;
  await page.route('**/api/tools', (route) => (Array.isArray(state.tools)
    ? route.fulfill({ status: state.tools[0], contentType: 'text/plain', body: state.tools[1] })
    : route.fulfill({ contentType: 'application/json', body: JSON.stringify(state.tools || toolsInfo()) })));
  await page.route('**/api/history', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(state.history || []) }));
  const api = await fakeApi(page, { status: state.status || idleStatus(), ...state.start });
  await page.goto(fx.program.url);
  await page.waitForFunction(() => document.getElementById('ytdlpVersion').textContent !== '…');
  if (state.history?.length) await page.waitForSelector('#recent .job');
  if (state.prepare) await state.prepare(page);
  if (!state.status && !state.start) return api;
  await page.fill('#urls', 'https://v.example/a\n' + longUrl);
  await probed(page, 2);
  await page.click('#start');
  if (state.start) await waitFor(() => tab.dialogs.length === 1, 'the refusal');
  else await waitFor(async () => api.polls >= 2 || (await page.isEnabled('#start')), 'a render');
  await page.evaluate(() => new Promise(requestAnimationFrame));
  return api;
}

// Waits until the list under the links field has a settled row for each of `count` links.
async function probed(page, count) {
  await page.waitForFunction((n) => {
    const rows = document.querySelectorAll('#probes > li');
    return rows.length === n && [...rows].every((li) => li.getAttribute('aria-busy') !== 'true');
  }, count, { timeout: 20000 });
}

const listOfThree = 'https://v.example/fake:ok?entries=3&title=Three&duration=9';
const privateLink = 'https://v.example/fake:fail?err=ERROR:%20This%20video%20is%20private';

async function openListOfThree(page) {
  await page.fill('#urls', listOfThree + '\n' + privateLink);
  await probed(page, 2);
  await page.click('#probes button[data-act=toggle]');
}

const states = [
  { name: 'idle, ffmpeg not found' },
  { name: 'idle, ffmpeg found, with the re-encode row', tools: toolsInfo({ ffmpeg: '/usr/bin/ffmpeg', jsRuntime: '/opt/deno' }), prepare: (p) => p.check('#compress') },
  { name: 'idle, the tools could not be read', tools: [500, 'yt-dlp setup failed: disk full'] },
  {
    name: 'every choice on show: audio only, subtitles as files, Advanced open',
    prepare: async (p) => {
      await p.check('#audioOnly');
      await p.selectOption('#subtitles', 'files');
      await p.click('#advanced summary');
    },
  },
  { name: 'links checked: a list of three opened, a private one', prepare: openListOfThree },
  { name: 'idle with the Recent card and Again', history: [pastJob], prepare: (p) => p.click('#recentList button[data-act="again"]') },
  {
    name: 'a job running with items downloading',
    status: idleStatus({ running: true, items: [speedy('https://v.example/a', 45), item(longUrl, 'compressing', 100), item('https://v.example/c', 'queued')], log: ['🚀 Starting'] }),
  },
  {
    name: 'finished',
    status: idleStatus({
      done: true, zipPath: '/out/videos.zip', zipName: 'videos.zip',
      items: [item('https://v.example/a', 'done', 100), item(longUrl, 'done', 100, 'subtitles: none in en')], log: ['✅ done'],
    }),
    history: [pastJob],
  },
  { name: 'finished with failures', status: finishedWithFailure, history: [pastJob] },
  {
    name: 'stopped',
    status: idleStatus({
      done: true, zipPath: '/out/videos.zip', zipName: 'videos.zip',
      items: [item('https://v.example/a', 'done', 100), item(longUrl, 'cancelled', 30), item('https://v.example/c', 'cancelled')], log: ['■ stopped'],
    }),
  },
  { name: 'a job where nothing arrived', status: idleStatus({ error: 'no videos were downloaded', items: [item('https://v.example/a', 'error', 0, 'gone')], log: ['✖'] }) },
  { name: 'a refused start', start: { startStatus: 409, startBody: 'already running\n' } },
];

describe('axe-core finds no violation', () => {
  for (const state of states) {
    test(state.name, async () => {
      const { page } = fx.tab;
      await showState(fx.tab, state);
      assert.deepEqual(await axeViolations(page), []);
    });
  }

  test('at 360 px, at 200 % zoom and at 1280 px with long links: no violation and no sideways scrolling; screenshots kept', async () => {
    // 200 % zoom of a 1280 × 800 window lays the page out in 640 × 400 CSS pixels.
    const views = [
      { file: 'a11y-360px.png', viewport: { width: 360, height: 740 }, deviceScaleFactor: 1 },
      { file: 'a11y-zoom200.png', viewport: { width: 640, height: 400 }, deviceScaleFactor: 2 },
      { file: 'a11y-1280px.png', viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1 },
    ];
    fs.mkdirSync(outputDir, { recursive: true });
    for (const view of views) {
      const tab = await openPage(fx.browser, fx.program.url, { viewport: view.viewport, deviceScaleFactor: view.deviceScaleFactor });
      try {
        const { page } = tab;
        const api = await showState(tab, { status: finishedWithFailure, history: [pastJob] });
        await page.check('#compress');
        const overflow = await page.evaluate(() => {
          const root = document.documentElement;
          const wide = [...document.querySelectorAll('body *')].filter((e) => e.getBoundingClientRect().right > root.clientWidth + 0.5);
          return { scroll: root.scrollWidth - root.clientWidth, wide: wide.map((e) => e.id || e.className || e.tagName) };
        });
        assert.deepEqual(overflow, { scroll: 0, wide: [] }, view.file);
        assert.deepEqual(await axeViolations(page), [], view.file);
        await page.screenshot({ path: path.join(outputDir, view.file), fullPage: true });
        assert.equal(api.starts.length, 1);
      } finally {
        await tab.close();
      }
    }
  });
});

describe('keyboard', () => {
  test('Tab visits every control in reading order, each with a visible focus', async () => {
    const { page } = fx.tab;
    await showState(fx.tab, { status: finishedWithFailure, history: [pastJob] });
    // Tabbing starts from the top of the page, not from the Download button just pressed.
    await page.evaluate(() => {
      document.body.tabIndex = -1;
      document.body.focus();
      document.body.removeAttribute('tabindex');
    });
    const stops = await page.evaluate(() => {
      const candidates = 'a[href], button, input, select, textarea, summary, [tabindex]';
      const style = (e) => { const s = getComputedStyle(e); return [s.outlineStyle, s.outlineWidth, s.boxShadow, s.borderColor].join('|'); };
      return [...document.querySelectorAll(candidates)]
        .filter((e) => !e.disabled && e.tabIndex >= 0 && e.checkVisibility())
        // A group of radio buttons is one stop, at its chosen one.
        .filter((e) => e.type !== 'radio' || e.checked)
        .map((e) => ({ name: e.id || e.getAttribute('aria-label') || e.textContent.trim(), style: style(e) }));
    });
    assert.ok(stops.length > 15, 'the form, the help card, the result, the log and the Recent card');
    const visited = [];
    for (let i = 0; i < stops.length; i++) {
      await page.keyboard.press('Tab');
      visited.push(await page.evaluate(() => {
        const e = document.activeElement;
        const s = getComputedStyle(e);
        return { name: e.id || e.getAttribute('aria-label') || e.textContent.trim(), style: [s.outlineStyle, s.outlineWidth, s.boxShadow, s.borderColor].join('|') };
      }));
    }
    assert.deepEqual(visited.map((v) => v.name), stops.map((s) => s.name));
    visited.forEach((v, i) => assert.notEqual(v.style, stops[i].style, `${v.name} shows that it has the focus`));
  });

  test('Ctrl+Enter or Cmd+Enter in the links field starts; Enter alone is a new line; Escape closes what was opened', async () => {
    const { page, dialogs } = fx.tab;
    const api = await showState(fx.tab, {});
    await page.focus('#urls');
    await page.keyboard.press('Control+Enter');
    assert.deepEqual(dialogs, ['Paste at least one URL first.'], 'an empty field starts nothing');
    await page.keyboard.insertText('https://v.example/a');
    await page.keyboard.press('Enter');
    await page.keyboard.insertText('https://v.example/b');
    assert.equal(await page.inputValue('#urls'), 'https://v.example/a\nhttps://v.example/b');
    assert.equal(api.starts.length, 0);
    api.status = finishedWithFailure;
    await page.keyboard.press('Meta+Enter');
    await waitFor(() => api.starts.length === 1, 'the start');
    assert.deepEqual(JSON.parse(api.starts[0]).urls, ['https://v.example/a', 'https://v.example/b']);
    await waitFor(async () => page.isEnabled('#start'), 'the job to end');
    await page.keyboard.press('Control+Enter');
    await waitFor(() => api.starts.length === 2, 'Ctrl+Enter to start again');

    await waitFor(async () => page.$eval('#logBox', (d) => d.open), 'the log opened by the failure');
    await waitFor(async () => page.isEnabled('#start'), 'the second job to end');
    await page.focus('#log');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#logBox', (d) => d.open), false);
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'SUMMARY');
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('#logBox', (d) => d.open), true, 'the summary opens it again');

    // The same for what a button opened: the list of a page's videos.
    await openListOfThree(page);
    const toggle = page.locator('#probes button[data-act=toggle]');
    assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
    await page.focus('#probes .entryList input[type=checkbox] >> nth=1');
    await page.keyboard.press('Escape');
    assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
    assert.equal(await page.isVisible('#probes .entries'), false);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.act), 'toggle');
    await page.keyboard.press('Escape');
    assert.equal(await toggle.getAttribute('aria-expanded'), 'false', 'a closed one stays closed');
  });

  test('keyboard only, against the program: paste the links, start, stop, save the archive, open its folder', async () => {
    const { page, context } = fx.tab;
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.goto(fx.program.url);
    await page.evaluate((text) => navigator.clipboard.writeText(text), [
      'https://v.example/fake:ok?title=first&size=1000',
      'https://v.example/fake:ok?sleep=60000',
    ].join('\n'));
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'urls', 'the links field comes first');
    await page.keyboard.press('Control+V');
    await page.keyboard.press('Control+Enter');

    // Tab onward until `id` has the focus; the stops passed on the way are the proof it is reachable.
    const tabTo = async (id) => {
      for (let i = 0; i < 60; i++) {
        if (await page.evaluate((want) => document.activeElement?.id === want, id)) return;
        await page.keyboard.press('Tab');
      }
      assert.fail(`Tab never reached #${id}`);
    };
    await waitFor(async () => (await page.$$eval('#items .tag', (t) => t.map((e) => e.textContent)))[1] === 'downloading', 'the second link to start', 30000);
    await tabTo('stopBtn');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await page.textContent('#statusText')) === 'Finished', 'the stopped job to finish', 15000);

    // Stop is gone with the job; the focus waits on the archive instead of falling to the top.
    await waitFor(async () => page.evaluate(() => document.activeElement.id === 'saveZip'), 'the focus on Save ZIP');
    const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
    assert.equal(download.suggestedFilename(), 'videos.zip');
    const saved = path.join(fx.program.root, 'saved.zip');
    await download.saveAs(saved);
    const zip = fs.readFileSync(saved);
    assert.equal(zip.subarray(0, 2).toString(), 'PK', zip.subarray(0, 200).toString());
    assert.match(zip.toString('latin1'), /first/, 'the archive holds the link fetched before the stop');

    await tabTo('openFolder');
    await page.keyboard.press('Space');
    await waitFor(() => fx.program.opened().includes(fx.program.dirs.app), 'the folder to be opened');
  });
});

describe('what a screen reader is told', () => {
  test('the live region for three links, one failing: the failure once, then the outcome', async () => {
    const { page } = fx.tab;
    await page.goto(fx.program.url);
    await page.fill('#urls', [
      'https://v.example/fake:ok?title=first&size=30000&progress=6&delay=120',
      'https://v.example/fake:fail?err=ERROR:%20Video%20unavailable',
      'https://v.example/fake:ok?title=third&size=20000&progress=6&delay=120',
    ].join('\n'));
    await page.selectOption('#cookies', { label: 'None' });
    await page.fill('#outputDir', path.join(fx.program.root, 'out'));
    await page.click('#start');
    await waitFor(async () => (await page.textContent('#statusText')) === 'Finished', 'the job to finish', 60000);
    const region = await page.$eval('#announce', (r) => ({ live: r.getAttribute('aria-live'), lines: [...r.children].map((c) => c.textContent) }));
    assert.deepEqual(region, { live: 'polite', lines: ['Link 2 of 3 failed: Video unavailable', 'Finished: 2 of 3 done, 1 failed'] });
    assert.equal(await page.evaluate(() => document.getElementById('announce').closest('[hidden]')), null, 'never inside a hidden card');
  });

  test('the end of a stopped job, and of one where nothing arrived', async () => {
    const cases = [
      [idleStatus({ done: true, zipPath: '/o/v.zip', items: [item('https://v.example/a', 'done', 100), item('https://v.example/b', 'cancelled', 3)] }),
        ['Finished: 1 of 2 done, 1 cancelled']],
      [idleStatus({ error: 'stopped', items: [item('https://v.example/a', 'cancelled', 3)] }), ['Stopped before anything was downloaded']],
      [idleStatus({ error: 'no videos were downloaded', items: [item('https://v.example/a', 'error', 0, 'gone'), item('https://v.example/b', 'error')] }),
        ['Link 1 of 2 failed: gone', 'Link 2 of 2 failed', 'Failed: no videos were downloaded']],
    ];
    for (const [status, lines] of cases) {
      const { page } = fx.tab;
      await page.unrouteAll();
      await showState(fx.tab, { status });
      assert.deepEqual(await page.$$eval('#announce > *', (ls) => ls.map((l) => l.textContent)), lines);
    }
  });

  test('each bar is a progressbar named by its link, with its value and text', async () => {
    const { page } = fx.tab;
    const cases = [
      [speedy('https://v.example/1', 45.4), 45, '45%, 3.2 MB/s, 0:12 left'],
      [{ ...item('https://v.example/2', 'downloading', 9.6), speed: 0, eta: -1 }, 10, '10%'],
      [item('https://v.example/3', 'queued'), 0, '0%, queued'],
      [item('https://v.example/4', 'compressing', 100), 100, '100%, compressing'],
      [item('https://v.example/5', 'done', 100), 100, '100%, done'],
      [item('https://v.example/5b', 'done', 100, 'subtitles: none in en'), 100, '100%, done, but subtitles: none in en'],
      [item('https://v.example/6', 'error', 37.5, 'gone'), 38, '38%, failed'],
      [item('https://v.example/7', 'cancelled', 130), 100, '130%, cancelled'],
      [item('https://v.example/8?a="b"&c', '<b>odd</b>', 5), 5, '5%, <b>odd</b>'],
    ];
    await showState(fx.tab, { status: idleStatus({ running: true, items: cases.map(([i]) => i) }) });
    const bars = await page.$$eval('#items .bar', (els) => els.map((b) => ({
      role: b.getAttribute('role'),
      name: document.getElementById(b.getAttribute('aria-labelledby')).textContent,
      range: [b.getAttribute('aria-valuemin'), b.getAttribute('aria-valuemax')],
      now: Number(b.getAttribute('aria-valuenow')),
      text: b.getAttribute('aria-valuetext'),
    })));
    assert.deepEqual(bars, cases.map(([i, now, text]) => ({ role: 'progressbar', name: i.url, range: ['0', '100'], now, text })));
    assert.equal(await page.$$eval('#items > li.item', (l) => l.length), cases.length, 'the rows are a list');
    assert.equal(await page.$('#items [aria-live]'), null, 'percentages are never announced');
  });

  test('Stop, Update, Save ZIP and Open folder say what they act on', async () => {
    const { page } = fx.tab;
    await showState(fx.tab, { status: idleStatus({ running: true, items: [item('https://v.example/a', 'downloading', 3)] }) });
    const label = (sel) => page.getAttribute(sel, 'aria-label');
    assert.equal(await label('#stopBtn'), 'Stop the running job');
    assert.equal(await label('#updateBtn'), 'Update yt-dlp');
    await page.unrouteAll();
    await showState(fx.tab, { status: idleStatus({ done: true, zipPath: '/o/clips.zip', zipName: 'clips.zip', items: [item('https://v.example/a', 'done', 100)] }) });
    assert.equal(await label('#saveZip'), 'Save ZIP clips.zip');
    assert.equal(await label('#openFolder'), 'Open folder of clips.zip');
  });
});

describe('the ffmpeg note', () => {
  const found = 'ffmpeg found: compression and merging work.';
  const missing = 'ffmpeg not found: put ffmpeg beside this program (or on the PATH) to compress videos and to merge '
    + 'the best video with its audio; without it, downloads still work in single-file formats.';
  const note = (page) => page.textContent('#ffmpegNote');

  test('against the program with the real yt-dlp: none on its PATH, then the real ffmpeg beside it', async () => {
    const empty = fs.mkdtempSync(path.join(fx.program.root, 'nopath-'));
    const program = await startProgram({ extraEnv: { PATH: empty } });
    const tab = await openPage(fx.browser, program.url);
    try {
      await tab.page.goto(program.url);
      await waitFor(async () => (await note(tab.page)) === missing, 'the note without ffmpeg', 60000);
      assert.notEqual(await tab.page.textContent('#ytdlpVersion'), 'unknown', 'the real yt-dlp answered');
      fs.symlinkSync('/usr/bin/ffmpeg', path.join(program.dirs.app, 'ffmpeg'));
      await tab.page.reload();
      await waitFor(async () => (await note(tab.page)) === found, 'the note with ffmpeg', 60000);
    } finally {
      await tab.close();
      await program.stop();
    }
  });
});

test('reduced motion stops the transitions and animations, those of the bars too', async () => {
  const motion = async (reducedMotion) => {
    const tab = await openPage(fx.browser, fx.program.url, { reducedMotion });
    try {
      await showState(tab, { status: idleStatus({ running: true, items: [speedy('https://v.example/a', 45)] }) });
      // A moving bar as any later style might draw it.
      await tab.page.addStyleTag({ content: '@keyframes slide { to { background-position: 40px 0; } } .fill { animation: slide 1s linear infinite; transition: width .3s; }' });
      return await tab.page.evaluate(() => ['#start', '#items .fill'].map((s) => {
        const c = getComputedStyle(document.querySelector(s));
        return c.transitionDuration + ' ' + c.animationName;
      }));
    } finally {
      await tab.close();
    }
  };
  assert.deepEqual(await motion('no-preference'), ['0.1s none', '0.3s slide']);
  assert.deepEqual(await motion('reduce'), ['0s none', '0s none']);
});
