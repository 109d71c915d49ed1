export { tabStore, TabStore, TAB_LIMIT, removedBrowserTabs, folderTabId, fileTabId, type CenterTab, type TabState } from './store';
export { TabBar } from './TabBar';
export { useTabs } from './useTabs';
export { fileTabPlace, handleCloseMarkdown, handleOpenFilePreview, handleOpenHtmlInBrowser, handleOpenMarkdownInline, handleOpenMarkdownPreview } from './handlers';
