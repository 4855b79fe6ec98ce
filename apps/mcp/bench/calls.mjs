// One run of kestrabel-mcp's call rate through the SDK's own client:
//   anchor    a bare JSON-RPC echo over stdio (kestrabel-mcp-echo)
//   refusal   kestrabel-mcp's local refusal (standing before any join)
//   standing  standing relayed to a real host over loopback (kestrabel-invoke
//             hosting a decision of two candidates, the request confirmed
//             with confirm_request)
// Usage: node bench/calls.mjs BUILD_DIR [CALLS]   (BUILD_DIR built with
// KESTRABEL_BENCH=ON). Prints one table.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const build = process.argv[2];
const calls = Number(process.argv[3] ?? 5000);
process.env.KESTRABEL_MCP = join(build, 'apps/desktop/app/kestrabel-mcp');
process.env.KESTRABEL_INVOKE = join(build, 'apps/desktop/core/tools/kestrabel-invoke/kestrabel-invoke');
const kit = await import('../tests/sdk/kit.mjs');
const { Client, StdioClientTransport } = kit;

async function measure(client, name, args) {
  for (let i = 0; i < 200; ++i) await client.callTool({ name, arguments: args });
  const times = [];
  const started = process.hrtime.bigint();
  for (let i = 0; i < calls; ++i) {
    const t0 = process.hrtime.bigint();
    await client.callTool({ name, arguments: args });
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { calls_per_s: Math.round(calls / seconds), p50_ms: at(0.5).toFixed(3), p99_ms: at(0.99).toFixed(3) };
}

const rows = {};
{
  const client = new Client({ name: 'bench', version: '1.0.0' });
  const transport = new StdioClientTransport({ command: join(build, 'apps/mcp/kestrabel-mcp-echo'), args: [], env: {} });
  await client.connect(transport);
  rows.anchor = await measure(client, 'echo', {});
  await client.close();
}
{
  const session = await kit.connect(1, 'x');
  rows.refusal = await measure(session.client, 'standing', { decision: 'd' });
  await session.client.close();
}
{
  const folder = mkdtempSync(join(tmpdir(), 'kestrabel-bench-'));
  const { host, decision, env } = await kit.hostDecision(folder);
  const session = await kit.connect(env.KESTRABEL_MCP_PORT, env.KESTRABEL_MCP_CODE, env.KESTRABEL_MCP_HOST);
  const joining = kit.call(session.client, 'join', { decision, identity: 'bench', senses: ['TEXT'] }, 300000);
  await kit.confirmWaiting(host, decision);
  const joined = await joining;
  if (joined.isError) throw new Error(kit.text(joined));
  rows['standing (real host)'] = await measure(session.client, 'standing', { decision });
  await session.client.close();
  await host.kill();
  rmSync(folder, { recursive: true, force: true });
}
console.table(rows);
