// Where the browser tests find the page, the build, the core tool and the
// browser. KESTRABEL_BUILD_DIR, KESTRABEL_INVOKE and KESTRABEL_CHROMIUM
// override the defaults.
import { existsSync } from 'node:fs';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const pageDir = resolve(here, '../..');
export const repo = resolve(pageDir, '../../..');
export const buildDir = resolve(repo, process.env.KESTRABEL_BUILD_DIR ?? 'build');
export const shots = join(buildDir, 'apps/desktop/window/screenshots');
export const invokeTool =
  process.env.KESTRABEL_INVOKE ?? join(buildDir, 'apps/desktop/core/tools/kestrabel-invoke/kestrabel-invoke');
export const onPath = (name) =>
  (process.env.PATH ?? '').split(delimiter).map((d) => join(d, name)).find((p) => existsSync(p)) ?? null;
export const browserPath = process.env.KESTRABEL_CHROMIUM ?? onPath('chromium') ?? onPath('chromium-browser');

// A suite that cannot run here says why and answers its exit code: a skip (0)
// on a developer's machine, a failure (1) under CI (CI=true), where
// scripts/setup.sh installs every tool and the test command builds the core.
// The test command counts the SKIP lines.
export function cannotRun(suite, why) {
  if (process.env.CI === 'true') {
    console.log(`FAIL ${suite}: ${why} (under CI this must be there)`);
    return 1;
  }
  console.log(`SKIP ${suite}: ${why}`);
  return 0;
}
