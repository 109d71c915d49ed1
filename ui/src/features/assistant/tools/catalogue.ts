// Every tool the assistant is given beyond the loop's own, one line per feature that brings some.
import { ToolRegistry } from './registry';

export const assistantTools = new ToolRegistry();
