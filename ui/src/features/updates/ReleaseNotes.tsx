// Release notes: Markdown rendered to sanitised HTML.
import DOMPurify from 'dompurify';
import { marked } from 'marked';
import { useMemo } from 'react';

export default function ReleaseNotes(props: { markdown: string }) {
  const html = useMemo(() => {
    const raw = marked.parse(props.markdown, { async: false });
    const clean = DOMPurify.sanitize(raw);
    // Links open in the system browser through the shell plugin's link handler.
    return clean.replace(/<a /g, '<a target="_blank" rel="noopener" ');
  }, [props.markdown]);
  return <div className="tm-notes" dangerouslySetInnerHTML={{ __html: html }} />;
}
