// Real-window checks of the desktop shell, all in one window session: the rail, the search
// palette and a command's answer on the page; native notifications reaching the session's
// notification server; the tray update; a throwing command answered by the guard.
// Usage: node shell_window.mjs DESKTOP_BINARY ARTIFACT_DIR MISSING_ROOT
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from './webdriver.mjs';

const [binary, artifacts, missingRoot] = process.argv.slice(2);
// A workspace of ours: the page's first load of it gets the run's launch and its crashes.
mkdirSync(join(process.env.LARKSPAN_WORKSPACE, '.zorvel'), { recursive: true });
const driverLog = [];
const driver = await startDriver({ log: (line) => driverLog.push(line) });
let session;

const started = Date.now();
const step = (text) => console.log(`webdriver: ${text} (${Date.now() - started} ms)`);

async function heading() {
  return session.text('header.topbar h1');
}

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.rail-nav .rail-button', 20000);
  step('window opened');

  // The rail: a click makes the section active and titles the page.
  await session.click('[aria-label="Open Sync"]');
  await waitFor(async () => (await heading()) === 'Cloud sync', { what: 'the Sync section' });
  assert.equal(await session.attribute('.rail-button.active', 'aria-label'), 'Open Sync');
  await session.screenshot('webdriver-rail-sync.png');
  step('rail opened Cloud sync');

  // The palette: open it, filter by a word, pick the row.
  await session.click('.palette-trigger');
  await session.waitForElement('.palette-overlay[role="dialog"]');
  await session.type('.palette-input input', 'notifications');
  assert.equal(await session.text('.palette-row span'), 'Native alerts');
  await session.screenshot('webdriver-palette.png');
  await session.click('.palette-row');
  await waitFor(async () => (await heading()) === 'Machine readiness', { what: 'the palette jump' });
  assert.equal(await session.find('.palette-overlay'), null);
  step('palette jumped to Native alerts');

  // A command's answer on the page: the notification packaging preflight.
  await session.click('.notification-actions .small-action');
  const preflight = await waitFor(
    async () => {
      const text = await session.script(
        "const e = document.querySelector('.notification-preflight'); return e ? e.textContent : null;",
      );
      return text;
    },
    { what: 'the preflight answer' },
  );
  assert.match(preflight, /release \/ linux/);
  const facts = await session.script(
    "return Array.from(document.querySelectorAll('.facts dd')).map((d) => d.textContent);",
  );
  assert.ok(facts.includes('Ready'), `preflight facts: ${facts}`);
  await session.screenshot('webdriver-preflight.png');
  step('preflight answer shown');

  // Each notification kind reaches the notification server.
  const kinds = {
    job_failed: 'Larkspan jobs need attention',
    approval_pending: 'Larkspan approvals pending',
    device_enrollment_pending: 'Larkspan device approval pending',
    device_enrollment_decided: 'Larkspan device approval decided',
    vault_pull_fulfilled: 'Larkspan vault pull finished',
    lease_expiring: 'Larkspan secret leases expiring',
    daemon_offline: 'Larkspan daemon offline',
    readiness_attention: 'Larkspan setup needs attention',
  };
  for (const kind of Object.keys(kinds)) {
    const sent = await session.invoke('send_desktop_notification', {
      input: {
        kind,
        count: 2,
        request_permission: false,
        dedupe_key: `${kind}:2`,
        file_contents_returned: false,
        secret_values_returned: false,
      },
    });
    assert.ok(sent.ok, `${kind}: ${sent.value}`);
    assert.equal(JSON.parse(sent.value).sent, true);
  }
  const history = await waitFor(
    () => {
      // Shown notifications enter the history once closed.
      execFileSync('dunstctl', ['close-all']);
      const text = execFileSync('dunstctl', ['history'], { encoding: 'utf8' });
      return Object.values(kinds).every((title) => text.includes(title)) ? text : null;
    },
    { what: 'every notification in dunst history' },
  );
  assert.ok(history.includes('2 daemon jobs failed.'));
  step('eight notifications reached dunst');

  // The tray: the indicator calls succeed without a tray host.
  const tray = await session.invoke('update_desktop_tray_status', {
    input: {
      daemon_endpoint_configured: true,
      daemon_healthy: false,
      indexed_project_count: 3,
      pending_approval_count: 2,
      active_job_count: 0,
      failed_job_count: 0,
      active_local_lease_count: 0,
      expiring_local_lease_count: 0,
      readiness_available: false,
      readiness_attention_count: 0,
      cloud_sync_configured: false,
      cloud_sync_last_status: null,
      file_contents_returned: false,
      secret_values_returned: false,
    },
  });
  assert.ok(tray.ok, tray.value);
  const trayResult = JSON.parse(tray.value);
  assert.equal(trayResult.updated, true);
  assert.equal(trayResult.attention_level, 'bad');
  assert.equal(trayResult.labels[0], 'Daemon: offline');
  step('tray updated');

  // The guard: a throwing command answers an error, counts one crash, and the window goes on.
  const before = JSON.parse((await session.invoke('get_desktop_telemetry')).value);
  const thrown = await session.invoke('larkspan_test_throw');
  assert.deepEqual(thrown, { ok: false, value: 'command larkspan_test_throw failed unexpectedly' });
  const after = await session.invoke('get_desktop_telemetry');
  assert.ok(after.ok, after.value);
  assert.equal(JSON.parse(after.value).crash_count, before.crash_count + 1);
  await session.click('[aria-label="Open Projects"]');
  await waitFor(async () => (await heading()) === 'Projects', { what: 'the window after the throw' });
  step('guard answered and the window kept answering');

  const refused = await session.invoke('record_desktop_crash', { root: missingRoot, component: 'frontend_error' });
  assert.deepEqual(refused, { ok: false, value: `invalid command: workspace root \`${missingRoot}\` does not exist` });
  await session.screenshot('webdriver-final.png');
  step('passed');
} catch (error) {
  if (session) await session.screenshot('webdriver-failure.png', { settleMs: 0 }).catch(() => {});
  console.error(`FAIL: ${error.stack ?? error}`);
  console.error(driverLog.join('').split('\n').slice(-30).join('\n'));
  process.exitCode = 1;
} finally {
  if (session) await session.close();
  await driver.stop();
  step('closed');
}
