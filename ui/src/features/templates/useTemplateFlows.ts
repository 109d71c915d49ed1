// What the engine tab does with its fields: save them as a file template (asking its name), let
// the model extract their values, fill them into the document and import the blank document into
// the template library.
import { useState } from 'react';
import { errorText } from '../../lib/ipc';
import { showAlert } from '../../lib/notices';
import { extractValues, fillDocument } from './extractFill';
import { askChat, saveAsPlaceholderTemplate } from './flows';
import { keyTexts, structureHash, type DocType } from './matching';
import { importBlankTemplate, templateFieldOf } from './store';
import type { RecognitionState } from './useRecognition';

// The template name being asked for, with the answer's receiver.
export interface NameQuestion {
  proposed: string;
  resolve: (name: string | null) => void;
}

export function useTemplateFlows(file: { filePath: string; fileName: string; libraryId?: string; docType: DocType }, recognition: RecognitionState) {
  const { filePath, fileName, libraryId, docType } = file;
  const { rec, fields, setFields, setNotice, recognize } = recognition;
  const [asking, setAsking] = useState<NameQuestion | null>(null);
  const [working, setWorking] = useState(false);
  const askName = (proposed: string) => new Promise<string | null>((resolve) => setAsking({ proposed, resolve }));
  const answerName = (name: string | null) => {
    asking?.resolve(name);
    setAsking(null);
  };

  const save = async () => {
    const message = await saveAsPlaceholderTemplate({ fields, analysis: rec?.analysis, filePath, fileName, libraryId, askName, summary: rec ? { instructions: rec.instructions, tags: rec.tags } : undefined });
    if (message) showAlert(message, { kind: message.startsWith('保存模板失败') ? 'error' : 'info' });
  };

  const extract = async () => {
    setWorking(true);
    const r = await extractValues({ name: fileName.replace(/\.[^.]*$/, ''), docType, instructions: rec?.instructions }, fields, filePath, askChat, setNotice);
    setFields(r.fields);
    setNotice(r.message);
    setWorking(false);
  };
  const fill = async () => {
    setWorking(true);
    const r = await fillDocument(filePath, fields, docType === 'excel');
    setWorking(false);
    setNotice(r.message);
    if (r.allDone) setTimeout(() => void recognize(), 500);
  };

  const importToLibrary = async () => {
    try {
      const analysis = rec?.analysis;
      const keys = (analysis?.headings ?? []).filter((h) => [...h].length >= 2 && [...h].length <= 20).slice(0, 20);
      await importBlankTemplate({
        filePath,
        fileName,
        docType,
        structureHash: analysis ? structureHash(analysis) : `wb_${fileName}`,
        keyTexts: keys.length > 0 ? keys : analysis ? keyTexts(analysis, fields) : fields.map((f) => f.name),
        fields: fields.map(templateFieldOf),
        summary: rec ? { instructions: rec.instructions, tags: rec.tags } : undefined,
        libraryId,
      });
      showAlert(`✅ 已将「${fileName}」导入模板库（${fields.length} 个字段），后续可通过「导入模板库」按钮复用`, { kind: 'info' });
    } catch (e) {
      showAlert(`导入模板库失败: ${errorText(e)}`, { kind: 'error' });
    }
  };

  return { asking, answerName, working, save, extract, fill, importToLibrary };
}
