import { Download, LoaderCircle, RefreshCw } from "lucide-react";
import { APP_VERSION } from "../../config";
import { restartApp } from "../../platform/platformOps";
import type { UpdateStatus } from "../../settings/updates";
import { Wordmark } from "../Wordmark";
import { cardClass, Section } from "./Section";

interface AboutSectionProps {
  status: UpdateStatus;
  onCheck: () => void;
}

export function AboutSection({ status, onCheck }: AboutSectionProps) {
  return (
    <Section>
      <div className={`${cardClass} flex flex-col gap-3`}>
        <Wordmark height={24} className="self-start" />
        <p className="text-xs text-text-muted">
          AI-powered video transitions by Holmquarry. Drop two clips, get a seamless transition.
        </p>
        <p className="text-xs text-text-muted">Version {APP_VERSION}</p>
        <div className="border-t border-border pt-3">
          <UpdateCard status={status} onCheck={onCheck} />
        </div>
      </div>
    </Section>
  );
}

function Working({ text }: { text: string }) {
  return (
    <p role="status" className="flex items-center gap-2 text-xs text-accent">
      <LoaderCircle className="size-4 animate-spin" aria-hidden />
      {text}
    </p>
  );
}

function UpdateCard({ status, onCheck }: AboutSectionProps) {
  const { updateState, updateError, updateVersion } = status;
  const checkButton = (
    <button
      type="button"
      onClick={onCheck}
      className="flex items-center gap-1.5 self-start rounded-lg border border-border px-3 py-1.5 text-xs transition-colors hover:bg-surface-hover"
    >
      <Download className="size-3.5" aria-hidden />
      Check for Updates
    </button>
  );

  switch (updateState) {
    case "checking":
      return <Working text="Checking for updates..." />;
    case "downloading":
      return <Working text={`Downloading ${updateVersion}...`} />;
    case "ready":
      return (
        <div className="flex flex-col gap-2">
          <p className="text-xs text-green-400 light:text-green-800">
            Update {updateVersion} installed. Restart to apply.
          </p>
          <button
            type="button"
            // The process is replaced; a restart that fails leaves nothing to show.
            onClick={() => void restartApp().catch(() => undefined)}
            className="flex items-center gap-1.5 self-start rounded-lg bg-accent-fill px-3 py-1.5 text-xs font-medium text-white transition-colors hover:bg-accent-fill-hover"
          >
            <RefreshCw className="size-3.5" aria-hidden />
            Restart Now
          </button>
        </div>
      );
    case "up-to-date":
      return (
        <div className="flex flex-col gap-2">
          <p className="text-xs text-green-400 light:text-green-800">
            You&apos;re on the latest version.
          </p>
          {checkButton}
        </div>
      );
    case "error":
      return (
        <div className="flex flex-col gap-2">
          <p role="alert" className="text-xs break-words text-error">
            {updateError}
          </p>
          {checkButton}
        </div>
      );
    default:
      return checkButton;
  }
}
