// The background auto-extraction tasks of a table as its toolbar and task dialog show them, and a
// poll that never overlaps itself and rests while the window is hidden.
export interface AutoExtractionTask {
  id: string;
  sourceFileName?: string | null;
  strategyMode?: string | null;
  status: string;
  stage?: string | null;
  progress?: number | null;
  attemptCount?: number | null;
  maxAttempts?: number | null;
  errorCode?: string | null;
  errorMessage?: string | null;
  createdAt?: string | null;
  nextAttemptAt?: string | null;
}

export const TASK_POLL_MS = 5000;

export const STATUS_LABELS: Record<string, string> = {
  queued: '排队中',
  running: '执行中',
  succeeded: '已完成',
  failed: '执行失败',
  cancelled: '已取消',
};

const STAGE_TEXTS: Record<string, string> = {
  claimed: '已领取任务',
  acquiring_content: '正在读取源文件',
  route_decision: '正在选择识别路线',
  structured_extract: '正在结构化抽取',
  multimodal_extract: '正在进行多模态识别',
  validating: '正在校验结果',
  committing: '正在写入数据表',
  succeeded: '写入完成',
  failed: '执行失败',
  cancelled: '已取消',
};

export const badgeText = (active: number) => (active > 99 ? '99+' : String(active));

export function stageText(task: AutoExtractionTask, localTime: (iso: string) => string): string {
  if (task.status === 'queued') {
    return task.nextAttemptAt && (task.attemptCount ?? 0) > 0 ? `等待自动重试：${localTime(task.nextAttemptAt)}` : '等待后台模型额度；前台对话运行时自动让行';
  }
  const stage = task.stage ?? '';
  return STAGE_TEXTS[stage] ?? stage;
}

export function taskLines(task: AutoExtractionTask, localTime: (iso: string) => string): string[] {
  const mode = task.strategyMode === 'configured' ? '字段策略' : '通用模式';
  const lines = [
    `${STATUS_LABELS[task.status] ?? task.status}`,
    `${task.progress ?? 0}% · ${mode}`,
    `来源文件 ${task.sourceFileName ?? ''} · ${task.createdAt ? localTime(task.createdAt) : ''}`,
    `${stageText(task, localTime)} · 第 ${task.attemptCount ?? 0}/${task.maxAttempts ?? 0} 次尝试`,
  ];
  if (task.errorMessage) lines.push(`${task.errorCode || 'TASK_ERROR'}: ${task.errorMessage}`);
  return lines;
}

export const isActive = (t: AutoExtractionTask) => t.status === 'queued' || t.status === 'running';

// Calls `tick` every `ms` while the page is visible; a tick still running skips the next one.
export function pollWhileVisible(tick: () => Promise<void>, ms: number, doc: Pick<Document, 'visibilityState'> = document): () => void {
  let running = false;
  const run = async () => {
    if (running || doc.visibilityState === 'hidden') return;
    running = true;
    try {
      await tick();
    } finally {
      running = false;
    }
  };
  void run();
  const timer = setInterval(() => void run(), ms);
  return () => clearInterval(timer);
}
