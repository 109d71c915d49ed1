// The CommonMark specification's examples, as the npm package hands them out.
declare module 'commonmark-spec' {
  const spec: { tests: Array<{ markdown: string; html: string; number: number; section: string }> };
  export default spec;
}
