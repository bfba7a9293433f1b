import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { deferred, type CommandHandler } from "../test/fakeBridge";
import { freshPage } from "../test/freshPage";
import type { AccountState } from "../stores/accountStore";

// The first import transforms the view and its icons; keep that out of the first test's time.
beforeAll(async () => {
  await import("./SettingsView");
}, 30_000);

const ana = { id: "u-1", email: "ana@example.com", credits: 4 };

// The version the application is built with, which its updater reports too.
const appVersion: string = JSON.parse(
  readFileSync(resolve(__dirname, "../../../config/app.json"), "utf8"),
).version;

async function showSettings(
  handlers: Record<string, CommandHandler> = {},
  account: Partial<AccountState> = {},
) {
  const bridge = await freshPage({ save_credentials: () => null, ...handlers });
  const { accountStore } = await import("../stores/accountStore");
  const { themeStore } = await import("../stores/themeStore");
  accountStore.setState(account);
  const { SettingsView } = await import("./SettingsView");
  const view = render(<SettingsView />);
  return { bridge, accountStore, themeStore, SettingsView, ...view };
}

const account = () => within(screen.getByRole("region", { name: "Account" }));
const emailBox = () => screen.getByRole("textbox", { name: "Email address" });
const signIn = () => screen.getByRole("button", { name: /Sign In|Sending/ });

