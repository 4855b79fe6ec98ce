// A model judging from the host's own set-up, as a person wires it up:
// kestrabel-invoke hosts a decision, its mcp_setup (what the host's model
// panel shows) is started as it stands by the SDK's client, and the model
// joins, is confirmed by the person hosting, and judges three pairs by next
// and judge, using only what the set-up and the replies said. What the
// model gave as its reasons reaches the host's report under its name.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  Client, StdioClientTransport, INVOKE, LineChild, command, confirmWaiting, call, closeAndCheck, text, within,
} from './kit.mjs';

const folder = mkdtempSync(join(tmpdir(), 'kestrabel-fromsetup-'));
const host = new LineChild(INVOKE, ['--data', folder], { PATH: '/usr/bin:/bin', HOME: folder });
try {
  const decision = (await command(host, 'create_decision', { name: 'Bikes' })).id;
  for (const title of ['Cargo bike', 'Folding bike', 'Gravel bike', 'Road bike', 'Touring bike']) {
    await command(host, 'add_candidate', { decision, title });
  }
  await command(host, 'start_hosting', { decision });
  const setup = await command(host, 'mcp_setup', { decision });
  assert.ok(existsSync(setup.command), `the set-up names ${setup.command}, which is not there`);

  // The client's configuration is the set-up, nothing added.
  const transport = new StdioClientTransport({ command: setup.command, args: [], env: { ...setup.env }, stderr: 'pipe' });
  const client = new Client({ name: 'kestrabel-tests', version: '1.0.0' });
  await within(20000, client.connect(transport), 'connect');

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name),
    ['join', 'the_question', 'next', 'evidence', 'blob', 'judge', 'give_up', 'standing', 'annotations']);
  const join = tools.find((t) => t.name === 'join');
  assert.ok(!join.inputSchema.required.includes('decision'), JSON.stringify(join.inputSchema));
  assert.match(join.inputSchema.properties.decision.description, new RegExp(decision));

  const joining = call(client, 'join', { identity: 'sdk model', senses: ['TEXT'] }, 180000);
  await confirmWaiting(host, decision);
  const joined = await within(180000, joining, 'join');
  assert.equal(joined.isError, false, text(joined));
  // What the other tools are to be given, from the reply alone.
  const named = /You judge as "([^"]+)" on decision "([^"]+)"/.exec(text(joined));
  assert.ok(named, text(joined));
  const [, judge, joinedDecision] = named;

  const titleOf = async (lease, candidate) => {
    const evidence = await call(client, 'evidence', { lease, candidate });
    assert.equal(evidence.structuredContent.reply, 'evidence', text(evidence));
    return evidence.structuredContent.body.title;
  };
  const reasons = [];
  for (let i = 0; i < 3; i++) {
    const next = await call(client, 'next', { decision: joinedDecision, judge, slice: ['TEXT'] });
    assert.equal(next.structuredContent.reply, 'comparison', text(next));
    const lease = next.structuredContent.lease;
    const left = await titleOf(lease.id, lease.left);
    const right = await titleOf(lease.id, lease.right);
    const because = `${left < right ? left : right} comes first in the alphabet`;
    reasons.push(because);
    const verdict = left < right ? 'LEFT' : 'RIGHT';
    const judged = await call(client, 'judge', { decision: joinedDecision, lease: lease.id, verdict, because });
    assert.match(text(judged), /^Recorded\./);
  }

  const status = await command(host, 'hosting_status');
  assert.deepEqual(status.judges.map((j) => [j.id, j.kind, j.answered]), [[judge, 'MODEL', 3]]);
  const labels = await command(host, 'history_state', { decision });
  assert.match(labels.undo, /^Withdraw sdk model's answer: Chose /);
  const rendered = await command(host, 'render_document', { decision, format: 'markdown', generated: null });
  const report = readFileSync(rendered.temp, 'utf8');
  assert.ok(report.includes("### The judges' own words"), report);
  for (const because of reasons) assert.ok(report.includes(`> ${because}\n>\n> *sdk model, on `), because);

  await closeAndCheck({ client, transport });
} finally {
  host.child.kill('SIGKILL');
  rmSync(folder, { recursive: true, force: true });
}
