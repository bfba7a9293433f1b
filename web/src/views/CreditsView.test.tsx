import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { deferred, type CommandHandler } from "../test/fakeBridge";
import { freshPage } from "../test/freshPage";

// The first import transforms the view and its icons; keep that out of the first test's time.
beforeAll(async () => {
  await import("./CreditsView");
}, 30_000);

async function showCredits(
  handlers: Record<string, CommandHandler> = {},
  account: { authToken: string | null; credits?: number } = { authToken: "tok-1", credits: 7 },
) {
  const bridge = await freshPage(handlers);
  const { accountStore } = await import("../stores/accountStore");
  const { navigationStore } = await import("../stores/navigationStore");
  accountStore.setState(account);
  navigationStore.setState({ view: "credits" });
  const { CreditsView } = await import("./CreditsView");
  const { unmount } = render(<CreditsView />);
  return { bridge, accountStore, navigationStore, unmount, CreditsView };
}

// A pack's name is its visible text, which holds its label; only its label while it is busy.
const packNames = /\b(Starter|Creator|Editor|Pro|Studio)\b/;
const packButtons = () => screen.getAllByRole("button", { name: packNames });
const pack = (label: string) => screen.getByRole("button", { name: new RegExp(`\\b${label}\\b`) });

afterEach(() => {
  vi.useRealTimers();
});

