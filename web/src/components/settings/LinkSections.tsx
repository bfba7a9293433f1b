import { ExternalLink, FileText, MessageSquare, Shield, type LucideIcon } from "lucide-react";
import { openUrl } from "../../platform/platformOps";
import { externalLinks, type ExternalLink as LinkKey } from "../../settings/externalLinks";
import { Section } from "./Section";

/** Hands the address to the system; a link it cannot open shows nothing. */
function open(link: LinkKey): void {
  openUrl(externalLinks[link]).catch(() => undefined);
}

interface LinkRowProps {
  link: LinkKey;
  label: string;
  icon?: LucideIcon;
}

function LinkRow({ link, label, icon: Icon }: LinkRowProps) {
  return (
    <button
      type="button"
      onClick={() => open(link)}
      className="flex w-full items-center gap-2 rounded-md px-3 py-2.5 text-left text-sm transition-colors hover:bg-surface-hover"
    >
      {Icon && <Icon className="size-4 text-text-muted" aria-hidden />}
      <span className="flex-1">{label}</span>
      <ExternalLink className="size-4 text-text-muted" aria-hidden />
    </button>
  );
}

const linkCard = "flex flex-col rounded-lg border border-border bg-surface p-1";

export function SupportSection() {
  return (
    <Section icon={MessageSquare} title="Support">
      <div className={linkCard}>
        <LinkRow link="feedback" label="Send feedback or report a bug" />
        <LinkRow link="support" label="Help & support" />
      </div>
    </Section>
  );
}

export function LegalSection() {
  return (
    <Section icon={Shield} title="Legal">
      <div className={linkCard}>
        <LinkRow link="terms" label="Terms of Service" icon={FileText} />
        <LinkRow link="privacy" label="Privacy Policy" icon={FileText} />
        <p className="px-3 pt-1 pb-2 text-[10px] text-text-muted">
          By using Trevane, you agree to our Terms of Service and Privacy Policy.
        </p>
      </div>
    </Section>
  );
}
