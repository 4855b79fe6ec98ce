// kestrabel-mcp under the SDK's own client against a real host:
// kestrabel-invoke hosting a decision of two candidates on 127.0.0.1, the
// person hosting confirming the request with confirm_request. Every tool is
// called once at least; a judgement shows in the host's decision; a host
// that goes away is reported and the pipe goes on; closing ends the bridge
// with status 0. One join per host process (the host lets 5 knocks per
// address in 600 s).

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { command, confirmWaiting, hostDecision, connect, closeAndCheck, rawCatalogue, text, call, within } from './kit.mjs';

const folder = mkdtempSync(join(tmpdir(), 'kestrabel-realhost-'));
const { host, decision, env } = await hostDecision(folder);
try {
  assert.equal(env.KESTRABEL_MCP_HOST, '127.0.0.1');

  const session = await connect(env.KESTRABEL_MCP_PORT, env.KESTRABEL_MCP_CODE, env.KESTRABEL_MCP_HOST);
  const { client } = session;
  assert.equal(session.protocolVersion, '2024-11-05');
  assert.deepEqual((await client.listTools()).tools, await rawCatalogue());

  // Above the SDK's 60 s default: the person hosting may take a while.
  const joining = call(client, 'join', { decision, identity: 'sdk model', senses: ['TEXT'] }, 180000);
  await confirmWaiting(host, decision);
  const joined = await within(180000, joining, 'join');
  assert.equal(joined.isError, false, text(joined));
  assert.match(text(joined), /^Joined\. The question is "/);

  assert.match(text(await call(client, 'the_question', { decision })), /\(version \d+\)$/);
  const next = await call(client, 'next', { decision, judge: 'mcp:sdk model', slice: ['TEXT'] });
  assert.equal(next.isError, false, text(next));
  assert.equal(next.structuredContent.reply, 'comparison', text(next));
  const lease = next.structuredContent.lease;
  const left = await call(client, 'evidence', { lease: lease.id, candidate: lease.left });
  assert.equal(left.structuredContent.reply, 'evidence', text(left));
  const right = await call(client, 'evidence', { lease: lease.id, candidate: lease.right });
  assert.equal(right.structuredContent.reply, 'evidence', text(right));
  const holding = [...left.structuredContent.holdings, ...right.structuredContent.holdings][0];
  const blob = await call(client, 'blob', { lease: lease.id, hash: holding ? holding.hash : '0'.repeat(64) });
  if (holding) assert.equal(blob.structuredContent.reply, 'blob', text(blob));
  else assert.match(text(blob), /^Refused: /);
  assert.match(text(await call(client, 'annotations', { decision, candidate: lease.left })), /^Nobody has noted anything on |note/);
  const judged = await call(client, 'judge', { decision, lease: lease.id, verdict: 'LEFT', because: 'lighter' });
  assert.match(text(judged), /^Recorded\./);
  const view = await command(host, 'decision_view', { decision });
  // LEFT ranks the lease's left candidate first, on the one direct relation.
  assert.equal(view.ranking.stats.direct_relations, 1);
  assert.deepEqual(view.ranking.rows[0].members, [lease.left]);
  const judges = (await command(host, 'hosting_status')).judges;
  assert.deepEqual(judges.map((j) => [j.id, j.kind, j.answered]), [['mcp:sdk model', 'MODEL', 1]]);
  const standing = await call(client, 'standing', { decision });
  assert.equal(standing.structuredContent.reply, 'standing', text(standing));
  const again = await call(client, 'next', { decision, judge: 'mcp:sdk model' });
  if (again.structuredContent.reply === 'comparison') {
    assert.equal((await call(client, 'give_up', { decision, lease: again.structuredContent.lease.id })).isError, false);
  } else {
    assert.match(text(await call(client, 'give_up', { decision, lease: lease.id })), /./);
  }

  await host.kill();
  const gone = await call(client, 'standing', { decision });
  assert.equal(gone.isError, true);
  assert.match(text(gone), /^Refused: could not reach the host: /);
  assert.equal((await call(client, 'the_question', { decision })).isError, true);
  await closeAndCheck(session);
} finally {
  host.child.kill('SIGKILL');
  rmSync(folder, { recursive: true, force: true });
}
