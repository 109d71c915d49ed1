// The right pane's three views of the selected node, chosen by the pane's tab.
import { useExplorer } from '../explorer';
import { DetailsView, type RenderPreview } from './DetailsView';
import { RecognitionView } from './RecognitionView';
import { paneSubject } from './selection';
import { SummaryView } from './SummaryView';
import './details.css';

export function DetailsPane(props: { tab: 'detail' | 'metadata' | 'recognition'; renderPreview?: RenderPreview }) {
  const subject = paneSubject(useExplorer());
  return (
    <div className="tm-pane-body" data-testid={`right-pane-${props.tab}`}>
      {props.tab === 'detail' ? <DetailsView subject={subject} renderPreview={props.renderPreview} /> : props.tab === 'metadata' ? <SummaryView subject={subject} /> : <RecognitionView subject={subject} />}
    </div>
  );
}
