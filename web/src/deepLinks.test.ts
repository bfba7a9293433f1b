import { describe, expect, it } from "vitest";
import { parseDeepLink } from "./deepLinks";
import { freshPage } from "./test/freshPage";

describe("parseDeepLink", () => {
  it.each([
    ["trevane://app/auth/verify?token=abc123", { type: "auth", token: "abc123" }],
    ["trevane://x/auth/verify?token=a%2Bb+c", { type: "auth", token: "a+b c" }],
    ["trevane://app/auth/verify?token=abc#frag", { type: "auth", token: "abc" }],
    ["trevane://auth/verify?token=abc", null],
    ["trevane://app/auth/verify", null],
    ["trevane://app/auth/verify?token=", null],
    ["trevane://app/auth/verify/?token=abc", null],
    ["trevane://app/payment-success", { type: "payment-success" }],
    ["trevane://app/payment-success?session_id=cs_1&x=y", { type: "payment-success" }],
    ["trevane://app/Payment-Success", null],
    ["trevane://app/payment-success/", null],
    ["trevane://app/payment-cancel?reason=back", { type: "payment-cancel" }],
    ["trevane://app/other", null],
    ["trevane://", null],
    ["not a url", null],
    ["", null],
  ])("%j gives %j", (text, action) => {
    expect(parseDeepLink(text)).toEqual(action);
  });
});

describe("subscribeDeepLinks", () => {
  it("acts on the first usable link of a delivery and ignores the rest", async () => {
    const bridge = await freshPage({
      server_get_credits: () => ({ credits: 25 }),
      server_verify: () => ({ token: "t", user: { id: "u", email: "e", credits: 1 } }),
    });
    const { accountStore } = await import("./stores/accountStore");
    const { subscribeDeepLinks } = await import("./deepLinks");
    accountStore.setState({ authToken: "tok", credits: 5 });

    const stop = await subscribeDeepLinks();
    expect(bridge.subscriptions).toEqual(["deep-link://new-url"]);

    bridge.emit("deep-link://new-url", [
      "trevane://%%bad",
      "trevane://app/payment-success",
      "trevane://app/auth/verify?token=later",
    ]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.commandNames()).toEqual(["server_get_credits"]);
    expect(accountStore.getState().credits).toBe(25);

    stop();
    bridge.emit("deep-link://new-url", ["trevane://app/auth/verify?token=abc"]);
    expect(bridge.callsOf("server_verify")).toEqual([]);
  });

  it("verifies a sign-in link and does nothing for a cancelled payment", async () => {
    const bridge = await freshPage({
      server_verify: () => ({ token: "t", user: { id: "u", email: "e", credits: 1 } }),
      save_credentials: () => null,
    });
    const { subscribeDeepLinks } = await import("./deepLinks");
    await subscribeDeepLinks();
    bridge.emit("deep-link://new-url", ["trevane://app/payment-cancel"]);
    bridge.emit("deep-link://new-url", "trevane://app/auth/verify?token=not-a-list");
    bridge.emit("deep-link://new-url", ["trevane://app/auth/verify?token=abc"]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.commandNames()).toEqual(["server_verify", "save_credentials"]);
    expect(bridge.callsOf("server_verify")).toEqual([{ token: "abc" }]);
  });
});
