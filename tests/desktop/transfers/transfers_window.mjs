// Real-window checks of the Transfers panel in one window session, against a loopback fake of
// the daemon that records every request: a transfer requested from the form appears, is
// approved with Confirm, queued as a provider run and followed to completion with progress;
// a denied transfer cannot run; a run reply that carries a presigned URL or provider
// credentials is refused and nothing of it is shown.
// Usage: node transfers_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE)
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, sleep, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const started = Date.now();
const step = (text) => console.log(`transfers: ${text} (${Date.now() - started} ms)`);

const KIND = 'cloud.direct_transfer.provider_run';
const SIGNED = 'https://builds.s3.example.test/cache/app.tar?X-Amz-Signature=deadbeef';
const transfers = new Map();
const action = (id, decision) => ({
  code: decision,
  label: decision,
  decision,
  cli_command: `zorvel cloud direct-transfer-${decision} ${id}`,
  daemon_method: 'POST',
  daemon_path: `/cloud/direct-transfers/${id}/${decision}`,
  mutates_remote_state: true,
  requires_user_approval: true,
  issues_capability: false,
  runs_local_commands: false,
});
// The job advances one step each time the test says so; reads show where it is.
const job = { id: 51, kind: KIND, subject: 'direct-transfer:dtx-1', status: 'queued', progress_percent: 0, transfer_bytes_completed: 0, transfer_bytes_total: 4096, created_at: 1700000100, file_contents_returned: false, secret_values_returned: false };
const progress = [
  { status: 'running', progress_percent: 50, transfer_bytes_completed: 2048 },
  { status: 'completed', progress_percent: 100, transfer_bytes_completed: 4096, result: { bytes: 4096 } },
];
let runReply = 'presigned';

const requests = [];
const streams = [];
const daemon = createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  requests.push({ method: req.method, path: url.pathname, query: url.searchParams });
  const json = (body, status = 200) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const route = url.pathname.match(/^\/cloud\/direct-transfers\/([^/]+)\/(approve|deny|cancel|provider-run|provider-run-background)$/);
  if (url.pathname === '/health') {
    json({ service: 'zorveld', status: 'ok', version: '0.0.0-test', root: workspace });
  } else if (url.pathname === '/state/events/stream') {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    if (url.searchParams.get('once') === 'true') res.end('');
    else {
      res.write(': open\n\n');
      streams.push(res);
    }
  } else if (url.pathname === '/cloud/direct-transfers/inbox') {
    // Every transfer, whatever the status filter, so decided cards stay in view.
    const list = [...transfers.values()];
    json({
      root: workspace,
      org_id: url.searchParams.get('org_id'),
      workspace_id: url.searchParams.get('workspace_id'),
      target_device_id: url.searchParams.get('target_device_id'),
      status: url.searchParams.get('status'),
      operation: url.searchParams.get('operation'),
      limit: Number(url.searchParams.get('limit')),
      transfer_count: list.length,
      has_more: false,
      transfers: list.map((t) => ({ transfer: t, approval_actions: [action(t.transfer_id, 'approve'), action(t.transfer_id, 'deny')] })),
    });
  } else if (url.pathname === '/cloud/direct-transfers/create' && req.method === 'POST') {
    const id = `dtx-${transfers.size + 1}`;
    const t = {
      transfer_id: id,
      org_id: url.searchParams.get('org_id'),
      workspace_id: url.searchParams.get('workspace_id'),
      requested_by_device_id: 'dev-this',
      provider: url.searchParams.get('provider'),
      bucket: url.searchParams.get('bucket'),
      object_key: url.searchParams.get('key'),
      operation: url.searchParams.get('operation'),
      upload_part: false,
      upload_id_present: false,
      requested_expires_seconds: Number(url.searchParams.get('requested_expires_seconds') ?? 900),
      status: 'pending',
      expired: false,
      reason: url.searchParams.get('reason'),
      created_at: 1700000000 + transfers.size,
      expires_at: 1900000000,
    };
    transfers.set(id, t);
    json({ root: workspace, org_id: t.org_id, workspace_id: t.workspace_id, transfer_id: id, transfer: t });
  } else if (route && req.method === 'POST') {
    const [, rawId, verb] = route;
    const t = transfers.get(decodeURIComponent(rawId));
    if (!t) return json({ error: 'unknown transfer' }, 404);
    if (['approve', 'deny', 'cancel'].includes(verb)) {
      t.status = { approve: 'approved', deny: 'denied', cancel: 'canceled' }[verb];
      return json({ root: workspace, org_id: t.org_id, transfer_id: t.transfer_id, decision: t.status, transfer: t, operation: action(t.transfer_id, verb) });
    }
    // Like the daemon: only an approved transfer runs.
    if (t.status !== 'approved') return json({ error: 'transfer is not approved' }, 409);
    if (verb === 'provider-run-background') return json(job);
    const execution = {
      provider: 's3', provider_kind: 's3', bucket: t.bucket, object_key: t.object_key, operation: t.operation,
      upload_part: false, upload_id_present: false, method: 'GET', expires_at: 1700000200, dry_run: false,
      executed: true, success: true, status_code: 200, bytes_transferred: 4096, presigned_url_used: true,
    };
    const report = {
      root: workspace, org_id: t.org_id, transfer_id: t.transfer_id, dry_run: false,
      redemption_audit_event_id: 'ev-1', provider_request_audit_event_id: 'ev-2', transfer: t,
      provider_execution: execution, redeemed: true, provider_request_issued: true, provider_request_executed: true,
    };
    if (runReply === 'presigned') return json({ ...report, presigned_url: SIGNED, presigned_url_returned: true });
    return json({ ...report, provider_execution: { ...execution, access_key: 'AKIAFAKEFAKEFAKE', provider_credentials_returned: true } });
  } else if (url.pathname === '/jobs/51' && req.method === 'GET') {
    json(job);
  } else if (url.pathname === '/jobs' && req.method === 'GET') {
    json({ jobs: [job, { ...job, id: 5, kind: 'fs.provider.tree.hydrate', subject: 'path:apps' }], count: 2, file_contents_returned: false, secret_values_returned: false });
  } else {
    json({ error: 'not found' }, 404);
  }
});
await new Promise((resolve) => daemon.listen(0, '127.0.0.1', resolve));
const endpoint = `http://127.0.0.1:${daemon.address().port}`;
mkdirSync(join(workspace, '.zorvel', 'state'), { recursive: true });
writeFileSync(
  join(workspace, '.zorvel', 'state', 'daemon-endpoint.json'),
  JSON.stringify({ schema_version: 1, endpoint, bind_addr: '127.0.0.1:0', root: workspace, auth_required: false, token_path: null, pid: process.pid, started_at: 0 }),
);

