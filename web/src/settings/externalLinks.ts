import { SUPPORT_EMAIL, WEBSITE_URL } from "../config";

export const externalLinks = {
  terms: `${WEBSITE_URL}/terms`,
  privacy: `${WEBSITE_URL}/privacy`,
  support: `${WEBSITE_URL}/support`,
  feedback: `mailto:${SUPPORT_EMAIL}?subject=Trevane%20Feedback`,
} as const;

export type ExternalLink = keyof typeof externalLinks;
