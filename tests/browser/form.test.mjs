// The form: what the page shows on loading, the start request it builds,
// and what it does when there is nothing to send or the start is refused.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { fakeApi, provisionFakeYtdlp, tabPerTest, waitFor } from './harness.mjs';

// Links typed in are probed: the stand-in answers, so nothing reaches past this machine.
const fx = tabPerTest({ prepareProgram: provisionFakeYtdlp });

describe('loading', () => {
  test('every path the API does not take serves the same self-contained page', async () => {
    for (const path of ['/', '/some/where?x=1', '/api/status/']) {
      fx.tab.requests.length = 0;
      const res = await fx.tab.page.goto(fx.program.url + path);
      assert.equal(res.status(), 200, path);
      assert.equal(res.headers()['content-type'], 'text/html; charset=utf-8', path);
      assert.equal(await fx.tab.page.title(), 'Quorvel YouTube Downloader', path);
      // Besides the page, only the downloader line's and the Recent card's own questions.
      const own = [fx.program.url + '/api/tools', fx.program.url + '/api/history'];
      const others = fx.tab.requests.map((r) => r.url()).filter((u) => !own.includes(u));
      assert.deepEqual(others, [fx.program.url + path], 'one request loads the page');
    }
    const { page } = fx.tab;
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.equal(await page.getAttribute('meta[name=viewport]', 'content'), 'width=device-width, initial-scale=1');
    assert.equal(await page.textContent('h1'), 'Quorvel YouTube Downloader');
    assert.equal(await page.textContent('h1 .grad'), 'YouTube');
    assert.equal(await page.locator('script[src], link[href], img, iframe, object, embed').count(), 0);
    assert.equal(await page.isVisible('#progress'), false);
    assert.equal(await page.isVisible('#compressOpts'), false);
  });

  test('controls carry their labels, choices, initial values, placeholders and hints', async () => {
    const { page } = fx.tab;
    await page.goto(fx.program.url);
    await page.check('#compress'); // shows the row so its fields can be read like the others
    const controls = [
      { id: 'urls', label: 'Video URLs', value: '' },
      { id: 'resolution', label: 'Resolution', value: '720', options: ['144', '240', '360', '480', '720', '1080', '1440', '2160', 'best'] },
      { id: 'format', label: 'Format', value: 'mp4', options: ['mp4', 'mkv', 'webm'] },
      {
        id: 'fragments', label: 'Fragments at once per link', value: '', options: ['Auto=', '1', '2', '3', '4', '5', '6', '7', '8'],
        hint: 'Pieces of one streamed video fetched side by side, for sites that slow each connection. Auto: 4, or 2 with 3 or 4 parallel downloads.',
      },
      {
        id: 'cookies', label: 'Cookies (for YouTube)', value: 'chrome',
        options: ['Chrome=chrome', 'Edge=edge', 'Firefox=firefox', 'Brave=brave', 'None='],
        hint: '⚠ Chrome, Edge and Brave lock and encrypt their cookies while they run: close the browser fully first, or pick Firefox, or export a cookies.txt and place it beside the program.',
      },
      {
        id: 'cookiesFile', label: 'Cookies file (recommended)', value: '',
        placeholder: 'Path to cookies.txt — or just drop cookies.txt next to the exe',
        hint: 'One-time export, then YouTube just works. Export via the "Get cookies.txt LOCALLY" Chrome extension.',
      },
      { id: 'compress', label: 'Compress videos (shrink file size)' },
      { id: 'crf', label: 'Quality (CRF)', value: '28', hint: 'Lower = better quality, bigger file' },
      { id: 'preset', label: 'Speed preset', value: 'medium', options: ['ultrafast', 'superfast', 'veryfast', 'faster', 'fast', 'medium', 'slow', 'slower', 'veryslow'] },
      { id: 'outputDir', label: 'Output folder', value: '', placeholder: "Default: this app's folder" },
      { id: 'zipName', label: 'Zip name', value: 'videos.zip' },
    ];
    for (const c of controls) {
      assert.equal(await page.textContent(`label[for=${c.id}]`), c.label, c.id);
      if (c.value !== undefined) assert.equal(await page.inputValue('#' + c.id), c.value, c.id);
      if (c.options) {
        const options = await page.$$eval(`#${c.id} option`, (os) => os.map((o) => (o.textContent === o.value ? o.value : o.textContent + '=' + o.value)));
        assert.deepEqual(options, c.options, c.id);
      }
      if (c.placeholder) assert.equal(await page.getAttribute('#' + c.id, 'placeholder'), c.placeholder, c.id);
      if (c.hint) assert.equal(await page.locator('.hint', { hasText: c.hint }).count(), 1, c.id);
    }
    assert.equal(await page.isChecked('#compress'), true);
    assert.deepEqual(await page.$eval('#crf', (e) => [e.type, e.min, e.max]), ['number', '18', '51']);
    const placeholder = (await page.getAttribute('#urls', 'placeholder')).split('\n');
    assert.equal(placeholder.length, 3);
    assert.equal(placeholder[0], 'Paste links here, one per line');
    for (const example of placeholder.slice(1)) assert.match(example, /^https:\/\/\S+\.\.\.$/);
    assert.equal(await page.textContent('#start'), 'Download');
    assert.equal(await page.isEnabled('#start'), true);
    assert.equal(await page.textContent('#statusText'), 'Working…');
    assert.equal(await page.textContent('#statusCount'), '');
  });

  test('the re-encode row shows while the switch is ticked and keeps its values when hidden', async () => {
    const { page } = fx.tab;
    await page.goto(fx.program.url);
    assert.equal(await page.isVisible('#compressOpts'), false);
    await page.click('label[for=compress]');
    assert.equal(await page.isVisible('#compressOpts'), true);
    await page.fill('#crf', '40');
    await page.selectOption('#preset', 'slow');
    await page.uncheck('#compress');
    assert.equal(await page.isVisible('#compressOpts'), false);
    await page.check('#compress');
    assert.equal(await page.inputValue('#crf'), '40');
    assert.equal(await page.inputValue('#preset'), 'slow');
  });
});

