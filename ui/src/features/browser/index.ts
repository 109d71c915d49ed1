export { BrowserTabs, urlUpdate } from './BrowserTabs';
export { HOME_PAGE, normalizeAddressInput, searchAddress } from './address';
