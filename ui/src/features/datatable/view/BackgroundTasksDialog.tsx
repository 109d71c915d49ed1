// "后台自动抽取任务": the table's tasks, its strategy coverage and re-extraction advice, polled
// every 5 s while open; queued and running tasks can be cancelled, finished ones re-queued.
import { useEffect, useState } from 'react';
import { invokeCommand } from '../../../lib/ipc';
import { showAlert } from '../../../lib/notices';
import { Modal } from '../../../lib/ui';
import { abortTask } from '../taskAborts';
import { isActive, pollWhileVisible, taskLines, TASK_POLL_MS, type AutoExtractionTask } from './backgroundTasks';

interface Readiness {
  sufficient: boolean;
  aiExtractionFieldCount: number;
  visibleFieldCount: number;
}
interface Recommendation {
  taskId: string;
  message: string;
}

const localTime = (iso: string) => {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString();
};

// The active task count of the toolbar's badge, polled while the window is visible.
export function useActiveTaskCount(dataTableResourceId: string, enabled: boolean): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    if (!enabled) return;
    return pollWhileVisible(async () => {
      try {
        const s = await invokeCommand('get_data_table_auto_extraction_task_summary', { dataTableResourceId });
        setCount(s?.totalActive ?? 0);
      } catch {
        // the badge keeps its last count
      }
    }, TASK_POLL_MS);
  }, [dataTableResourceId, enabled]);
  return count;
}

export function BackgroundTasksDialog(props: { dataTableResourceId: string; onClose: () => void }) {
  const id = props.dataTableResourceId;
  const [tasks, setTasks] = useState<AutoExtractionTask[] | null>(null);
  const [readiness, setReadiness] = useState<Readiness | null>(null);
  const [advice, setAdvice] = useState<Recommendation[]>([]);
  const [failed, setFailed] = useState(false);
  const [serial, setSerial] = useState(0);

  useEffect(
    () =>
      pollWhileVisible(async () => {
        try {
          const [t, r, a] = await Promise.all([
            invokeCommand('list_data_table_auto_extraction_tasks', { params: { dataTableResourceId: id, status: null, limit: 100 } }),
            invokeCommand('get_data_table_strategy_readiness', { dataTableResourceId: id }),
            invokeCommand('list_data_table_auto_extraction_recommendations', { dataTableResourceId: id }),
          ]);
          setTasks(Array.isArray(t) ? (t as AutoExtractionTask[]) : []);
          setReadiness(r as Readiness);
          setAdvice(Array.isArray(a) ? (a as Recommendation[]) : []);
          setFailed(false);
        } catch {
          setFailed(true);
        }
      }, TASK_POLL_MS),
    [id, serial],
  );

  const cancel = async (task: AutoExtractionTask) => {
    try {
      if (await invokeCommand('cancel_data_table_auto_extraction_task', { id: task.id })) abortTask(task.id, '任务已取消');
    } catch {
      showAlert('取消任务失败', { kind: 'error' });
    }
    setSerial((n) => n + 1);
  };
  const requeue = async (task: AutoExtractionTask) => {
    try {
      const queued = await invokeCommand('requeue_data_table_auto_extraction_task', { params: { taskId: task.id } });
      if (!queued) showAlert('当前字段策略已存在相同的任务，无需重复入队');
    } catch {
      showAlert('按新策略重抽失败', { kind: 'error' });
    }
    setSerial((n) => n + 1);
  };

  return (
    <Modal title="后台自动抽取任务" onClose={props.onClose} width={680} testId="dt-tasks-dialog">
      <div className="tm-help">任务独立于 AI 对话执行，可在不打断问答的情况下持续处理。</div>
      {failed && <div className="tm-error-text">后台任务暂不可用</div>}
      <div>
        {readiness ? (readiness.sufficient ? '已配置字段策略' : '通用抽取模式') : ''} ·{' '}
        {readiness ? `${readiness.aiExtractionFieldCount}/${readiness.visibleFieldCount} 个可见字段含“【AI提取】”` : '正在读取策略覆盖情况'}
        ；达到一半即使用字段策略，否则仍按通用模式入队和写入。
      </div>
      {tasks !== null && tasks.length === 0 && <div className="tm-muted">当前没有后台抽取任务。</div>}
      {(tasks ?? []).map((t) => {
        const message = advice.find((a) => a.taskId === t.id)?.message;
        return (
          <div key={t.id} className="tm-section">
            {taskLines(t, localTime).map((line, i) => (
              <div key={i} className={i === 0 ? 'tm-section-title' : 'tm-small'}>{line}</div>
            ))}
            {message && <div className="tm-help">{message}</div>}
            {isActive(t) ? (
              <button type="button" className="tm-link" onClick={() => void cancel(t)}>取消</button>
            ) : (
              <button type="button" className="tm-link" onClick={() => void requeue(t)}>按当前策略重抽</button>
            )}
          </div>
        );
      })}
    </Modal>
  );
}
