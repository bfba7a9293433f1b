import { create } from "zustand";
import * as api from "../platform/backendApi";
import { errorText } from "../platform/errors";
import { readStorage, writeStorage } from "../lib/storage";
import type { AccountUser } from "../types/account";

export type LoginState = "idle" | "sending" | "awaiting" | "verifying" | "error";

export const ONBOARDING_KEY = "trevane_onboarding_seen";

export interface AccountState {
  authToken: string | null;
  user: AccountUser | null;
  credits: number;
  loginState: LoginState;
  loginError: string | null;
  hasSeenOnboarding: boolean;

  loadSettings: () => Promise<void>;
  sendMagicLink: (email: string) => Promise<void>;
  verifyMagicLink: (token: string) => Promise<void>;
  resetLogin: () => void;
  logout: () => Promise<void>;
  refreshCredits: () => Promise<void>;
  deductCredits: (amount: number) => void;
  dismissOnboarding: () => void;
}

function creditsOf(user: AccountUser): number {
  return typeof user.credits === "number" && Number.isFinite(user.credits) ? user.credits : 0;
}

export const accountStore = create<AccountState>()((set, get) => ({
  authToken: null,
  user: null,
  credits: 0,
  loginState: "idle",
  loginError: null,
  hasSeenOnboarding: readStorage(ONBOARDING_KEY) === "true",

  loadSettings: async () => {
    let token: string | null;
    try {
      const stored = await api.loadCredentials();
      token = stored?.auth_token ?? null;
    } catch {
      return;
    }
    // A sign-in link verified while the file was read takes precedence over what was stored.
    if (get().authToken) return;
    set({ authToken: token });
    if (!token) return;
    try {
      const user = await api.serverGetMe(token);
      // A link verified meanwhile has replaced the token; this answer no longer applies.
      if (get().authToken !== token) return;
      set({ user, credits: creditsOf(user) });
    } catch {
      // Only the stored token that was checked is forgotten, never one signed in since.
      if (get().authToken !== token) return;
      set({ authToken: null });
      await api.saveCredentials(null, null).catch(() => undefined);
    }
  },

  sendMagicLink: async (email) => {
    set({ loginState: "sending", loginError: null });
    try {
      await api.serverLogin(email);
      set({ loginState: "awaiting" });
    } catch (reason) {
      // Command failures arrive as plain texts, so the fixed text is what the user sees.
      set({
        loginState: "error",
        loginError: errorText(reason, { fallback: "Failed to send magic link" }),
      });
    }
  },

  verifyMagicLink: async (token) => {
    set({ loginState: "verifying", loginError: null });
    try {
      const reply = await api.serverVerify(token);
      const authToken = reply?.token;
      const user = reply?.user;
      if (typeof authToken !== "string" || !authToken || !user) {
        set({ loginState: "error", loginError: "Verification failed" });
        return;
      }
      set({ authToken, user, credits: creditsOf(user), loginState: "idle" });
      await api.saveCredentials(authToken, null);
    } catch (reason) {
      set({
        loginState: "error",
        loginError: errorText(reason, { fallback: "Verification failed" }),
      });
    }
  },

  resetLogin: () => set({ loginState: "idle", loginError: null }),

  logout: async () => {
    set({ authToken: null, user: null, credits: 0, loginState: "idle" });
    await api.saveCredentials(null, null);
  },

  refreshCredits: async () => {
    const token = get().authToken;
    if (!token) return;
    try {
      const reply = await api.serverGetCredits(token);
      // A balance asked for under a token that has since gone is not this user's any more.
      if (get().authToken !== token) return;
      if (typeof reply?.credits === "number") set({ credits: reply.credits });
    } catch {
      // the balance keeps its value
    }
  },

  deductCredits: (amount) => set({ credits: Math.max(0, get().credits - amount) }),

  dismissOnboarding: () => {
    writeStorage(ONBOARDING_KEY, "true");
    set({ hasSeenOnboarding: true });
  },
}));
