// Real-window checks of the ZorvelFS panel, in one window session, against a loopback fake
// of the daemon defined here: the preflight rows for this machine, a mount planned as a dry
// run, started and stopped through the daemon, read hydration queued, native operations
// consumed, and the page's result records kept as files (each written to a temporary
// sibling, then renamed into place).
// Usage: node zorvelfs_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE set)
import { existsSync, mkdirSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { delimiter, join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const started = Date.now();
const step = (text) => console.log(`zorvelfs: ${text} (${Date.now() - started} ms)`);
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const flags = { file_contents_returned: false, secret_values_returned: false };

// ---- the fake daemon ----
const requests = [];
let mountRow = null;
const files = ['docs/a.txt', 'docs/b.txt'];

function node(inode, parent, path, isDir, extra = {}) {
  return {
    inode,
    parent_inode: parent,
    name: path === '.' ? '' : path.split('/').pop(),
    path,
    is_dir: isDir,
    requires_download_lease: !isDir,
    ...extra,
    ...flags,
  };
}

function plan() {
  const nodes = [node(1, null, '.', true), node(2, 1, 'docs', true)];
  files.forEach((path, i) =>
    nodes.push(
      node(3 + i, 2, path, false, {
        source: 'placeholder_manifest',
        provider: 's3',
        size: 100 + i,
        sha256: 'a'.repeat(64),
        bucket: 'team-bucket',
        object_key: `objects/${path}`,
      }),
    ),
  );
  return {
    mount_point: 'LarkspanMount',
    path: '.',
    preflight: { blockers: [], warnings: [] },
    callback_core_ready: true,
    filesystem_wrapper_available: true,
    mount_execution_available: true,
    read_hydration_available: true,
    provider_hydration_request_count: files.length,
    ready_provider_hydration_request_count: files.length,
    daemon_mount_lifecycle_available: true,
    ready_to_mount: true,
    node_count: nodes.length,
    directory_count: 2,
    file_count: files.length,
    virtual_tree: { root_inode: 1, node_count: nodes.length, directory_count: 2, file_count: files.length, max_inode: nodes.length, nodes },
    mutates_filesystem: false,
    native_api_called: false,
    ...flags,
  };
}

function mount(status) {
  return {
    id: 7,
    path: '.',
    mount_point: 'LarkspanMount',
    status,
    message: `mount ${status}`,
    actions: [],
    node_count: 4,
    directory_count: 2,
    file_count: 2,
    created_at: 1700000000,
    started_at: 1700000001,
    stopped_at: status === 'stopped' ? 1700000050 : null,
    native_api_called: true,
    ...flags,
  };
}

function operation(id, status) {
  return {
    id,
    adapter: 'linux_fuse3',
    path: files[id - 1] ?? `docs/${id}`,
    action: 'serve_virtual_file_placeholder',
    status,
    is_dir: false,
    source: 'placeholder_plan',
    requires_download_lease: true,
    attempts: 0,
    created_at: 1700000002,
    updated_at: 1700000003,
    ...flags,
  };
}

let queueStatus = 'pending';
function reply(url, method) {
  const q = url.searchParams;
  const path = url.pathname;
  if (path === '/health') return { service: 'zorveld', status: 'ok', version: '0.0.0-test', root: workspace };
  if (method === 'GET' && path === '/fs/linux-fuse-mounts') {
    const mounts = mountRow ? [mountRow] : [];
    return { mounts, count: mounts.length, mount_lifecycle_available: true, ...flags };
  }
  if (method === 'POST' && path === '/fs/linux-fuse-mounts') {
    const dry = q.get('dry_run') === 'true';
    if (!dry) mountRow = mount('running');
    return {
      started: !dry,
      dry_run: dry,
      would_start: true,
      message: dry ? 'mount plan is ready' : 'mount started by the daemon',
      mount: dry ? null : mountRow,
      plan: plan(),
      mount_lifecycle_available: true,
      native_api_called: !dry,
      ...flags,
    };
  }
  if (method === 'POST' && path === '/fs/linux-fuse-mounts/7/stop') {
    mountRow = mount('stopped');
    return { stopped: true, mount: mountRow, message: 'mount stopped by the daemon', native_api_called: true, ...flags };
  }
  if (method === 'POST' && path === '/fs/linux-fuse-mounts/7/consume-native-ops') {
    const dry = q.get('dry_run') === 'true';
    const ops = [operation(1, dry ? 'pending' : 'completed'), operation(2, dry ? 'pending' : 'completed')];
    if (!dry) queueStatus = 'completed';
    return {
      mount: mountRow,
      worker_id: q.get('worker'),
      requested_limit: Number(q.get('limit') ?? 0),
      effective_limit: Number(q.get('limit') ?? 0),
      lease_seconds: 60,
      dry_run: dry,
      inspected_count: 3,
      eligible_count: 2,
      would_complete_count: dry ? 2 : 0,
      completed_count: dry ? 0 : 2,
      deferred_count: 0,
      skipped_count: 1,
      skipped_detail_truncated: false,
      queue_drained: !dry,
      limit_reached: false,
      completed_operations: dry ? [] : ops,
      would_complete_operations: dry ? ops : [],
      skipped_operations: [{ operation: operation(3, 'pending') }],
      mutates_state: !dry,
      mutates_filesystem: false,
      native_api_called: false,
      ...flags,
    };
  }
  if (method === 'POST' && path === '/fs/linux-fuse-read-hydration/run-background') {
    const file = q.get('path');
    const inode = 3 + files.indexOf(file);
    return {
      queued: true,
      dry_run: q.get('dry_run') === 'true',
      scope: q.get('scope') ?? '.',
      path: file,
      mount_point: q.get('mount'),
      inode,
      request: {
        inode,
        path: file,
        provider: 's3',
        bucket: 'team-bucket',
        object_key: `objects/${file}`,
        sha256: 'a'.repeat(64),
        size: 101,
        hydration_trigger: 'fuse_open_or_read',
        should_request_hydration_lease: true,
        requires_provider_credentials: true,
        ready_for_background_job: true,
        missing_metadata: [],
        background_job_kind: 'fs.provider.tree.hydrate',
        daemon_method: 'POST',
        daemon_route: '/fs/linux-fuse-read-hydration/run-background',
        daemon_required_query: ['path', 'mount'],
        daemon_optional_query: ['scope'],
        cli_command: 'zorvel fs hydrate-provider-tree',
        cli_arguments: [file, '--json'],
        mcp_tool: 'hydrate_tree_from_provider',
        mcp_required_arguments: ['path'],
        ...flags,
      },
      job: {
        id: 41,
        kind: 'fs.provider.tree.hydrate',
        subject: `path:${file}`,
        status: 'queued',
        progress_percent: 0,
        created_at: 1700000100,
        repair_actions: [],
        ...flags,
      },
      native_api_called: false,
      ...flags,
    };
  }
  if (method === 'GET' && path === '/fs/macos-file-provider-plan') {
    return {
      path: q.get('path'),
      domain_identifier: 'dev.larkspan.workspace',
      display_name: 'Larkspan Workspace',
      extension_bundle_identifier: 'dev.larkspan.FileProvider',
      document_storage_path: 'Library\\Larkspan',
      preflight: { blockers: ['macos_file_provider adapter targets macos but this machine reports linux'], warnings: [] },
      placeholder_plan: { operations: [{ path: 'docs/a.txt' }], ...flags },
      placeholder_count: 4,
      directory_placeholder_count: 2,
      file_placeholder_count: 2,
      replicated_extension_required: true,
      domain_registration_available: false,
      ready_to_register: false,
      materialization_supported: true,
      enumeration_supported: true,
      mutates_filesystem: false,
      native_api_called: false,
      ...flags,
    };
  }
  if (method === 'GET' && path === '/fs/windows-cloud-inspect') {
    return {
      sync_root_path: q.get('sync_root'),
      sync_root_exists: false,
      sync_root_is_dir: false,
      inspect_available: false,
      inspect_attempted: false,
      inspected: false,
      sync_root_file_id: null,
      provider_status: ['not-supported'],
      provider_name: null,
      provider_version: null,
      hresult: ' 0x80070032 ',
      error: 'Windows Cloud Files needs Windows',
      mutates_filesystem: false,
      native_api_called: false,
      sync_root_identity_returned: false,
      ...flags,
    };
  }
  if (method === 'GET' && path === '/fs/native-ops') {
    const operations = [operation(1, queueStatus), operation(2, queueStatus)];
    return { adapter: q.get('adapter'), include_inactive: q.get('all') === 'true', operation_count: 2, operations, ...flags };
  }
  return null;
}

const daemon = createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname.startsWith('/fs/')) requests.push({ method: req.method, path: url.pathname, query: url.search });
  const body = reply(url, req.method);
  res.writeHead(body ? 200 : 404, { 'content-type': 'application/json' });
  res.end(JSON.stringify(body ?? { error: 'not found' }));
});
await new Promise((resolve) => daemon.listen(0, '127.0.0.1', resolve));
const endpoint = `http://127.0.0.1:${daemon.address().port}`;
mkdirSync(join(workspace, '.zorvel', 'state'), { recursive: true });
writeFileSync(
  join(workspace, '.zorvel', 'state', 'daemon-endpoint.json'),
  JSON.stringify({ schema_version: 1, endpoint, bind_addr: '127.0.0.1:0', root: workspace, auth_required: false, token_path: null, pid: process.pid, started_at: 0 }),
);

