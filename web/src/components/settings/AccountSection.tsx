import { CircleAlert, LoaderCircle, LogOut, Mail } from "lucide-react";
import type { FormEvent } from "react";
import { accountStore } from "../../stores/accountStore";
import { cardClass, Section } from "./Section";

interface AccountSectionProps {
  emailInput: string;
  onEmailInput: (value: string) => void;
}

export function AccountSection({ emailInput, onEmailInput }: AccountSectionProps) {
  const user = accountStore((s) => s.user);
  const loginState = accountStore((s) => s.loginState);

  let card;
  if (user) card = <SignedInCard email={user.email} />;
  else if (loginState === "awaiting") card = <CheckEmailCard />;
  else card = <SignInCard emailInput={emailInput} onEmailInput={onEmailInput} />;

  return (
    <Section icon={Mail} title="Account">
      {card}
    </Section>
  );
}

function SignedInCard({ email }: { email: string }) {
  const logout = accountStore((s) => s.logout);
  return (
    <div className={`${cardClass} flex items-center justify-between gap-4`}>
      <div className="min-w-0">
        <p className="truncate text-sm font-medium">{email}</p>
        <p className="text-xs text-text-muted">Signed in via magic link</p>
      </div>
      <button
        type="button"
        // A failed save of the cleared credentials signs the user out here all the same.
        onClick={() => void logout().catch(() => undefined)}
        className="flex shrink-0 items-center gap-1.5 rounded-lg border border-border px-3 py-1.5 text-xs text-text-muted transition-colors hover:border-error/50 hover:bg-surface-hover hover:text-error"
      >
        <LogOut className="size-3.5" aria-hidden />
        Sign Out
      </button>
    </div>
  );
}

function CheckEmailCard() {
  const resetLogin = accountStore((s) => s.resetLogin);
  return (
    <div
      role="status"
      className="flex flex-col gap-2 rounded-lg border border-accent/30 bg-accent/5 p-4"
    >
      <p className="flex items-center gap-2 text-sm font-medium">
        <Mail className="size-4 text-accent" aria-hidden />
        Check your email
      </p>
      <p className="text-xs text-text-muted">
        We sent a sign-in link to your email. Click the link to complete sign-in. The link expires
        in 15 minutes.
      </p>
      <button
        type="button"
        onClick={resetLogin}
        className="self-start text-xs text-accent hover:text-accent-hover hover:underline"
      >
        Try a different email
      </button>
    </div>
  );
}

function SignInCard({ emailInput, onEmailInput }: AccountSectionProps) {
  const loginState = accountStore((s) => s.loginState);
  const loginError = accountStore((s) => s.loginError);
  const sendMagicLink = accountStore((s) => s.sendMagicLink);
  const sending = loginState === "sending";
  const email = emailInput.trim();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (email) await sendMagicLink(email);
  };

  return (
    <div className={`${cardClass} flex flex-col gap-3`}>
      <p className="text-xs text-text-muted">
        Sign in to start generating transitions. A magic link will be sent to your email.
      </p>
      <form onSubmit={(event) => void submit(event)} className="flex gap-2">
        <input
          type="email"
          aria-label="Email address"
          placeholder="you@example.com"
          value={emailInput}
          onChange={(event) => onEmailInput(event.target.value)}
          disabled={sending}
          className="min-w-0 flex-1 rounded-lg border border-border bg-bg px-3 py-2 text-sm focus:border-border-focus disabled:opacity-60"
        />
        <button
          type="submit"
          disabled={!email || sending}
          className="flex shrink-0 items-center gap-1.5 rounded-lg bg-accent-fill px-4 py-2 text-sm font-medium text-white transition-colors hover:bg-accent-fill-hover disabled:opacity-50"
        >
          {sending ? (
            <>
              <LoaderCircle className="size-4 animate-spin" aria-hidden />
              Sending...
            </>
          ) : (
            "Sign In"
          )}
        </button>
      </form>
      {loginState === "error" && loginError && (
        <p role="alert" className="flex items-center gap-1.5 text-xs text-error">
          <CircleAlert className="size-3.5 shrink-0" aria-hidden />
          {loginError}
        </p>
      )}
    </div>
  );
}
