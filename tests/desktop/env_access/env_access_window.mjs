// Real-window checks of env setup and secret leases, in one window session: a project whose
// env contract lacks two local vault values, the user plans, types both values and the
// passphrase, applies; Debian's `age` decrypts the vault files with that passphrase, and the
// values appear nowhere else (page, program output, state database, command answers, any
// other file). A lease requested through larkspan-mcp is then listed and revoked in the panel.
// Usage: node env_access_window.mjs DESKTOP_BINARY ARTIFACT_DIR (LARKSPAN_WORKSPACE, LARKSPAN_MCP)
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync, lstatSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Session, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const [binary, artifacts] = process.argv.slice(2);
const workspace = process.env.LARKSPAN_WORKSPACE;
const mcp = process.env.LARKSPAN_MCP;
const started = Date.now();
const step = (text) => console.log(`env access: ${text} (${Date.now() - started} ms)`);

for (const tool of ['age', 'expect', 'sqlite3', 'git']) {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
  } catch {
    console.log(`env access window test skipped: ${tool} is not installed`);
    process.exit(77);
  }
}

// What the user types; none of it may show up anywhere but inside the age files.
const VALUES = { API_ALPHA: 'val-Q7m2-alpha-4471', DB_BETA: '  val-Z9k1-beta-8830' };
const PASSPHRASE = 'phrase Wn3x-5512';
const SECRETS = [...Object.values(VALUES).map((v) => v.trim()), PASSPHRASE];

const project = join(workspace, 'api');
mkdirSync(join(project, '.zorvel'), { recursive: true });
const git = (...args) => execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.invalid', ...args], { cwd: project });
git('init', '-q', '-b', 'main');
writeFileSync(join(project, 'README.md'), 'api\n');
git('add', '-A');
git('commit', '-qm', 'init');
writeFileSync(
  join(project, '.zorvel', 'env.yaml'),
  [
    'schema_version: 1',
    'project: "api"',
    'variables:',
    ...Object.keys(VALUES).flatMap((name) => [
      `  - name: "${name}"`,
      '    required: true',
      '    secret: true',
      `    source: {kind: local_encrypted, key: "${name}"}`,
    ]),
    'commands: []',
    'generated_from: []',
    '',
  ].join('\n'),
);

// One larkspan-mcp session: the lines' answers, by id.
function mcpCall(calls) {
  const lines = [
    { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } } },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
    ...calls.map(([name, args], i) => ({ jsonrpc: '2.0', id: 10 + i, method: 'tools/call', params: { name, arguments: args } })),
  ];
  const out = execFileSync(mcp, ['--root', workspace], { input: lines.map((l) => JSON.stringify(l)).join('\n') + '\n', timeout: 20000 }).toString();
  const answers = out.split('\n').filter(Boolean).map((l) => JSON.parse(l));
  return calls.map((_, i) => {
    const answer = answers.find((a) => a.id === 10 + i);
    assert.ok(answer && !answer.result?.isError, JSON.stringify(answer));
    return answer.result;
  });
}

mcpCall([['find_project', {}]]);

// The program runs behind a small wrapper that keeps everything it prints in one log.
const programLog = join(workspace, '..', 'desktop-output.log');
const wrapper = join(workspace, '..', 'desktop-wrapper.sh');
writeFileSync(wrapper, `#!/bin/sh\nexec '${binary.replaceAll("'", "'\\''")}' "$@" >>'${programLog}' 2>&1\n`, { mode: 0o755 });
const output = [];
const driver = await startDriver({ log: (text) => output.push(text) });
let session;
const database = join(workspace, '.zorvel', 'state', 'larkspan.sqlite');
const answers = [];
const invoke = async (name, args) => {
  const answer = await session.invoke(name, args);
  answers.push(`${name}: ${answer.value}`);
  return answer;
};
// The shell shows a notice only while no error banner stands (another panel's command may fail
// against the fakes); the panel's own state is checked either way.
const notice = async (text) => {
  if (await session.find('.banner.danger')) return;
  // Recorded since the session opened: a notice clears itself after a few seconds, which a
  // loaded machine's next poll can miss.
  await waitFor(() => session.noticeShown(text), { what: `the notice "${text}"` });
};
const pageText = () => session.script('return document.documentElement.outerHTML + document.body.innerText;');

