// The copilot as the overlay reads it: listening quietly with no answer yet,
// every operation a mock; a test sets what it needs.
import { vi } from "vitest";
import { type CopilotResult, INITIAL_COPILOT_STATE } from "../../hints";
import { INITIAL_LIVE_STATE } from "../../live";

export function fakeCopilot(over: Partial<CopilotResult> = {}): CopilotResult {
  const copilot = {
    ...INITIAL_LIVE_STATE,
    ...INITIAL_COPILOT_STATE,
    listening: true,
    versions: new Map(),
    refineRunning: null,
    notice: null,
    askNow: vi.fn(),
    historyPrevious: vi.fn(),
    historyNext: vi.fn(),
    historyLatest: vi.fn(),
    historySelect: vi.fn(),
    askCode: vi.fn(),
    closeCode: vi.fn(),
    showDesign: vi.fn(),
    retryDesign: vi.fn(),
    closeDesign: vi.fn(),
    askScreen: vi.fn(),
    holdScreenTask: vi.fn(),
    reviseScreen: vi.fn(),
    cancelScreenRevision: vi.fn(),
    retryScreenGeneration: vi.fn(),
    retryScreenSave: vi.fn(),
    selectScreenRevision: vi.fn(),
    refine: vi.fn(),
    chooseVersion: vi.fn(),
    ...over,
  };
  return copilot as unknown as CopilotResult;
}
