/** The signed-in user's profile as the account service returns it. */
export interface AccountUser {
  id: string;
  email: string;
  credits: number;
}

/** What `load_credentials` answers; values in plain text. */
export interface StoredCredentials {
  auth_token?: string | null;
  fal_key?: string | null;
}

export interface VerifyReply {
  token?: string;
  user?: AccountUser;
}

export interface CreditsReply {
  credits: number;
}

export interface CheckoutReply {
  checkout_url?: string;
}
