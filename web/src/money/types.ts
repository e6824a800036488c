// The point-of-sale catalogue: what the pricing reads, and what the till
// shows and searches.

export interface SellUnit {
  id: string;
  name?: string;
  price_pesewas: number;
  factor_milli: number;
  is_default: boolean;
}

export interface CatalogueItem {
  variant_id: string;
  product_id?: string;
  label?: string;
  product_name?: string;
  variant_name?: string;
  sku?: string | null;
  aliases?: string[];
  base_unit: string;
  on_hand_milli?: number;
  allow_negative?: boolean;
  category_name?: string;
  low?: boolean;
  units: SellUnit[];
  [field: string]: unknown;
}
