import { CircleAlert, Clock, Coins, ShieldAlert, WifiOff, type LucideIcon } from "lucide-react";

export type ErrorAction =
  { label: string; kind: "retry" } | { label: string; kind: "link"; href: "credits" | "settings" };

export interface ErrorAdvice {
  category: "credits" | "auth" | "network" | "timeout" | "content" | "unknown";
  title: string;
  hint: string;
  icon: LucideIcon;
  action: ErrorAction;
}

const retry = (label: string): ErrorAction => ({ label, kind: "retry" });

// Tried in order on the lower-cased text; plain substrings, so "balanced" matches "balance".
const rules: { words: string[]; advice: ErrorAdvice }[] = [
  {
    words: ["service temporarily unavailable", "balance"],
    advice: {
      category: "credits",
      title: "Service temporarily unavailable",
      hint: "Our provider hit a quota limit. Usually resolves within a few minutes.",
      icon: Clock,
      action: retry("Try again"),
    },
  },
  {
    words: ["insufficient credits"],
    advice: {
      category: "credits",
      title: "Not enough credits",
      hint: "You don't have enough credits for this generation.",
      icon: Coins,
      action: { label: "Buy credits", kind: "link", href: "credits" },
    },
  },
  {
    // The page's own sign-in texts lead to Settings as well.
    words: ["unauthorized", "401", "not signed in", "session expired"],
    advice: {
      category: "auth",
      title: "Session expired",
      hint: "Please sign in again to continue generating.",
      icon: ShieldAlert,
      action: { label: "Go to Settings", kind: "link", href: "settings" },
    },
  },
  {
    words: ["network", "fetch", "failed to connect", "timeout", "econnrefused"],
    advice: {
      category: "network",
      title: "Connection problem",
      hint: "Couldn't reach the server. Check your internet and try again.",
      icon: WifiOff,
      action: retry("Retry"),
    },
  },
  {
    words: ["timed out"],
    advice: {
      category: "timeout",
      title: "Generation took too long",
      hint: "The model took longer than expected. Try again — it's often faster on a second attempt.",
      icon: Clock,
      action: retry("Try again"),
    },
  },
  {
    words: ["image tail is not supported", "model is not supported", "invalid", "content"],
    advice: {
      category: "content",
      title: "Model couldn't process this",
      hint: "Try different frames, a simpler prompt, or pick a different model tier.",
      icon: CircleAlert,
      action: retry("Try again"),
    },
  },
];

const fallback: ErrorAdvice = {
  category: "unknown",
  title: "Something went wrong",
  hint: "Try again. If it keeps happening, let us know.",
  icon: CircleAlert,
  action: retry("Try again"),
};

/** Advice for a failure text, chosen by the words in it. */
export function classifyError(error: string): ErrorAdvice {
  const text = error.toLowerCase();
  return rules.find(({ words }) => words.some((word) => text.includes(word)))?.advice ?? fallback;
}
