// Real-window checks of the Remote Commands panel in one window session, against a loopback
// fake of the daemon that records every request: a command request appears, is approved with
// Confirm and executed (the fake sees exactly the decided command run), queued as a job that
// is tracked and listed, its results show; a denied and an undecided command cannot be
// executed; a results link naming an endpoint no one saved waits in its own card and the
// form keeps its values: after Dismiss every ordinary action sends nothing the link named;
// confirmed, it is refused: the daemon would send a cloud token there, so the desktop
// refuses an endpoint no one saved, loopback too unless it is this workspace's daemon.
// Usage: node remote_commands_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE)
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, sleep, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const started = Date.now();
const step = (text) => console.log(`remote commands: ${text} (${Date.now() - started} ms)`);

const KIND = 'cloud.remote_command.execute';
const commands = new Map(
  [
    ['cmd_1', 'git.prefetch'],
    ['cmd_2', 'setup.check'],
    ['cmd_3', 'agent.prepare'],
  ].map(([id, kind], i) => [
    id,
    {
      command_id: id,
      org_id: 'org_default',
      workspace_id: 'ws_main',
      requested_by_device_id: 'dev_phone',
      command_kind: kind,
      command_label: `secret label of ${id}`,
      reason: 'please',
      status: 'pending',
      expired: false,
      created_at: 1700000000 + i,
      expires_at: 1900000000,
    },
  ]),
);
const action = (id, decision) => ({
  code: decision,
  label: decision === 'execute' ? 'Run git prefetch here' : decision,
  decision,
  cli_command: `zorvel cloud remote-command ${decision} ${id}`,
  daemon_method: 'POST',
  daemon_path: `/cloud/remote-commands/${id}/${decision}`,
  mutates_remote_state: true,
  requires_user_approval: true,
  runs_local_commands: decision === 'execute',
  execution_started: false,
});
const flags = { file_contents_returned: false, secret_values_returned: false };
const job = { id: 41, kind: KIND, subject: 'remote-command:cmd_1', status: 'queued', progress_percent: 0, created_at: 1700000100, ...flags };

const requests = [];
const streams = [];
const daemon = createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  requests.push({ method: req.method, path: url.pathname, query: url.searchParams });
  const json = (body, status = 200) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const decision = url.pathname.match(/^\/cloud\/remote-commands\/([^/]+)\/(approve|deny|cancel|execute|execute-background)$/);
  if (url.pathname === '/health') {
    json({ service: 'zorveld', status: 'ok', version: '0.0.0-test', root: workspace });
  } else if (url.pathname === '/state/events/stream') {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    if (url.searchParams.get('once') === 'true') res.end('');
    else {
      res.write(': open\n\n');
      streams.push(res);
    }
  } else if (url.pathname === '/cloud/remote-commands/inbox') {
    const list = [...commands.values()];
    json({
      root: workspace,
      org_id: url.searchParams.get('org_id'),
      target_device_id: 'dev_this',
      status: url.searchParams.get('status'),
      limit: Number(url.searchParams.get('limit')),
      command_count: list.length,
      commands: list.map((c) => ({
        command: c,
        approval_actions: [action(c.command_id, 'approve'), action(c.command_id, 'deny')],
        execution_actions: c.status === 'approved' ? [action(c.command_id, 'execute')] : [],
        execution_started: false,
        ...flags,
      })),
    });
  } else if (decision && req.method === 'POST') {
    const [, id, verb] = decision;
    const command = commands.get(decodeURIComponent(id));
    if (!command) return json({ error: 'unknown command' }, 404);
    if (['approve', 'deny', 'cancel'].includes(verb)) {
      command.status = { approve: 'approved', deny: 'denied', cancel: 'canceled' }[verb];
      return json({ root: workspace, org_id: command.org_id, command_id: command.command_id, decision: verb, command, operation: action(command.command_id, verb), execution_started: false });
    }
    // Like the daemon: only an approved command runs.
    if (command.status !== 'approved') return json({ error: 'not approved' }, 409);
    if (verb === 'execute-background') return json(job);
    return json({
      root: workspace,
      org_id: command.org_id,
      command_id: command.command_id,
      workspace_id: 'ws_main',
      target_device_id: 'dev_this',
      command_kind: command.command_kind,
      execution_kind: command.command_kind,
      execution_status: 'completed',
      git_checked_count: 3,
      git_stale_count: 1,
      cloud_result_reported: true,
      cloud_result: { result_id: 'res_1', reported_at: 1700000200 },
      local_command_executed: true,
      command_output_returned: false,
    });
  } else if (url.pathname === '/jobs/41' && req.method === 'GET') {
    json({ ...job, status: 'completed', progress_percent: 100, result: { fetched: 3 } });
  } else if (url.pathname === '/jobs' && req.method === 'GET') {
    json({ jobs: [job, { ...job, id: 5, kind: 'fs.provider.tree.hydrate' }], count: 2, ...flags });
  } else if (url.pathname === '/cloud/remote-commands/results') {
    json({
      root: workspace,
      org_id: url.searchParams.get('org_id'),
      device_id: 'dev_this',
      limit: Number(url.searchParams.get('limit')),
      result_count: 1,
      results: [
        {
          result_id: 'res_1',
          org_id: url.searchParams.get('org_id'),
          command_id: 'cmd_1',
          workspace_id: 'ws_main',
          device_id: 'dev_this',
          command_kind: 'git.prefetch',
          execution_kind: 'git.prefetch',
          execution_status: 'completed',
          git_stale_count: 1,
          env_lease_ids: ['lease_x'],
          reported_at: 1700000200,
        },
      ],
      has_more: false,
    });
  } else {
    json({ error: 'not found' }, 404);
  }
});
await new Promise((resolve) => daemon.listen(0, '127.0.0.1', resolve));
const endpoint = `http://127.0.0.1:${daemon.address().port}`;
// Another program on this machine, which a link names: it must never be asked anything.
const strangerSaw = [];
const strangerServer = createServer((req, res) => {
  strangerSaw.push(`${req.method} ${req.url}`);
  res.writeHead(500);
  res.end();
});
await new Promise((resolve) => strangerServer.listen(0, '127.0.0.1', resolve));
const stranger = `http://127.0.0.1:${strangerServer.address().port}`;
mkdirSync(join(workspace, '.zorvel', 'state'), { recursive: true });
writeFileSync(
  join(workspace, '.zorvel', 'state', 'daemon-endpoint.json'),
  JSON.stringify({ schema_version: 1, endpoint, bind_addr: '127.0.0.1:0', root: workspace, auth_required: false, token_path: null, pid: process.pid, started_at: 0 }),
);

