// kestrabel-mcp under the SDK's own client, against the stand-in host:
// protocol version, catalogue, every tool once, a host that goes away, and
// closing.

import assert from 'node:assert/strict';
import { writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { standInHost, confirmNext, connect, closeAndCheck, rawCatalogue, text, call } from './kit.mjs';

const folder = mkdtempSync(join(tmpdir(), 'kestrabel-sdk-'));
const file = join(folder, 'held.txt');
writeFileSync(file, 'held bytes');
const hash = createHash('sha256').update('held bytes').digest('hex');

const host = await standInHost(['--blob', file]);
try {
  const session = await connect(host.port, host.code);
  const { client } = session;
  assert.equal(session.protocolVersion, '2024-11-05');
  assert.equal(client.getServerVersion().name, 'kestrabel');
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });

  const listed = await client.listTools();
  assert.deepEqual(listed.tools, await rawCatalogue());
  assert.deepEqual(listed.tools.map((t) => t.name),
    ['join', 'the_question', 'next', 'evidence', 'blob', 'judge', 'give_up', 'standing', 'annotations']);

  assert.equal(text(await call(client, 'standing', { decision: 'd' })),
    'Refused: join first: this pipe has not said who is judging');
  const joining = call(client, 'join', { decision: 'd', identity: 'sdk model', senses: ['TEXT'] }, 120000);
  const confirmed = await confirmNext(host);
  assert.equal(confirmed.judge, 'mcp:sdk model');
  const joined = await joining;
  assert.equal(joined.isError, false);
  assert.equal(text(joined), 'Joined. The question is "which is better?" (version 1). Answer only on the evidence you are given.'
    + ' You judge as "mcp:sdk model" on decision "d": give these as `judge` and `decision` to the other tools.');
  assert.equal(joined.structuredContent.reply, 'joined');

  assert.equal(text(await call(client, 'the_question', { decision: 'd' })), '"which is better?" (version 1)');
  assert.equal(text(await call(client, 'standing', { decision: 'd' })), '0 settled, 0 unknown, 0 in conflict. The goal is not met.');
  const blob = await call(client, 'blob', { lease: 'any', hash });
  assert.equal(text(blob), `The bytes of ${hash}, base64 encoded.`);
  assert.equal(Buffer.from(blob.structuredContent.base64, 'base64').toString(), 'held bytes');
  const refusal = 'Refused: this test host does not answer that ask';
  for (const [name, args] of [
    ['next', { decision: 'd', judge: 'mcp:sdk model' }],
    ['evidence', { lease: 'L', candidate: 'a' }],
    ['judge', { decision: 'd', lease: 'L', verdict: 'LEFT', because: 'clearer' }],
    ['give_up', { decision: 'd', lease: 'L' }],
    ['annotations', { decision: 'd', candidate: 'a' }],
  ]) {
    const result = await call(client, name, args);
    assert.equal(text(result), refusal, name);
    assert.equal(result.isError, true);
  }
  const badArgument = await call(client, 'judge', { decision: 'd', lease: 'L', verdict: 'left' });
  assert.equal(text(badArgument), '`verdict` must be one of LEFT, RIGHT, EQUAL, SKIP');
  assert.equal(badArgument.structuredContent, undefined);

  await host.kill();
  const gone = await call(client, 'standing', { decision: 'd' });
  assert.equal(gone.isError, true);
  assert.match(text(gone), /^Refused: could not reach the host: /);
  assert.equal((await call(client, 'the_question', { decision: 'd' })).isError, true);
  await closeAndCheck(session);
} finally {
  host.child.kill('SIGKILL');
  rmSync(folder, { recursive: true, force: true });
}
