import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "../ErrorBoundary";

function Broken(): never {
  throw new Error("render failed");
}

describe("the error boundary", () => {
  it("shows its fallback instead of a blank window and logs the error", () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    render(
      <div>
        <p>kept</p>
        <ErrorBoundary fallback={<p>fallback</p>}>
          <Broken />
        </ErrorBoundary>
      </div>,
    );
    expect(screen.getByText("fallback")).toBeTruthy();
    expect(screen.getByText("kept")).toBeTruthy();
    expect(logged.mock.calls.some(([text]) => text === "Interface error:")).toBe(true);
    logged.mockRestore();
  });
});
