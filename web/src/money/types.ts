// The point-of-sale catalogue: what the pricing reads, and what the till
// shows and searches. The server's shapes, from the one file of answers.
export type { CatalogueItem, SellUnit } from "../api/types";