// What this machine offers, as the preflight probes it.
const onPath = (name) =>
  (process.env.PATH ?? '').split(delimiter).some((dir) => {
    try {
      return dir !== '' && statSync(join(dir, name)).isFile();
    } catch {
      return false;
    }
  });
const fuseReady = existsSync('/dev/fuse') && ['fusermount3', 'fusermount', 'mount.fuse3'].some(onPath);

// Written beside its final name, then renamed, so a reader never sees half a record.
function keepRecord(name, record) {
  mkdirSync(artifacts, { recursive: true });
  const target = join(artifacts, name);
  const temporary = `${target}.tmp-${process.pid}`;
  writeFileSync(temporary, JSON.stringify(record, null, 2) + '\n');
  renameSync(temporary, target);
  return target;
}

const driver = await startDriver();
let session;
const panel = '.zorvelfs-panel';
const panelText = () => session.script(`return document.querySelector('${panel}')?.innerText ?? '';`);

// The panel's button (or icon button) with this text or title, clicked for real.
async function press(label, within = panel) {
  const element = await waitFor(
    () =>
      session.script(
        `const b = Array.from(document.querySelectorAll(arguments[0] + ' button')).find(
           (x) => (x.textContent.trim() === arguments[1] || x.title === arguments[1]) && !x.disabled);
         if (b) b.scrollIntoView({ block: 'center', behavior: 'instant' });
         return b ?? null;`,
        [within, label],
      ),
    { what: `enabled button ${label}` },
  );
  await session.call('POST', `/element/${element[ELEMENT]}/click`, {});
}

