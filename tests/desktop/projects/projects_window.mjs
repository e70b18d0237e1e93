// Real-window checks of the Projects panel, in one window session: a workspace of real git
// repositories with bare remotes, a loopback fake of the daemon written here (health, the
// event stream, project health, the hydration plan, one-project hydration and the
// hydrate-ready job, the last three answered through larkspan-mcp's own core), and the
// user's steps: register a remote, repair one, read the health, hydrate a missing project
// (a real clone appears) and run a hydrate-ready job with its progress on the page, plus
// the refusals as the backend words them.
// Usage: node projects_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE, LARKSPAN_MCP)
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, sleep, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const mcp = process.env.LARKSPAN_MCP;
const remotes = join(workspace, '..', 'remotes');
const started = Date.now();
const step = (text) => console.log(`projects: ${text} (${Date.now() - started} ms)`);

const gitEnv = { ...process.env, GIT_TERMINAL_PROMPT: '0', GIT_CONFIG_NOSYSTEM: '1' };
const git = (cwd, ...args) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.invalid', ...args], { cwd, env: gitEnv }).toString();

// A bare remote holding one commit with a README naming it.
function bareRemote(name) {
  const seed = join(remotes, `${name}-seed`);
  mkdirSync(seed, { recursive: true });
  git(seed, 'init', '-q', '-b', 'main');
  writeFileSync(join(seed, 'README.md'), `${name} from its remote\n`);
  git(seed, 'add', '-A');
  git(seed, 'commit', '-qm', 'init');
  const bare = join(remotes, `${name}.git`);
  git(remotes, 'clone', '-q', '--bare', seed, bare);
  return `file://${bare}`;
}

