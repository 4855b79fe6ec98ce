// Opens an HTML report in Debian's chromium: prints a JSON line with the
// console errors and, for every picture (<img> and page backgrounds),
// whether it decoded. Usage: node html_open.mjs REPORT.html
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { browserPath, pageDir } from '../../../../window/tests/browser/paths.mjs';

const require = createRequire(`${pageDir}/package.json`);
const { chromium } = require('playwright-core');

const browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
const page = await browser.newPage();
const errors = [];
page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
page.on('pageerror', (e) => errors.push(String(e)));
await page.goto(pathToFileURL(process.argv[2]).href, { waitUntil: 'load' });
const pictures = await page.evaluate(async () => {
  const urls = [...document.images].map((i) => i.src);
  for (const sheet of document.styleSheets) {
    for (const rule of sheet.cssRules) {
      const m = /url\("?(data:[^")]+)"?\)/.exec(rule.cssText);
      if (m) urls.push(m[1]);
    }
  }
  return Promise.all(urls.map((src) => new Promise((done) => {
    const img = new Image();
    img.onload = () => done(img.naturalWidth > 0);
    img.onerror = () => done(false);
    img.src = src;
  })));
});
console.log(JSON.stringify({ errors, pictures }));
await browser.close();
