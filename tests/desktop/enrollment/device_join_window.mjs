// Real-window Device Join, in one window session against the fake hosted service
// (zorvel-fake-hosted): a revoked and an expired invite are refused in the backend's words,
// a valid invite joins and leaves this machine's row in the state database, and a request
// for approval is seen pending, approved and then active, leading on to Workspace Replay.
// Usage: node device_join_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE, LARKSPAN_FAKE_HOSTED)
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const started = Date.now();
const step = (text) => console.log(`device-join: ${text} (${Date.now() - started} ms)`);
const invite = (c) => 'lq_join_' + c.repeat(24);
const bearer = 'lq_sess_' + 'k'.repeat(56);

const fake = spawn(process.env.LARKSPAN_FAKE_HOSTED, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const endpoint = await new Promise((resolve, reject) => {
  const lines = createInterface({ input: fake.stdout });
  lines.on('line', (line) => line.startsWith('FAKE_HOSTED_ENDPOINT=') && resolve(line.split('=')[1]));
  fake.once('exit', (code) => reject(new Error(`zorvel-fake-hosted exited ${code}`)));
});
const hostedLog = async () => (await fetch(`${endpoint}/__fake/requests`)).json();
const sql = (query) =>
  execFileSync('sqlite3', ['-readonly', join(workspace, '.zorvel', 'state', 'larkspan.sqlite'), query]).toString().trim();

const driver = await startDriver();
let session;
const setField = (selector, value) =>
  session.script(
    "const i = document.querySelector(arguments[0]); i.value = arguments[1]; i.dispatchEvent(new Event('input', { bubbles: true })); return true;",
    [selector, value],
  );
const statusText = () => session.script("return document.querySelector('.join-panel').innerText;");
const waitForText = (text, what) =>
  waitFor(async () => (await statusText()).includes(text), { timeoutMs: 15000, what });

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  await session.click('[aria-label="Open Sync"]');
  await session.waitForElement('input[aria-label="Device Join endpoint"]');
  await setField('input[aria-label="Device Join endpoint"]', endpoint);
  await setField('input[aria-label="Device Join org"]', 'org_alpha');
  await setField('input[aria-label="Display"]', 'Build box');

  // Invites the service no longer takes.
  await setField('input[aria-label="Invite"]', invite('r'));
  await session.click('button[aria-label="Join cloud"]');
  // As the service said it, never as the user's own bad input.
  await waitForText('cloud device enrollment failed with status 403 Forbidden: the hosted service said "invite revoked"', 'the revoked invite');
  assert.equal((await session.script('return document.body.textContent;')).includes('invalid command:'), false);
  await setField('input[aria-label="Invite"]', invite('x'));
  await session.click('button[aria-label="Join cloud"]');
  await waitForText('cloud device enrollment was not accepted', 'the expired invite');
  assert.equal(await session.script("return document.querySelector('input[aria-label=\"Invite\"]').value;"), invite('x'));
  await session.screenshot('device-join-expired-invite.png');
  step('revoked and expired invites refused');

  await setField('input[aria-label="Invite"]', invite('v'));
  await session.click('button[aria-label="Join cloud"]');
  await session.waitForElement('[data-testid="enrollment-result"]', 15000);
  const deviceId = await session.script("return document.querySelector('input[aria-label=\"Device id\"]').value;");
  assert.match(deviceId, /^dev-\d+-\d+$/);
  assert.match(await session.text('[data-testid="enrollment-result"]'), /CREATED/i);
  assert.equal(await session.script("return document.querySelector('input[aria-label=\"Invite\"]').value;"), '');
  // The row keeps this machine's own name; the display name goes to the service only.
  assert.equal(sql(`SELECT id || '|' || tags_json || '|' || (revoked_at IS NULL) FROM devices`), `${deviceId}|["linux","x86_64"]|1`);
  assert.equal(sql(`SELECT value FROM metadata WHERE key = 'current_device_id'`), deviceId);
  assert.equal(sql(`SELECT count(*) FROM events WHERE kind = 'device_registered'`), '1');
  const enrolls = (await hostedLog()).filter((r) => r.path === '/v1/devices/enroll');
  assert.equal(enrolls.length, 3);
  assert.equal(enrolls[2].authorization, `Bearer ${invite('v')}`);
  assert.equal(JSON.parse(enrolls[2].body).device_id, deviceId);
  assert.equal(JSON.parse(enrolls[2].body).display_name, 'Build box');
  await session.screenshot('device-join-joined.png');
  step(`joined as ${deviceId}`);

  // Asking for approval instead, with a pasted session token.
  await setField('input[aria-label="Scoped token"]', bearer);
  await setField('textarea[aria-label="Request note"]', 'New machine needs access');
  await session.click('button[aria-label="Request approval"]');
  await session.waitForElement('[data-testid="enrollment-request"] .badge.warn', 15000);
  assert.match(await session.text('[data-testid="enrollment-request"]'), /enr_fake_1/);
  assert.equal(await session.script("return document.querySelector('input[aria-label=\"Scoped token\"]').value;"), '');
  step('request pending');

  await setField('input[aria-label="Scoped token"]', bearer);
  await session.click('button[aria-label="Refresh status"]');
  await waitForText('Device enrollment enr_fake_1 is approved.', 'the approval');
  assert.match(await session.text('[data-testid="enrollment-request"] .badge'), /approved/i);
  await session.screenshot('device-join-approved.png');
  step('request approved by the fake');

  await setField('input[aria-label="Scoped token"]', bearer);
  await session.click('article[data-code="refresh_status"] button');
  await waitForText(`Device ${deviceId} is active in org_alpha.`, 'the active device');
  await session.click('article[data-code="prepare_workspace_replay"] button');
  await waitForText('Workspace Replay prepared for org_alpha.', 'the replay preparation');
  assert.equal(
    await session.script("return document.querySelector('input[aria-label=\"Workspace Replay endpoint\"]').value;"),
    endpoint,
  );
  const log = await hostedLog();
  assert.ok(log.filter((r) => r.path.startsWith('/v1/devices/enrollment-requests/')).every((r) => r.authorization === `Bearer ${bearer}`));
  assert.ok(!(await session.script('return document.documentElement.outerHTML;')).includes(bearer));
  await session.screenshot('device-join-active.png');
  step('device active; Workspace Replay prepared');
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
  fake.stdin.end();
}
