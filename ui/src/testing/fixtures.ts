// Reads a file of the repository's tests/fixtures in a unit test (run from ui/). The node module
// is named at run time so the interface's type check needs no node types.
export async function readFixture(relativePath: string): Promise<Uint8Array> {
  const moduleName = 'node:fs/promises';
  const fs = (await import(/* @vite-ignore */ moduleName)) as { readFile(p: string): Promise<Uint8Array> };
  return new Uint8Array(await fs.readFile(`../tests/fixtures/${relativePath}`));
}
