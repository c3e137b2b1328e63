// The Ollama records as the page reads them. Each keeps every field the
// server sends; only the fields named here are read.

export type ModelCapability = 'completion' | 'tools' | 'thinking' | 'vision' | 'embedding';

export interface ModelDetails {
  family?: string;
  /** Always a list once converted: empty when the server sent none. */
  families: string[];
  quantization_level?: string;
  parameter_size?: string;
  format?: string;
  [key: string]: unknown;
}

/** An installed model from the list reply, with its capabilities when known. */
export interface LocalModel {
  name: string;
  model: string;
  modified_at: string;
  size: number;
  digest: string;
  details: ModelDetails;
  /** Present only for models served remotely (cloud models). */
  remote_model?: string;
  capabilities?: ModelCapability[];
  [key: string]: unknown;
}

/** A model loaded in the server's memory. */
export interface RunningModel {
  name: string;
  model: string;
  size: number;
  size_vram: number;
  expires_at: string;
  details?: { quantization_level?: string; [key: string]: unknown };
  [key: string]: unknown;
}

/** One line of a streamed pull, push or create. */
export interface ProgressChunk {
  status?: string;
  total?: number;
  completed?: number;
  digest?: string;
  error?: string;
  [key: string]: unknown;
}

/** One line of a streamed chat. */
export interface ChatStreamChunk {
  model?: string;
  message?: { role: string; content: string; thinking?: string; images?: string[] };
  done?: boolean;
  total_duration?: number;
  load_duration?: number;
  prompt_eval_count?: number;
  prompt_eval_duration?: number;
  eval_count?: number;
  eval_duration?: number;
  error?: string;
  [key: string]: unknown;
}

/** Token statistics of one answer: live estimates while it streams, exact figures at the end. */
export interface TokenStats {
  totalTokens: number;
  promptTokens: number;
  /** Nanoseconds. */
  totalDuration: number;
  evalDuration: number;
  promptEvalDuration: number;
  tokensPerSecond: number;
  isRealTime: boolean;
  avgTokensPerSecond: number;
  instantTokensPerSecond: number;
}

export interface ChatUpdate {
  /** The whole answer so far, never a delta. */
  content: string;
  tokenStats?: TokenStats;
}
