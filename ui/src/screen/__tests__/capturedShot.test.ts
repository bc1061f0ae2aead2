import { describe, expect, it } from "vitest";
import { readCapturedShot } from "../capturedShot";
import { screenTaskType } from "../taskType";

const PNG = "data:image/png;base64,iVBORw0KGgo=";

describe("a captured shot", () => {
  it.each([
    ["a PNG data URL", { image: PNG }, PNG],
    ["a JPEG data URL", { image: "data:image/jpeg;base64,/9j/4AAQ" }, "data:image/jpeg;base64,/9j/4AAQ"],
    ["bare base64, taken as PNG", { image: "iVBORw0KGgo=" }, PNG],
    ["a GIF", { image: "data:image/gif;base64,R0lGOD" }, null],
    ["no base64 marker", { image: "data:image/png,raw" }, null],
    ["no image", {}, null],
    ["not an object", "x", null],
    ["a collect flag that is not one", { image: PNG, collect: "yes" }, null],
  ])("%s", (_, payload, image) => {
    expect(readCapturedShot(payload)?.image ?? null).toBe(image);
  });

  it("tidies the comment, knows the style and collects only when asked", () => {
    const long = `  what   does\n this ${"д".repeat(400)}`;
    const shot = readCapturedShot({ image: PNG, comment: long, style: "poem" });
    expect(shot).toMatchObject({ style: "detailed", collect: false });
    expect([...shot!.comment]).toHaveLength(300);
    expect(shot!.comment.startsWith("what does this д")).toBe(true);
    expect(readCapturedShot({ image: PNG, style: "code", collect: true })).toMatchObject({
      style: "code",
      collect: true,
    });
  });
});

describe("the kind of screen task", () => {
  it.each([
    ["Что выведет этот код?", "output"],
    ["что программа вернёт", "output"],
    ["что будет выведено в консоли", "output"],
    ["Найдите ошибку", "output"],
    ["где тут баг", "output"],
    ["почему это не работает", "output"],
    ["почему падает", "output"],
    ["что не так", "output"],
    ["What does this print?", "output"],
    ["find the bug", "output"],
    ["what's wrong here", "output"],
    ["Решите задачу", "auto"],
    ["реши за O(n)", "auto"],
    ["выводите формулу", "auto"],
    ["debug mode", "auto"],
    ["", "auto"],
  ])("%j → %s", (comment, type) => {
    expect(screenTaskType(comment)).toBe(type);
  });
});
