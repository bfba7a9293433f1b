import { describe, expect, it } from "vitest";
import { deferred } from "../test/fakeBridge";
import { freshPage } from "../test/freshPage";

const user = { id: "u-1", email: "ana@example.com", credits: 12 };

async function startAccount(handlers: Parameters<typeof freshPage>[0] = {}) {
  const bridge = await freshPage({ save_credentials: () => null, ...handlers });
  const { accountStore } = await import("./accountStore");
  return { bridge, account: accountStore };
}

describe("restoring the sign-in at start", () => {
  it("signs in with the stored token and its profile", async () => {
    const { bridge, account } = await startAccount({
      load_credentials: () => ({ auth_token: "tok", fal_key: null }),
      server_get_me: () => user,
    });
    await account.getState().loadSettings();
    expect(account.getState()).toMatchObject({ authToken: "tok", user, credits: 12 });
    expect(bridge.callsOf("server_get_me")).toEqual([{ authToken: "tok" }]);
  });

  it("is signed in by token while the profile is still loading", async () => {
    const profile = deferred();
    const { account } = await startAccount({
      load_credentials: () => ({ auth_token: "tok", fal_key: null }),
      server_get_me: () => profile.promise,
    });
    const loading = account.getState().loadSettings();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(account.getState()).toMatchObject({ authToken: "tok", user: null });
    profile.resolve(user);
    await loading;
  });

  it("signs out and erases the stored token when the profile is refused", async () => {
    const { bridge, account } = await startAccount({
      load_credentials: () => ({ auth_token: "expired", fal_key: null }),
      server_get_me: () => {
        throw new Error("Unauthorized");
      },
    });
    await account.getState().loadSettings();
    expect(account.getState()).toMatchObject({ authToken: null, user: null, credits: 0 });
    expect(bridge.callsOf("save_credentials")).toEqual([{ authToken: null, falKey: null }]);
  });

  it("stays signed out without a stored token or when the file cannot be read", async () => {
    for (const load of [
      () => ({ auth_token: null, fal_key: null }),
      () => {
        throw new Error("Failed to parse credentials: bad");
      },
    ]) {
      const { bridge, account } = await startAccount({ load_credentials: load });
      await account.getState().loadSettings();
      expect(account.getState().authToken).toBeNull();
      expect(bridge.commandNames()).toEqual(["load_credentials"]);
    }
  });

  it("does not erase a sign-in made by a link while the stored token was being checked", async () => {
    const profile = deferred();
    const { bridge, account } = await startAccount({
      load_credentials: () => ({ auth_token: "expired", fal_key: null }),
      server_get_me: () => profile.promise,
      server_verify: () => ({ token: "fresh", user }),
    });
    const loading = account.getState().loadSettings();
    await new Promise((resolve) => setTimeout(resolve, 0));
    await account.getState().verifyMagicLink("link-token");
    profile.reject(new Error("Unauthorized"));
    await loading;
    expect(account.getState()).toMatchObject({ authToken: "fresh", user });
    expect(bridge.callsOf("save_credentials")).toEqual([{ authToken: "fresh", falKey: null }]);
  });
});

