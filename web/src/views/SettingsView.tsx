import { useState } from "react";
import { AboutSection } from "../components/settings/AboutSection";
import { AccountSection } from "../components/settings/AccountSection";
import { AppearanceSection } from "../components/settings/AppearanceSection";
import { LegalSection, SupportSection } from "../components/settings/LinkSections";
import { ViewFrame } from "../components/ViewFrame";
import { checkForUpdates, initialUpdateStatus, type UpdateStatus } from "../settings/updates";

export function SettingsView() {
  const [emailInput, setEmailInput] = useState("");
  const [updateStatus, setUpdateStatus] = useState<UpdateStatus>(initialUpdateStatus);

  // A check that is under way when the view is left goes on; its reports then go nowhere.
  const check = () =>
    void checkForUpdates((patch) => setUpdateStatus((status) => ({ ...status, ...patch })));

  return (
    <ViewFrame title="Settings" narrow>
      <AccountSection emailInput={emailInput} onEmailInput={setEmailInput} />
      <AppearanceSection />
      <SupportSection />
      <LegalSection />
      <AboutSection status={updateStatus} onCheck={check} />
    </ViewFrame>
  );
}