describe('the start request', () => {
  const defaults = {
    urls: ['https://v.example/a'], resolution: '720', format: 'mp4', parallel: 1, fragments: null, compress: false, crf: 28,
    preset: 'medium', zipName: 'videos.zip', outputDir: '', cookiesFromBrowser: 'chrome', cookiesFile: '',
    audioOnly: false, audioFormat: 'm4a', subtitles: '', subLangs: 'en', autoSubs: false, coverAndDetails: true,
  };
  const withCrf = (text) => async (page) => {
    await page.check('#compress');
    await page.fill('#crf', text);
  };
  const cases = [
    { name: 'defaults', fill: async () => {}, body: {} },
    {
      name: 'links split at line feeds, trimmed, blank lines dropped, duplicates kept',
      links: '  https://v.example/a  \n\n \t \nhttps://v.example/b\r\nhttps://v.example/a\n',
      body: { urls: ['https://v.example/a', 'https://v.example/b', 'https://v.example/a'] },
    },
    { name: 'empty quality', fill: withCrf(''), body: { compress: true, crf: 28 } },
    { name: 'quality 0', fill: withCrf('0'), body: { compress: true, crf: 28 } },
    { name: 'quality 60, beyond the arrows, not clamped', fill: withCrf('60'), body: { compress: true, crf: 60 } },
    { name: 'quality 23.7', fill: withCrf('23.7'), body: { compress: true, crf: 23 } },
    {
      name: 'switch unticked still sends quality and preset',
      fill: async (page) => {
        await withCrf('35')(page);
        await page.selectOption('#preset', 'veryfast');
        await page.uncheck('#compress');
      },
      body: { compress: false, crf: 35, preset: 'veryfast' },
    },
    { name: 'three links at a time', fill: (page) => page.selectOption('#parallel', '3'), body: { parallel: 3 } },
    {
      name: 'fragments at once, chosen under Advanced',
      fill: async (page) => {
        assert.equal(await page.isVisible('#fragments'), false);
        await page.click('#advanced summary');
        await page.selectOption('#fragments', '6');
      },
      body: { fragments: 6 },
    },
    { name: 'empty zip name', fill: (page) => page.fill('#zipName', ''), body: { zipName: 'videos.zip' } },
    { name: 'zip name of spaces is sent unchanged', fill: (page) => page.fill('#zipName', '   '), body: { zipName: '   ' } },
    {
      name: 'choices and trimmed paths',
      fill: async (page) => {
        await page.selectOption('#resolution', 'best');
        await page.selectOption('#format', 'webm');
        await page.selectOption('#cookies', { label: 'None' });
        await page.fill('#outputDir', '  /srv/videos  ');
        await page.fill('#cookiesFile', '\t/home/u/cookies.txt ');
        await page.fill('#zipName', ' my clips.zip ');
      },
      body: {
        resolution: 'best', format: 'webm', cookiesFromBrowser: '', outputDir: '/srv/videos',
        cookiesFile: '/home/u/cookies.txt', zipName: ' my clips.zip ',
      },
    },
    {
      name: 'audio only as mp3, chosen by keyboard',
      fill: async (page) => {
        await page.focus('#video');
        await page.keyboard.press('ArrowRight');
        await page.selectOption('#audioFormat', 'mp3');
      },
      body: { audioOnly: true, audioFormat: 'mp3' },
    },
    {
      name: 'subtitles as files in two languages with automatic captions, no cover',
      fill: async (page) => {
        await page.selectOption('#subtitles', 'files');
        await page.fill('#subLangs', ' en,de ');
        await page.check('#autoSubs');
        await page.uncheck('#coverAndDetails');
      },
      body: { subtitles: 'files', subLangs: 'en,de', autoSubs: true, coverAndDetails: false },
    },
    {
      name: 'subtitles in the video with the languages emptied',
      fill: async (page) => {
        await page.selectOption('#subtitles', 'embed');
        await page.fill('#subLangs', '  ');
      },
      body: { subtitles: 'embed', subLangs: 'en' },
    },
    { name: 'another browser for cookies', fill: (page) => page.selectOption('#cookies', 'firefox'), body: { cookiesFromBrowser: 'firefox' } },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { page } = fx.tab;
      const api = await fakeApi(page);
      await page.goto(fx.program.url);
      await page.fill('#urls', c.links ?? defaults.urls.join('\n'));
      await c.fill?.(page);
      await page.click('#start');
      await waitFor(() => api.starts.length === 1, 'the start request');
      // Compared as text: key order matters and audioBr must be absent.
      assert.equal(api.starts[0], JSON.stringify({ ...defaults, ...c.body }));
    });
  }
});