describe("credits view while signed out", () => {
  it("shows only the sign-in card, whose button leads to Settings", async () => {
    const { bridge, navigationStore } = await showCredits({}, { authToken: null });
    expect(screen.getByRole("heading", { name: "Credits" })).toBeInTheDocument();
    expect(screen.getByText("Sign in to view credits and purchase packs.")).toBeInTheDocument();
    expect(screen.queryAllByRole("button", { name: packNames })).toEqual([]);
    expect(screen.queryByText("Purchase credits")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Go to Settings" }));
    expect(navigationStore.getState().view).toBe("settings");
    expect(bridge.calls).toEqual([]);
  });
});

describe("credits view while signed in", () => {
  it("shows the balance and the five packs with their figures", async () => {
    await showCredits();
    expect(screen.getByTestId("credit-balance")).toHaveTextContent("7");
    expect(packButtons()).toHaveLength(5);

    const starter = pack("Starter");
    expect(starter).toHaveTextContent("$5");
    expect(starter).toHaveTextContent("5 credits");
    expect(starter).not.toHaveTextContent("Save");
    expect(starter).not.toHaveTextContent("/cr");
    expect(pack("Creator")).toHaveTextContent("Save 17%");
    expect(pack("Editor")).toHaveTextContent("Save 29%");
    const pro = pack("Pro");
    expect(pro).toHaveTextContent("Most Popular");
    expect(pro).toHaveTextContent("80 credits ·");
    expect(pro).toHaveTextContent("$0.63/cr");
    expect(pro).toHaveTextContent("Save 38%");
    const studio = pack("Studio");
    expect(studio).toHaveTextContent("$0.59/cr");
    expect(studio).toHaveTextContent("Save 41%");
    expect(studio).not.toHaveTextContent("Most Popular");
    // each card is named by the text it shows, saving, price per credit and badge included
    const shown: [string, string[]][] = [
      ["Starter", ["$5", "5 credits"]],
      ["Creator", ["$10", "12 credits", "Save 17%"]],
      ["Pro", ["Most Popular", "$50", "80 credits", "$0.63/cr", "Save 38%"]],
      ["Studio", ["$100", "170 credits", "$0.59/cr", "Save 41%"]],
    ];
    for (const [label, texts] of shown) {
      for (const text of texts)
        expect(pack(label)).toHaveAccessibleName(new RegExp(text.replace(/[$.%/]/g, "\\$&")));
    }
    expect(
      screen.getByText("Payments processed securely by Stripe. Credits never expire."),
    ).toBeInTheDocument();
  });

  it("opens the checkout page of the clicked pack, with every card disabled meanwhile", async () => {
    const checkout = deferred();
    const { bridge } = await showCredits({
      server_create_checkout: () => checkout.promise,
      "plugin:opener|open_url": () => null,
    });
    await userEvent.click(pack("Creator"));
    expect(bridge.callsOf("server_create_checkout")).toEqual([
      { authToken: "tok-1", pack: "creator" },
    ]);
    for (const card of packButtons()) expect(card).toBeDisabled();
    expect(pack("Creator")).toHaveAttribute("aria-busy", "true");
    expect(pack("Creator")).not.toHaveTextContent("$10");
    expect(pack("Studio")).toHaveTextContent("$100");

    // a click on another pack meanwhile does nothing
    fireEvent.click(pack("Studio"));
    expect(bridge.callsOf("server_create_checkout")).toHaveLength(1);

    await act(async () => checkout.resolve({ checkout_url: "https://pay.example/c/123" }));
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([
      { url: "https://pay.example/c/123" },
    ]);
    for (const card of packButtons()) expect(card).toBeEnabled();
    expect(pack("Creator")).toHaveTextContent("$10");
    // the balance is not touched by a checkout
    expect(screen.getByTestId("credit-balance")).toHaveTextContent("7");
    expect(bridge.callsOf("server_get_credits")).toEqual([]);
  });

  it.each<[string, Record<string, CommandHandler>, number]>([
    [
      "the service refuses",
      {
        server_create_checkout: () => {
          throw new Error("Unknown pack");
        },
      },
      0,
    ],
    ["the reply has no checkout_url", { server_create_checkout: () => ({}) }, 0],
    [
      "the opener refuses the URL",
      {
        server_create_checkout: () => ({ checkout_url: "file:///etc/passwd" }),
        "plugin:opener|open_url": () => {
          throw new Error("Not allowed to open url file:///etc/passwd");
        },
      },
      1,
    ],
  ])("logs a failed checkout when %s and shows nothing", async (_case, handlers, opens) => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { bridge } = await showCredits(handlers);
    await userEvent.click(pack("Pro"));
    await vi.waitFor(() => expect(logged).toHaveBeenCalled());
    expect(logged.mock.calls[0]?.[0]).toBe("Checkout failed:");
    expect(bridge.callsOf("plugin:opener|open_url")).toHaveLength(opens);
    expect(screen.queryByRole("alert")).toBeNull();
    for (const card of packButtons()) expect(card).toBeEnabled();
  });

  it.each<[string, CommandHandler, string]>([
    ["an answer", () => ({ credits: 42 }), "42"],
    [
      "an unreachable service",
      () => {
        throw new Error("Credits request failed: connection refused");
      },
      "7",
    ],
  ])("refresh with %s stays busy for 600 ms after the reply", async (_case, answer, shown) => {
    vi.useFakeTimers();
    const reply = deferred();
    const { bridge } = await showCredits({
      server_get_credits: async (args) => {
        await reply.promise;
        return answer(args);
      },
    });
    const refresh = screen.getByTitle("Refresh credit balance");
    fireEvent.click(refresh);
    expect(refresh).toBeDisabled();
    expect(refresh).toHaveTextContent("Updating...");
    expect(bridge.callsOf("server_get_credits")).toEqual([{ authToken: "tok-1" }]);

    // a slow reply keeps it busy however long it takes
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(refresh).toHaveTextContent("Updating...");

    await act(async () => reply.resolve(undefined));
    expect(screen.getByTestId("credit-balance")).toHaveTextContent(shown);
    await act(() => vi.advanceTimersByTimeAsync(599));
    expect(refresh).toHaveTextContent("Updating...");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(refresh).toHaveTextContent("Refresh");
    expect(refresh).toBeEnabled();
  });
});

it("a checkout prepared while the view is left still opens the browser", async () => {
  const checkout = deferred();
  const { bridge, unmount, CreditsView } = await showCredits({
    server_create_checkout: () => checkout.promise,
    "plugin:opener|open_url": () => null,
  });
  await userEvent.click(pack("Studio"));
  unmount();
  render(<CreditsView />);
  // a new view starts with no pack marked
  for (const card of packButtons()) expect(card).toBeEnabled();
  await act(async () => checkout.resolve({ checkout_url: "https://pay.example/s" }));
  expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://pay.example/s" }]);
});