// One MCP call through larkspan-mcp: its structured answer.
function mcpCall(tool, args) {
  const lines = [
    { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'fake-zorveld', version: '1' } } },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
    { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: tool, arguments: args } },
  ];
  return new Promise((resolve, reject) => {
    const child = spawn(mcp, ['--root', workspace], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.stdout.on('data', (chunk) => (out += chunk));
    child.on('close', () => {
      clearTimeout(timer);
      const line = out.split('\n').find((l) => l.includes('"id":2'));
      if (!line) return reject(new Error(`no answer from larkspan-mcp for ${tool}: ${out}`));
      const result = JSON.parse(line).result;
      if (!result || result.isError) return reject(new Error(`${tool} failed: ${line}`));
      resolve(result.structuredContent);
    });
    child.stdin.end(lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
  });
}

// ---- the fake daemon ----
const requests = [];
const streams = [];
const jobs = new Map();
// A running job stays running until the test has seen it on the page.
let releaseJob;
const jobGate = new Promise((resolve) => (releaseJob = resolve));
let eventId = 0;
const pushEvent = () => {
  eventId += 1;
  const line = `data: ${JSON.stringify({ id: eventId, kind: 'workspace_indexed', subject: 'workspace', created_at: Math.floor(Date.now() / 1000) })}\n\n`;
  for (const s of streams) s.write(line);
};
const flags = { file_contents_returned: false, secret_values_returned: false };
const now = () => Math.floor(Date.now() / 1000);

function jobRow(job) {
  return {
    id: job.id,
    kind: 'projects.hydrate_ready',
    subject: 'workspace',
    status: job.status,
    progress_percent: job.progress_percent,
    created_at: job.created_at,
    updated_at: job.updated_at,
    started_at: job.started_at ?? null,
    finished_at: job.finished_at ?? null,
    cancel_requested_at: null,
    repair_actions: [],
    error: null,
    result: job.result ?? null,
    progress_detail: job.progress_detail ?? null,
    replay_request_returned: false,
    ...flags,
  };
}

async function runJob(job, query) {
  const plan = await mcpCall('get_project_hydration_plan', { all: query.get('all') === 'true', limit: Number(query.get('limit') ?? 100) });
  const ready = plan.projects.filter((p) => p.status === 'ready' && p.action === 'hydrate');
  const checkpoint = (p, status, percent) => ({ path: p.path, branch: p.branch, clone_mode: p.clone_mode, status, action: 'hydrate', reason: p.reason, progress_percent: percent });
  await sleep(1000);
  Object.assign(job, {
    status: 'running',
    started_at: now(),
    updated_at: now(),
    progress_percent: 10,
    progress_detail: { phase: 'cloning', current_path: ready[0]?.path ?? null, current_index: 1, total_count: ready.length, checkpoints: ready.map((p) => checkpoint(p, 'running', 10)) },
  });
  pushEvent();
  await jobGate;
  let hydrated = 0;
  for (const p of ready) {
    await mcpCall('hydrate_project', { path: p.path });
    hydrated += 1;
  }
  Object.assign(job, {
    status: 'completed',
    finished_at: now(),
    updated_at: now(),
    progress_percent: 100,
    progress_detail: { phase: 'completed', current_index: ready.length, total_count: ready.length, checkpoints: ready.map((p) => checkpoint(p, 'hydrated', 100)) },
    result: { confirmed: true, dry_run: false, applied: true, ready_count: ready.length, candidate_count: ready.length, planned_count: ready.length, hydrated_count: hydrated, failed_count: 0, skipped_count: 0, blocked_count: 0, already_present_count: 0, remote_missing_count: 0, non_empty_target_count: 0, projects: ready.map((p) => ({ path: p.path, status: 'hydrated' })) },
  });
  pushEvent();
}

const daemon = createServer(async (req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  requests.push(`${req.method} ${url.pathname}${url.search}`);
  const json = (status, body) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  try {
    if (url.pathname === '/health') {
      json(200, { service: 'zorveld', status: 'ok', version: '0.0.0-test', root: workspace });
    } else if (url.pathname === '/state/events/stream' && url.searchParams.get('once') === 'true') {
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      res.end('');
    } else if (url.pathname === '/state/events/stream') {
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      res.write(': open\n\n');
      streams.push(res);
    } else if (url.pathname === '/readiness/project-health') {
      json(200, await mcpCall('get_project_health', { fetch: url.searchParams.get('fetch') === 'true' }));
    } else if (url.pathname === '/projects/hydrate-plan') {
      json(200, await mcpCall('get_project_hydration_plan', { all: url.searchParams.get('all') === 'true', limit: Number(url.searchParams.get('limit')) }));
    } else if (url.pathname === '/projects/hydrate' && req.method === 'POST') {
      const { repo } = await mcpCall('hydrate_project', { path: url.searchParams.get('path') });
      pushEvent();
      json(200, { report: { path: repo.path, branch: repo.branch ?? null, clone_mode: repo.clone_mode, already_present: repo.already_present }, ...flags });
    } else if (url.pathname === '/projects/hydrate-ready/run-background' && req.method === 'POST') {
      const job = { id: jobs.size + 1, status: 'queued', progress_percent: 0, created_at: now(), updated_at: now() };
      jobs.set(job.id, job);
      runJob(job, url.searchParams).catch((error) => Object.assign(job, { status: 'failed', updated_at: now(), error: String(error) }));
      json(200, jobRow(job));
    } else if (/^\/jobs\/\d+$/.test(url.pathname) && jobs.has(Number(url.pathname.split('/')[2]))) {
      json(200, jobRow(jobs.get(Number(url.pathname.split('/')[2]))));
    } else {
      json(404, { error: 'not found' });
    }
  } catch (error) {
    json(500, { error: String(error) });
  }
});
await new Promise((resolve) => daemon.listen(0, '127.0.0.1', resolve));
const endpoint = `http://127.0.0.1:${daemon.address().port}`;

// ---- the workspace ----
mkdirSync(remotes, { recursive: true });
const apiRemote = bareRemote('api');
const apiMirror = bareRemote('api-mirror');
const webRemote = bareRemote('web');
const docsRemote = bareRemote('docs');
git(workspace, 'clone', '-q', apiRemote.replace('file://', ''), join(workspace, 'api'));
mkdirSync(join(workspace, '.zorvel', 'state'), { recursive: true });
writeFileSync(
  join(workspace, '.zorvel', 'workspace.yaml'),
  [
    'schema_version: 1',
    'name: workspace',
    `root: '${workspace}'`,
    'projects:',
    '  - path: api',
    `    remote: '${apiRemote}'`,
    '    branch: main',
    '  - path: docs',
    '  - path: web',
    `    remote: '${webRemote}'`,
    '    branch: main',
    '',
  ].join('\n'),
);
await mcpCall('find_project', {}); // builds the state index: api on disk, docs and web from the manifest
writeFileSync(
  join(workspace, '.zorvel', 'state', 'daemon-endpoint.json'),
  JSON.stringify({ schema_version: 1, endpoint, bind_addr: '127.0.0.1:0', root: workspace, auth_required: false, token_path: null, pid: process.pid, started_at: 0 }),
);

const driver = await startDriver();
let session;
const rowText = (path) =>
  session.script('const r = document.querySelector(`.project-row[data-project="${arguments[0]}"]`); return r ? r.textContent : null;', [path]);
const setInput = (css, value) =>
  session.script(
    'const i = document.querySelector(arguments[0]); i.value = arguments[1]; i.dispatchEvent(new Event("input", { bubbles: true })); return true;',
    [css, value],
  );
const pageText = (css) => session.script('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', [css]);

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  await session.click('[aria-label="Open Projects"]');
  await session.waitForElement('.project-row[data-project="docs"]', 20000);

  // Health and plan come from the daemon.
  await waitFor(async () => (await pageText('.projects-search'))?.includes('daemon health'), { timeoutMs: 15000, what: 'the daemon health badge' });
  await waitFor(async () => (await pageText('.projects-search'))?.includes('1 hydrate'), { timeoutMs: 15000, what: 'the hydration plan' });
  assert.ok(requests.some((r) => r === 'GET /readiness/project-health?fetch=false'), requests.join('\n'));
  assert.ok(requests.some((r) => r === 'GET /projects/hydrate-plan?all=false&limit=100'));
  assert.match(await rowText('docs'), /remote not registered/);
  assert.match(await rowText('web'), /ready to hydrate/);
  await session.screenshot('projects-health-and-plan.png');
  step('health and hydration plan shown');

  // Refusals, worded by the backend.
  await setInput('input[aria-label="Git remote for docs"]', 'ext::sh');
  await session.click('.project-row[data-project="docs"] .project-remote-form button');
  const unsafe = await waitFor(() => pageText('.projects-error'), { what: 'the unsafe remote refusal' });
  assert.equal(unsafe, 'project registration remote must be an http(s), ssh, git, file, or scp-style SSH remote');
  await session.screenshot('projects-unsafe-remote.png');
  const outside = await session.invoke('register_desktop_project', {
    root: workspace,
    input: { path: '../outside', remote: docsRemote, confirmed: true },
  });
  assert.deepEqual(outside, { ok: false, value: 'invalid command: project registration path `../outside` must stay inside the workspace' });
  assert.ok(!readFileSync(join(workspace, '.zorvel', 'workspace.yaml'), 'utf8').includes('outside'));
  step('refusals shown');

  // Register the missing remote through the row's form.
  await setInput('input[aria-label="Git remote for docs"]', docsRemote);
  await session.click('.project-row[data-project="docs"] .project-remote-form button');
  await waitFor(() => session.noticeShown('Updated docs; remote saved locally.'), { what: 'the registration notice' });
  assert.ok(readFileSync(join(workspace, '.zorvel', 'workspace.yaml'), 'utf8').includes(docsRemote));
  await waitFor(async () => (await pageText('.projects-search'))?.includes('2 hydrate'), { timeoutMs: 15000, what: 'the plan after registration' });
  await session.screenshot('projects-registered.png');
  step('remote registered');

  // Repair api's remote (the System panel's command) and see it in the manifest.
  const repaired = await session.invoke('repair_desktop_project_remote', {
    root: workspace,
    input: { path: 'api', remote: apiMirror, confirmed: true },
  });
  assert.equal(repaired.ok, true, repaired.value);
  const repair = JSON.parse(repaired.value);
  assert.equal(repair.had_remote_before, true);
  assert.equal(repair.remaining_unsafe_remote_count, 0);
  assert.ok(!repaired.value.includes('file://'));
  assert.ok(readFileSync(join(workspace, '.zorvel', 'workspace.yaml'), 'utf8').includes(apiMirror));
  step('remote repaired');

  // Hydrate docs: a real clone appears.
  await waitFor(async () => {
    const disabled = await session.script(
      'const b = Array.from(document.querySelectorAll(`.project-row[data-project="docs"] .project-actions button`)).find((x) => x.textContent.includes("Hydrate")); return b ? b.disabled : true;',
    );
    return disabled === false;
  }, { what: 'an enabled Hydrate button for docs' });
  await session.script(
    'Array.from(document.querySelectorAll(`.project-row[data-project="docs"] .project-actions button`)).find((x) => x.textContent.includes("Hydrate")).click(); return true;',
  );
  await waitFor(async () => {
    const failure = await pageText('.projects-error');
    if (failure) throw new Error(`hydration failed: ${failure}; daemon saw ${requests.slice(-4).join(', ')}`);
    return session.noticeShown('Hydrated docs.');
  }, { timeoutMs: 20000, what: 'the hydration notice' });
  assert.equal(readFileSync(join(workspace, 'docs', 'README.md'), 'utf8'), 'docs from its remote\n');
  assert.ok(requests.includes('POST /projects/hydrate?path=docs'));
  await waitFor(async () => (await rowText('docs'))?.includes('present'), { what: 'docs present' });
  await session.screenshot('projects-hydrated.png');
  step('docs hydrated');

  // The hydrate-ready job clones web, with its progress on the page.
  await waitFor(async () => (await pageText('.projects-search'))?.includes('1 hydrate'), { timeoutMs: 15000, what: 'one ready project left' });
  await session.script(
    'Array.from(document.querySelectorAll(".projects-search button")).find((x) => x.textContent.includes("Hydrate Ready")).click(); return true;',
  );
  await waitFor(() => session.noticeShown('Hydrate-ready job #1 queued for 1 ready project.'), { what: 'the queue notice' });
  assert.ok(requests.includes('POST /projects/hydrate-ready/run-background?confirmed=true&dry_run=false&limit=100'), requests.join('\n'));
  const running = await waitFor(async () => {
    const t = await pageText('.project-job-card');
    return t && t.includes('running') && t.includes('cloning 1/1 web') ? t : null;
  }, { timeoutMs: 30000, what: 'the running job on the page' });
  assert.match(running, /Hydrate-ready job #1/);
  assert.ok(!existsSync(join(workspace, 'web')));
  await session.screenshot('projects-job-running.png');
  releaseJob();
  const done = await waitFor(async () => {
    const t = await pageText('.project-job-card');
    return t && t.includes('completed') ? t : null;
  }, { timeoutMs: 30000, what: 'the completed job on the page' });
  assert.match(done, /1 hydrated, 0 skipped\./);
  assert.equal(readFileSync(join(workspace, 'web', 'README.md'), 'utf8'), 'web from its remote\n');
  assert.ok(existsSync(join(workspace, 'web', '.git')));
  assert.ok(requests.some((r) => r === 'GET /jobs/1'));
  await session.screenshot('projects-job-completed.png');
  step('hydrate-ready job completed');
} catch (error) {
  if (session) console.log(`job card: ${await pageText('.project-job-card').catch(() => '?')}; error: ${await pageText('.projects-error').catch(() => '?')}`);
  throw error;
} finally {
  releaseJob();
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
  for (const s of streams) s.destroy();
  daemon.close();
}
