// The appearance page's own settings: the language of calls, how the windows
// behave and what they are called, and what the panel does by itself.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { NativePort } from "../shell/bridge";
import {
  applyDisguise,
  applyMeetingInvite,
  autoSuggestEnabled,
  DISGUISE_PRESETS,
  type DisguisePreset,
  meetingInviteEnabled,
  readDisguisePreset,
  readTranscriptionLanguage,
  storeAutoSuggest,
  storeTranscriptionLanguage,
  TRANSCRIPTION_LANGUAGES,
  type TranscriptionLanguage,
} from "./preferences";
import { SettingSwitch } from "./SettingSwitch";
import { useSettings } from "./SettingsProvider";
import "./settings.css";

/** The language spoken in calls, for speech recognition. */
export function TranscriptionLanguageSelect() {
  const { t } = useTranslation();
  const [language, setLanguage] = useState(readTranscriptionLanguage);
  const choose = (next: TranscriptionLanguage) => {
    storeTranscriptionLanguage(next);
    setLanguage(next);
  };
  return (
    <label className="setting-row">
      <span className="setting-text">
        <span>{t("settings.language.transcription.title")}</span>
        <span className="dashboard-note">{t("settings.language.transcription.description")}</span>
      </span>
      <select
        data-testid="transcription-language"
        value={language}
        onChange={(event) => choose(event.target.value as TranscriptionLanguage)}
      >
        {TRANSCRIPTION_LANGUAGES.map((option) => (
          <option key={option} value={option}>
            {t(`settings.language.${option}`)}
          </option>
        ))}
      </select>
    </label>
  );
}

const logFailure = (error: unknown) => console.error("Failed to apply customizable settings:", error);

/** Taskbar icon, staying on top, starting at login and the windows' disguise. */
export function WindowSettings({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const { customizable, toggleAppIconVisibility, toggleAlwaysOnTop, toggleAutostart } = useSettings();
  const [disguise, setDisguise] = useState(readDisguisePreset);
  const chooseDisguise = async (preset: DisguisePreset) => {
    if (await applyDisguise(port, preset)) setDisguise(preset);
  };
  return (
    <>
      <h3 className="settings-group-title">{t("settings.window.title")}</h3>
      <SettingSwitch
        title={t("settings.window.appIcon.title")}
        description={t("settings.window.appIcon.description")}
        label={t("settings.window.appIcon.aria")}
        checked={customizable.appIcon.isVisible}
        onChange={(visible) => void toggleAppIconVisibility(visible).catch(logFailure)}
        testId="app-icon"
      />
      <SettingSwitch
        title={t("settings.window.alwaysOnTop.title")}
        description={t("settings.window.alwaysOnTop.description")}
        label={t("settings.window.alwaysOnTop.aria")}
        checked={customizable.alwaysOnTop.isEnabled}
        onChange={(enabled) => void toggleAlwaysOnTop(enabled).catch(logFailure)}
        testId="always-on-top"
      />
      <SettingSwitch
        title={t("settings.window.autostart.title")}
        description={t("settings.window.autostart.description")}
        label={t("settings.window.autostart.aria")}
        checked={customizable.autostart.isEnabled}
        onChange={(enabled) => void toggleAutostart(enabled).catch(logFailure)}
        testId="autostart"
      />
      <label className="setting-row">
        <span className="setting-text">
          <span>{t("settings.window.disguise.title")}</span>
          <span className="dashboard-note">{t("settings.window.disguise.description")}</span>
        </span>
        <select
          aria-label={t("settings.window.disguise.aria")}
          data-testid="window-disguise"
          value={disguise}
          onChange={(event) => void chooseDisguise(event.target.value as DisguisePreset)}
        >
          {DISGUISE_PRESETS.map((preset) => (
            <option key={preset} value={preset}>
              {t(`settings.window.disguise.presets.${preset}`)}
            </option>
          ))}
        </select>
      </label>
    </>
  );
}

/** What the panel does by itself: answering questions and offering to listen when a call starts. */
export function OverlaySettings({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const [autoSuggest, setAutoSuggest] = useState(autoSuggestEnabled);
  const [meetingInvite, setMeetingInvite] = useState(meetingInviteEnabled);
  const switchAutoSuggest = (enabled: boolean) => {
    storeAutoSuggest(enabled);
    setAutoSuggest(enabled);
  };
  const switchMeetingInvite = async (enabled: boolean) => {
    if (await applyMeetingInvite(port, enabled)) setMeetingInvite(enabled);
  };
  return (
    <>
      <SettingSwitch
        title={t("settings.autoSuggest.title")}
        description={t("settings.autoSuggest.description")}
        label={t("settings.autoSuggest.aria")}
        checked={autoSuggest}
        onChange={switchAutoSuggest}
        testId="auto-suggest"
      />
      <SettingSwitch
        title={t("settings.audio.meetingInvite.title")}
        description={t("settings.audio.meetingInvite.description")}
        label={t("settings.audio.meetingInvite.title")}
        checked={meetingInvite}
        onChange={(enabled) => void switchMeetingInvite(enabled)}
        testId="meeting-invite"
      />
    </>
  );
}
