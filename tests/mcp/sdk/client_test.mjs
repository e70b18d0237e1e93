// Drives larkspan-mcp with the official MCP TypeScript SDK client:
//   node client_test.mjs /path/to/larkspan-mcp
// Prints one "ok" or "not ok" line per check and exits 1 when any check failed.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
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

async function connect(root, flags) {
  const transport = new StdioClientTransport({
    command: binary,
    args: ['--root', root, ...flags],
    stderr: 'pipe',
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

  await check('answers an unknown tool with an error result', async () => {
    const result = await client.callTool({ name: 'no_such_tool', arguments: {} });
    assertWellFormed('no_such_tool', result);
    assert.equal(result.isError, true);
    assert.equal(result.content[0].text, 'unknown tool `no_such_tool`');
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
} finally {
  rmSync(root, { recursive: true, force: true });
}

console.log(failures === 0 ? '# all checks passed' : `# ${failures} check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
