// The point-of-sale catalogue as the pricing reads it.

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
  base_unit: string;
  units: SellUnit[];
  [field: string]: unknown;
}
