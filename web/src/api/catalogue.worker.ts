// The worker that reads the till's catalogue (see catalogue_read.ts).
import { catalogueServer, type FromWorker, type ToWorker } from "./catalogue_read";

const scope = self as unknown as {
  postMessage: (m: FromWorker) => void;
  onmessage: ((e: MessageEvent<ToWorker>) => void) | null;
};
const serve = catalogueServer((m) => scope.postMessage(m));
scope.onmessage = (e) => serve(e.data);
