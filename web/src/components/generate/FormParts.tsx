import { useId } from "react";
import { Play, RefreshCw } from "lucide-react";
import { PROMPT_PLACEHOLDER, promptPresets } from "./formOptions";

const fieldClass =
  "w-full rounded-lg border border-border bg-surface px-3 py-2 text-sm text-text focus:border-border-focus";

interface Option {
  value: string;
  label: string;
}

export function SelectField({
  label,
  value,
  options,
  onChange,
  title,
  note,
}: {
  label: string;
  value: string;
  options: Option[];
  onChange: (value: string) => void;
  title?: string;
  note?: string;
}) {
  const id = useId();
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-1.5">
      <label htmlFor={id} className="text-sm font-medium">
        {label}
      </label>
      <select
        id={id}
        value={value}
        title={title}
        onChange={(event) => onChange(event.target.value)}
        className={fieldClass}
      >
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      {note && <p className="text-xs text-text-muted">{note}</p>}
    </div>
  );
}

export function PromptField({
  value,
  onChange,
}: {
  value: string;
  onChange: (value: string) => void;
}) {
  const id = useId();
  return (
    <div className="flex flex-col gap-2">
      <label htmlFor={id} className="text-sm font-medium">
        Prompt
      </label>
      <textarea
        id={id}
        rows={2}
        value={value}
        placeholder={PROMPT_PLACEHOLDER}
        onChange={(event) => onChange(event.target.value)}
        className={`${fieldClass} resize-none overflow-y-auto`}
      />
      <div className="flex flex-wrap gap-2">
        {promptPresets.map((preset) => (
          <button
            key={preset}
            type="button"
            onClick={() => onChange(preset)}
            className="rounded-full border border-border px-3 py-1 text-xs text-text-muted hover:border-border-focus hover:text-text"
          >
            {preset}
          </button>
        ))}
      </div>
    </div>
  );
}

/** The whole row flips the switch; the switch itself carries the state for assistive tools. */
export function UpscaleSwitchRow({
  enabled,
  onToggle,
}: {
  enabled: boolean;
  onToggle: () => void;
}) {
  return (
    <div className="flex cursor-pointer items-center justify-between gap-4" onClick={onToggle}>
      <div>
        <p className="text-sm font-medium">Upscale</p>
        <p className="text-xs text-text-muted">Enhance resolution after generation (+1 credit)</p>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={enabled}
        aria-label="Upscale"
        className={`relative h-6 w-11 shrink-0 rounded-full transition-colors ${enabled ? "bg-accent-fill" : "bg-border"}`}
      >
        <span
          className={`absolute top-0.5 left-0.5 size-5 rounded-full bg-white transition-transform ${enabled ? "translate-x-5" : ""}`}
        />
      </button>
    </div>
  );
}

export function GenerateButton({
  label,
  finished,
  disabled,
  onPress,
}: {
  label: string;
  finished: boolean;
  disabled: boolean;
  onPress: () => void;
}) {
  const Icon = finished ? RefreshCw : Play;
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onPress}
      className="flex w-full items-center justify-center gap-2 rounded-xl bg-accent-fill px-6 py-3 font-semibold text-white transition-colors hover:bg-accent-fill-hover disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-accent-fill"
    >
      <Icon className="size-4" aria-hidden data-icon={finished ? "refresh-cw" : "play"} />
      {label}
    </button>
  );
}
