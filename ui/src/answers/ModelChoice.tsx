// How answers are written: the model, chosen from the ones the service offers,
// and the reasoning level. No model chosen means the service's default; a
// stored choice the service no longer lists stays visible under its id, so the
// page shows what is sent.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccount } from "../account";
import {
  type AnswerModel,
  chooseModel,
  chooseReasoningLevel,
  chosenModel,
  fetchAnswerModels,
  REASONING_LEVELS,
  type ReasoningLevel,
  reasoningLevel,
} from "./answerRequest";

export function ModelChoice() {
  return (
    <>
      <ModelSelect />
      <ReasoningSelect />
    </>
  );
}

function ModelSelect() {
  const { t } = useTranslation();
  const { call } = useAccount();
  const [models, setModels] = useState<AnswerModel[]>([]);
  const [chosen, setChosen] = useState(chosenModel);

  useEffect(() => {
    if (!call) return;
    let current = true;
    fetchAnswerModels(call).then(
      (offered) => current && setModels(offered),
      () => current && setModels([]),
    );
    return () => {
      current = false;
    };
  }, [call]);

  if (models.length === 0) return null;
  const listed = chosen === "" || models.some((model) => model.id === chosen);
  const options = listed ? models : [...models, { id: chosen, label: chosen }];
  return (
    <select
      data-testid="model-choice"
      aria-label={t("settings.responses.section.title")}
      value={chosen}
      onChange={(event) => {
        chooseModel(event.target.value);
        setChosen(chosenModel());
      }}
    >
      <option value="">{t("settings.audio.common.default")}</option>
      {options.map((model) => (
        <option key={model.id} value={model.id}>
          {model.label}
        </option>
      ))}
    </select>
  );
}

// A local setting: offered signed out too.
function ReasoningSelect() {
  const { t } = useTranslation();
  const [level, setLevel] = useState(reasoningLevel);
  return (
    <select
      data-testid="reasoning-choice"
      aria-label={t("settings.responses.reasoning.label")}
      value={level}
      onChange={(event) => {
        chooseReasoningLevel(event.target.value as ReasoningLevel);
        setLevel(reasoningLevel());
      }}
    >
      {REASONING_LEVELS.map((choice) => (
        <option key={choice} value={choice}>
          {t(`settings.responses.reasoning.${choice}`)}
        </option>
      ))}
    </select>
  );
}
