// Catches render errors below it and shows a fallback instead of a blank window.
import { Component, type ReactNode } from "react";

type Props = { fallback: ReactNode; children: ReactNode };

export class ErrorBoundary extends Component<Props, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    console.error("Interface error:", error);
  }

  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}
