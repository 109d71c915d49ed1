export * from './api';
export { NoticeHosts } from './NoticeHosts';
