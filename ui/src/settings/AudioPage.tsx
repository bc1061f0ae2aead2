// The audio settings: where the call's sound and the user's voice come from, a
// test of the microphone, the microphone's part in answers, and hiding the
// panel from screen capture with a test that proves it.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { CandidateStatus, MicrophoneChoice } from "../live";
import type { NativePort } from "../shell/bridge";
import "../shell/theme/controls.css";
import {
  type AudioDevice,
  type DeviceListCommand,
  useCandidateStatus,
  useContentProtection,
  useDeviceList,
  useMicrophoneTest,
  useStealthSelftest,
} from "./audioHooks";
import { candidateContextEnabled, storeCandidateContext } from "./preferences";
import { SettingSwitch } from "./SettingSwitch";
import { useSettings } from "./SettingsProvider";
import "./settings.css";
import { selftestMessage } from "./stealthSelftest";

type DeviceChoiceProps = {
  port: NativePort;
  command: DeviceListCommand;
  /** "settings.audio.mic" or "settings.audio.systemAudio". */
  texts: string;
  defaultLabel: string;
  chosen: MicrophoneChoice;
  onChoose: (device: MicrophoneChoice) => void;
  testId: string;
};

function DeviceChoice({ port, command, texts, defaultLabel, chosen, onChoose, testId }: DeviceChoiceProps) {
  const { t } = useTranslation();
  const { devices, refresh } = useDeviceList(port, command);
  const listed = devices ?? [];
  // A chosen device that is not connected now stays chosen and shown.
  const options: AudioDevice[] =
    chosen.id && !listed.some((device) => device.id === chosen.id)
      ? [...listed, { id: chosen.id, name: chosen.name || chosen.id, is_default: false }]
      : listed;
  const choose = (id: string) => {
    const device = options.find((option) => option.id === id);
    onChoose(device ? { id: device.id, name: device.name } : { id: "", name: "" });
  };
  return (
    <div className="settings-block">
      <div className="setting-text">
        <span>{t(`${texts}.title`)}</span>
        <span className="dashboard-note">{t(`${texts}.description`)}</span>
      </div>
      <div className="setting-row">
        <select
          aria-label={t(`${texts}.select`)}
          data-testid={testId}
          value={chosen.id}
          onChange={(event) => choose(event.target.value)}
        >
          <option value="">{defaultLabel}</option>
          {options.map((device) => (
            <option key={device.id} value={device.id}>
              {device.name}
            </option>
          ))}
        </select>
        <button type="button" className="settings-link-button" onClick={() => void refresh()}>
          {t(`${texts}.refresh`)}
        </button>
      </div>
      {devices === null && <p className="dashboard-note">{t(`${texts}.loading`)}</p>}
      {devices?.length === 0 && <p className="dashboard-note">{t(`${texts}.empty`)}</p>}
    </div>
  );
}

// While a call listens to the microphone, a test would take it away.
const MICROPHONE_IN_USE: CandidateStatus[] = ["connecting", "active", "reconnecting", "paused"];

function MicrophoneTestBlock({
  port,
  microphone,
  candidateStatus,
}: {
  port: NativePort;
  microphone: MicrophoneChoice;
  candidateStatus: CandidateStatus;
}) {
  const { t } = useTranslation();
  const test = useMicrophoneTest(port, microphone);
  const testing = test.phase === "starting" || test.phase === "running";
  const inUse = MICROPHONE_IN_USE.includes(candidateStatus);
  const percent = Math.round(test.level * 100);
  return (
    <div className="settings-block">
      <div className="setting-text">
        <span>{t("settings.audio.test.title")}</span>
        <span className="dashboard-note">{t("settings.audio.test.description")}</span>
      </div>
      <div className="setting-row">
        <button
          type="button"
          className="primary-button"
          data-testid="microphone-test"
          disabled={!testing && inUse}
          onClick={testing ? test.stop : test.start}
        >
          {t(testing ? "settings.audio.test.stop" : "settings.audio.test.start")}
        </button>
        <div
          className="level-meter"
          role="meter"
          aria-label={t("settings.audio.test.meterLabel")}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
        >
          <div className="level-meter-fill" style={{ width: `${percent}%` }} />
        </div>
      </div>
      {inUse && !testing && <p className="dashboard-note">{t("settings.audio.candidateContext.status.active")}</p>}
      {test.phase === "running" && <p className="dashboard-note">{t("settings.audio.test.hint")}</p>}
      {test.phase === "denied" && (
        <p className="settings-error" role="alert">
          {t("settings.audio.test.denied")}
        </p>
      )}
      {test.phase === "failed" && (
        <p className="settings-error" role="alert">
          {t("settings.audio.test.error")}
        </p>
      )}
    </div>
  );
}

