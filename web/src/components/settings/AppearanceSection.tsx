import { Moon, Sun } from "lucide-react";
import { themeStore } from "../../stores/themeStore";
import { cardClass, Section } from "./Section";

export function AppearanceSection() {
  const theme = themeStore((s) => s.theme);
  const toggle = themeStore((s) => s.toggle);
  const light = theme === "light";

  return (
    <Section icon={light ? Sun : Moon} title="Appearance">
      <div className={cardClass}>
        {/* The row labels the switch, so a click anywhere on it is one click on the switch. */}
        <label className="flex cursor-pointer items-center justify-between gap-4">
          <span>
            <span className="block text-sm font-medium">Theme</span>
            <span className="block text-xs text-text-muted">
              {light ? "Light mode" : "Dark mode"}
            </span>
          </span>
          <button
            type="button"
            role="switch"
            // On means light, so that is what the switch is called.
            aria-checked={light}
            aria-label="Light mode"
            onClick={toggle}
            className={`relative h-6 w-11 shrink-0 rounded-full transition-colors ${light ? "bg-accent-fill" : "bg-border"}`}
          >
            <span
              className={`absolute top-0.5 left-0.5 size-5 rounded-full bg-white shadow transition-transform ${light ? "translate-x-5" : "translate-x-0"}`}
            />
          </button>
        </label>
      </div>
    </Section>
  );
}