function ageDecrypt(file) {
  const out = join(workspace, '..', `plain-${Date.now()}`);
  execFileSync(
    'expect',
    ['-c', 'set timeout 60; spawn age -d -o $env(AGE_OUT) $env(AGE_IN); expect "Enter passphrase*"; send -- "$env(AGE_PW)\\r"; expect eof; exit [lindex [wait] 3]'],
    { env: { ...process.env, AGE_OUT: out, AGE_IN: file, AGE_PW: PASSPHRASE }, stdio: 'ignore', timeout: 60000 },
  );
  const text = readFileSync(out, 'utf8');
  rmSync(out);
  return text;
}

// Every regular file below `dir` (no symlinks followed), bounded.
function filesBelow(dir, found = []) {
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    const info = lstatSync(path);
    if (info.isDirectory()) filesBelow(path, found);
    else if (info.isFile() && info.size < 64 * 1024 * 1024) found.push(path);
    if (found.length > 20000) break;
  }
  return found;
}

try {
  session = await Session.open(driver, { binary: wrapper, artifacts });
  await session.waitForElement('.status-strip .metric', 20000);
  await session.click('[aria-label="Open Secrets"]');
  await session.waitForElement('select[aria-label="Env setup project"] option[value="api"]', 20000);

  // Plan the project: two values are missing.
  await session.script(
    "const s = document.querySelector('select[aria-label=\"Env setup project\"]'); s.value = 'api'; s.dispatchEvent(new Event('change', { bubbles: true })); return true;",
  );
  await session.click('.env-setup-plan-form button[type="submit"]');
  await session.waitForElement('.env-setup-apply-form', 20000);
  await notice('Env setup found 2 actions.');
  step('planned');

  // The user types both values and the passphrase, then applies.
  for (const [name, value] of Object.entries(VALUES)) await session.type(`input[aria-label="${name}"]`, value);
  await session.type('input[aria-label="Vault passphrase"]', PASSPHRASE);
  // A new vault: the passphrase is typed twice, and a mismatch is refused beside its box.
  await session.type('input[aria-label="Confirm vault passphrase"]', `${PASSPHRASE}x`);
  await session.click('.env-setup-apply-form button[type="submit"]');
  await waitFor(async () => (await pageText()).includes('The two passphrases differ'), { what: 'the passphrase mismatch' });
  await session.screenshot('env-setup-passphrase-mismatch.png');
  await session.script(
    "const i = document.querySelector('input[aria-label=\"Confirm vault passphrase\"]'); i.value = ''; i.dispatchEvent(new Event('input', { bubbles: true })); return true;",
  );
  await session.type('input[aria-label="Confirm vault passphrase"]', PASSPHRASE);
  await session.screenshot('env-setup-typed.png');
  await session.click('.env-setup-apply-form button[type="submit"]');
  await waitFor(async () => (await session.text('.env-setup .policy-header .badge')).toLowerCase() === 'applied', {
    timeoutMs: 30000,
    what: 'the applied plan',
  });
  await notice('Env setup applied 2 actions.');
  // Focus lands on the applied result, not on <body>.
  const focused = await waitFor(
    () => session.script("const a = document.activeElement; return a && a !== document.body ? a.getAttribute('aria-label') ?? a.tagName : null;"),
    { what: 'focus on the applied result' },
  );
  assert.equal(focused, 'Env setup result');
  await session.screenshot('env-setup-applied.png');
  step('applied');

  // The vault holds one age file per value, which Debian's age opens with the passphrase.
  for (const [name, value] of Object.entries(VALUES)) {
    const file = join(project, '.zorvel', 'vault-local', `${name}.age`);
    assert.ok(existsSync(file), file);
    assert.equal(ageDecrypt(file), value);
    assert.equal(lstatSync(file).mode & 0o777, 0o600);
  }
  step('age decrypted both vault files');

  // One event with the action codes, never a value.
  const events = execFileSync('sqlite3', [database, "SELECT subject, detail_json FROM events WHERE kind = 'env_setup_applied'"]).toString();
  assert.match(events, /^api\|\{"action_codes":\["set_local_encrypted","set_local_encrypted"\],"applied_action_count":2,/);

  // A lease requested through the MCP tool, then listed and revoked in the panel.
  const [requested] = mcpCall([['request_secret_lease', { project: 'api', name: 'API_ALPHA', command: 'npm test', ttl_seconds: 900 }]]);
  const leaseId = requested.structuredContent.lease.id;
  await session.click('.secret-access .notification-actions button');
  await session.waitForElement('.secret-lease-row', 15000);
  assert.equal(await session.text('.secret-lease-row strong'), 'api / API_ALPHA');
  await session.screenshot('secret-access-lease.png');
  await session.click('.secret-lease-row button[aria-label="Revoke lease"]');
  await waitFor(async () => (await pageText()).includes('No active secret leases.'), { what: 'the empty lease list' });
  await notice(`Lease #${leaseId} revoked.`);
  const revoked = execFileSync('sqlite3', [database, `SELECT revoked_at IS NOT NULL FROM secret_leases WHERE id = ${leaseId}; SELECT count(*) FROM events WHERE kind = 'secret_lease_revoked';`]).toString();
  assert.equal(revoked, '1\n1\n');
  await session.screenshot('secret-access-revoked.png');
  step(`lease #${leaseId} requested and revoked`);

  // The commands' own answers hold no value either, also when an apply is refused.
  const root = workspace;
  await invoke('plan_env_setup', { root, input: { project: 'api' } });
  await invoke('list_secret_leases', { root, includeInactive: true });
  await invoke('get_desktop_overview', { root });
  const again = await invoke('apply_env_setup', {
    root,
    input: { project: 'api', passphrase: PASSPHRASE, values: Object.entries(VALUES).map(([name, value]) => ({ name, value })) },
  });
  assert.ok(again.ok, again.value);
  const refused = await invoke('apply_env_setup', { root, input: { project: 'nowhere', passphrase: PASSPHRASE, values: [[' ', VALUES.API_ALPHA]] } });
  assert.equal(refused.ok, false);
  const badShape = await invoke('apply_env_setup', { root, input: { project: 'api', passphrase: PASSPHRASE, values: [VALUES.API_ALPHA] } });
  assert.equal(badShape.ok, false);

  const page = await pageText();
  output.push(readFileSync(programLog, 'utf8'));
  const dump = execFileSync('sqlite3', [database, '.dump']).toString();
  assert.match(dump, /env_setup_applied/);
  const elsewhere = filesBelow(join(workspace, '..')).filter((f) => !f.endsWith('.age'));
  for (const secret of SECRETS) {
    assert.ok(!page.includes(secret), 'the page shows a typed value');
    assert.ok(!output.join('').includes(secret), 'the program output holds a typed value');
    assert.ok(!dump.includes(secret), 'the state database holds a typed value');
    for (const answer of answers) assert.ok(!answer.includes(secret), `a command answer holds a typed value: ${answer.slice(0, 40)}`);
    for (const file of elsewhere) assert.ok(!readFileSync(file).includes(secret), `${file} holds a typed value`);
  }
  step(`no value in the page, ${output.join('').length} bytes of program and driver output, the database dump, ${answers.length} answers or ${elsewhere.length} files`);
} finally {
  await session?.close();
  await driver.stop();
}