describe("account card", () => {
  it("shows the signed-in user and signs out", async () => {
    const { bridge, accountStore } = await showSettings({}, { authToken: "tok", user: ana });
    expect(account().getByText("ana@example.com")).toBeInTheDocument();
    expect(account().getByText("Signed in via magic link")).toBeInTheDocument();
    await userEvent.click(account().getByRole("button", { name: "Sign Out" }));
    expect(accountStore.getState()).toMatchObject({ authToken: null, user: null, credits: 0 });
    expect(bridge.callsOf("save_credentials")).toEqual([{ authToken: null, falKey: null }]);
    expect(emailBox()).toBeEnabled();
  });

  it("signs out in the page even when the cleared credentials cannot be saved", async () => {
    const { accountStore } = await showSettings(
      {
        save_credentials: () => {
          throw new Error("Failed to write credentials: disk full");
        },
      },
      { authToken: "tok", user: ana },
    );
    await userEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    expect(accountStore.getState().user).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each<[string, Partial<AccountState>]>([
    ["a stored token whose profile is still loading", { authToken: "tok", user: null }],
    ["a sign-in link being verified", { loginState: "verifying" }],
    ["a failed request without its text", { loginState: "error", loginError: "" }],
  ])("shows the sign-in form, enabled, for %s", async (_case, state) => {
    await showSettings({}, state);
    expect(
      screen.getByText(
        "Sign in to start generating transitions. A magic link will be sent to your email.",
      ),
    ).toBeInTheDocument();
    expect(emailBox()).toBeEnabled();
    expect(emailBox()).toHaveAttribute("type", "email");
    expect(screen.queryByText("Signed in via magic link")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("sends a trimmed address, waits for the e-mail, and keeps the address for another try", async () => {
    const login = deferred();
    const { bridge } = await showSettings({ server_login: () => login.promise });
    expect(signIn()).toBeDisabled();
    await userEvent.type(emailBox(), "   ");
    expect(signIn()).toBeDisabled();
    await userEvent.type(emailBox(), "ana@example.com  ");
    expect(signIn()).toBeEnabled();

    await userEvent.click(signIn());
    expect(bridge.callsOf("server_login")).toEqual([{ email: "ana@example.com" }]);
    expect(signIn()).toHaveTextContent("Sending...");
    expect(signIn()).toBeDisabled();
    expect(emailBox()).toBeDisabled();

    await act(async () => login.resolve(null));
    expect(screen.getByText("Check your email")).toBeInTheDocument();
    expect(
      screen.getByText(
        "We sent a sign-in link to your email. Click the link to complete sign-in. The link expires in 15 minutes.",
      ),
    ).toBeInTheDocument();
    expect(screen.queryByRole("textbox")).toBeNull();

    await userEvent.click(screen.getByRole("button", { name: "Try a different email" }));
    // (an e-mail input itself drops surrounding white space from its value)
    expect(emailBox()).toHaveValue("ana@example.com");
    expect(signIn()).toHaveTextContent("Sign In");
  });

  it("submits with the Enter key and shows a failed request under the form", async () => {
    const { bridge } = await showSettings({
      server_login: () => {
        throw new Error("Login request failed: connection refused");
      },
    });
    await userEvent.type(emailBox(), "ana@example.com{Enter}");
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed to send magic link");
    expect(bridge.callsOf("server_login")).toHaveLength(1);
    expect(emailBox()).toHaveValue("ana@example.com");
  });

  it("replaces the form with the signed-in card once a link is verified", async () => {
    const verify = deferred();
    const { accountStore } = await showSettings({ server_verify: () => verify.promise });
    act(() => void accountStore.getState().verifyMagicLink("link-token"));
    expect(emailBox()).toBeEnabled();
    await act(async () => verify.resolve({ token: "session", user: ana }));
    expect(screen.getByText("Signed in via magic link")).toBeInTheDocument();
    expect(screen.queryByRole("textbox")).toBeNull();
  });
});

describe("theme switch", () => {
  it.each([
    ["the switch", () => screen.getByRole("switch", { name: "Light mode" })],
    ["the row's text", () => screen.getByText("Dark mode")],
  ])("toggles once on a click on %s", async (_case, target) => {
    const { themeStore } = await showSettings();
    // named for what it turns on, so that "off" reads as dark
    const toggle = screen.getByRole("switch", { name: "Light mode" });
    expect(toggle).toHaveAttribute("aria-checked", "false");
    await userEvent.click(target());
    expect(themeStore.getState().theme).toBe("light");
    expect(toggle).toHaveAttribute("aria-checked", "true");
    expect(screen.getByText("Light mode")).toBeInTheDocument();
    expect(document.documentElement).toHaveAttribute("data-theme", "light");
    expect(localStorage.getItem("trevane.theme")).toBe("light");

    await userEvent.click(toggle);
    expect(themeStore.getState().theme).toBe("dark");
    expect(document.documentElement).not.toHaveAttribute("data-theme");
  });
});

describe("outside links", () => {
  it.each([
    ["Send feedback or report a bug", "mailto:support@trevane.invalid?subject=Trevane%20Feedback"],
    ["Help & support", "https://trevane.invalid/support"],
    ["Terms of Service", "https://trevane.invalid/terms"],
    ["Privacy Policy", "https://trevane.invalid/privacy"],
  ])("%s opens %s through the system", async (label, url) => {
    const { bridge } = await showSettings({ "plugin:opener|open_url": () => null });
    await userEvent.click(screen.getByRole("button", { name: label }));
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url }]);
  });

  it("shows nothing when the system cannot open a link", async () => {
    const { bridge } = await showSettings({
      "plugin:opener|open_url": () => {
        throw new Error("No application is associated with mailto");
      },
    });
    await userEvent.click(screen.getByRole("button", { name: "Send feedback or report a bug" }));
    expect(bridge.callsOf("plugin:opener|open_url")).toHaveLength(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("reads the application's version and the legal note", async () => {
    await showSettings();
    expect(screen.getByText(`Version ${appVersion}`)).toBeInTheDocument();
    expect(
      screen.getByText("By using Trevane, you agree to our Terms of Service and Privacy Policy."),
    ).toBeInTheDocument();
  });
});

describe("update card", () => {
  const checkButton = () => screen.queryByRole("button", { name: "Check for Updates" });

  it("reports the latest version and keeps the button", async () => {
    const check = deferred();
    const { bridge } = await showSettings({ "plugin:updater|check": () => check.promise });
    await userEvent.click(checkButton()!);
    expect(screen.getByText("Checking for updates...")).toBeInTheDocument();
    expect(checkButton()).toBeNull();
    await act(async () => check.resolve(null));
    expect(screen.getByText("You're on the latest version.")).toHaveClass("text-green-400");
    expect(checkButton()).toBeInTheDocument();
    expect(bridge.callsOf("plugin:updater|download_and_install")).toEqual([]);
  });

  it("downloads an offered update, then offers only the restart", async () => {
    const install = deferred();
    const { bridge } = await showSettings({
      "plugin:updater|check": () => ({ version: "1.0.3", currentVersion: "1.0.2", body: "" }),
      "plugin:updater|download_and_install": () => install.promise,
      "plugin:process|restart": () => new Promise(() => undefined),
    });
    await userEvent.click(checkButton()!);
    expect(await screen.findByText("Downloading 1.0.3...")).toBeInTheDocument();
    expect(checkButton()).toBeNull();
    await act(async () => install.resolve(null));
    expect(screen.getByText("Update 1.0.3 installed. Restart to apply.")).toBeInTheDocument();
    expect(checkButton()).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Restart Now" }));
    expect(bridge.callsOf("plugin:process|restart")).toEqual([{}]);
    // the running version until the restart
    expect(screen.getByText(`Version ${appVersion}`)).toBeInTheDocument();
  });

  it("shows a failure with its text and lets the user try again", async () => {
    let checks = 0;
    await showSettings({
      "plugin:updater|check": () => {
        checks += 1;
        if (checks === 1) throw new Error("signature verification failed");
        return null;
      },
    });
    await userEvent.click(checkButton()!);
    expect(await screen.findByRole("alert")).toHaveTextContent("signature verification failed");
    await userEvent.click(checkButton()!);
    expect(await screen.findByText("You're on the latest version.")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps installing after the view is left; a new view starts idle with an empty input", async () => {
    const check = deferred();
    const { bridge, unmount, SettingsView } = await showSettings({
      "plugin:updater|check": () => check.promise,
      "plugin:updater|download_and_install": () => null,
    });
    fireEvent.change(emailBox(), { target: { value: "ana@example.com" } });
    await userEvent.click(checkButton()!);
    unmount();
    await act(async () => check.resolve({ version: "1.0.3" }));
    expect(bridge.callsOf("plugin:updater|download_and_install")).toHaveLength(1);
    render(<SettingsView />);
    expect(checkButton()).toBeInTheDocument();
    expect(emailBox()).toHaveValue("");
  });
});