describe('media choices', () => {
  test('audio only takes the place of resolution and container; subtitle fields show only with subtitles on', async () => {
    const { page } = fx.tab;
    await page.goto(fx.program.url);
    const shown = async () => ({
      resolution: await page.isVisible('#resolution'),
      format: await page.isVisible('#format'),
      audioFormat: await page.isVisible('#audioFormat'),
      subLangs: await page.isVisible('#subLangs'),
      autoSubs: await page.isVisible('#autoSubs'),
    });
    assert.deepEqual(await shown(), { resolution: true, format: true, audioFormat: false, subLangs: false, autoSubs: false });
    assert.equal(await page.isChecked('#video'), true);
    assert.equal(await page.isChecked('#coverAndDetails'), true);
    assert.equal(await page.inputValue('#subLangs'), 'en');
    for (const [id, label] of [['video', 'Video'], ['audioOnly', 'Audio only'], ['audioFormat', 'Audio format'],
      ['subtitles', 'Subtitles'], ['subLangs', 'Languages'], ['autoSubs', 'Include automatic captions'],
      ['coverAndDetails', 'Cover and details']])
      assert.equal(await page.textContent(`label[for=${id}]`), label, id);
    assert.deepEqual(await page.$$eval('#subtitles option', (os) => os.map((o) => o.textContent + '=' + o.value)),
      ['None=', 'In the video=embed', 'As separate files=files']);

    await page.check('#audioOnly');
    assert.deepEqual(await shown(), { resolution: false, format: false, audioFormat: true, subLangs: false, autoSubs: false });
    await page.selectOption('#subtitles', 'embed');
    assert.deepEqual(await shown(), { resolution: false, format: false, audioFormat: true, subLangs: true, autoSubs: true });
    await page.check('#video');
    await page.selectOption('#subtitles', '');
    assert.deepEqual(await shown(), { resolution: true, format: true, audioFormat: false, subLangs: false, autoSubs: false });
    // One help line for each.
    for (const words of ['Audio only', 'Subtitles', 'Cover and details'])
      assert.equal(await page.locator('#optionHelp li', { hasText: words }).count(), 1, words);
  });

  test('remembered choices bring the audio and subtitle fields back as they were', async () => {
    const { page } = fx.tab;
    await fakeApi(page);
    await page.goto(fx.program.url);
    await page.fill('#urls', 'https://v.example/a');
    await page.check('#audioOnly');
    await page.selectOption('#audioFormat', 'opus');
    await page.selectOption('#subtitles', 'files');
    await page.fill('#subLangs', 'de');
    await page.uncheck('#coverAndDetails');
    await page.click('#start');
    await page.reload();
    assert.equal(await page.isChecked('#audioOnly'), true);
    assert.equal(await page.isVisible('#resolution'), false);
    assert.equal(await page.inputValue('#audioFormat'), 'opus');
    assert.equal(await page.inputValue('#subtitles'), 'files');
    assert.equal(await page.isVisible('#subLangs'), true);
    assert.equal(await page.inputValue('#subLangs'), 'de');
    assert.equal(await page.isChecked('#coverAndDetails'), false);
  });
});