const PANEL = `[...document.querySelectorAll('section.panel')].find((p) => p.querySelector('h2')?.textContent === 'Transfers')`;
const driver = await startDriver();
let session;
const texts = (selector) => session.script(`const panel = ${PANEL}; return panel ? [...panel.querySelectorAll(arguments[0])].map((e) => e.textContent) : null;`, [selector]);
const card = (id) => `.transfer-card[data-transfer-id="${id}"]`;
// Clicks the enabled button whose text or label matches, inside `scope`; false when it is
// missing or disabled.
const press = (scope, name) =>
  session.script(
    `const panel = ${PANEL}; const root = arguments[0] ? panel.querySelector(arguments[0]) : panel;
     const button = root && [...root.querySelectorAll('button')].find((b) => b.textContent === arguments[1] || b.getAttribute('aria-label') === arguments[1]);
     if (!button || button.disabled) return false;
     button.scrollIntoView({ block: 'center', behavior: 'instant' }); button.click(); return true;`,
    [scope, name],
  );
const enabled = (scope, name) =>
  session.script(
    `const root = (${PANEL}).querySelector(arguments[0]);
     const button = [...root.querySelectorAll('button')].find((b) => b.textContent === arguments[1]);
     return button ? !button.disabled : null;`,
    [scope, name],
  );
const check = (scope, label, wanted) =>
  session.script(
    `const box = (${PANEL}).querySelector(arguments[0] + ' input[aria-label="' + arguments[1] + '"]');
     if (box.checked !== arguments[2]) box.click(); return box.checked;`,
    [scope, label, wanted],
  );
const setField = (scope, label, value) =>
  session.script(
    `const input = (${PANEL}).querySelector(arguments[0] + ' input[aria-label="' + arguments[1] + '"]'); input.value = arguments[2];
     input.dispatchEvent(new Event('input', { bubbles: true })); return true;`,
    [scope, label, value],
  );
