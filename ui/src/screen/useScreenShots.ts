// The main window's side of screen tasks: starting the region pickers (panel or
// shortcut), holding frames for the pickers, and turning a captured picture
// (with the held frames stitched above it) into a task to solve.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccount } from "../account";
import { type NativePort, useNativeEvent } from "../shell/bridge";
import { shortcutFor, formatShortcut } from "../shortcuts";
import { readCapturedShot } from "./capturedShot";
import type { ScreenTaskInput } from "./screenTaskManager";
import { MAX_FRAMES, ShotTray } from "./shotTray";
import { stitchFrames } from "./stitch";

export const SHOT_NOTICE_MS = 4000;

export type ShotNotice = { key: string; values?: Record<string, string | number> };

// What a failed start or repeat of the pickers tells the user.
function startFailure(error: unknown): ShotNotice {
  const message = String(error instanceof Error ? error.message : error);
  if (message.includes("no_previous_region")) {
    const key = shortcutFor("screen_task");
    return { key: "overlay.hint.shot.repeatNoRegion", values: { shortcut: key ? formatShortcut(key) : "" } };
  }
  if (message.includes("display_changed")) return { key: "overlay.hint.shot.repeatDisplayChanged" };
  if (/permission|denied|not authorized|tcc/iu.test(message)) return { key: "overlay.hint.shot.permissionStatus" };
  return { key: "overlay.hint.shot.openFailedStatus" };
}

export function useScreenShots(port: NativePort, onShot: (input: ScreenTaskInput) => void) {
  const { t } = useTranslation();
  const [tray] = useState(() => new ShotTray());
  const [held, setHeld] = useState(0);
  const [notice, setNotice] = useState<ShotNotice | null>(null);
  const picker = useRef<string | null>(null);
  const capture = useRef(0);
  const accountId = useAccount().account?.id ?? null;
  const account = useRef(accountId);
  useEffect(() => {
    account.current = accountId;
  }, [accountId]);

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), SHOT_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  const sendTray = useCallback(() => {
    setHeld(tray.held.length);
    if (picker.current)
      void port.emitTo(picker.current, "shot-tray", { images: [...tray.held] }).catch(() => undefined);
  }, [port, tray]);

  useNativeEvent(port, "shot-tray-request", ({ label }) => {
    picker.current = label;
    sendTray();
  });
  useNativeEvent(port, "shot-tray-remove", ({ index }) => {
    tray.remove(index);
    sendTray();
  });
  useNativeEvent(port, "shot-tray-clear", () => {
    tray.clear();
    sendTray();
  });

  useNativeEvent(port, "screen-task-captured", (payload) => {
    const shot = readCapturedShot(payload);
    if (!shot) return setNotice({ key: "overlay.hint.shot.failedStatus" });
    if (shot.collect) {
      if (!tray.add(shot.image)) setNotice({ key: "overlay.hint.shot.trayFull", values: { max: MAX_FRAMES } });
      return sendTray();
    }
    const frames = tray.take();
    sendTray();
    const current = ++capture.current;
    const owner = account.current;
    if (frames.length === 0) return onShot({ ...shot, frameCount: 1 });
    const frameCount = frames.length + 1;
    stitchFrames([...frames, shot.image]).then(
      ({ image }) => {
        // A newer capture took over, or the frames were another account's.
        if (current !== capture.current || owner !== account.current) return;
        const framesNote = t("overlay.capture.task.framesNote", { count: frameCount });
        onShot({ ...shot, image, frameCount, framesNote });
      },
      () => {
        tray.restore(frames);
        sendTray();
        setNotice({ key: "overlay.hint.shot.stitchFailed" });
      },
    );
  });

  const openPickers = useCallback(
    (command: "start_screen_task" | "repeat_screen_task") =>
      void port.invoke(command).catch((error: unknown) => setNotice(startFailure(error))),
    [port],
  );
  useNativeEvent(port, "custom-shortcut-triggered", ({ action }) => {
    if (action === "screen_task") openPickers("start_screen_task");
    else if (action === "repeat_screen_task") openPickers("repeat_screen_task");
  });

  return {
    notice,
    held,
    startScreenTask: useCallback(() => openPickers("start_screen_task"), [openPickers]),
    repeatScreenTask: useCallback(() => openPickers("repeat_screen_task"), [openPickers]),
  };
}
