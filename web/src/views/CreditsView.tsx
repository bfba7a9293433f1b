import { useEffect, useRef, useState } from "react";
import { BalanceCard } from "../components/credits/BalanceCard";
import { PackCard, WidePackCard } from "../components/credits/PackCard";
import { SignedOutCard } from "../components/credits/SignedOutCard";
import { ViewFrame } from "../components/ViewFrame";
import { Wordmark } from "../components/Wordmark";
import { startCheckout } from "../credits/checkout";
import { creditPacks } from "../credits/packs";
import { accountStore } from "../stores/accountStore";
import { navigationStore } from "../stores/navigationStore";

// The busy state of Refresh lasts at least this long, so an instant reply still shows it.
const REFRESH_SETTLE_MS = 600;

export function CreditsView() {
  const authToken = accountStore((s) => s.authToken);
  const credits = accountStore((s) => s.credits);
  const refreshCredits = accountStore((s) => s.refreshCredits);
  const setView = navigationStore((s) => s.setView);
  const [preparing, setPreparing] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const settleTimer = useRef<number | undefined>(undefined);

  useEffect(() => () => window.clearTimeout(settleTimer.current), []);

  if (!authToken) {
    return (
      <ViewFrame title="Credits">
        <SignedOutCard onGoToSettings={() => setView("settings")} />
      </ViewFrame>
    );
  }

  const refresh = async () => {
    setRefreshing(true);
    await refreshCredits();
    settleTimer.current = window.setTimeout(() => setRefreshing(false), REFRESH_SETTLE_MS);
  };

  const buy = (packId: string) => {
    if (preparing) return;
    void startCheckout(packId, setPreparing);
  };

  const [starter, creator, editor, pro, studio] = creditPacks;
  const cardProps = (packId: string) => ({
    preparing: preparing === packId,
    disabled: preparing !== null,
    onBuy: buy,
  });

  return (
    <ViewFrame title="Credits">
      <BalanceCard credits={credits} refreshing={refreshing} onRefresh={() => void refresh()} />
      <h2 className="text-base font-semibold">Purchase credits</h2>
      <div className="grid grid-cols-3 gap-4">
        {[starter, creator, editor].map((pack) => (
          <PackCard key={pack.id} pack={pack} {...cardProps(pack.id)} />
        ))}
      </div>
      <WidePackCard pack={pro} featured {...cardProps(pro.id)} />
      <WidePackCard pack={studio} {...cardProps(studio.id)} />
      <p className="text-center text-xs text-text-muted">
        Payments processed securely by Stripe. Credits never expire.
      </p>
      <div className="flex justify-center opacity-40">
        <Wordmark height={32} />
      </div>
    </ViewFrame>
  );
}