const PANEL = `[...document.querySelectorAll('section.panel')].find((p) => p.querySelector('h2')?.textContent === 'Remote Commands')`;
const driver = await startDriver();
let session;
const texts = (selector) => session.script(`const panel = ${PANEL}; return panel ? [...panel.querySelectorAll(arguments[0])].map((e) => e.textContent) : null;`, [selector]);
const card = (id) => `.remote-command-card[data-command-id="${id}"]`;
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
    `const panel = ${PANEL}; const root = panel.querySelector(arguments[0]);
     const button = [...root.querySelectorAll('button')].find((b) => b.textContent === arguments[1]);
     return button ? !button.disabled : null;`,
    [scope, name],
  );
const tick = (scope) =>
  session.script(
    `const box = (${PANEL}).querySelector(arguments[0] + ' input[aria-label="Confirm"]'); box.click(); return box.checked;`,
    [scope],
  );
const fieldValue = (label) => session.script(`return (${PANEL}).querySelector('input[aria-label="' + arguments[0] + '"]').value;`, [label]);
const setField = (label, value) =>
  session.script(
    `const input = (${PANEL}).querySelector('input[aria-label="' + arguments[0] + '"]'); input.value = arguments[1];
     input.dispatchEvent(new Event('input', { bubbles: true })); return true;`,
    [label, value],
  );
