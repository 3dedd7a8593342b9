// The package's types as an application sees them: web/ installed from its
// path into a fresh folder, a typed application compiled with tsc --strict,
// and each deliberate misuse in typed-app/misuse/ refused with its error.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, cpSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { root } from './support.mjs';

const tsc = join(root, 'tests/e2e/node_modules/.bin/tsc');
let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'gangway-typed-app-'));
  writeFileSync(join(dir, 'package.json'), JSON.stringify({ name: 'typed-app', private: true, type: 'module' }));
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', join(root, 'web')], { cwd: dir });
  cpSync(join(root, 'tests/e2e/typed-app'), join(dir, 'src'), { recursive: true });
});
after(() => rmSync(dir, { recursive: true, force: true }));

function compile(file) {
  const result = spawnSync(tsc, ['--strict', '--noEmit', '--target', 'ES2022', '--module', 'ES2022', '--moduleResolution', 'bundler',
    '--lib', 'ES2022,DOM', join(dir, 'src', file)], { cwd: dir, encoding: 'utf8' });
  return { status: result.status, output: result.stdout + result.stderr };
}

test('a typed application using every plugin compiles against the installed package', () => {
  const result = compile('app.ts');
  assert.equal(result.status, 0, result.output);
});

// The set-up the README gives: the served address mapped onto the installed
// declarations by a `paths` entry, and the import kept on that address.
test("the README's tsconfig compiles the application importing the served address", () => {
  const readme = readFileSync(join(root, 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('## TypeScript'));
  const tsconfig = JSON.parse(/```json\n([\s\S]*?)```/.exec(section)[1]);
  const app = readFileSync(join(root, 'tests/e2e/typed-app/app.ts'), 'utf8').replace("from '@gangway/client'", "from '/__gangway/gangway.js'");
  mkdirSync(join(dir, 'served'), { recursive: true });
  writeFileSync(join(dir, 'served/app.ts'), app);
  writeFileSync(join(dir, 'tsconfig.json'), JSON.stringify({ ...tsconfig, compilerOptions: { ...tsconfig.compilerOptions, noEmit: true }, include: ['served/*.ts'] }));
  const result = spawnSync(tsc, ['-p', join(dir, 'tsconfig.json')], { cwd: dir, encoding: 'utf8' });
  rmSync(join(dir, 'tsconfig.json'));
  assert.equal(result.status, 0, result.stdout + result.stderr);
});

for (const file of readdirSync(join(root, 'tests/e2e/typed-app/misuse'))) {
  test(`misuse refused: ${file}`, () => {
    const expected = readFileSync(join(root, 'tests/e2e/typed-app/misuse', file), 'utf8').match(/expect (TS\d+)/)[1];
    const result = compile(join('misuse', file));
    assert.notEqual(result.status, 0, 'it compiled');
    const codes = [...result.output.matchAll(/error (TS\d+)/g)].map((m) => m[1]);
    assert.deepEqual(codes, [expected], result.output);
  });
}
