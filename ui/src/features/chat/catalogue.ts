// The tools the chat's runs give the assistant: its own, with those of the data tables, the
// extraction, the fill positions, the form templates and the charts in their places.
import { installOverlapCheckOf, toolCatalogue } from '../assistant/tools/catalogue';
import { CHART_TOOLS } from '../datatable/charts/tools';
import { EXTRACTION_TOOLS } from '../datatable/extraction/extract_tool';
import { DATA_TABLE_TOOLS } from '../datatable/tools/table_tools';
import { FORM_TEMPLATE_TOOLS } from '../fill-positions/formTools';
import { FILL_POSITION_TOOLS } from '../fill-positions/tools';

export const assistantTools = toolCatalogue({
  dataTables: DATA_TABLE_TOOLS,
  extraction: EXTRACTION_TOOLS,
  fillPositions: FILL_POSITION_TOOLS,
  formTemplates: FORM_TEMPLATE_TOOLS,
  charts: CHART_TOOLS,
});

installOverlapCheckOf(assistantTools);
