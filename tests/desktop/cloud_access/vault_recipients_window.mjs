// Real-window Vault Recipients, in one window session against the fake hosted service
// (zorvel-fake-hosted, two active device keys and a revoked one): a review shows the counts
// and prefixes and writes no approval; approving the set writes the approvals file (0600) and
// one event, and the page then shows the set approved. No full fingerprint or token reaches
// the page.
// Usage: node vault_recipients_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE, LARKSPAN_FAKE_HOSTED)
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const started = Date.now();
const step = (text) => console.log(`vault-recipients: ${text} (${Date.now() - started} ms)`);
const bearer = 'lq_sess_' + 'k'.repeat(56);
const fullFingerprint = 'a'.repeat(64);
const approvalsFile = join(workspace, '.zorvel', 'local', 'hosted-vault-recipient-approvals.yaml');

const fake = spawn(process.env.LARKSPAN_FAKE_HOSTED, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const endpoint = await new Promise((resolve, reject) => {
  const lines = createInterface({ input: fake.stdout });
  lines.on('line', (line) => line.startsWith('FAKE_HOSTED_ENDPOINT=') && resolve(line.split('=')[1]));
  fake.once('exit', (code) => reject(new Error(`zorvel-fake-hosted exited ${code}`)));
});
const keyRequests = async () =>
  (await (await fetch(`${endpoint}/__fake/requests`)).json()).filter((r) => r.path === '/v1/hosted-vault/keys/list');
const sql = (query) =>
  execFileSync('sqlite3', ['-readonly', join(workspace, '.zorvel', 'state', 'larkspan.sqlite'), query]).toString().trim();

const driver = await startDriver();
let session;
const field = (label) => `.vault-recipients input[aria-label="${label}"]`;
const setField = (label, value) =>
  session.script(
    "const i = document.querySelector(arguments[0]); i.value = arguments[1]; i.dispatchEvent(new Event('input', { bubbles: true })); return true;",
    [field(label), value],
  );
const resultText = () =>
  session.script("const r = document.querySelector('.vault-recipient-result'); return r ? r.innerText : '';");
const waitForResult = (text, what) =>
  waitFor(async () => (await resultText()).includes(text), { timeoutMs: 15000, what });
const stat = (label) =>
  session.script(
    "const s = [...document.querySelectorAll('.vault-recipient-result .mini-stat')].find((e) => e.querySelector('span').textContent === arguments[0]); return s ? s.querySelector('strong').textContent : null;",
    [label],
  );

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  await session.click('[aria-label="Open Secrets"]');
  await session.waitForElement(field('Endpoint'));
  await setField('Endpoint', endpoint);
  await setField('Workspace', 'ws_demo');
  await setField('Project', 'apps/web');
  await setField('Key', 'API_KEY');
  await setField('Device', 'desk-window');
  await setField('Token', bearer);

  await session.click('.vault-recipients button[type="submit"]');
  await waitForResult('aaaaaaaaaaaa', 'the review');
  assert.match(await resultText(), /b00000000000/);
  assert.equal(await stat('Recipients'), '2');
  assert.equal(await stat('Unapproved'), '2');
  assert.equal(await stat('Written'), '0');
  assert.equal(await session.script(`return document.querySelector('${field('Token')}').value;`), '');
  assert.equal(existsSync(approvalsFile), false);
  assert.equal(sql(`SELECT count(*) FROM events WHERE kind = 'hosted_vault_recipient_set_approved'`), '0');
  // The asking device was registered and made current on the way.
  assert.equal(sql(`SELECT value FROM metadata WHERE key = 'current_device_id'`), 'desk-window');
  await session.screenshot('vault-recipients-reviewed.png');
  step('reviewed: two active recipients, none approved');

  await setField('Token', bearer);
  await setField('Reason', 'Rotation after the laptop swap');
  await session.click('.vault-recipients button.primary');
  await waitFor(async () => (await stat('Written')) === '1', { timeoutMs: 15000, what: 'the approval' });
  assert.equal(await stat('Unapproved'), '0');
  assert.equal(await stat('Stale'), '0');
  assert.match(await resultText(), /approved/i);
  assert.equal(statSync(approvalsFile).mode & 0o777, 0o600);
  assert.equal(
    sql(`SELECT subject || '|' || json_extract(detail_json, '$.recipient_count') || '|' || json_extract(detail_json, '$.replaced_existing') FROM events WHERE kind = 'hosted_vault_recipient_set_approved'`),
    'apps/web|2|0',
  );
  const sent = await keyRequests();
  assert.equal(sent.length, 2);
  for (const request of sent) {
    assert.equal(request.authorization, `Bearer ${bearer}`);
    assert.deepEqual(JSON.parse(request.body), { workspace_id: 'ws_demo', device_id: 'desk-window' });
  }
  const page = await session.script('return document.documentElement.outerHTML;');
  assert.ok(!page.includes(fullFingerprint), 'a full fingerprint reached the page');
  assert.ok(!page.includes(bearer), 'the token reached the page');
  await session.screenshot('vault-recipients-approved.png');
  step('approved: file written 0600, one event');
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
  fake.stdin.end();
}
