import { ViewFrame } from "../components/ViewFrame";

export function CreditsView() {
  return <ViewFrame title="Credits" />;
}