const fieldValue = (scope, label) => session.script(`return (${PANEL}).querySelector(arguments[0] + ' input[aria-label="' + arguments[1] + '"]').value;`, [scope, label]);
const open = (summary) =>
  session.script(
    `const details = [...(${PANEL}).querySelectorAll('details')].find((d) => d.querySelector('summary').textContent === arguments[0]);
     if (!details.open) details.querySelector('summary').click(); return true;`,
    [summary],
  );
const posts = () => requests.filter((r) => r.method === 'POST').map((r) => r.path);
const badge = async (id) => ((await texts(`${card(id)} .badge`)) ?? [])[0];
const banner = async () => ((await texts('.banner.danger')) ?? [])[0] ?? '';

const requestTransfer = async (objectKey) => {
  await setField('.transfer-create-form', 'Workspace', 'ws-main');
  await setField('.transfer-create-form', 'Bucket', 'builds');
  await setField('.transfer-create-form', 'Object key', objectKey);
  assert.equal(await enabled('.transfer-create-form', 'Request'), false, 'Request waits for Confirm');
  await check('.transfer-create-form', 'Confirm', true);
  assert.ok(await press('.transfer-create-form', 'Request'));
};

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  await session.click('[aria-label="Open Sync"]');
  await waitFor(async () => (await texts('.transfer-filter-form'))?.length > 0, { what: 'the transfers panel' });
  // The daemon relays to a loopback endpoint only when it is this workspace's own.
  await open('Request transfer');
  await open('Provider run');
  for (const form of ['.transfer-filter-form', '.transfer-create-form', '.transfer-run-form']) await setField(form, 'Endpoint', endpoint);

  // Request two transfers from the form; each lands in the inbox as pending.
  await open('Request transfer');
  await requestTransfer('cache/app.tar');
  await waitFor(async () => (await badge('dtx-1')) === 'pending', { what: 'the first request in the inbox' });
  const created = requests.find((r) => r.path === '/cloud/direct-transfers/create');
  assert.equal(created.query.get('key'), 'cache/app.tar');
  assert.equal(created.query.get('workspace_id'), 'ws-main');
  assert.equal(created.query.get('operation'), 'get_object');
  assert.equal(await fieldValue('.transfer-create-form', 'Reason'), '');
  await requestTransfer('cache/other.tar');
  await waitFor(async () => (await badge('dtx-2')) === 'pending', { what: 'the second request' });
  assert.equal(await enabled(card('dtx-1'), 'Run'), false, 'a pending transfer cannot run');
  await session.screenshot('transfers-requested.png');
  step('two transfers requested from the form');

  // Approve dtx-1: nothing is sent until Confirm is ticked.
  const before = posts().length;
  assert.ok(await press(card('dtx-1'), 'Approve'));
  await waitFor(async () => (await texts(`${card('dtx-1')} .transfer-decision-confirm`))?.length === 1, { what: 'the decision row' });
  assert.equal(await press(`${card('dtx-1')} .transfer-decision-confirm`, 'Approve'), false, 'the decision waits for Confirm');
  await sleep(300);
  assert.equal(posts().length, before);
  await check(`${card('dtx-1')} .transfer-decision-confirm`, 'Confirm', true);
  assert.ok(await press(`${card('dtx-1')} .transfer-decision-confirm`, 'Approve'));
  await waitFor(async () => (await badge('dtx-1')) === 'approved', { what: 'dtx-1 approved' });

  // Deny dtx-2: it cannot run, neither from its card nor through the command.
  assert.ok(await press(card('dtx-2'), 'Deny'));
  await waitFor(async () => (await texts(`${card('dtx-2')} .transfer-decision-confirm`))?.length === 1, { what: 'the deny row' });
  await check(`${card('dtx-2')} .transfer-decision-confirm`, 'Confirm', true);
  assert.ok(await press(`${card('dtx-2')} .transfer-decision-confirm`, 'Deny'));
  await waitFor(async () => (await badge('dtx-2')) === 'denied', { what: 'dtx-2 denied' });
  assert.equal(await enabled(card('dtx-2'), 'Run'), false);
  assert.equal(await enabled(card('dtx-1'), 'Run'), true);
  const denied = await session.invoke('queue_direct_transfer_provider_request', {
    root: workspace,
    input: { confirmed: true, endpoint, org_id: 'org_default', transfer_id: 'dtx-2' },
  });
  assert.equal(denied.ok, false);
  assert.match(denied.value, /request failed with status 409/);
  const unconfirmed = await session.invoke('run_direct_transfer_provider_request', {
    root: workspace,
    input: { endpoint, org_id: 'org_default', transfer_id: 'dtx-1', dry_run: true },
  });
  assert.deepEqual(unconfirmed, { ok: false, value: 'invalid command: confirmed approval is required before running a direct-transfer provider request' });
  assert.deepEqual(
    posts().filter((p) => p.includes('/provider-run')),
    ['/cloud/direct-transfers/dtx-2/provider-run-background'],
  );
  step('approved and denied with Confirm; the denied transfer cannot run');

  // Run dtx-1 as a queued job and follow it to completion.
  assert.ok(await press(card('dtx-1'), 'Run'));
  await waitFor(async () => (await fieldValue('.transfer-run-form', 'Transfer')) === 'dtx-1', { what: 'the run form filled' });
  await setField('.transfer-run-form', 'Target path', 'downloads/app.tar');
  await check('.transfer-run-form', 'Dry run', false);
  await check('.transfer-run-form', 'Queue', true);
  assert.equal(await enabled('.transfer-run-form', 'Queue'), false, 'queueing waits for Confirm');
  await check('.transfer-run-form', 'Confirm', true);
  assert.ok(await press('.transfer-run-form', 'Queue'));
  await waitFor(async () => ((await texts('.tracked-transfer-job strong')) ?? [])[0] === 'Job #51', { what: 'the queued job' });
  const queued = requests.find((r) => r.path === '/cloud/direct-transfers/dtx-1/provider-run-background');
  assert.equal(queued.query.get('dry_run'), 'false');
  assert.equal(queued.query.get('target_path'), 'downloads/app.tar');
  assert.equal(queued.query.get('capability_token_env'), 'ZORVEL_DIRECT_TRANSFER_CAPABILITY_TOKEN');
  const seen = [];
  for (let i = 0; i < 2; i += 1) {
    Object.assign(job, progress.shift());
    assert.ok(await waitFor(() => press('.tracked-transfer-job', 'Refresh direct-transfer provider job'), { what: 'the refresh button' }));
    const line = await waitFor(
      async () => {
        const text = ((await texts('.tracked-transfer-job')) ?? [''])[0];
        return text.includes(i === 0 ? '50%' : '100%') ? text : null;
      },
      { what: `progress step ${i + 1}` },
    );
    seen.push(line);
    if (i === 0) await session.screenshot('transfers-job-running.png');
  }
  assert.match(seen[0], /running50%2 KiB \/ 4 KiB/);
  assert.match(seen[1], /completed100%4 KiB \/ 4 KiB/);
  assert.ok(seen[1].includes('result ready'));
  assert.ok(await waitFor(() => press('.transfer-run-form', 'Jobs'), { what: 'the jobs button' }));
  await waitFor(async () => ((await texts('.transfer-job')) ?? []).length === 1, { what: 'the job history' });
  await session.screenshot('transfers-job-completed.png');
  step('queued and followed to completion with progress');

  // A run reply that carries a presigned URL, then one with provider credentials: refused, not shown.
  await check('.transfer-run-form', 'Queue', false);
  await check('.transfer-run-form', 'Confirm', true);
  assert.ok(await press('.transfer-run-form', 'Run'));
  await waitFor(async () => (await banner()).includes('provider run response included unsafe fields'), { what: 'the presigned refusal' });
  assert.equal(
    await banner(),
    'daemon cloud direct-transfer provider run response included unsafe fields; refusing to display it in desktop',
  );
  runReply = 'credentials';
  await check('.transfer-run-form', 'Confirm', true);
  assert.ok(await press('.transfer-run-form', 'Run'));
  // A flag held true anywhere refuses the reply whole, at the one screen.
  await waitFor(async () => (await banner()).includes('provider run response included unsafe fields') && requests.filter((r) => r.path === '/cloud/direct-transfers/dtx-1/provider-run').length === 2, { what: 'the credentials refusal' });
  const body = await session.script('return document.body.innerText;');
  assert.ok(!body.includes('X-Amz-Signature') && !body.includes('AKIAFAKE'), 'nothing of a refused reply is shown');
  assert.equal(((await texts('.transfer-ran')) ?? []).length, 0, 'no run result is shown');
  assert.equal(requests.filter((r) => r.path === '/cloud/direct-transfers/dtx-1/provider-run').length, 2);
  await session.screenshot('transfers-refused.png');
  step('presigned URL and credential replies refused and not shown');
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
  for (const s of streams) s.destroy();
  daemon.close();
}
