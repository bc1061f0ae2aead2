// The re-wordings of the answers in the history, kept with the entry they
// re-word: stepping to another answer and back still finds them, and the user
// may switch between the answer as first given and each re-wording of it.
import type { RefinedEntry } from "./refineRunner";

export type EntryVersions = {
  /** The re-wordings, oldest first. */
  refined: readonly RefinedEntry[];
  /** The one shown: 0 is the answer as first given, n its nth re-wording. */
  chosen: number;
};

/** By the episode of the history entry re-worded. */
export type AnswerVersions = ReadonlyMap<number, EntryVersions>;

export const NO_VERSIONS: AnswerVersions = new Map();

/** A re-wording was shown or grew; a new one is shown at once. */
export function withVersion(all: AnswerVersions, version: RefinedEntry): AnswerVersions {
  const { refined, chosen } = all.get(version.of) ?? { refined: [], chosen: 0 };
  const index = refined.findIndex((kept) => kept.episode === version.episode);
  const next =
    index < 0
      ? { refined: [...refined, version], chosen: refined.length + 1 }
      : { refined: refined.map((kept, at) => (at === index ? version : kept)), chosen };
  return new Map(all).set(version.of, next);
}

/** A re-wording came to nothing; the one shown after it is the one before. */
export function withoutVersion(all: AnswerVersions, episode: number): AnswerVersions {
  for (const [of, { refined, chosen }] of all) {
    const index = refined.findIndex((kept) => kept.episode === episode);
    if (index < 0) continue;
    const next = { refined: refined.filter((_, at) => at !== index), chosen: chosen > index ? chosen - 1 : chosen };
    return new Map(all).set(of, next);
  }
  return all;
}

export function chooseVersion(all: AnswerVersions, of: number, chosen: number): AnswerVersions {
  const versions = all.get(of);
  if (!versions || chosen < 0 || chosen > versions.refined.length) return all;
  return new Map(all).set(of, { ...versions, chosen });
}

/** Only the versions of entries the history still holds. */
export function versionsKept(all: AnswerVersions, episodes: readonly number[]): AnswerVersions {
  const kept = [...all].filter(([of]) => episodes.includes(of));
  return kept.length === all.size ? all : new Map(kept);
}

/** The re-wording shown for entry `of`; null when its answer as first given is shown. */
export function shownVersion(all: AnswerVersions, of: number): RefinedEntry | null {
  const versions = all.get(of);
  return versions && versions.chosen > 0 ? versions.refined[versions.chosen - 1] : null;
}
