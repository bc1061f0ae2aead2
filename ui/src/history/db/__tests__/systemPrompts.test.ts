import { beforeEach, describe, expect, it } from "vitest";
import type { HistoryDatabase } from "../database";
import { createSystemPrompt, deleteSystemPrompt, listSystemPrompts, updateSystemPrompt } from "../systemPrompts";
import { createTestDatabase } from "./testDatabase";

const SQL_TIME = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/;

let db: HistoryDatabase;
beforeEach(async () => {
  ({ db } = await createTestDatabase());
});

describe("system prompts", () => {
  it("creates a prompt from trimmed texts and answers the stored row", async () => {
    const created = await createSystemPrompt(db, "  Coding  ", "\n Answer with code.\t");

    expect(created).toEqual({
      id: expect.any(Number),
      name: "Coding",
      prompt: "Answer with code.",
      createdAt: expect.stringMatching(SQL_TIME),
      updatedAt: expect.stringMatching(SQL_TIME),
    });
    expect(await listSystemPrompts(db)).toEqual([created]);
  });

  it("lists the newest first", async () => {
    for (const [name, createdAt] of [
      ["old", "2023-01-01 10:00:00"],
      ["newest", "2025-06-01 10:00:00"],
      ["middle", "2024-03-01 10:00:00"],
    ]) {
      await db.execute("INSERT INTO system_prompts (name, prompt, created_at) VALUES (?, 'text', ?)", [
        name,
        createdAt,
      ]);
    }

    expect((await listSystemPrompts(db)).map((prompt) => prompt.name)).toEqual(["newest", "middle", "old"]);
  });

  it.each([
    ["an empty name", " \n ", "text", "System prompt name cannot be empty"],
    ["an empty text", "Name", "\t", "System prompt text cannot be empty"],
  ])("refuses to create with %s and stores nothing", async (_case, name, prompt, error) => {
    await expect(createSystemPrompt(db, name, prompt)).rejects.toThrow(error);
    expect(await listSystemPrompts(db)).toEqual([]);
  });

  it("updates only the given fields, trimmed", async () => {
    const { id } = await createSystemPrompt(db, "Name", "Text");

    expect(await updateSystemPrompt(db, id, { name: " Renamed " })).toMatchObject({ name: "Renamed", prompt: "Text" });
    expect(await updateSystemPrompt(db, id, { prompt: " New text " })).toMatchObject({
      name: "Renamed",
      prompt: "New text",
    });
    expect(await updateSystemPrompt(db, id, { name: "Both", prompt: "Changed" })).toMatchObject({
      name: "Both",
      prompt: "Changed",
    });
  });

  it.each([
    ["nothing to change", {}, "No fields to update"],
    ["an empty name", { name: "  " }, "System prompt name cannot be empty"],
    ["an empty text", { name: "Fine", prompt: "" }, "System prompt text cannot be empty"],
  ])("refuses an update with %s and leaves the row as it was", async (_case, changes, error) => {
    const created = await createSystemPrompt(db, "Name", "Text");

    await expect(updateSystemPrompt(db, created.id, changes)).rejects.toThrow(error);
    expect(await listSystemPrompts(db)).toEqual([created]);
  });

  it("reports an update of a prompt that does not exist", async () => {
    await expect(updateSystemPrompt(db, 404, { name: "Ghost" })).rejects.toThrow(
      "System prompt not found after update",
    );
  });

  it("refreshes updated_at on an update that leaves it alone, and keeps a value an update sets itself", async () => {
    const { id } = await createSystemPrompt(db, "Name", "Text");
    await db.execute("UPDATE system_prompts SET updated_at = '2000-01-01 00:00:00' WHERE id = ?", [id]);

    const updated = await updateSystemPrompt(db, id, { prompt: "Changed" });
    expect(updated.updatedAt).toMatch(SQL_TIME);
    expect(updated.updatedAt > "2020").toBe(true);

    await db.execute("UPDATE system_prompts SET name = 'Set', updated_at = '2001-02-03 04:05:06' WHERE id = ?", [id]);
    expect((await listSystemPrompts(db))[0]).toMatchObject({ name: "Set", updatedAt: "2001-02-03 04:05:06" });
  });

  it("deletes a prompt, and a second delete finds nothing", async () => {
    const kept = await createSystemPrompt(db, "Kept", "Text");
    const { id } = await createSystemPrompt(db, "Gone", "Text");

    await deleteSystemPrompt(db, id);
    expect(await listSystemPrompts(db)).toEqual([kept]);
    await expect(deleteSystemPrompt(db, id)).rejects.toThrow("System prompt not found");
  });
});
