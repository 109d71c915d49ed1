import { useEffect, useState } from 'react';
import { errorText, invokeCommand } from '../shell/ipc';

type CoreState = { kind: 'waiting' } | { kind: 'ready'; platform: string } | { kind: 'failed'; error: string };

// The first page: shows that the core answers.
export function App() {
  const [core, setCore] = useState<CoreState>({ kind: 'waiting' });
  useEffect(() => {
    invokeCommand<string>('get_platform_id').then(
      (platform) => setCore({ kind: 'ready', platform }),
      (error) => setCore({ kind: 'failed', error: errorText(error) }),
    );
  }, []);
  return (
    <main style={{ fontFamily: 'system-ui, sans-serif', padding: '3rem' }}>
      <h1>Tallowmere</h1>
      <p id="core-status" data-state={core.kind}>
        {core.kind === 'waiting' && '正在连接核心…'}
        {core.kind === 'ready' && `核心已就绪:${core.platform}`}
        {core.kind === 'failed' && `核心不可用:${core.error}`}
      </p>
    </main>
  );
}
