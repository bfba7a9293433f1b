/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_ACCOUNT_SERVICE_URL?: string;
  readonly VITE_WEBSITE_URL?: string;
  readonly VITE_SUPPORT_EMAIL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
