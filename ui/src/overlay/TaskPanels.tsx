// The panels an answer can open beside it: the solution of a coding question
// and the diagram of a system design. Both widen the window while open.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { DiagramView } from "../diagram";
import type { CodePanel, CopilotResult, DesignPanel } from "../hints";
import { Markdown, StreamingMarkdown } from "../shell/markdown";

type TaskFrameProps = {
  testId: string;
  status: string;
  busy: boolean;
  titleKey: string;
  statusKey: string | null;
  /** The header's buttons. */
  actions: ReactNode;
  children: ReactNode;
};

function TaskFrame({ testId, status, busy, titleKey, statusKey, actions, children }: TaskFrameProps) {
  const { t } = useTranslation();
  return (
    <section
      className="overlay-task"
      data-overlay-part="hint"
      data-overlay-view="compact-code"
      data-testid={testId}
      data-status={status}
      aria-busy={busy}
    >
      <header className="overlay-task-header">
        <h2>{t(titleKey)}</h2>
        {actions}
      </header>
      {statusKey && (
        <p className="overlay-task-status" role="status">
          {t(statusKey)}
        </p>
      )}
      {children}
    </section>
  );
}

function codeStatusKey({ status, refined }: CodePanel): string | null {
  if (status === "loading") return refined ? "overlay.hint.code.updating" : "overlay.hint.code.loading";
  if (status === "failed") return refined ? "overlay.hint.code.refreshFailed" : "overlay.hint.code.failed";
  if (status === "done" && refined) return "overlay.hint.code.refined";
  return null;
}

export function CodePanelView({ panel, close }: { panel: CodePanel; close: () => void }) {
  const { t } = useTranslation();
  return (
    <TaskFrame
      testId="overlay-code"
      status={panel.status}
      busy={panel.status === "loading" || panel.status === "streaming"}
      titleKey="overlay.hint.code.title"
      statusKey={codeStatusKey(panel)}
      actions={
        <button type="button" className="overlay-button" data-testid="overlay-code-close" onClick={close}>
          {t("overlay.hint.code.close")}
        </button>
      }
    >
      {panel.text && (
        <StreamingMarkdown text={panel.text} streaming={panel.status === "streaming"} testId="overlay-code-text" />
      )}
    </TaskFrame>
  );
}

function designStatusKey({ status, refined, diagram }: DesignPanel): string | null {
  if (status === "loading") return diagram ? "overlay.hint.design.updating" : "overlay.hint.design.building";
  if (status === "failed") return "overlay.hint.design.failed";
  return refined ? "overlay.hint.design.refined" : null;
}

type DesignPanelProps = { panel: DesignPanel; retry: () => void; close: () => void };

export function DesignPanelView({ panel, retry, close }: DesignPanelProps) {
  const { t } = useTranslation();
  return (
    <TaskFrame
      testId="overlay-design"
      status={panel.status}
      busy={panel.status === "loading"}
      titleKey="overlay.hint.design.title"
      statusKey={designStatusKey(panel)}
      actions={
        <>
          {panel.status === "failed" && (
            <button type="button" className="overlay-button" data-testid="overlay-design-retry" onClick={retry}>
              {t("overlay.hint.design.retry")}
            </button>
          )}
          <button type="button" className="overlay-button" data-testid="overlay-design-close" onClick={close}>
            {t("overlay.hint.design.close")}
          </button>
        </>
      }
    >
      {panel.clarification && <p className="overlay-task-clarification">{panel.clarification}</p>}
      {panel.diagram ? (
        <DiagramView diagram={panel.diagram} changedNodes={panel.changedNodes} changedEdges={panel.changedEdges} />
      ) : (
        panel.text && <Markdown text={panel.text} />
      )}
    </TaskFrame>
  );
}

/** The open panels of the call's answers. */
export function TaskPanels({ copilot }: { copilot: CopilotResult }) {
  const { code, design, closeCode, retryDesign, closeDesign } = copilot;
  return (
    <>
      {code && <CodePanelView panel={code} close={closeCode} />}
      {design && <DesignPanelView panel={design} retry={retryDesign} close={closeDesign} />}
    </>
  );
}
