// The downloader line under the help card's note: the version and the
// JavaScript runtime the program reports, and the update button through its
// three states, first against answers from the test, then the real program
// with the stand-in downloader and its updater.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { provisionFakeYtdlp, tabPerTest, waitFor } from './harness.mjs';

const fx = tabPerTest({
  programOptions: { extraEnv: { FAKE_YTDLP_VERSION: '2025.11.11', FAKE_YTDLP_UPDATE: '2026.08.19.1', FAKE_YTDLP_UPDATE_SLEEP: '1000' } },
  prepareProgram: (program) => {
    provisionFakeYtdlp(program);
    // A runtime beside the program, so the line names one whatever the machine has.
    fs.writeFileSync(path.join(program.dirs.app, 'deno'), "#!/bin/sh\necho 'deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)'\n",
      { mode: 0o755 });
  },
});

function toolsInfo(fields = {}) {
  return { ytdlp: '2025.11.11', ytdlpPath: '/home/u/.cache/quorvel-ytdl/yt-dlp', ffmpeg: '', jsRuntime: '', ...fields };
}

// Answers /api/tools and /api/update from the test. `api.tools` and
// `api.update` are read on each request: an object is the JSON answer, a
// [status, text] pair a refusal. Update answers wait for `api.hold` if set.
async function fakeTools(page, tools = toolsInfo()) {
  const api = { tools, update: null, hold: null, updates: [], bodies: [] };
  const answer = (route, value) => Array.isArray(value)
    ? route.fulfill({ status: value[0], contentType: 'text/plain; charset=utf-8', body: value[1] })
    : route.fulfill({ contentType: 'application/json', body: JSON.stringify(value) });
  await page.route('**/api/tools', (route) => answer(route, api.tools));
  await page.route('**/api/update', async (route) => {
    api.updates.push(route.request().method());
    api.bodies.push(route.request().postData());
    if (api.hold) await api.hold;
    return answer(route, api.update);
  });
  return api;
}

// The line as the user reads it, white space folded; the channel's choice is read on its own.
const lineText = (page) => page.$eval('#tools', (p) => {
  const copy = p.cloneNode(true);
  copy.querySelectorAll('select').forEach((s) => s.remove());
  return copy.textContent.replace(/\s+/g, ' ').trim();
});
const ffmpegFound = 'ffmpeg found: compression and merging work.';
const ffmpegMissing = 'ffmpeg not found: put ffmpeg beside this program (or on the PATH) to compress videos and to merge '
  + 'the best video with its audio; without it, downloads still work in single-file formats.';

async function waitForLine(page, text) {
  await waitFor(async () => (await lineText(page)) === text, `the line to read "${text}"`).catch(async (e) => {
    throw new Error(`${e.message}; it reads "${await lineText(page)}"`);
  });
}

function button(page) {
  return page.$eval('#updateBtn', (b) => ({ text: b.textContent, disabled: b.disabled }));
}

