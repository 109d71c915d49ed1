// The loop's control messages to the model and the texts a run ends with.

export const CONTROL = {
  streamCut:
    '刚才的模型流式连接在输出过程中中断。请先盘点已完成的内容和已有工具结果，从当前位置继续完成任务；不要复述已输出的文本，也不要重复执行已经完成的工具调用。',
  streamCutFinal: '抱歉，当前模型服务多次中断，已保留已生成内容。请稍后再试。',
  busy: '抱歉，当前大模型服务繁忙，助手忙不过来啦～您可以稍后发送“继续”进行重试。',
  postToolEmpty:
    '你刚才调用了工具拿到了结果,但本轮没给出最终答复。请基于上面的工具结果用自然语言回答用户的原始问题,不要再调工具、不要反问、不要输出承诺词。',
  postToolEmptyError: 'post_tool_empty_after_retry: 工具已执行完成，但模型未生成最终说明。',
  promise: '请立即开始执行,直接调用工具完成任务。不要只口头承诺。如要操作多项,该调几次工具就调几次,做完一次性汇总。',
  promiseError: 'incomplete_tool_commit: AI 多次表示将执行写入或处理，但始终没有调用对应工具，已停止本轮以避免误报成功。',
  unknownToolOnly: '你刚才尝试调用一个不存在的工具。请直接用自然语言回答,不要调用任何工具。',
  repeatError: 'repeat_loop_detected: ',
} as const;

export function repeatNudge(toolName: string): string {
  return [
    `系统检测到你在反复调用 \`${toolName}\` 且参数几乎一样 — 这通常意味着:`,
    '1. 工具结果没有被正确阅读;',
    '2. 当前策略行不通;',
    '3. 已经可以回答用户了。',
    '请立刻改变策略,或者直接给用户最终答复。',
  ].join('\n');
}
