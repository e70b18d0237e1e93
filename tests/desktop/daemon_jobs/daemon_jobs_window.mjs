// Real-window checks of the Daemon Jobs and Cloud Activity panels in one window session,
// against a loopback fake of the daemon: provider-hydration jobs in every state with their
// progress, a failed job retried (and a retry of another kind's job refused before any POST),
// a replay preview and apply, the cloud event feed paged back, and a page holding a
// secret-looking value refused.
// Usage: node daemon_jobs_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE)
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const started = Date.now();
const step = (text) => console.log(`daemon jobs: ${text} (${Date.now() - started} ms)`);

const HYDRATE = 'fs.provider.tree.hydrate';
const row = (id, status, progress, extra = {}) => ({
  id,
  kind: HYDRATE,
  subject: `path:projects/p${id}`,
  status,
  progress_percent: progress,
  replay_available: ['failed', 'canceled', 'interrupted'].includes(status),
  transfer_bytes_completed: progress * 1024,
  transfer_bytes_total: 100 * 1024,
  created_at: 1700000000 + id,
  file_contents_returned: false,
  secret_values_returned: false,
  ...extra,
});
const jobs = new Map(
  [
    row(1, 'queued', 0),
    row(2, 'running', 45),
    row(3, 'cancel_requested', 60),
    row(4, 'completed', 100, { result: { files: 12 } }),
    row(5, 'failed', 70, { error: 'provider answered 503' }),
    row(6, 'canceled', 20),
    row(7, 'interrupted', 35),
    { ...row(8, 'failed', 10), kind: 'cloud.remote_command.execute', subject: 'remote_command:rc_1' },
  ].map((job) => [job.id, job]),
);

const flags = { replay_request_returned: false, file_contents_returned: false, secret_values_returned: false };
const event = (n) => ({
  workspace_id: 'ws_main',
  device_id: n % 2 ? 'dev_laptop' : 'dev_desktop',
  accepted_at: 1700001000 - n,
  event_id: `ev_${n}`,
  kind: n % 3 ? 'workspace.indexed' : 'device.enrolled',
  occurred_at: 1700000990 - n,
  project: n === 1 ? 'api' : null,
  metadata: { files: n, branch: 'main' },
});

