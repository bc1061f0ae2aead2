// The frames held for the next screen task: a long task is photographed in up
// to three parts, the first two held here until the last one is taken.

export const MAX_HELD_FRAMES = 2;
export const MAX_FRAMES = MAX_HELD_FRAMES + 1;

export class ShotTray {
  private images: string[] = [];

  get held(): readonly string[] {
    return this.images;
  }

  /** Holds a frame; false when the tray is full. */
  add(image: string): boolean {
    if (this.images.length >= MAX_HELD_FRAMES) return false;
    this.images = [...this.images, image];
    return true;
  }

  remove(index: number): void {
    this.images = this.images.filter((_, at) => at !== index);
  }

  clear(): void {
    this.images = [];
  }

  /** Hands the held frames over, emptying the tray. */
  take(): string[] {
    const taken = this.images;
    this.images = [];
    return taken;
  }

  /** Puts frames back (a stitch that failed). */
  restore(images: readonly string[]): void {
    this.images = images.slice(0, MAX_HELD_FRAMES);
  }
}
