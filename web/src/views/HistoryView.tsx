import { ViewFrame } from "../components/ViewFrame";

export function HistoryView() {
  return <ViewFrame title="History" />;
}
