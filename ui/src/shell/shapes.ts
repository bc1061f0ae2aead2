// Checks of data that arrives untyped (the service's answers, stored JSON); each
// caller decides what a failed check means.

export type Fields = Record<string, unknown>;

/** A plain object: not null and not an array. */
export const isRecord = (value: unknown): value is Fields =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export const isString = (value: unknown): value is string => typeof value === "string";

export const isStringOrNull = (value: unknown): value is string | null => value === null || isString(value);

export const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/** A whole number from 0 up. */
export const isOffset = (value: unknown): value is number => Number.isInteger(value) && (value as number) >= 0;

export const isListOf = <T>(value: unknown, isItem: (item: unknown) => item is T): value is T[] =>
  Array.isArray(value) && value.every(isItem);

export const isStringList = (value: unknown): value is string[] => isListOf(value, isString);

/** Length in code points, the unit of the service's text limits and offsets. */
export const codePoints = (text: string) => [...text].length;

export const isOneOf = <T extends string>(value: unknown, options: readonly T[]): value is T =>
  options.includes(value as T);
