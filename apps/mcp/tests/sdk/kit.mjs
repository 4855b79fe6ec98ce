// What the SDK tests share: the programs under test, a line-driven child,
// the stand-in host, and a client of the SDK's own on kestrabel-mcp.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export { Client, StdioClientTransport };

export const MCP = process.env.KESTRABEL_MCP;
export const HOST_CLI = process.env.KESTRABEL_HOST_CLI;

// Every wait of these tests is bounded.
export function within(ms, promise, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A program spoken to in JSON lines.
export class LineChild {
  constructor(command, args, env = { PATH: '/usr/bin:/bin' }) {
    this.child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.lines = [];
    this.waiters = [];
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const waiter = this.waiters.shift();
      if (waiter) waiter(line);
      else this.lines.push(line);
    });
  }
  line(ms = 20000) {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return within(ms, new Promise((resolve) => this.waiters.push(resolve)), 'a line');
  }
  async ask(object, ms) {
    this.child.stdin.write(JSON.stringify(object) + '\n');
    return JSON.parse(await this.line(ms));
  }
  kill() {
    this.child.kill('SIGKILL');
    return this.exited;
  }
}

// kestrabel-host-cli offering decision "d", with its port and code.
export async function standInHost(args = []) {
  const host = new LineChild(HOST_CLI, ['--offer', 'd=Decision', ...args]);
  const listening = JSON.parse(await host.line()).listening;
  host.port = listening.port;
  host.code = (await host.ask({ op: 'status' })).ok.code;
  return host;
}

// The person hosting confirms the first waiting request, polling a bounded
// number of times.
export async function confirmNext(host, ms = 30000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const status = await host.ask({ op: 'status' });
    const waiting = status.ok.requests.find((r) => r.phase === 'requested');
    if (waiting) {
      await host.ask({ op: 'confirm', request: waiting.request });
      return waiting;
    }
    await sleep(50);
  }
  throw new Error('no request to confirm');
}

// A client of the SDK on a kestrabel-mcp child. The SDK hands a child only a
// few variables of its own, so the environment is given whole.
export async function connect(port, code, host = '127.0.0.1') {
  const transport = new StdioClientTransport({
    command: MCP,
    args: [],
    env: { PATH: '/usr/bin:/bin', KESTRABEL_MCP_HOST: host, KESTRABEL_MCP_PORT: String(port), KESTRABEL_MCP_CODE: code },
    stderr: 'pipe',
  });
  // The client tells the transport the version it accepted.
  let protocolVersion = null;
  transport.setProtocolVersion = (version) => {
    protocolVersion = version;
  };
  const client = new Client({ name: 'kestrabel-tests', version: '1.0.0' });
  await within(20000, client.connect(transport), 'connect');
  return { client, transport, protocolVersion };
}

// Closing ends kestrabel-mcp with status 0.
export async function closeAndCheck({ client, transport }) {
  const child = transport._process;
  const exited = new Promise((resolve) => {
    if (child.exitCode !== null) resolve(child.exitCode);
    else child.once('exit', (code) => resolve(code));
  });
  await client.close();
  assert.equal(await within(10000, exited, 'exit'), 0);
}

// The catalogue as kestrabel-mcp writes it, from a bare tools/list.
export async function rawCatalogue() {
  const mcp = new LineChild(MCP, [], { KESTRABEL_MCP_PORT: '1', KESTRABEL_MCP_CODE: 'x' });
  const first = await mcp.ask({ jsonrpc: '2.0', id: 1, method: 'tools/list' });
  mcp.child.stdin.end();
  await within(10000, mcp.exited, 'exit');
  return first.result.tools;
}

export const text = (result) => result.content[0].text;

// A call whose answer may take as long as a join does.
export const call = (client, name, args, ms = 20000) =>
  client.callTool({ name, arguments: args }, undefined, { timeout: ms });

export const INVOKE = process.env.KESTRABEL_INVOKE;

// kestrabel-invoke's answers come between event lines.
export async function command(host, name, args = {}) {
  host.child.stdin.write(JSON.stringify({ command: name, args }) + '\n');
  for (;;) {
    const answer = JSON.parse(await host.line(60000));
    if ('event' in answer) continue;
    if ('err' in answer) throw new Error(`${name}: ${answer.err}`);
    return answer.ok;
  }
}

// Confirms the request that waits, as the person hosting does.
export async function confirmWaiting(host, decision, ms = 60000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const status = await command(host, 'hosting_status');
    const waiting = (status.requests ?? []).find((r) => r.decision === decision);
    if (waiting) return command(host, 'confirm_request', { request: waiting.request });
    await sleep(100);
  }
  throw new Error('no request to confirm');
}

// kestrabel-invoke on `folder` hosting a decision of two candidates: the
// host, the decision and the environment mcp_setup gives a model's client.
export async function hostDecision(folder) {
  const host = new LineChild(INVOKE, ['--data', folder], { PATH: '/usr/bin:/bin', HOME: folder });
  const decision = (await command(host, 'create_decision', { name: 'Bikes' })).id;
  await command(host, 'add_candidate', { decision, title: 'Road bike' });
  await command(host, 'add_candidate', { decision, title: 'Gravel bike' });
  await command(host, 'start_hosting', { decision });
  const setup = await command(host, 'mcp_setup', { decision });
  return { host, decision, env: setup.env };
}
