import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { installErrorReporter } from './lib/errors/reporter';
import { isLocalMode } from './lib/server';
import { ensureAiSession, getUserAccessToken, logoutAiSession, sessionHooks } from './features/auth';
import { clearCapabilitiesCache } from './features/ai-settings/capabilities';
import { startOfficialCatalogRefreshScheduler } from './features/ai-settings/platform';
import { deactivateUserProfile } from './features/profile';
import { beginLocalBoot, RootView } from './features/root';
import { startUpdateCheckScheduler, updateHooks } from './features/updates';
import './lib/theme.css';

sessionHooks.onCleared = () => deactivateUserProfile(logoutAiSession);
sessionHooks.clearCapabilities = clearCapabilitiesCache;
updateHooks.accessToken = getUserAccessToken;

// Start-up order: the error reporter, the update checks, the platform session five seconds later,
// with the official catalogues' refresh, then the root view.
installErrorReporter();
startUpdateCheckScheduler();
setTimeout(() => {
  if (isLocalMode()) return;
  void ensureAiSession();
  startOfficialCatalogRefreshScheduler();
}, 5000);

// In local mode the first render waits a moment for the boot, so that a quick one draws the
// workbench as the page's first frame, with no loading view drawn and replaced before it.
const FIRST_RENDER_WAIT_MS = 300;
if (isLocalMode()) await Promise.race([beginLocalBoot(), new Promise((resolve) => setTimeout(resolve, FIRST_RENDER_WAIT_MS))]);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <RootView />
  </StrictMode>,
);
