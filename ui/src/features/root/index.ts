export { RootView } from './RootView';
export { beginLocalBoot } from './boot';