const posts = () => requests.filter((r) => r.method === 'POST').map((r) => r.path);
const state = async (id) => (await texts(`${card(id)} .badge`))[0];

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  // The first overview load settles before any panel is driven.
  await waitFor(
    async () => !(await session.script("return [...document.querySelectorAll('.status-strip .metric strong')].some((m) => m.textContent === 'Checking');")),
    { timeoutMs: 30000, what: 'the first overview load' },
  );
  await session.click('[aria-label="Open Agents"]');
  await waitFor(async () => (await texts('form'))?.length > 0, { timeoutMs: 20000, what: 'the remote commands form' });
  await setField('Endpoint', endpoint);

  // The inbox shows the requests, metadata only.
  assert.ok(await press(null, 'Load inbox'));
  await waitFor(async () => ((await texts('.remote-command-card')) ?? []).length === 3, { timeoutMs: 20000, what: 'the inbox' });
  const body = await session.script('return document.body.innerText;');
  assert.ok(!body.includes('secret label') && !body.includes('zorvel cloud remote-command'), 'labels and command lines stay hidden');
  assert.equal(await enabled(card('cmd_1'), 'Execute'), false);
  await session.screenshot('remote-commands-inbox.png');
  step('command requests listed');

  // Approve cmd_1: nothing is sent until Confirm is ticked.
  assert.ok(await press(card('cmd_1'), 'Approve'));
  await waitFor(async () => (await texts(`${card('cmd_1')} .decision-row`))?.length === 1, { timeoutMs: 20000, what: 'the decision row' });
  assert.equal(await press(`${card('cmd_1')} .decision-row`, 'Approve'), false, 'the decision button waits for Confirm');
  await sleep(300);
  assert.deepEqual(posts(), []);
  assert.equal(await tick(`${card('cmd_1')} .decision-row`), true);
  assert.ok(await press(`${card('cmd_1')} .decision-row`, 'Approve'));
  await waitFor(async () => (await state('cmd_1')) === 'approved', { timeoutMs: 20000, what: 'cmd_1 approved' });
  assert.deepEqual(posts(), ['/cloud/remote-commands/cmd_1/approve']);

  // Deny cmd_2 with Confirm; neither it nor the undecided cmd_3 can execute.
  assert.ok(await press(card('cmd_2'), 'Deny'));
  await waitFor(async () => (await texts(`${card('cmd_2')} .decision-row`))?.length === 1, { timeoutMs: 20000, what: 'the deny row' });
  await tick(`${card('cmd_2')} .decision-row`);
  assert.ok(await press(`${card('cmd_2')} .decision-row`, 'Deny'));
  await waitFor(async () => (await state('cmd_2')) === 'denied', { timeoutMs: 20000, what: 'cmd_2 denied' });
  assert.equal(await enabled(card('cmd_2'), 'Execute'), false);
  assert.equal(await enabled(card('cmd_3'), 'Execute'), false);
  assert.equal(await enabled(card('cmd_1'), 'Execute'), true);
  const unconfirmed = await session.invoke('execute_remote_command', {
    root: workspace,
    input: { endpoint, org_id: 'org_default', command_id: 'cmd_3' },
  });
  assert.deepEqual(unconfirmed, { ok: false, value: 'invalid command: confirmed approval is required before executing a remote command' });
  assert.deepEqual(posts(), ['/cloud/remote-commands/cmd_1/approve', '/cloud/remote-commands/cmd_2/deny']);
  step('approved and denied with Confirm; denied and undecided commands cannot execute');

  // Execute cmd_1 with Confirm: the fake sees exactly that command run.
  assert.ok(await press(card('cmd_1'), 'Execute'));
  await waitFor(async () => (await texts(`${card('cmd_1')} .execution-row`))?.length === 1, { timeoutMs: 20000, what: 'the execution row' });
  assert.equal(await press(`${card('cmd_1')} .execution-row`, 'Execute'), false);
  await tick(`${card('cmd_1')} .execution-row`);
  assert.ok(await press(`${card('cmd_1')} .execution-row`, 'Execute'));
  await waitFor(async () => ((await texts('.last-execution')) ?? [''])[0].includes('3 checked, 1 stale'), { timeoutMs: 20000, what: 'the execution line' });
  const runs = requests.filter((r) => r.method === 'POST' && r.path.endsWith('/execute'));
  assert.deepEqual(runs.map((r) => r.path), ['/cloud/remote-commands/cmd_1/execute']);
  assert.equal(runs[0].query.get('confirmed'), 'true');
  assert.match((await texts('.last-execution'))[0], /^cmd_1completed.*reported/);

  // Queue it as a job: tracked, refreshed and listed.
  assert.ok(await press(card('cmd_1'), 'Execute'));
  await waitFor(async () => (await texts(`${card('cmd_1')} .execution-row`))?.length === 1, { timeoutMs: 20000, what: 'the execution row again' });
  await tick(`${card('cmd_1')} .execution-row`);
  assert.ok(await press(`${card('cmd_1')} .execution-row`, 'Queue'));
  await waitFor(async () => ((await texts('.tracked-remote-job strong')) ?? [])[0] === 'Job #41', { timeoutMs: 20000, what: 'the queued job' });
  assert.ok(await waitFor(() => press('.tracked-remote-job', 'Refresh remote command job'), { timeoutMs: 20000, what: 'the refresh button' }));
  await waitFor(async () => ((await texts('.tracked-remote-job .badge')) ?? [])[0] === 'completed', { timeoutMs: 20000, what: 'the finished job' });
  assert.ok((await texts('.tracked-remote-job'))[0].includes('result ready'));
  assert.ok(await waitFor(() => press(null, 'Jobs'), { timeoutMs: 20000, what: 'the jobs button' }));
  await waitFor(async () => ((await texts('.remote-job')) ?? []).length === 1, { timeoutMs: 20000, what: 'the job list' });
  assert.ok((await texts('.remote-job'))[0].includes('cmd_1'));

  // The reported results.
  assert.ok(await waitFor(() => press(null, 'Results'), { timeoutMs: 20000, what: 'the results button' }));
  await waitFor(async () => ((await texts('.remote-result')) ?? []).length === 1, { timeoutMs: 20000, what: 'the results' });
  assert.match((await texts('.remote-result'))[0], /^cmd_1completed.*1 stale \/ 1 leases/);
  const executes = posts().filter((p) => p.includes('/execute'));
  assert.deepEqual(executes, ['/cloud/remote-commands/cmd_1/execute', '/cloud/remote-commands/cmd_1/execute-background']);
  await session.screenshot('remote-commands-executed.png');
  step('executed, queued, tracked and results shown');

  // A results link naming an endpoint no one saved waits in its own card: the form keeps its
  // values, and after Dismiss every ordinary action sends nothing the link named. The link
  // names a loopback listener that must see nothing at all.
  const panelText = () => session.script(`const panel = ${PANEL}; return panel ? panel.textContent : '';`);
  const fields = async () => ({ endpoint: await fieldValue('Endpoint'), org: await fieldValue('Org'), device: await fieldValue('Device') });
  const kept = await fields();
  const named = (r) => [...r.query.values()].some((v) => v === stranger || v === 'org-link' || v === 'dev-other');
  const handLink = async (link) => {
    const handed = spawnSync(binary, [link], { env: process.env, timeout: 20000, encoding: 'utf8' });
    assert.equal(handed.status, 0, handed.stderr);
    await waitFor(async () => ((await texts('.pending-link')) ?? []).length === 1, { timeoutMs: 15000, what: 'the link confirmation' });
  };
  for (const endpointOfLink of [stranger, 'https://elsewhere.example.test']) {
    const before = requests.length;
    await handLink(`larkspan://remote-command/results?endpoint=${endpointOfLink}&org_id=org-link&device_id=dev-other&source=hosted`);
    assert.deepEqual(await fields(), kept, 'the form keeps its values while the link waits');
    assert.ok((await texts('.pending-link .link-values'))[0].includes('org-link'), 'the card shows what the link would fill');
    assert.equal(await press('.pending-link', 'Load linked results'), false, 'loading waits for Confirm');
    await session.screenshot('remote-commands-link-pending.png');
    assert.ok(await press('.pending-link', 'Dismiss'));
    await waitFor(async () => ((await texts('.pending-link')) ?? []).length === 0, { what: 'the dismissed card' });
    assert.deepEqual(await fields(), kept, 'Dismiss leaves the form as it was');
    // Every ordinary action of the panel after Dismiss.
    for (const [button, what] of [
      ['Load inbox', '.remote-command-card'],
      ['Jobs', '.remote-job'],
      ['Results', '.remote-result'],
    ]) {
      const at = requests.length;
      assert.ok(await waitFor(() => press(null, button), { timeoutMs: 20000, what: `the ${button} button` }));
      await waitFor(() => requests.length > at, { timeoutMs: 20000, what: `the ${button} request` });
      await waitFor(async () => ((await texts(what)) ?? []).length > 0, { timeoutMs: 20000, what });
    }
    const sent = requests.slice(before);
    assert.deepEqual(sent.filter(named).map((r) => r.path), [], 'nothing the link named was sent after Dismiss');
    assert.equal(sent.filter((r) => r.query.get('endpoint') !== null && r.query.get('endpoint') !== endpoint).length, 0);
  }
  step('dismissed links: the form kept, every ordinary action sent nothing the link named');

  // Confirmed, the link's loopback endpoint is still refused: it is neither saved nor this
  // workspace's daemon, and the refusal says how to save one.
  const before = requests.length;
  await handLink(`larkspan://remote-command/results?endpoint=${stranger}&org_id=org-link&device_id=dev-other&source=hosted`);
  await tick('.pending-link');
  assert.ok(await press('.pending-link', 'Load linked results'));
  await waitFor(async () => (await panelText()).includes('neither saved in this workspace'), { timeoutMs: 20000, what: 'the refusal of a loopback endpoint no one saved' });
  const text = await panelText();
  assert.ok(text.includes('sign in to it or save its access'), text);
  assert.ok(!text.includes('invalid command:'), text);
  await sleep(500);
  assert.equal(requests.slice(before).filter((r) => r.path.startsWith('/cloud/')).length, 0, 'nothing sent for the confirmed link either');
  assert.deepEqual(strangerSaw, [], 'the loopback listener the link named saw nothing');
  step('a confirmed link to a loopback endpoint no one saved was refused with how to save one');
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
  for (const s of streams) s.destroy();
  daemon.close();
  strangerServer.close();
}
