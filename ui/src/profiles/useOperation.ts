import { useState } from "react";
import { profileErrorKey } from "./profileErrors";

/** A page's profile operations, one at a time: which one runs, and the last failure as a dictionary key. */
export function useOperation<Name extends string>() {
  const [running, setRunning] = useState<Name | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = async (name: Name, operation: () => Promise<unknown>) => {
    setRunning(name);
    setError(null);
    try {
      await operation();
    } catch (failure) {
      setError(profileErrorKey(failure));
    } finally {
      setRunning(null);
    }
  };
  return { running, error, setError, run };
}