describe('refusals', () => {
  test('a field without links brings the alert and sends nothing', async () => {
    const { page } = fx.tab;
    const api = await fakeApi(page);
    await page.goto(fx.program.url);
    for (const links of ['', '  \n\n\t\n   ']) {
      fx.tab.dialogs.length = 0;
      await page.fill('#urls', links);
      await page.click('#start');
      await waitFor(() => fx.tab.dialogs.length === 1, 'the alert');
      assert.deepEqual(fx.tab.dialogs, ['Paste at least one URL first.']);
    }
    assert.equal(api.starts.length, 0);
    assert.equal(await page.isVisible('#progress'), false);
    assert.equal(await page.isEnabled('#start'), true);
  });

  const refusals = [
    { name: 'already running', status: 409, body: 'already running\n', alert: 'Failed to start: already running\n' },
    {
      name: 'setup failure', status: 500, body: 'yt-dlp setup failed: open /x: No space left on device\n',
      alert: 'Failed to start: yt-dlp setup failed: open /x: No space left on device\n',
    },
    { name: 'no answer at all', status: 'abort', alert: /^Failed to start: \S/ },
  ];
  for (const r of refusals) {
    test(`a refused start alerts with the server's message: ${r.name}`, async () => {
      const { page } = fx.tab;
      const api = await fakeApi(page);
      let answer;
      const held = new Promise((resolve) => { answer = resolve; });
      await page.route('**/api/start', async (route) => {
        await held;
        return route.fallback();
      });
      api.startStatus = r.status;
      api.startBody = r.body;
      await page.goto(fx.program.url);
      await page.fill('#urls', 'https://v.example/a');
      await page.click('#start');
      // While the start is in flight: progress shown, button disabled.
      assert.equal(await page.isVisible('#progress'), true);
      assert.equal(await page.isDisabled('#start'), true);
      answer();
      await waitFor(() => fx.tab.dialogs.length === 1, 'the alert');
      if (r.alert instanceof RegExp) assert.match(fx.tab.dialogs[0], r.alert);
      else assert.equal(fx.tab.dialogs[0], r.alert);
      assert.equal(await page.isEnabled('#start'), true);
      assert.equal(await page.isVisible('#progress'), true);
      assert.equal(api.polls, 0, 'no polling after a refused start');
    });
  }
});
