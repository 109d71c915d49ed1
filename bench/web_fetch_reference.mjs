// The reference beside web_fetch's benchmark: Node's own fetch and the parse5 readable-text
// oracle doing the same work on the same page. Fetches `url` `warmup` times, then once more
// timed, and prints that fetch's seconds (fetch, decode, parse and clean-up).
import { readable } from '../tests/web_oracle/readable_text.mjs';

const [url, warmupText] = process.argv.slice(2);
const once = async () => {
  const response = await fetch(url);
  const { title, text } = readable(await response.text());
  if (!title || !text) throw new Error('the page came back empty');
};
for (let i = 0; i < Number(warmupText || 3); i++) await once();
const start = process.hrtime.bigint();
await once();
process.stdout.write(String(Number(process.hrtime.bigint() - start) / 1e9));