const requests = [];
const streams = [];
const daemon = createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  requests.push({ method: req.method, path: url.pathname, query: url.searchParams });
  const json = (body, status = 200) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const jobPath = url.pathname.match(/^\/jobs\/(\d+)(\/retry)?$/);
  if (url.pathname === '/health') {
    json({ service: 'zorveld', status: 'ok', version: '0.0.0-test', root: workspace });
  } else if (url.pathname === '/state/events/stream') {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    if (url.searchParams.get('once') === 'true') res.end('');
    else {
      res.write(': open\n\n');
      streams.push(res);
    }
  } else if (req.method === 'GET' && url.pathname === '/jobs') {
    json({ jobs: [...jobs.values()], count: jobs.size, file_contents_returned: false, secret_values_returned: false });
  } else if (req.method === 'GET' && jobPath && !jobPath[2]) {
    const job = jobs.get(Number(jobPath[1]));
    job ? json(job) : json({ error: 'no such job' }, 404);
  } else if (req.method === 'POST' && jobPath && jobPath[2]) {
    const source = Number(jobPath[1]);
    const next = row(20, 'queued', 0, { subject: jobs.get(source).subject });
    jobs.set(20, next);
    json({ source_job_id: source, retried: true, job: next, ...flags });
  } else if (req.method === 'POST' && url.pathname === '/jobs/provider-hydration-replay') {
    const apply = url.searchParams.get('apply') === 'true';
    const replayed = row(21, 'queued', 0, { subject: 'path:projects/p7' });
    if (apply) jobs.set(21, replayed);
    json({
      dry_run: !apply,
      apply,
      confirm: apply && url.searchParams.get('confirm') === 'true',
      requested_limit: Number(url.searchParams.get('limit')),
      effective_limit: 10,
      candidate_count: 2,
      replayable_count: 1,
      replayed_count: apply ? 1 : 0,
      blocked_count: 1,
      truncated: false,
      entries: [
        { source_job_id: 7, source_status: 'interrupted', action: apply ? 'replayed' : 'would_replay', replayable: true, ...(apply ? { job: replayed } : {}), ...flags },
        { source_job_id: 6, source_status: 'canceled', action: 'blocked', replayable: false, error: 'no saved request', ...flags },
      ],
      ...flags,
    });
  } else if (url.pathname === '/cloud/events/list') {
    const after = url.searchParams.get('after_event_id');
    const secret = url.searchParams.get('kind') === 'device.revoked';
    const events = secret
      ? [{ ...event(9), kind: 'device.revoked', subject: 'pasted lq_sess_0123456789abcdef' }]
      : after
        ? [event(3), event(4)]
        : [event(1), event(2)];
    json({
      root: workspace,
      org_id: url.searchParams.get('org_id'),
      kind: url.searchParams.get('kind'),
      after_accepted_at: after ? Number(url.searchParams.get('after_accepted_at')) : null,
      after_event_id: after,
      limit: Number(url.searchParams.get('limit')),
      event_count: 4,
      has_more: !after && !secret,
      next_after_accepted_at: after ? null : events.at(-1).accepted_at,
      next_after_event_id: after ? null : events.at(-1).event_id,
      events,
    });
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

const driver = await startDriver();
let session;
// The panel whose heading reads `title`, as a selector prefix.
const within = async (title, selector) =>
  session.script(
    `const panel = [...document.querySelectorAll('section.panel')].find((p) => p.querySelector('h2')?.textContent === arguments[0]);
     if (!panel) return null;
     return [...panel.querySelectorAll(arguments[1])].map((e) => e.textContent);`,
    [title, selector],
  );
// Waits for the button to be enabled, then clicks it.
const clickIn = (title, label, index = 0) => session.clickButton(label, { panel: title, index });
const setField = (title, label, value) =>
  session.script(
    `const panel = [...document.querySelectorAll('section.panel')].find((p) => p.querySelector('h2')?.textContent === arguments[0]);
     const input = panel.querySelector('input[aria-label="' + arguments[1] + '"]');
     input.value = arguments[2];
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    [title, label, value],
  );
const posts = (path) => requests.filter((r) => r.method === 'POST' && (path instanceof RegExp ? path.test(r.path) : r.path === path));

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  // The first overview load settles before any panel is driven.
  await waitFor(
    async () => !(await session.script("return [...document.querySelectorAll('.status-strip .metric strong')].some((m) => m.textContent === 'Checking');")),
    { timeoutMs: 30000, what: 'the first overview load' },
  );
  const DJ = 'Daemon Jobs';

  // Every state, with its progress and bytes; the other kind's job is not listed.
  assert.ok(await waitFor(() => clickIn(DJ, 'Load provider hydration jobs'), { timeoutMs: 20000, what: 'the load button' }));
  const entries = await waitFor(async () => {
    const shown = await within(DJ, '.job-entry');
    const banner = await within(DJ, '.banner');
    if (banner && banner.length > 0) throw new Error(`the job list failed: ${banner[0]}`);
    return shown && shown.length > 0 ? shown : null;
  }, { timeoutMs: 20000, what: 'the job list' });
  assert.equal(entries.length, 7);
  const statuses = await within(DJ, '.job-entry > span:first-of-type');
  assert.deepEqual(statuses, ['interrupted', 'canceled', 'failed', 'completed', 'cancel requested', 'running', 'queued']);
  assert.ok(entries[5].includes('45%') && entries[5].includes('45.0 KiB / 100.0 KiB'), entries[5]);
  assert.ok(entries[0].includes('retry ready'));
  assert.ok(!entries.some((e) => e.includes('Job #8')));
  assert.ok((await within(DJ, '.tracked-job strong'))[0] === 'Job #7');
  await session.screenshot('daemon-jobs-states.png');
  step('jobs in every state listed with progress');

  // A retry of another kind's job is refused before anything is posted.
  const other = await session.invoke('retry_provider_hydration_job', { root: workspace, jobId: 8, confirmed: true });
  assert.equal(other.ok, false);
  assert.match(other.value, /unexpected job kind/);
  assert.equal(posts(/\/retry$/).length, 0);

  // The failed job 5: track it, retry it; the new job becomes the tracked one.
  assert.ok(await clickIn(DJ, 'Track provider hydration job', 2));
  await waitFor(async () => (await within(DJ, '.tracked-job strong'))[0] === 'Job #5', { timeoutMs: 20000, what: 'job 5 tracked' });
  const tracked = (await within(DJ, '.tracked-job'))[0];
  assert.ok(tracked.includes('error withheld') && !tracked.includes('503'), tracked);
  assert.ok(await clickIn(DJ, 'Retry provider hydration job'));
  await waitFor(async () => ((await within(DJ, '.retry-summary')) ?? [])[0] === 'Retried #5as #20', { timeoutMs: 20000, what: 'the retry summary' });
  assert.deepEqual(posts(/\/retry$/).map((r) => r.path), ['/jobs/5/retry']);
  assert.equal((await within(DJ, '.tracked-job strong'))[0], 'Job #20');
  step('failed job retried');

  // Replay: a preview, then the apply; the replayed job heads the list.
  assert.ok(await clickIn(DJ, 'Preview interrupted provider hydration replay'));
  await waitFor(async () => ((await within(DJ, '.replay-summary')) ?? [''])[0].startsWith('Replay Preview'), { timeoutMs: 20000, what: 'the preview' });
  assert.ok(await waitFor(() => clickIn(DJ, 'Replay interrupted provider hydration jobs'), { timeoutMs: 20000, what: 'the replay button' }));
  await waitFor(async () => ((await within(DJ, '.replay-summary')) ?? [''])[0].startsWith('Replay Applied'), { timeoutMs: 20000, what: 'the apply' });
  const replays = posts('/jobs/provider-hydration-replay').map((r) => r.query.toString());
  assert.deepEqual(replays, ['limit=10', 'limit=10&apply=true&confirm=true']);
  assert.equal((await within(DJ, '.tracked-job strong'))[0], 'Job #21');
  assert.ok((await within(DJ, '.job-entry strong'))[0] === 'Job #21');
  assert.match((await within(DJ, '.replay-summary'))[0], /2 candidates.*1 replayable.*1 replayed.*1 blocked/);
  await session.screenshot('daemon-jobs-retry-replay.png');
  step('replay previewed and applied');

  // Cloud activity: the first page, then the older one.
  await session.click('[aria-label="Open Sync"]');
  const CA = 'Cloud Activity';
  await waitFor(async () => (await within(CA, 'form'))?.length > 0, { timeoutMs: 20000, what: 'the cloud activity form' });
  await setField(CA, 'Org', 'org_main');
  // The daemon relays to a loopback endpoint only when it is this workspace's own.
  await setField(CA, 'Endpoint', endpoint);
  assert.ok(await clickIn(CA, 'Load activity'));
  await waitFor(async () => (await within(CA, '.cloud-event')).length === 2, { timeoutMs: 20000, what: 'the first page' });
  assert.match((await within(CA, '.cloud-activity-summary'))[0], /^2\/4 eventsolder available/);
  assert.ok(await waitFor(() => clickIn(CA, 'Older'), { timeoutMs: 20000, what: 'the older button' }));
  await waitFor(async () => ((await within(CA, '.event-id')) ?? [])[0] === 'ev_3', { timeoutMs: 20000, what: 'the older page' });
  assert.match((await within(CA, '.cloud-activity-summary'))[0], /latest page/);
  const pages = requests.filter((r) => r.path === '/cloud/events/list');
  assert.equal(pages.length, 2);
  assert.equal(pages[0].query.get('org_id'), 'org_main');
  assert.equal(pages[0].query.get('limit'), '50');
  assert.equal(pages[0].query.get('token_env'), 'ZORVEL_CLOUD_TOKEN');
  assert.equal(pages[0].query.get('after_event_id'), null);
  assert.equal(pages[1].query.get('after_event_id'), 'ev_2');
  assert.equal(pages[1].query.get('after_accepted_at'), String(1700001000 - 2));
  assert.equal(await within(CA, 'button[disabled]').then((b) => b.includes('Older')), true);
  await session.screenshot('cloud-activity-paged.png');
  step('cloud event feed paged');

  // A page holding a secret-looking value is refused whole; the previous page stays.
  await setField(CA, 'Kind', 'device.revoked');
  assert.ok(await clickIn(CA, 'Load activity'));
  const refusal = await waitFor(async () => ((await within(CA, '.banner')) ?? [])[0] ?? null, { timeoutMs: 20000, what: 'the refusal' });
  // The desktop's own refusal is shown as it is; the value never is.
  assert.match(refusal, /appears to contain a secret value/);
  assert.ok(!refusal.includes('lq_'));
  assert.equal((await within(CA, '.event-id'))[0], 'ev_3');
  const body = await session.script('return document.body.innerText;');
  assert.ok(!body.includes('lq_sess_'));
  await session.screenshot('cloud-activity-refused.png');
  step('secret-looking reply refused');
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
  for (const s of streams) s.destroy();
  daemon.close();
}
