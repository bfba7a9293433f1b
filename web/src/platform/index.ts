export { convertFileSrc, invoke, invokePlugin, listen, setBridge } from "./bridge";
export type { TrevaneBridge, Unlisten } from "./bridge";
export * as backendApi from "./backendApi";
export { errorText } from "./errors";
export * from "./platformOps";
export { sendErrorTelemetry } from "./telemetry";
