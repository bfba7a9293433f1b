import { ViewFrame } from "../components/ViewFrame";

export function SettingsView() {
  return <ViewFrame title="Settings" narrow />;
}
