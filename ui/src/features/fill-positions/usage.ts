// The daily token usage log the model requests of template recognition and extraction append to.

import { readJson, writeJson } from '../../lib/storage';

export const usageKeyPrefix = 'token_budget_daily_';

export interface TokenUsageEntry {
  timestamp: string;
  tier: 'tier2';
  tokens: number;
  scenario: string;
  filePath: string;
  modelId?: string;
}

/** Appends an entry to the day's list (the date of its ISO time); storage failures are ignored. */
export function logTokenUsage(entry: Omit<TokenUsageEntry, 'timestamp' | 'tier'>, now = new Date()): void {
  const timestamp = now.toISOString();
  const key = usageKeyPrefix + timestamp.slice(0, 10);
  const list = readJson<unknown>(key, []);
  writeJson(key, [...(Array.isArray(list) ? list : []), { timestamp, tier: 'tier2', ...entry }]);
}
