// "Agent 运行参数": the agent loop's two limits, each change saved at once.
import { useState } from 'react';
import { DEFAULT_AGENT_LOOP_CONFIG, getAgentLoopConfig, setAgentLoopConfig } from './settings';

export function LoopParameters() {
  const [config, setConfig] = useState(getAgentLoopConfig);
  const change = (partial: Partial<typeof config>) => setConfig(setAgentLoopConfig(partial));
  return (
    <div className="tm-wizard-loop">
      <div className="tm-wizard-card-head">
        <b>Agent 运行参数</b>
        <button type="button" title="恢复默认值" onClick={() => change(DEFAULT_AGENT_LOOP_CONFIG)}>恢复默认</button>
      </div>
      <label>
        轮次上限 {config.maxIterations} <span className="tm-muted">单次对话 LLM 决策几轮才强制结束</span>
        <input type="range" min={1} max={100} step={1} value={config.maxIterations} onChange={(e) => change({ maxIterations: Number(e.target.value) })} />
      </label>
      <label>
        并发上限 {config.maxConcurrency} <span className="tm-muted">子代理(delegate_task)同时跑几个</span>
        <input type="range" min={1} max={10} step={1} value={config.maxConcurrency} onChange={(e) => change({ maxConcurrency: Number(e.target.value) })} />
      </label>
      <div className="tm-muted">受 vendor QPS 限流影响,并发设太高反而会触发 429。建议从默认值起步,有需要再调。</div>
    </div>
  );
}
