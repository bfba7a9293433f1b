import { Clock, Coins, Plus, Settings, type LucideIcon } from "lucide-react";
import { logoMarkUrl } from "../assets/logoMark";
import { accountStore } from "../stores/accountStore";
import { navigationStore, type View } from "../stores/navigationStore";

interface NavItem {
  id: View;
  label: string;
  icon: LucideIcon;
}

export const navItems: NavItem[] = [
  { id: "generate", label: "New", icon: Plus },
  { id: "history", label: "History", icon: Clock },
];

function itemClass(current: boolean): string {
  return current
    ? "bg-accent/20 text-accent"
    : "text-text-muted hover:bg-surface-hover hover:text-text";
}

export function NavRail() {
  const view = navigationStore((s) => s.view);
  const setView = navigationStore((s) => s.setView);
  const user = accountStore((s) => s.user);
  const credits = accountStore((s) => s.credits);

  return (
    <nav
      aria-label="Main"
      className="flex h-full w-16 shrink-0 flex-col items-center gap-2 border-r border-border bg-surface py-3"
    >
      <div className="mb-2 flex size-12 items-center justify-center">
        <img src={logoMarkUrl} alt="Trevane" className="size-11" draggable={false} />
      </div>
      {navItems.map(({ id, label, icon: Icon }) => (
        <button
          key={id}
          type="button"
          title={label}
          aria-label={label}
          aria-current={view === id ? "page" : undefined}
          // "New" only shows the form: a finished run's results or error stay until Start Fresh.
          onClick={() => setView(id)}
          className={`flex size-10 items-center justify-center rounded-lg transition-colors ${itemClass(view === id)}`}
        >
          <Icon className="size-5" aria-hidden />
        </button>
      ))}
      <div className="flex-1" />
      {user && (
        <button
          type="button"
          title={`${credits} credits — click to purchase more`}
          aria-current={view === "credits" ? "page" : undefined}
          onClick={() => setView("credits")}
          className={`flex w-12 flex-col items-center gap-0.5 rounded-lg py-1.5 transition-colors ${itemClass(view === "credits")}`}
        >
          <Coins className="size-4" aria-hidden />
          <span className="text-[10px] leading-none font-medium tabular-nums">{credits}</span>
        </button>
      )}
      <button
        type="button"
        title="Settings"
        aria-label="Settings"
        aria-current={view === "settings" ? "page" : undefined}
        onClick={() => setView("settings")}
        className={`flex size-10 items-center justify-center rounded-lg transition-colors ${itemClass(view === "settings")}`}
      >
        <Settings className="size-5" aria-hidden />
      </button>
    </nav>
  );
}