async function open(summary) {
  await session.script(
    `const s = Array.from(document.querySelectorAll('${panel} summary')).find((x) => x.textContent === arguments[0]);
     s.parentElement.open = true; s.scrollIntoView({ block: 'center', behavior: 'instant' }); return true;`,
    [summary],
  );
}

const lastRequest = (method, path) => requests.filter((r) => r.method === method && r.path === path).at(-1);

try {
  session = await Session.open(driver, { binary, artifacts });
  await session.click('[aria-label="Open Sync"]');
  await session.waitForElement(panel, 20000);

  // Preflight: three rows, the Linux one as this machine has it.
  await press('Preflight');
  await session.waitForElement(`${panel} .zorvelfs-adapter[data-adapter="windows_cloud_files"]`, 15000);
  const linux = await session.text(`${panel} .zorvelfs-adapter[data-adapter="linux_fuse3"]`);
  assert.match(linux, new RegExp(fuseReady ? 'available' : 'missing_components'));
  assert.match(await session.text(`${panel} .zorvelfs-adapter[data-adapter="macos_file_provider"]`), /not_current_platform/);
  assert.match(await panelText(), /linux/);
  assert.equal(requests.length, 0, 'the preflight asks no daemon');
  await session.screenshot('zorvelfs-preflight.png');
  step(`preflight rows shown (fuse ready here: ${fuseReady})`);

  // Mount list, then a dry run through the daemon.
  await press('Mounts');
  await waitFor(async () => /No daemon mounts\./.test(await panelText()), { what: 'the empty mount list' });
  await open('Mount options');
  await press('Dry run');
  await session.waitForElement(`${panel} .zorvelfs-dry-run`, 15000);
  assert.equal(lastRequest('POST', '/fs/linux-fuse-mounts').query, '?path=.&mount=LarkspanMount&dry_run=true&limit=1000');
  assert.match(await session.text(`${panel} .zorvelfs-dry-run`), /ready/i);
  assert.equal((await session.script(`return document.querySelectorAll('${panel} .zorvelfs-request').length;`)), 2);
  const dryRun = await session.invoke('dry_run_zorvelfs_linux_fuse_mount', { root: workspace, input: {} });
  assert.ok(dryRun.ok, dryRun.value);
  await session.screenshot('zorvelfs-dry-run.png');
  step('dry run planned through the daemon');

  // Start, confirmed.
  await session.click(`${panel} .zorvelfs-linux input[aria-label="Confirm"]`);
  await press('Start');
  await waitFor(async () => /mount running/.test(await panelText()), { what: 'the running mount row' });
  assert.equal(lastRequest('POST', '/fs/linux-fuse-mounts').query, '?path=.&mount=LarkspanMount&dry_run=false&limit=1000');
  assert.ok(lastRequest('GET', '/fs/linux-fuse-mounts'), 'the list is reloaded after the start');
  assert.equal(await session.script(`return document.querySelector('${panel} .zorvelfs-linux input[aria-label="Confirm"]').checked;`), false);
  await session.screenshot('zorvelfs-started.png');
  step('mount started through the daemon');

  // Read hydration of the prefilled file, as a dry run by default.
  await open('Queue options');
  const file = await session.script(`return document.querySelector('${panel} input[aria-label="File"]').value;`);
  assert.equal(file, 'docs/a.txt');
  await press('Queue', `${panel} .zorvelfs-read-hydration`);
  await session.waitForElement(`${panel} .zorvelfs-read-result`, 15000);
  const read = lastRequest('POST', '/fs/linux-fuse-read-hydration/run-background');
  const query = new URLSearchParams(read.query);
  assert.equal(query.get('path'), 'docs/a.txt');
  assert.equal(query.get('access_key_env'), 'AWS_ACCESS_KEY_ID');
  assert.equal(query.get('secret_key_env'), 'AWS_SECRET_ACCESS_KEY');
  assert.equal(query.get('dry_run'), 'true');
  assert.match(await session.text(`${panel} .zorvelfs-read-result`), /#41/);
  await session.screenshot('zorvelfs-read-hydration.png');
  step('read hydration queued');

  // Native operations: preview the consumption, then consume with the queue box ticked.
  await press('Preview native operation consumption');
  await waitFor(async () => /Would consume 2 of 3 inspected operations on mount #7\./.test(await panelText()), {
    what: 'the consumption preview',
  });
  assert.equal(lastRequest('POST', '/fs/linux-fuse-mounts/7/consume-native-ops').query, '?dry_run=true&worker=desktop-linux-fuse-consumer&limit=1000');
  await session.click(`${panel} input[aria-label="Confirm queue writes"]`);
  await press('Consume served native operations');
  await waitFor(async () => /Consumed 2 of 3 inspected operations on mount #7\./.test(await panelText()), {
    what: 'the consumption',
  });
  assert.equal(lastRequest('POST', '/fs/linux-fuse-mounts/7/consume-native-ops').query, '?dry_run=false&worker=desktop-linux-fuse-consumer&limit=1000');
  // The queue is listed again after the consumption shows; its request is there once the list is.
  await waitFor(async () => /completed/i.test(await session.text(`${panel} .zorvelfs-operations`)), { what: 'the re-listed queue' });
  assert.equal(lastRequest('GET', '/fs/native-ops').query, '?all=false&adapter=linux_fuse3');
  await session.screenshot('zorvelfs-consumed.png');
  step('native operations consumed');

  // Stop, confirmed again.
  await session.click(`${panel} .zorvelfs-linux input[aria-label="Confirm"]`);
  await press('Stop mount');
  await waitFor(async () => /mount stopped/.test(await panelText()), { what: 'the stopped mount row' });
  assert.ok(lastRequest('POST', '/fs/linux-fuse-mounts/7/stop'));
  await session.screenshot('zorvelfs-stopped.png');
  step('mount stopped through the daemon');

  // macOS File Provider on Linux: the plan relays, the check explains, the apply is refused.
  await open('Domain plan options');
  // This machine's Linux area leads; the other platforms fold away until opened.
  assert.equal(await session.script(`return document.querySelector('${panel} .zorvelfs-other-platforms').open;`), false);
  await session.click(`${panel} .zorvelfs-other-platforms > summary`);
  await press('Preview', `${panel} .zorvelfs-macos`);
  await session.waitForElement(`${panel} .zorvelfs-macos-plan-line`, 15000);
  assert.equal(
    await session.text(`${panel} .zorvelfs-macos-plan-line`),
    'dev.larkspan.workspace stores Larkspan Workspace at Library/Larkspan. Replicated extension required.',
  );
  await press('Check register', `${panel} .zorvelfs-macos`);
  await waitFor(async () => /Registration check for dev\.larkspan\.workspace: requires macOS\./.test(await panelText()), {
    what: 'the registration check',
  });
  await session.click(`${panel} input[aria-label="Confirm domain changes"]`);
  await press('Register', `${panel} .zorvelfs-macos`);
  await waitFor(
    async () =>
      /macOS File Provider domain registration requires macOS and an app bundle that embeds the Larkspan File Provider extension/.test(
        (await session.script("return document.querySelector('.banner.danger')?.textContent ?? '';")) ?? '',
      ),
    { what: 'the refused registration' },
  );
  assert.equal(requests.filter((r) => r.path === '/fs/macos-file-provider-plan').length, 3);
  await session.screenshot('zorvelfs-macos.png');
  step('macOS File Provider relayed and refused as on Linux');

  // Windows Cloud Files on Linux: the inspection relays with its HRESULT screened, and the
  // sync root, a folder outside the workspace, is not echoed back to the page.
  await open('Sync root options');
  await press('Inspect', `${panel} .zorvelfs-windows`);
  await session.waitForElement(`${panel} .zorvelfs-windows-inspect-line`, 15000);
  assert.equal(
    await session.text(`${panel} .zorvelfs-windows-inspect-line`),
    'Inspect checked for [local path]. Status not-supported. HRESULT 0x80070032. Error metadata available.',
  );
  assert.equal(new URLSearchParams(lastRequest('GET', '/fs/windows-cloud-inspect').query).get('sync_root'), 'R:\\Larkspan');
  assert.doesNotMatch(await panelText(), /needs Windows/);
  await session.screenshot('zorvelfs-windows.png');
  step('Windows Cloud Files inspection relayed');

  // The result records the page received, kept as files.
  const list = await session.invoke('list_zorvelfs_linux_fuse_mounts', { root: workspace });
  assert.ok(list.ok, list.value);
  const kept = keepRecord('zorvelfs-fuse-records.json', {
    dry_run: JSON.parse(dryRun.value),
    mounts: JSON.parse(list.value),
    daemon_requests: requests,
  });
  assert.ok(!existsSync(`${kept}.tmp-${process.pid}`));
  assert.equal(JSON.parse((await import('node:fs')).readFileSync(kept, 'utf8')).mounts.mounts[0].status, 'stopped');
  step(`records kept in ${kept}`);
} finally {
  if (session) await session.close().catch(() => undefined);
  await driver.stop();
  daemon.close();
}
