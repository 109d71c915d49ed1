// Reads a workbook of this folder's fixtures in a unit test. Node's file access is named at run
// time, without its typings, which the interface's build does not carry.
export async function scanFixture(name: string): Promise<Uint8Array> {
  const moduleName = 'node:fs/promises';
  const fs = (await import(/* @vite-ignore */ moduleName)) as { readFile(p: URL): Promise<Uint8Array> };
  return new Uint8Array(await fs.readFile(new URL(`./fixtures/${name}`, import.meta.url)));
}
