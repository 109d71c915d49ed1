// The file types every import accepts, and the warning that lists the files it turned away.

export const ALLOWED_EXTENSIONS: readonly string[] = [
  'jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'svg', 'tiff', 'tif', 'ico', 'heic', 'heif',
  'pdf', 'doc', 'docx', 'rtf', 'odt', 'txt', 'md', 'csv', 'tsv', 'xls', 'xlsx', 'ods', 'ppt', 'pptx', 'odp', 'epub',
  'mp3', 'wav', 'flac', 'aac', 'ogg', 'm4a', 'opus', 'mp4', 'webm', 'mov', 'avi', 'mkv', 'm4v', 'ogv',
  'json', 'xml', 'yaml', 'yml', 'html', 'htm', 'css', 'js', 'ts', 'jsx', 'tsx', 'py', 'rs', 'go', 'c', 'cpp', 'h', 'hpp',
  'java', 'kt', 'php', 'rb', 'sh', 'ps1', 'sql', 'log', 'ini', 'toml', 'env',
  'zip', 'rar', '7z', 'tar', 'gz', 'bz2', 'xz', 'ttf', 'otf', 'woff', 'woff2',
];

const allowed = new Set(ALLOWED_EXTENSIONS);

// The lower-cased text after the last dot; none without a dot or after a trailing one.
export function importExtension(name: string): string | null {
  const dot = name.lastIndexOf('.');
  if (dot < 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1).toLowerCase();
}

export function isAllowedFileName(name: string): boolean {
  const ext = importExtension(name);
  return ext !== null && allowed.has(ext);
}

export function splitByType<T>(items: readonly T[], nameOf: (item: T) => string): { allowed: T[]; refused: T[] } {
  const out = { allowed: [] as T[], refused: [] as T[] };
  for (const item of items) (isAllowedFileName(nameOf(item)) ? out.allowed : out.refused).push(item);
  return out;
}

const LISTED = 8;

// The text of the warning "部分文件未导入".
export function refusedSummary(names: readonly string[]): string {
  const lines = [`以下 ${names.length} 个文件格式不在支持列表内,已被拦截:`];
  for (const name of names.slice(0, LISTED)) lines.push(`  · ${name}`);
  if (names.length > LISTED) lines.push(`  · …还有 ${names.length - LISTED} 个文件`);
  lines.push('', '仅支持图片、文档、音视频、文本、压缩包、字体等常见格式;可执行 / 安装包 / 无扩展名等均不允许上传。');
  return lines.join('\n');
}

export const REFUSED_TITLE = '部分文件未导入';

// The last segment of a path, split on either separator.
export function lastSegment(path: string): string {
  const parts = path.split(/[/\\]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}
