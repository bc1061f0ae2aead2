// Local storage through one door: a failing read answers null, a failing write
// or removal is ignored, and outside a window every call does nothing.
function store(): Storage | undefined {
  try {
    return typeof window === "undefined" ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

export function readItem(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeItem(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // full or blocked storage: the value simply is not kept
  }
}

export function removeItem(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // as above
  }
}

/** A stored JSON object; null when absent or unparsable. */
export function readJson<T extends object>(key: string): Partial<T> | null {
  try {
    const value = JSON.parse(readItem(key) ?? "null") as unknown;
    return value && typeof value === "object" ? (value as Partial<T>) : null;
  } catch {
    return null;
  }
}
