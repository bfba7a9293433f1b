import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
// The stores are created (and the stored theme applied) before anything renders.
import "./stores/themeStore";
import "./stores/accountStore";
import "./stores/historyStore";
import "./stores/navigationStore";
import "./stores/generateStore";
import { App } from "./App";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
