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

if (isLocalMode()) beginLocalBoot();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <RootView />
  </StrictMode>,
);