describe("e-mail sign-in", () => {
  it("moves to awaiting after the link was sent, and shows the fixed text on failure", async () => {
    const { account } = await startAccount({ server_login: () => null });
    await account.getState().sendMagicLink("ana@example.com");
    expect(account.getState().loginState).toBe("awaiting");

    const failing = await startAccount({
      server_login: () => {
        throw new Error("Login request failed: connection refused");
      },
    });
    await failing.account.getState().sendMagicLink("ana@example.com");
    expect(failing.account.getState()).toMatchObject({
      loginState: "error",
      loginError: "Failed to send magic link",
    });
  });

  it("verifies a link, signs in and stores the token", async () => {
    const { bridge, account } = await startAccount({
      server_verify: () => ({ token: "fresh", user }),
    });
    await account.getState().verifyMagicLink("abc");
    expect(bridge.callsOf("server_verify")).toEqual([{ token: "abc" }]);
    expect(account.getState()).toMatchObject({
      authToken: "fresh",
      user,
      credits: 12,
      loginState: "idle",
    });
    expect(bridge.callsOf("save_credentials")).toEqual([{ authToken: "fresh", falKey: null }]);
  });

  it.each([
    ["the service refuses the link", () => Promise.reject(new Error("Invalid or expired link"))],
    ["the reply has no user", () => ({ token: "fresh" })],
    ["the reply has no token", () => ({ user })],
  ])("fails with the fixed text when %s", async (_label, verify) => {
    const { bridge, account } = await startAccount({ server_verify: verify });
    await account.getState().verifyMagicLink("abc");
    expect(account.getState()).toMatchObject({
      authToken: null,
      loginState: "error",
      loginError: "Verification failed",
    });
    expect(bridge.callsOf("save_credentials")).toEqual([]);
  });

  it("stays signed in for this run when the token cannot be stored", async () => {
    const { account } = await startAccount({
      server_verify: () => ({ token: "fresh", user }),
      save_credentials: () => {
        throw new Error("Failed to write credentials: read-only");
      },
    });
    await account.getState().verifyMagicLink("abc");
    expect(account.getState()).toMatchObject({
      authToken: "fresh",
      loginState: "error",
      loginError: "Verification failed",
    });
  });
});

describe("signing out and the balance", () => {
  it("logout forgets the sign-in here and on disk, leaving the login error as it was", async () => {
    const { bridge, account } = await startAccount();
    account.setState({ authToken: "tok", user, credits: 12, loginState: "error", loginError: "x" });
    await account.getState().logout();
    expect(account.getState()).toMatchObject({
      authToken: null,
      user: null,
      credits: 0,
      loginState: "idle",
      loginError: "x",
    });
    expect(bridge.callsOf("save_credentials")).toEqual([{ authToken: null, falKey: null }]);
  });

  it("logout signs out in the page even when the file cannot be written", async () => {
    const { account } = await startAccount({
      save_credentials: () => {
        throw new Error("Failed to write credentials: read-only");
      },
    });
    account.setState({ authToken: "tok", user, credits: 12 });
    await expect(account.getState().logout()).rejects.toBe(
      "Failed to write credentials: read-only",
    );
    expect(account.getState()).toMatchObject({ authToken: null, user: null, credits: 0 });
  });

  it.each([
    [10, 3, 7],
    [3, 3, 0],
    [2, 5, 0],
  ])("deductCredits from %i by %i leaves %i", async (balance, cost, left) => {
    const { account } = await startAccount();
    account.setState({ credits: balance });
    account.getState().deductCredits(cost);
    expect(account.getState().credits).toBe(left);
  });

  it("refreshCredits while signed out makes no call", async () => {
    const { bridge, account } = await startAccount();
    await account.getState().refreshCredits();
    expect(bridge.calls).toEqual([]);
  });

  it("refreshCredits takes the service's balance and ignores its failures", async () => {
    const { bridge, account } = await startAccount({ server_get_credits: () => ({ credits: 40 }) });
    account.setState({ authToken: "tok", credits: 3 });
    await account.getState().refreshCredits();
    expect(bridge.callsOf("server_get_credits")).toEqual([{ authToken: "tok" }]);
    expect(account.getState().credits).toBe(40);

    bridge.on("server_get_credits", () => {
      throw new Error("Credits request failed: timeout");
    });
    await expect(account.getState().refreshCredits()).resolves.toBeUndefined();
    expect(account.getState().credits).toBe(40);
  });
});

describe("onboarding flag", () => {
  it("is read from local storage when the store is made, and written when dismissed", async () => {
    window.localStorage.setItem("trevane_onboarding_seen", "true");
    expect((await startAccount()).account.getState().hasSeenOnboarding).toBe(true);

    window.localStorage.setItem("trevane_onboarding_seen", "yes");
    const { account } = await startAccount();
    expect(account.getState().hasSeenOnboarding).toBe(false);
    account.getState().dismissOnboarding();
    expect(account.getState().hasSeenOnboarding).toBe(true);
    expect(window.localStorage.getItem("trevane_onboarding_seen")).toBe("true");
  });
});