function DevicesSection({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const { selectedAudioDevices: selected, setSelectedAudioDevices } = useSettings();
  const [answerContext, setAnswerContext] = useState(candidateContextEnabled);
  const candidateStatus = useCandidateStatus(answerContext);
  const switchAnswerContext = (enabled: boolean) => {
    storeCandidateContext(enabled);
    setAnswerContext(enabled);
  };
  return (
    <>
      <h3 className="settings-group-title">{t("settings.audio.devices.title")}</h3>
      <p className="dashboard-note">{t("settings.audio.devices.description")}</p>
      <DeviceChoice
        port={port}
        command="get_output_devices"
        texts="settings.audio.systemAudio"
        defaultLabel={t("settings.audio.systemAudio.followDefault")}
        chosen={selected.output}
        onChoose={(output) => setSelectedAudioDevices({ ...selected, output })}
        testId="output-device"
      />
      <DeviceChoice
        port={port}
        command="get_input_devices"
        texts="settings.audio.mic"
        defaultLabel={t("settings.audio.common.default")}
        chosen={selected.input}
        onChoose={(input) => setSelectedAudioDevices({ ...selected, input })}
        testId="input-device"
      />
      <MicrophoneTestBlock port={port} microphone={selected.input} candidateStatus={candidateStatus} />
      <SettingSwitch
        title={t("settings.audio.candidateContext.title")}
        description={
          <>
            {t("settings.audio.candidateContext.description")} ·{" "}
            <span data-testid="candidate-status">{t(`settings.audio.candidateContext.status.${candidateStatus}`)}</span>
          </>
        }
        label={t("settings.audio.candidateContext.title")}
        checked={answerContext}
        onChange={switchAnswerContext}
        testId="candidate-context"
      />
    </>
  );
}

function SelftestBlock({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const { result, running, failed, run, openPermissionSettings } = useStealthSelftest(port);
  const shown = running ? null : failed ? "failed" : result && selftestMessage(result);
  return (
    <div className="settings-block">
      <div className="setting-text">
        <span>{t("settings.audioPage.selftest.title")}</span>
        <span className="dashboard-note">{t("settings.audioPage.selftest.desc")}</span>
        <span className="dashboard-note">{t("settings.audioPage.selftest.scope")}</span>
      </div>
      <div className="setting-row">
        <button
          type="button"
          className="primary-button"
          data-testid="selftest-run"
          disabled={running}
          onClick={() => void run()}
        >
          {t(running ? "settings.audioPage.selftest.running" : "settings.audioPage.selftest.run")}
        </button>
        {shown && <span data-testid="selftest-result">{t(`settings.audioPage.selftest.${shown}`)}</span>}
      </div>
      {shown === "noPermission" && (
        <div className="setting-row">
          <span className="dashboard-note">{t("settings.audioPage.selftest.needPermission")}</span>
          <button
            type="button"
            className="settings-link-button"
            data-testid="selftest-permission"
            onClick={openPermissionSettings}
          >
            {t("settings.audioPage.selftest.openSettings")}
          </button>
        </div>
      )}
    </div>
  );
}

function ProtectionSection({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const protection = useContentProtection(port);
  const description = t("settings.audioPage.protection.desc");
  const state = protection.enabled ? "settings.audioPage.protection.on" : "settings.audioPage.protection.off";
  return (
    <>
      <h3 className="settings-group-title">{t("settings.audioPage.protection.group")}</h3>
      <SettingSwitch
        title={t("settings.audioPage.protection.title")}
        description={protection.enabled === null ? description : `${description} · ${t(state)}`}
        label={t("settings.audioPage.protection.title")}
        checked={protection.enabled === true}
        disabled={protection.enabled === null}
        onChange={(enabled) => void protection.change(enabled)}
        testId="content-protection"
      />
      <p className="dashboard-note">{t("settings.audioPage.protection.tray")}</p>
      <p className="dashboard-note">{t("settings.audioPage.protection.note")}</p>
      <SelftestBlock port={port} />
    </>
  );
}

export function AudioPage({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  return (
    <section className="dashboard-page settings-page" data-testid="audio-page">
      <h2>{t("settings.audioPage.title")}</h2>
      <p className="dashboard-note">{t("settings.audioPage.description")}</p>
      <DevicesSection port={port} />
      <ProtectionSection port={port} />
    </section>
  );
}
