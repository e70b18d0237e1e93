// Drives larkspan-mcp with the official MCP TypeScript SDK client:
//   node client_test.mjs /path/to/larkspan-mcp
// Prints one "ok" or "not ok" line per check and exits 1 when any check failed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHmac, randomBytes } from 'node:crypto';
import {
  existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync, truncateSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const binary = process.argv[2];
if (!binary) {
  console.error('usage: node client_test.mjs /path/to/larkspan-mcp');
  process.exit(2);
}

let Client;
let StdioClientTransport;
try {
  ({ Client } = await import('@modelcontextprotocol/sdk/client/index.js'));
  ({ StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js'));
} catch (error) {
  console.error(`not ok - the MCP SDK is not installed here (${error.code ?? error}); ` +
    'run scripts/setup.sh, or npm ci in tests/mcp/sdk');
  process.exit(1);
}

let failures = 0;
async function check(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (error) {
    failures += 1;
    console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).split('\n').join('\n  ')}`);
  }
}

async function connect(root, flags, env = undefined) {
  const transport = new StdioClientTransport({
    command: binary,
    args: ['--root', root, ...flags],
    stderr: 'pipe',
    ...(env ? { env } : {}),
  });
  const client = new Client({ name: 'larkspan-sdk-client-test', version: '0.1.7' });
  await client.connect(transport);
  return client;
}

// A result the SDK accepted must also hold our own promises: one text item, a boolean
// flag, and for reports structured content equal to the text.
function assertWellFormed(name, result) {
  assert.ok(Array.isArray(result.content), `${name}: content is an array`);
  assert.equal(result.content.length, 1, `${name}: one content item`);
  assert.equal(result.content[0].type, 'text', `${name}: text content`);
  assert.equal(typeof result.content[0].text, 'string', `${name}: text is a string`);
  assert.equal(typeof result.isError, 'boolean', `${name}: isError is a boolean`);
  if (result.structuredContent !== undefined) {
    assert.equal(typeof result.structuredContent, 'object', `${name}: structured object`);
    assert.ok(!Array.isArray(result.structuredContent), `${name}: structured is no array`);
    const parsed = JSON.parse(result.content[0].text);
    const expected = Array.isArray(parsed) ? { items: parsed } : parsed;
    assert.deepEqual(result.structuredContent, expected, `${name}: text equals structured`);
  } else {
    assert.equal(result.isError, true, `${name}: only error results lack structured content`);
  }
}

// A loopback stand-in for the local daemon: records every request and answers by path.
async function startFakeDaemon(replies) {
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push({ method: req.method, path: url.pathname, query: url.search.slice(1),
      authorization: req.headers.authorization });
    const body = replies[`${req.method} ${url.pathname}`];
    res.writeHead(body === undefined ? 404 : 200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body ?? { error: 'not found' }));
    req.resume();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { requests, endpoint: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)) };
}

const providerJob = (id, status = 'failed') => ({ kind: 'fs.provider.tree.hydrate', id, status,
  subject: 'path: src', progress_percent: 40, replay_available: true, created_at: 1,
  result: { note: 'hidden' } });
const remoteJob = (id, status = 'running') => ({ kind: 'cloud.remote_command.execute', id, status,
  subject: 'remote-command:cmd-1', progress_percent: 0, created_at: 1 });
const fuseRequest = { path: 'a', provider: 's3', bucket: 'b', daemon_route: '/r' };
const daemonReplies = {
  'GET /cloud/events/list': { org_id: 'org', events: [{ workspace_id: 'w', device_id: 'd',
    event_id: 'e1', kind: 'k', accepted_at: 2, occurred_at: 1 }] },
  'GET /jobs': { jobs: [providerJob(1), remoteJob(2)] },
  'GET /jobs/1': providerJob(1),
  'POST /jobs/1/retry': { source_job_id: 1, retried: true, job: providerJob(3, 'queued') },
  'GET /jobs/2': remoteJob(2),
  'POST /jobs/2/cancel': remoteJob(2, 'cancel_requested'),
  'POST /cloud/remote-commands/cmd-1/execute-background': remoteJob(4, 'queued'),
  'POST /cloud/direct-transfers/create': { transfer: { id: 't1', reason: 'why' } },
  'GET /cloud/direct-transfers/inbox': { transfers: [] },
  'GET /cloud/direct-transfers/provider-runs/analytics': { runs: 0 },
  'POST /cloud/direct-transfers/t1/approve': { status: 'approved' },
  'POST /cloud/direct-transfers/t1/deny': { status: 'denied' },
  'POST /cloud/direct-transfers/t1/cancel': { status: 'canceled' },
  'POST /cloud/direct-transfers/t1/provider-run': { ran: true },
  'POST /fs/linux-fuse-read-hydration/run-background': { scope: 'file', path: 'a',
    mount_point: '/m', inode: 1, request: fuseRequest, job: providerJob(5, 'queued') },
  'POST /fs/linux-fuse-read-hydration/run-background-ready': { scope: 'mount',
    mount_point: '/m', entries: [], requested_limit: 1, effective_limit: 1,
    provider_hydration_request_count: 0, ready_provider_hydration_request_count: 0,
    queued_count: 0, skipped_count: 0 },
};

async function checkDaemonTools() {
  const daemon = await startFakeDaemon(daemonReplies);
  const daemonRoot = mkdtempSync(join(tmpdir(), 'larkspan-sdk-daemon-'));
  // The hosted endpoint the calls name is one the person saved; any other is refused. What
  // the person saved carries this user's key's MAC (a state folder of the test's own), as the
  // desktop writes it; a file without one came with the folder and saves nothing.
  const stateHome = mkdtempSync(join(tmpdir(), 'larkspan-sdk-state-'));
  mkdirSync(join(stateHome, 'larkspan'), { mode: 0o700 });
  const key = randomBytes(32);
  writeFileSync(join(stateHome, 'larkspan', 'machine.key'), key, { mode: 0o600 });
  mkdirSync(join(daemonRoot, '.zorvel', 'local'), { recursive: true });
  const access = JSON.stringify({ profiles: [{ endpoint: 'https://cloud.example' }] });
  writeFileSync(join(daemonRoot, '.zorvel', 'local', 'desktop-cloud-access.json'), access);
  writeFileSync(join(daemonRoot, '.zorvel', 'local', 'desktop-cloud-access.json.mac'),
    createHmac('sha256', key)
      .update(`larkspan settings\0desktop-cloud-access.json\0${access}`).digest('hex'));
  // The daemon's own endpoint record for this workspace: the token goes only where it says.
  mkdirSync(join(daemonRoot, '.zorvel', 'state'), { recursive: true });
  writeFileSync(join(daemonRoot, '.zorvel', 'state', 'daemon-endpoint.json'), JSON.stringify({
    schema_version: 1, endpoint: daemon.endpoint, bind_addr: '127.0.0.1:0',
    root: realpathSync(daemonRoot), auth_required: true, token_path: null, pid: 1, started_at: 0,
  }));
  const env = { PATH: process.env.PATH ?? '/usr/bin:/bin', ZORVEL_DAEMON_TOKEN: 'sdk-token',
    XDG_STATE_HOME: stateHome };
  const client = await connect(daemonRoot, [], env);
  const cloud = { endpoint: 'https://cloud.example', org_id: 'org' };
  const calls = [
    ['get_daemon_info', {}, 0],
    ['list_cloud_events', cloud, 1],
    ['list_provider_hydration_jobs', {}, 1],
    ['get_provider_hydration_job', { job_id: 1 }, 1],
    ['retry_provider_hydration_job', { job_id: 1, confirmed: true }, 2],
    ['queue_remote_command_execution', { ...cloud, command_id: 'cmd-1', confirmed: true }, 1],
    ['list_remote_command_execution_jobs', {}, 1],
    ['get_remote_command_execution_job', { job_id: 2 }, 1],
    ['cancel_remote_command_execution_job', { job_id: 2, confirmed: true }, 2],
    ['request_direct_transfer', { ...cloud, workspace_id: 'w', provider: 's3', bucket: 'b',
      key: 'k', operation: 'download' }, 1],
    ['list_direct_transfer_requests', cloud, 1],
    ['analyze_direct_transfer_provider_runs', cloud, 1],
    ['approve_direct_transfer', { ...cloud, transfer_id: 't1', confirmed: true }, 1],
    ['deny_direct_transfer', { ...cloud, transfer_id: 't1', confirmed: true }, 1],
    ['cancel_direct_transfer', { ...cloud, transfer_id: 't1', confirmed: true }, 1],
    ['run_direct_transfer_provider_request', { ...cloud, transfer_id: 't1', confirmed: true }, 1],
    ['queue_linux_fuse_read_hydration', { path: 'a', mount: '/m' }, 1],
    ['queue_linux_fuse_ready_read_hydration', { mount: '/m' }, 1],
  ];
  try {
    await check('answers every daemon-backed tool through the fake daemon', async () => {
      for (const [name, args, sent] of calls) {
        const before = daemon.requests.length;
        const result = await client.callTool({ name, arguments: args });
        assertWellFormed(name, result);
        assert.equal(result.isError, false, `${name}: ${result.content[0].text}`);
        assert.equal(result.structuredContent.secret_values_returned, false, name);
        assert.ok(!result.content[0].text.includes('sdk-token'), name);
        assert.ok(!result.content[0].text.includes('hidden'), name);
        assert.equal(daemon.requests.length - before, sent, name);
        for (const request of daemon.requests.slice(before))
          assert.equal(request.authorization, 'Bearer sdk-token', name);
      }
      const events = daemon.requests.find((r) => r.path === '/cloud/events/list');
      assert.equal(events.query, 'endpoint=https%3A%2F%2Fcloud.example&org_id=org&limit=100');
    });

    await check('refuses daemon-backed calls without sending anything', async () => {
      const before = daemon.requests.length;
      for (const [name, args, text] of [
        ['retry_provider_hydration_job', { job_id: 1 },
          'provider hydration job retry requires `confirmed: true`'],
        ['list_cloud_events', { ...cloud, kind: 'ghp_abc' }, 'kind appears to contain a secret value'],
        ['approve_direct_transfer', { ...cloud, transfer_id: 't.1', confirmed: true },
          'transfer_id contains unsupported characters'],
        ['list_provider_hydration_jobs', { daemon_endpoint: 'http://10.0.0.1:1' },
          'daemon_endpoint must be an http URL on a loopback address (127.0.0.0/8, ::1 or localhost)'],
      ]) {
        const result = await client.callTool({ name,
          arguments: { daemon_endpoint: daemon.endpoint, ...args } });
        assertWellFormed(name, result);
        assert.equal(result.isError, true, name);
        assert.equal(result.content[0].text, text, name);
      }
      assert.equal(daemon.requests.length, before);
    });
  } finally {
    await client.close();
    await daemon.close();
    rmSync(daemonRoot, { recursive: true, force: true });
    rmSync(stateHome, { recursive: true, force: true });
  }
}

// A workspace far larger than one reply may carry: the snapshot answers within the bound,
// says how much it left out, pages the rest, and the session goes on.
async function checkLargeSnapshot() {
  const bigRoot = mkdtempSync(join(tmpdir(), 'larkspan-sdk-big-'));
  const files = 60000;
  for (let d = 0; d < files / 100; d += 1) {
    const dir = join(bigRoot, 'packages', `pkg-${d}`, 'src');
    mkdirSync(dir, { recursive: true });
    for (let f = 0; f < 100; f += 1) writeFileSync(join(dir, `module-${f}.ts`), `export const v = ${d * 100 + f};\n`);
  }
  const client = await connect(bigRoot, []);
  try {
    await check('answers create_snapshot on 60,000 files within the reply bound', async () => {
      const result = await client.callTool({ name: 'create_snapshot', arguments: {} }, undefined,
        { timeout: 240000 });
      assertWellFormed('create_snapshot', result);
      assert.equal(result.isError, false, result.content[0].text.slice(0, 200));
      const report = result.structuredContent;
      assert.ok(JSON.stringify(result).length <= 4 * 1024 * 1024, 'bounded reply');
      assert.equal(report.snapshot.file_count, files);
      assert.equal(report.entries_truncated, true);
      assert.equal(report.entries_total, files);
      assert.equal(report.entries_returned, report.entries.length);
      assert.ok(report.entries.length > 0 && report.entries.length < files);

      const page = await client.callTool({ name: 'get_snapshot', arguments: {
        snapshot_id: report.snapshot.snapshot_id, offset: report.next_offset, limit: 500 } });
      assertWellFormed('get_snapshot', page);
      assert.equal(page.isError, false, page.content[0].text.slice(0, 200));
      assert.equal(page.structuredContent.entries.length, 500);
      assert.equal(page.structuredContent.entries_total, files);
      assert.equal(page.structuredContent.next_offset, report.next_offset + 500);
    });
    await check('goes on serving after the large snapshot', async () => {
      assert.deepEqual(await client.ping(), {});
      const result = await client.callTool({ name: 'get_activity_categories', arguments: {} });
      assert.equal(result.isError, false);
    });
  } finally {
    await client.close();
    rmSync(bigRoot, { recursive: true, force: true });
  }
}

// A clone served as its own root, the way clients start a server in the repository they
// work on: whatever the server keeps for itself never reads as the repository's change.
async function checkRepositoryRoot() {
  const repo = realpathSync(mkdtempSync(join(tmpdir(), 'larkspan-sdk-repo-')));
  const git = (...args) => execFileSync('git', args, {
    cwd: repo,
    env: { ...process.env, GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@example.com',
      GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@example.com' },
  }).toString();
  try {
    git('init', '-q', '-b', 'main');
    writeFileSync(join(repo, 'README.md'), '# app\n');
    writeFileSync(join(repo, 'package.json'), '{"name":"app","private":true}\n');
    git('add', '-A');
    git('commit', '-q', '-m', 'first');
    const tools = [['find_project', {}], ['get_repo_status', {}], ['get_project_health', {}],
      ['get_readiness_overview', {}], ['plan_setup', { project: '.' }],
      ['ensure_latest_main', { fetch: false }], ['find_project', {}]];
    for (const flags of [[], ['--read-only'], ['--cloud-agent']]) {
      await check(`keeps a repository served as its own root clean (${flags.join(' ') || 'full'})`,
        async () => {
          const client = await connect(repo, flags);
          try {
            for (const [name, args] of tools) {
              assertWellFormed(name, await client.callTool({ name, arguments: args }));
              const status = await client.callTool({ name: 'get_repo_status', arguments: {} });
              const items = status.structuredContent.items;
              assert.equal(items.length, 1, `${name}: one repository`);
              assert.equal(items[0].dirty, false, `after ${name}: ${status.content[0].text}`);
              assert.ok(status.structuredContent.root_note, 'the reply says the root is a repository');
              const untracked = git('status', '--porcelain', '--untracked-files=all')
                .split('\n').filter((line) => line && !line.startsWith('?? .zorvel/state/'));
              assert.deepEqual(untracked, [], `after ${name}`);
            }
          } finally {
            await client.close();
          }
        });
    }
  } finally {
    rmSync(repo, { recursive: true, force: true });
  }
}

// A call that hashes a 64 GB sparse image runs for most of its budget: a ping is answered
// while it runs, and the client's own AbortSignal cancels it: nothing answers it, nothing is
// stored, and the session goes on.
async function checkCancellation() {
  const longRoot = mkdtempSync(join(tmpdir(), 'larkspan-sdk-long-'));
  mkdirSync(join(longRoot, 'data'));
  writeFileSync(join(longRoot, 'data', 'disk.img'), '');
  truncateSync(join(longRoot, 'data', 'disk.img'), 64 * 1024 ** 3);
  const client = await connect(longRoot, []);
  try {
    await check('answers a ping while a long call runs and cancels the call by its AbortSignal', async () => {
      const controller = new AbortController();
      let settled = false;
      const call = client.callTool({ name: 'create_snapshot', arguments: { persist: true } }, undefined,
        { signal: controller.signal, timeout: 120000 }).finally(() => { settled = true; });
      assert.deepEqual(await client.ping(), {});
      assert.equal(settled, false, 'the ping waited for the call');
      controller.abort('changed my mind');
      await assert.rejects(call);
      const result = await client.callTool({ name: 'list_snapshots', arguments: {} });
      assert.equal(result.isError, false, result.content[0].text);
      assert.deepEqual(result.structuredContent, { items: [] });
      assert.ok(!existsSync(join(longRoot, '.zorvel')), 'the cancelled call wrote state');
    });
  } finally {
    await client.close();
    rmSync(longRoot, { recursive: true, force: true });
  }
}

const root = mkdtempSync(join(tmpdir(), 'larkspan-sdk-'));
try {
  const client = await connect(root, []);
  let tools = [];

  await check('negotiates and reports server info', async () => {
    const info = client.getServerVersion();
    assert.equal(info.name, 'larkspan-mcp');
    assert.equal(info.version, '0.1.7');
    assert.equal(info.title, 'Larkspan MCP');
    assert.deepEqual(client.getServerCapabilities(), { resources: {}, tools: { listChanged: false } });
    assert.match(client.getInstructions(), /^Use Larkspan tools to discover projects/);
  });

  await check('lists 134 tools with closed object schemas', async () => {
    ({ tools } = await client.listTools());
    assert.equal(tools.length, 134);
    assert.equal(tools[0].name, 'explain_workspace');
    assert.equal(tools[133].name, 'abort_upload_session');
    for (const tool of tools) {
      assert.equal(tool.inputSchema.type, 'object', tool.name);
      assert.equal(tool.inputSchema.additionalProperties, false, tool.name);
    }
  });

  await check('lists 12 resources', async () => {
    const { resources } = await client.listResources();
    assert.equal(resources.length, 12);
    assert.equal(resources[0].uri, 'larkspan://workspace/summary');
    assert.equal(resources[11].uri, 'larkspan://workspace/vault-pull-audit');
    for (const resource of resources) assert.equal(resource.mimeType, 'application/json');
  });

  await check('answers ping', async () => {
    assert.deepEqual(await client.ping(), {});
  });

  await check('answers the server-core tools with reports', async () => {
    for (const name of ['get_tool_policy', 'get_activity_categories']) {
      const result = await client.callTool({ name, arguments: {} });
      assertWellFormed(name, result);
      assert.equal(result.isError, false, name);
    }
  });

  await check('refuses an unknown tool with a protocol error', async () => {
    await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), (error) => {
      assert.equal(error?.code, -32602, String(error));
      assert.match(String(error.message), /unknown tool `no_such_tool`/);
      return true;
    });
  });

  await check('answers an empty list of resource templates', async () => {
    assert.deepEqual(await client.listResourceTemplates(), { resourceTemplates: [] });
  });

  await check('refuses a cursor it never gave with a protocol error', async () => {
    for (const list of [() => client.listTools({ cursor: 'x' }),
      () => client.listResources({ cursor: 'x' })]) {
      await assert.rejects(list(), (error) => {
        assert.equal(error?.code, -32602, String(error));
        return true;
      });
    }
  });

  await check('reads resources or names the one that cannot be read', async () => {
    const { resources } = await client.listResources();
    for (const { uri } of resources) {
      try {
        const read = await client.readResource({ uri });
        assert.equal(read.contents.length, 1, uri);
        assert.equal(read.contents[0].uri, uri);
        JSON.parse(read.contents[0].text);
      } catch (error) {
        assert.equal(error?.code, -32603, `${uri}: ${error}`);
        assert.ok(String(error.message).includes(`\`${uri}\``), `${uri}: ${error.message}`);
      }
    }
  });
  await client.close();

  // Every tool once, in read-only mode so nothing in the workspace can change.
  const readOnly = await connect(root, ['--read-only']);
  await check('gives a well-formed result for every tool call (read-only mode)', async () => {
    const summary = { reports: 0, errors: 0 };
    for (const tool of tools) {
      const result = await readOnly.callTool({ name: tool.name, arguments: {} });
      assertWellFormed(tool.name, result);
      summary[result.isError ? 'errors' : 'reports'] += 1;
    }
    console.log(`  # ${tools.length} calls: ${summary.reports} reports, ${summary.errors} error results`);
  });

  await check('refuses state changes in read-only mode with the mode text', async () => {
    const result = await readOnly.callTool({ name: 'create_snapshot', arguments: {} });
    assertWellFormed('create_snapshot', result);
    assert.equal(result.isError, true);
    assert.equal(
      result.content[0].text,
      'MCP read-only mode blocked `create_snapshot`: snapshot persistence is disabled; pass ' +
        '`persist: false`. Restart larkspan-mcp with a less restricted access mode to allow this action.',
    );
  });
  await readOnly.close();

  await checkDaemonTools();
  await checkCancellation();
  await checkLargeSnapshot();
  await checkRepositoryRoot();
} finally {
  rmSync(root, { recursive: true, force: true });
}

console.log(failures === 0 ? '# all checks passed' : `# ${failures} check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
