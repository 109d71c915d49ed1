// A form document's recognition for the template engine tab: its sheets, table blocks and fields
// (which the user then corrects), run once on opening and again when asked; a new run, or closing
// the tab, ends the model calls of the one before.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../lib/ipc';
import { sceneModel } from '../assistant/client/sceneModel';
import { recogniseDocument, recogniseWorkbook, type Recognition } from './engine';
import type { TemplateField } from './fields';

export function useRecognition(filePath: string, ext: string) {
  const [rec, setRec] = useState<Recognition | null>(null);
  const [fields, setFields] = useState<TemplateField[]>([]);
  const [recognizing, setRecognizing] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [selected, setSelected] = useState<string>('');
  const [aiAssist, setAiAssist] = useState(false);
  const running = useRef<AbortController | null>(null);

  const recognize = useCallback(async () => {
    if (ext === 'csv') return;
    running.current?.abort();
    const controller = new AbortController();
    running.current = controller;
    setRecognizing(true);
    setError('');
    try {
      const model = sceneModel('chat');
      const r = ext === 'xlsx' ? await recogniseWorkbook(filePath, { ask: model.ask, modelId: model.modelId, aiAssist, signal: controller.signal }) : await recogniseDocument(filePath);
      if (controller.signal.aborted) return;
      setRec(r);
      setFields(r.fields);
      setSelected('');
      if (r.reviewFailure) setNotice(r.reviewFailure);
      if (r.matchNotice) setNotice(r.matchNotice);
    } catch (e) {
      if (!controller.signal.aborted) setError(`❌ ${errorText(e)}`);
    } finally {
      if (running.current === controller) {
        running.current = null;
        setRecognizing(false);
      }
    }
  }, [ext, filePath, aiAssist]);
  useEffect(() => () => running.current?.abort(), []);

  // Recognised once on opening; later runs are asked for ("🔄 重新识别", the panel's "🔄 识别").
  useEffect(() => {
    if (ext !== 'csv') void recognize();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ext, filePath]);

  return { rec, fields, setFields, recognizing, error, notice, setNotice, selected, setSelected, aiAssist, setAiAssist, recognize };
}

export type RecognitionState = ReturnType<typeof useRecognition>;