describe('the downloader line', () => {
  test('shows the version and the runtime the program reports, under the note', async () => {
    const { page } = fx.tab;
    const cases = [
      [toolsInfo(), 'Downloader: yt-dlp 2025.11.11 Update · JavaScript runtime: none found'],
      [toolsInfo({ ytdlp: '2026.08.19.1', jsRuntime: '/opt/app/deno' }), 'Downloader: yt-dlp 2026.08.19.1 Update · JavaScript runtime: deno'],
      [toolsInfo({ ytdlp: '', jsRuntime: 'C:\\Quorvel\\node.EXE' }), 'Downloader: yt-dlp unknown Update · JavaScript runtime: node'],
      [toolsInfo({ ytdlp: '<b>1</b>', jsRuntime: '/x/<i>deno.exe' }), 'Downloader: yt-dlp <b>1</b> Update · JavaScript runtime: <i>deno'],
      [toolsInfo({ jsRuntime: '/opt/app/deno', jsRuntimeVersion: '2.9.6', jsRuntimeText: 'deno 2.9.6' }),
        'Downloader: yt-dlp 2025.11.11 Update · JavaScript runtime: deno 2.9.6'],
      [toolsInfo({ jsRuntime: '/usr/bin/node', jsRuntimeVersion: '20.20.2', jsRuntimeText: 'node 20.20.2 is too old (22 or newer needed)' }),
        'Downloader: yt-dlp 2025.11.11 Update · JavaScript runtime: node 20.20.2 is too old (22 or newer needed)'],
      [toolsInfo({ ytdlp: '2026.12.01.232919', channel: 'nightly' }),
        'Downloader: yt-dlp 2026.12.01.232919 (nightly) Update · JavaScript runtime: none found'],
      [[500, 'yt-dlp setup failed: mkdir /c/quorvel-ytdl: Not a directory\n'],
        'Downloader: yt-dlp unknown Update yt-dlp setup failed: mkdir /c/quorvel-ytdl: Not a directory · JavaScript runtime: unknown'],
    ];
    const api = await fakeTools(page);
    for (const [tools, line] of cases) {
      api.tools = tools;
      await page.goto(fx.program.url);
      await waitForLine(page, line);
      // Text only: nothing the program reports becomes mark-up.
      assert.equal(await page.locator('#tools *').count(), 7);
      // The channel offered is the one in use, else stable.
      assert.equal(await page.inputValue('#updateChannel'), tools.channel === 'nightly' ? 'nightly' : 'stable');
    }
    // One line, last in the help card, below the note that holds the word on ffmpeg.
    assert.equal(await page.$eval('#tools', (p) => p.parentElement.querySelector('.note').contains(document.getElementById('ffmpegNote'))), true);
    assert.equal(await page.$eval('#tools', (p) => p.nextElementSibling), null);
    assert.equal(await page.$eval('#tools', (p) => p.closest('.card').classList.contains('help')), true);
    assert.equal(await page.isVisible('#updateBtn'), true);
    assert.deepEqual(api.updates, [], 'loading the page updates nothing');
  });

  test("the help card's ffmpeg note says what the program found", async () => {
    const { page } = fx.tab;
    const note = () => page.$eval('#ffmpegNote', (n) => n.closest('p').textContent);
    const api = await fakeTools(page);
    for (const [tools, text] of [
      [toolsInfo({ ffmpeg: 'C:\\Quorvel\\ffmpeg.exe' }), ffmpegFound],
      [toolsInfo({ ffmpeg: '' }), ffmpegMissing],
      [[500, 'yt-dlp setup failed: disk full\n'], ''],
    ]) {
      api.tools = tools;
      await page.goto(fx.program.url);
      await waitFor(async () => (await note()) === 'Downloads as mp4 at up to 720p by default. ' + text,
        `the note to end "${text}"`).catch(async (e) => { throw new Error(`${e.message}; it reads "${await note()}"`); });
    }
  });

  test('the update button: ready, updating while the answer is out, then the new version', async () => {
    const { page } = fx.tab;
    const api = await fakeTools(page, toolsInfo({ jsRuntime: '/opt/app/node' }));
    await page.goto(fx.program.url);
    await waitForLine(page, 'Downloader: yt-dlp 2025.11.11 Update · JavaScript runtime: node');
    assert.deepEqual(await button(page), { text: 'Update', disabled: false });

    let release;
    api.hold = new Promise((r) => { release = r; });
    api.update = { ok: true, version: '2026.08.19.1', output: 'Current version: stable@2025.11.11\nUpdated yt-dlp to stable@2026.08.19.1\n' };
    await page.click('#updateBtn');
    await waitFor(async () => (await button(page)).text === 'Updating…', 'the button to say Updating…');
    assert.deepEqual(await button(page), { text: 'Updating…', disabled: true });
    await page.click('#updateBtn', { force: true });  // a disabled button sends nothing more
    assert.equal(await page.textContent('#ytdlpVersion'), '2025.11.11');

    release();
    await waitForLine(page, 'Downloader: yt-dlp 2026.08.19.1 (stable) Update ✓ · JavaScript runtime: node');
    assert.deepEqual(await button(page), { text: 'Update', disabled: false });
    assert.equal(await page.getAttribute('#updateNote', 'title'), api.update.output);
    assert.deepEqual(api.updates, ['POST']);
    assert.deepEqual(api.bodies, ['{"channel":"stable"}']);

    // The nightly channel, chosen before the button.
    api.hold = null;
    api.update = { ok: true, version: '2026.12.01.232919', output: 'Updated yt-dlp to nightly@2026.12.01.232919\n' };
    await page.selectOption('#updateChannel', 'nightly');
    await page.click('#updateBtn');
    await waitForLine(page, 'Downloader: yt-dlp 2026.12.01.232919 (nightly) Update ✓ · JavaScript runtime: node');
    assert.deepEqual(api.bodies, ['{"channel":"stable"}', '{"channel":"nightly"}']);
  });

  test('a refused or failed update shows its text and keeps the version', async () => {
    const { page } = fx.tab;
    const api = await fakeTools(page);
    await page.goto(fx.program.url);
    await waitForLine(page, 'Downloader: yt-dlp 2025.11.11 Update · JavaScript runtime: none found');
    const cases = [
      [[500, 'update failed: ERROR: Unable to download the latest version\n'], 'update failed: ERROR: Unable to download the latest version'],
      [[409, 'already running\n'], 'already running'],
      ['abort', 'update failed: Failed to fetch'],
    ];
    for (const [answer, text] of cases) {
      if (answer === 'abort') await page.route('**/api/update', (route) => route.abort(), { times: 1 });
      else api.update = answer;
      await page.click('#updateBtn');
      await waitForLine(page, `Downloader: yt-dlp 2025.11.11 Update ${text} · JavaScript runtime: none found`);
      assert.deepEqual(await button(page), { text: 'Update', disabled: false });
      assert.equal(await page.$eval('#updateNote', (n) => n.className), 'failed');
    }
    // A later success clears the failure.
    api.update = { ok: true, version: '2025.11.11', output: 'yt-dlp is up to date\n' };
    await page.click('#updateBtn');
    await waitForLine(page, 'Downloader: yt-dlp 2025.11.11 (stable) Update ✓ · JavaScript runtime: none found');
    assert.equal(await page.$eval('#updateNote', (n) => n.className), '');
  });
});

test('against the program: the stand-in updates itself and the page and a reload show the new version', async () => {
  const { page } = fx.tab;
  await page.goto(fx.program.url);
  await waitForLine(page, 'Downloader: yt-dlp 2025.11.11 Update · JavaScript runtime: deno 2.9.6');
  // This machine has ffmpeg, and the program says so.
  assert.equal(await page.textContent('#ffmpegNote'), ffmpegFound);
  await page.selectOption('#updateChannel', 'nightly');
  await page.click('#updateBtn');
  await waitFor(async () => (await button(page)).text === 'Updating…', 'the button to say Updating…');
  await waitForLine(page, 'Downloader: yt-dlp 2026.08.19.1 (nightly) Update ✓ · JavaScript runtime: deno 2.9.6');
  assert.match(await page.getAttribute('#updateNote', 'title'), /Updated yt-dlp to nightly@2026\.08\.19\.1\n$/);
  await page.reload();
  await waitForLine(page, 'Downloader: yt-dlp 2026.08.19.1 (nightly) Update · JavaScript runtime: deno 2.9.6');
  assert.equal(await page.inputValue('#updateChannel'), 'nightly');
});
