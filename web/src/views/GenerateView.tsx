import { ViewFrame } from "../components/ViewFrame";

export function GenerateView() {
  return <ViewFrame title="New Transition" />;
}
