// @vitest-environment node
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, describe, expect, it, vi } from "vitest";

interface Received {
  method?: string;
  url?: string;
  headers: IncomingHttpHeaders;
  body: string;
}

let server: Server | null = null;

/** A stand-in account service on loopback that records the one request it gets. */
function accountService(): Promise<{ base: string; received: Promise<Received> }> {
  return new Promise((ready) => {
    let deliver!: (r: Received) => void;
    const received = new Promise<Received>((resolve) => (deliver = resolve));
    server = createServer((req, res) => {
      let body = "";
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => {
        deliver({ method: req.method, url: req.url, headers: req.headers, body });
        res.writeHead(500).end("boom");
      });
    });
    server.listen(0, "127.0.0.1", () => {
      const { port } = server!.address() as AddressInfo;
      ready({ base: `http://127.0.0.1:${port}`, received });
    });
  });
}

async function telemetryFor(base: string) {
  vi.stubEnv("VITE_ACCOUNT_SERVICE_URL", base);
  vi.resetModules();
  return (await import("./telemetry")).sendErrorTelemetry;
}

afterEach(async () => {
  await new Promise((resolve) => (server ? server.close(resolve) : resolve(undefined)));
  server = null;
});

describe("sendErrorTelemetry", () => {
  it.each([
    [
      "with a user",
      "u-42",
      '{"message":"Upload failed: 413","step":"generating","user_id":"u-42"}',
    ],
    ["without a user", null, '{"message":"Upload failed: 413","step":"generating"}'],
  ])("posts the report %s to the account service", async (_label, userId, body) => {
    const { base, received } = await accountService();
    const send = await telemetryFor(base);
    expect(send("Upload failed: 413", "generating", userId)).toBeUndefined();
    const request = await received;
    expect(request.method).toBe("POST");
    expect(request.url).toBe("/telemetry/error");
    expect(request.headers["content-type"]).toBe("application/json");
    expect(request.headers.authorization).toBeUndefined();
    expect(request.body).toBe(body);
  });

  it("drops a report to an unreachable address without a trace", async () => {
    const { base } = await accountService();
    await new Promise((resolve) => server!.close(resolve));
    server = null;
    const send = await telemetryFor(base);
    const log = vi.spyOn(console, "error");
    const rejections: unknown[] = [];
    const onRejection = (reason: unknown) => rejections.push(reason);
    process.on("unhandledRejection", onRejection);
    send("boom", "extracting");
    await new Promise((resolve) => setTimeout(resolve, 200));
    process.off("unhandledRejection", onRejection);
    expect(rejections).toEqual([]);
    expect(log).not.toHaveBeenCalled();
  });
});
