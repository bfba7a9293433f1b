import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

export const cardClass = "rounded-lg border border-border bg-surface p-4";

interface SectionProps {
  icon?: LucideIcon;
  title?: string;
  children: ReactNode;
}

/** A titled block of the settings column: a small heading with an accent icon over its card. */
export function Section({ icon: Icon, title, children }: SectionProps) {
  return (
    <section aria-label={title} className="flex flex-col gap-2">
      {title && Icon && (
        <h2 className="flex items-center gap-2 text-sm font-medium">
          <Icon className="size-4 text-accent" aria-hidden />
          {title}
        </h2>
      )}
      {children}
    </section>
  );
}
