// One question to the chat scenario's model, for the data table dialogs' model help. The model
// client loads on first use, so the grid's bundle stays small.
import { getModelForScenario } from '../ai-settings/settings';

export const NO_CHAT_MODEL = '未配置对话模型,请到设置中配置 AI 厂家与活跃模型';

export interface Question {
  system: string;
  user: string;
  temperature?: number;
  maxTokens?: number;
}

// Answers the model's text; rejects with NO_CHAT_MODEL when no chat model is set, or with the
// model's failure.
export async function askChatModel(question: Question, signal: AbortSignal = new AbortController().signal): Promise<string> {
  const chat = getModelForScenario('chat');
  if (!chat) throw new Error(NO_CHAT_MODEL);
  const { gatewayCallModel } = await import('../assistant/client/model');
  const call = gatewayCallModel({ vendor: chat.vendor, model: chat.model }, { kind: 'manual', stage: 'data-table' });
  const answer = await call(
    {
      messages: [
        { role: 'system', content: question.system },
        { role: 'user', content: question.user },
      ],
      tools: [],
      temperature: question.temperature,
      maxTokens: question.maxTokens,
      streaming: false,
    },
    {},
    signal,
  );
  return answer.content ?? '';
}
