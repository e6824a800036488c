// The server's answers and request bodies, field for field as the server
// writes and reads them. Amounts are integers: pesewas, or thousandths
// (`_milli`) of a unit. Instants are RFC 3339 texts in UTC; business dates
// are "YYYY-MM-DD". A key that the server leaves out in some answers is
// optional here; one it writes as null is `| null`.

export type Role = "owner" | "manager" | "cashier";
export type BaseUnit = "piece" | "kg" | "litre" | "m";
export type PayMethod = "cash" | "momo" | "bank";
export type SaleMethod = PayMethod | "credit";

// Answers that only say it worked.
export interface Printed {
  printed: true;
}
export interface Restarting {
  restarting: boolean;
}
export interface ReceiptText {
  text: string;
  width_mm: number;
}

// ---- users and sign-in

export interface User {
  id: string;
  name: string;
  role: Role;
  active: boolean;
  created_at: string;
}

// The sign-in screen's tiles (GET /auth/users).
export interface UserTile {
  id: string;
  name: string;
  role: Role;
}

export interface Approval {
  token: string;
  expires_at: string;
  approver_name: string;
}

export interface ApprovalRequestBody {
  approver_id: string;
  pin: string;
  purpose: string;
  scope: string;
}

export interface NewUser {
  name: string;
  role: Role;
  pin: string;
}

// ---- setup

export interface SetupStatus {
  configured: boolean;
  shop_name: string;
}

export interface SetupBody {
  shop_name: string;
  shop_phone: string;
  owner_name: string;
  owner_pin: string;
}

// ---- the till's catalogue and its settings

export interface SellUnit {
  id: string;
  name: string;
  factor_milli: number;
  price_pesewas: number;
  is_default: boolean;
}

export interface CatalogueItem {
  variant_id: string;
  product_id: string;
  label: string;
  product_name: string;
  variant_name: string;
  sku: string | null;
  aliases: string[];
  base_unit: string;
  on_hand_milli: number;
  allow_negative: boolean;
  category_name: string;
  low: boolean;
  units: SellUnit[];
}

export interface DiscountCaps {
  cashier: number | null;
  manager: number | null;
  owner: number | null;
}

export interface POSSettings {
  shop_name: string;
  shop_phone: string;
  receipt_width: number;
  receipt_footer: string;
  discount_caps: DiscountCaps;
}

// GET /pos/settings also says whether a printer is set up.
export interface POSSettingsWithPrinter extends POSSettings {
  printer: { configured: boolean; auto_print: boolean };
}

export interface POSSettingsUpdate {
  receipt_width?: number;
  receipt_footer?: string;
  discount_caps?: Partial<DiscountCaps>;
}

// ---- sales

export interface SaleLine {
  id: string;
  line_no: number;
  variant_id: string;
  sell_unit_id: string;
  item_label: string;
  unit_name: string;
  factor_milli: number;
  qty_milli_in_unit: number;
  base_qty_milli: number;
  unit_price_pesewas: number;
  line_discount_pesewas: number;
  line_total_pesewas: number;
  // Only for owners and managers.
  cost_pesewas_per_base?: number;
}

export interface SalePayment {
  id: string;
  method: SaleMethod;
  amount_pesewas: number;
  momo_ref: string | null;
}

export interface SaleRefund {
  id: string;
  method: PayMethod;
  amount_pesewas: number;
  created_at: string;
  created_by_name: string;
}

export interface Sale {
  id: string;
  receipt_no: string;
  business_date: string;
  cashier_id: string;
  cashier_name: string;
  customer_id: string | null;
  customer_name: string | null;
  status: "completed" | "voided";
  subtotal_pesewas: number;
  line_discount_pesewas: number;
  cart_discount_pesewas: number;
  total_pesewas: number;
  tendered_pesewas: number;
  change_pesewas: number;
  created_at: string;
  voided_at: string | null;
  voided_by_name: string | null;
  void_reason: string | null;
  lines: SaleLine[];
  payments: SalePayment[];
  refunds: SaleRefund[];
  // Present when a credit sale brought a deactivated customer back.
  reactivated?: true;
  customer_balance_pesewas?: number;
}

export interface SaleSummary {
  id: string;
  receipt_no: string;
  business_date: string;
  cashier_id: string;
  cashier_name: string;
  customer_name: string | null;
  status: "completed" | "voided";
  total_pesewas: number;
  created_at: string;
  item_count: number;
}

export interface NewSaleLine {
  variant_id: string;
  sell_unit_id: string;
  qty_milli: number;
  line_discount_pesewas: number;
}

export interface NewSalePayment {
  method: SaleMethod;
  amount_pesewas: number;
  momo_ref?: string;
}

export interface NewSale {
  lines: NewSaleLine[];
  cart_discount_pesewas: number;
  payments: NewSalePayment[];
  cash_tendered_pesewas: number;
  expected_total_pesewas: number;
  customer_id?: string;
  credit_approval?: string;
}

export interface SaleVoidBody {
  reason: string;
  refund_method?: PayMethod;
}

export interface HeldCart {
  id: string;
  cashier_id: string;
  cashier_name: string;
  label: string;
  // Kept as the screen wrote it.
  payload: unknown;
  created_at: string;
}

// ---- catalogue

export interface Category {
  id: string;
  name: string;
  active: boolean;
}

export interface CatalogueUnit {
  id: string;
  variant_id: string;
  name: string;
  factor_milli: number;
  price_pesewas: number;
  is_default: boolean;
  active: boolean;
}

export interface Variant {
  id: string;
  product_id: string;
  name: string;
  sku: string | null;
  reorder_level_milli: number;
  on_hand_milli: number;
  // Only for owners and managers.
  avg_cost_pesewas_per_base?: number;
  has_movements: boolean;
  active: boolean;
  units: CatalogueUnit[];
}

export interface Product {
  id: string;
  name: string;
  category_id: string | null;
  category_name: string;
  base_unit: BaseUnit;
  allow_negative_stock: boolean;
  active: boolean;
  aliases: string[];
  variants: Variant[];
  created_at: string;
}

export interface NewUnit {
  name: string;
  factor_milli: number;
  price_pesewas: number;
  is_default: boolean;
}

export interface NewVariant {
  name: string;
  sku?: string | null;
  reorder_level_milli?: number;
  units: NewUnit[];
}

export interface NewProduct {
  name: string;
  category_id?: string | null;
  base_unit: BaseUnit;
  allow_negative_stock?: boolean;
  aliases?: string[];
  variants: NewVariant[];
}

export interface ProductUpdate {
  name: string;
  category_id: string | null;
  allow_negative_stock: boolean;
  active: boolean;
  aliases: string[];
}

export interface VariantUpdate {
  name: string;
  sku: string | null;
  reorder_level_milli: number;
  active: boolean;
}

export interface UnitUpdate extends NewUnit {
  active: boolean;
}

// ---- inventory: a product with opening stock, and the catalogue import

export interface Opening {
  qty_milli: number;
  cost_pesewas_per_base?: number;
}

export interface NewVariantWithOpening extends NewVariant {
  opening?: Opening | null;
}

export interface NewProductWithOpening extends Omit<NewProduct, "variants"> {
  variants: NewVariantWithOpening[];
}

export interface ImportRowError {
  row: number;
  column: string;
  message: string;
}

export interface ImportResult {
  committed: boolean;
  summary: {
    products: number;
    variants: number;
    units: number;
    categories_created: number;
    opening_movements: number;
  };
  errors: ImportRowError[];
}

// ---- stock

export interface StockRow {
  variant_id: string;
  product_id: string;
  product_name: string;
  variant_name: string;
  category_name: string;
  base_unit: BaseUnit;
  on_hand_milli: number;
  on_hand_display: string;
  reorder_level_milli: number;
  low: boolean;
  default_unit: string;
  default_price_pesewas: number;
  // Only for owners and managers.
  avg_cost_pesewas_per_base?: number;
  value_at_cost_pesewas?: number;
  value_at_price_pesewas: number;
}

export interface StockReport {
  rows: StockRow[];
  totals: {
    value_at_cost_pesewas?: number;
    value_at_price_pesewas: number;
    low_count: number;
  };
}

export interface Movement {
  id: string;
  variant_id: string;
  qty_milli: number;
  type: string;
  ref_type: string | null;
  ref_id: string | null;
  cost_pesewas_per_base: number;
  reason: string;
  created_at: string;
  created_by: string | null;
  created_by_name: string;
  balance_after_milli: number;
}

export interface OpeningBody {
  variant_id: string;
  qty_milli: number;
  cost_pesewas_per_base: number;
}

export interface AdjustmentBody {
  variant_id: string;
  kind: string;
  qty_milli: number;
  reason: string;
}

export interface RebuildResult {
  checked: number;
  fixed: { variant_id: string; was_milli: number; now_milli: number }[];
}

// ---- customers

export interface Aging {
  d0_30: number;
  d31_60: number;
  d61_90: number;
  d90_plus: number;
}

export interface Customer {
  id: string;
  name: string;
  phone: string;
  credit_limit_pesewas: number | null;
  active: boolean;
  balance_pesewas: number;
  aging: Aging;
  last_payment_at: string | null;
  days_since_last_payment: number | null;
  created_at: string;
}

export interface CustomerBody {
  name: string;
  phone?: string;
  credit_limit_pesewas?: number | null;
  no_limit?: boolean;
}

export interface CustomerStatementEntry {
  id: string;
  date: string;
  kind: string;
  ref: string;
  debit_pesewas: number;
  credit_pesewas: number;
  running_pesewas: number;
  voided: boolean;
  note: string;
  created_by: string;
}

export interface CustomerStatement {
  customer: Customer;
  entries: CustomerStatementEntry[];
}

export interface OpenSale {
  sale_id: string;
  receipt_no: string;
  business_date: string;
  credit_pesewas: number;
  paid_pesewas: number;
  open_pesewas: number;
}

export interface Collection {
  id: string;
  customer_id: string;
  customer_name: string;
  method: PayMethod;
  momo_ref: string;
  receipt_no: string;
  business_date: string;
  amount_pesewas: number;
  balance_after_pesewas: number;
  allocations: {
    sale_id: string;
    sale_receipt_no: string;
    sale_business_date: string;
    amount_pesewas: number;
    reversed: boolean;
  }[];
  voided: boolean;
  void_reason: string;
  created_at: string;
  created_by_name: string;
  reactivated?: true;
}

export interface CollectionBody {
  method: PayMethod;
  amount_pesewas: number;
  momo_ref?: string;
  allocations?: { sale_id: string; amount_pesewas: number }[];
}

export interface PayBack {
  id: string;
  customer_id: string;
  method: PayMethod;
  amount_pesewas: number;
  balance_after_pesewas: number;
  business_date: string;
}

export interface PayBackBody {
  method: PayMethod;
  amount_pesewas: number;
  momo_ref?: string;
  note?: string;
}

// ---- suppliers and purchases

export interface Supplier {
  id: string;
  name: string;
  phone: string;
  active: boolean;
  balance_pesewas: number;
  last_payment_at: string | null;
  days_since_last_payment: number | null;
  created_at: string;
}

export interface SupplierBody {
  name: string;
  phone?: string;
}

export interface SupplierPayment {
  id: string;
  supplier_id: string;
  supplier_name: string;
  purchase_id: string | null;
  method: PayMethod;
  amount_pesewas: number;
  momo_ref: string;
  note: string;
  business_date: string;
  balance_after_pesewas: number;
  voided: boolean;
  void_reason: string;
  created_at: string;
  created_by_name: string;
  reactivated?: true;
}

export interface SupplierPaymentBody {
  method: PayMethod;
  amount_pesewas: number;
  momo_ref?: string;
  note?: string;
}

export interface SupplierStatement {
  supplier: Supplier;
  entries: {
    id: string;
    date: string;
    kind: string;
    ref: string;
    debit_pesewas: number;
    credit_pesewas: number;
    running_pesewas: number;
    voided: boolean;
    note: string;
  }[];
}

export interface PurchaseLine {
  line_no: number;
  variant_id: string;
  sell_unit_id: string;
  item_label: string;
  unit_name: string;
  factor_milli: number;
  qty_milli: number;
  base_qty_milli: number;
  unit_cost_pesewas: number;
  cost_pesewas_per_base: number;
  line_total_pesewas: number;
}

export interface Purchase {
  id: string;
  supplier_id: string;
  supplier_name: string;
  invoice_no: string;
  purchase_date: string;
  business_date: string;
  note: string;
  total_pesewas: number;
  lines: PurchaseLine[];
  payment: SupplierPayment | null;
  balance_after_pesewas: number;
  created_at: string;
  created_by_name: string;
}

export interface PurchaseSummary {
  id: string;
  supplier_id: string;
  supplier_name: string;
  invoice_no: string;
  purchase_date: string;
  business_date: string;
  total_pesewas: number;
  paid_now_pesewas: number;
  line_count: number;
  created_at: string;
}

export interface NewPurchase {
  supplier_id: string;
  invoice_no?: string;
  purchase_date?: string;
  note?: string;
  lines: { variant_id: string; sell_unit_id: string; qty_milli: number; unit_cost_pesewas: number }[];
  paid?: SupplierPaymentBody | null;
}

// ---- expenses and drawings

export interface ExpenseCategory {
  id: string;
  name: string;
  active: boolean;
}

interface MoneyOut {
  id: string;
  method: PayMethod;
  momo_ref: string;
  note: string;
  amount_pesewas: number;
  voided: boolean;
  void_reason: string;
  void_business_date: string;
  created_at: string;
  created_by_name: string;
}

export interface Expense extends MoneyOut {
  category_id: string;
  category_name: string;
  expense_date: string;
}

export interface Drawing extends MoneyOut {
  drawing_date: string;
}

export interface NewExpense {
  category_id: string;
  method: PayMethod;
  momo_ref?: string;
  note?: string;
  expense_date?: string;
  amount_pesewas: number;
}

export interface NewDrawing {
  method: PayMethod;
  momo_ref?: string;
  note?: string;
  drawing_date?: string;
  amount_pesewas: number;
}

// ---- cash-up

export interface ExpectedTerms {
  opening_float: number;
  sale_receipts: number;
  collections: number;
  collection_voids: number;
  refunds: number;
  supplier_payments: number;
  supplier_payment_voids: number;
  expenses: number;
  expense_voids: number;
  drawings: number;
  drawing_voids: number;
  pay_backs: number;
}

export type CashUpStatus = "not_closed" | "closed" | "reopened";

export interface CashUp {
  business_date: string;
  status: CashUpStatus;
  opening_float_pesewas: number;
  reference_float_pesewas: number | null;
  terms: { cash: ExpectedTerms; momo: ExpectedTerms; bank: ExpectedTerms };
  expected_cash_pesewas: number;
  expected_momo_pesewas: number;
  expected_bank_pesewas: number;
  counted_cash_pesewas: number | null;
  counted_momo_pesewas: number | null;
  variance_cash_pesewas: number | null;
  variance_momo_pesewas: number | null;
  variance_note: string;
  closed_at: string | null;
  closed_by_name: string;
  reopened_at: string | null;
  reopened_by_name: string;
  threshold_pesewas: number;
}

export interface CashUpSummary {
  business_date: string;
  status: CashUpStatus;
  expected_cash_pesewas: number | null;
  counted_cash_pesewas: number | null;
  variance_cash_pesewas: number | null;
  expected_momo_pesewas: number | null;
  counted_momo_pesewas: number | null;
  variance_momo_pesewas: number | null;
}

export interface CashUpClose {
  opening_float_pesewas: number;
  counted_cash_pesewas: number;
  counted_momo_pesewas: number;
  note?: string;
}

export interface CashUpSettings {
  variance_threshold_pesewas: number;
}

// ---- reports

export interface SalesReport {
  by_day: { date: string; sales: number; revenue_pesewas: number; cogs_pesewas: number; gross_profit_pesewas: number }[];
  by_product: { variant_id: string; label: string; base_qty_milli: number; line_total_pesewas: number; cogs_pesewas: number }[];
  by_cashier: { cashier_id: string; name: string; sales: number; revenue_pesewas: number }[];
  by_method: { method: SaleMethod; amount_pesewas: number }[];
  cart_discounts_pesewas: number;
  revenue_pesewas: number;
}

export interface ProfitReport {
  revenue_pesewas: number;
  cogs_pesewas: number;
  gross_profit_pesewas: number;
  expenses_pesewas: number;
  net_profit_pesewas: number;
  drawings_pesewas: number;
  expenses_by_category: { category_id: string; name: string; amount_pesewas: number }[];
}

export interface VoidRow {
  date: string;
  time: string;
  kind: string;
  ref: string;
  user_name: string;
  reason: string;
  amount_pesewas: number | null;
  qty_milli: number | null;
  detail: string;
}

export interface Dashboard {
  date: string;
  sales_by_method: Partial<Record<SaleMethod, number>>;
  sales_count: number;
  gross_profit_pesewas: number;
  low_stock_count: number;
  debtors_total_pesewas: number;
  debtors_count: number;
  cash_up_status: CashUpStatus;
  cash_up_variance_cash: number | null;
}

// ---- settings: the printer

export type PrinterKind = "none" | "network" | "usb";

export interface PrinterConfig {
  kind: PrinterKind;
  address: string;
  queue: string;
  auto_print: boolean;
}

// ---- backups

export interface Snapshot {
  name: string;
  at: string;
  size_bytes: number;
}

export interface BackupStatus {
  last_snapshot_at: string | null;
  last_error: string;
  cloud: { enabled: boolean; last_uploaded: string; last_upload_at: string | null; last_error: string };
}

export interface RestorePreview {
  shop_name: string;
  last_activity_at: string | null;
  sales: number;
  products: number;
  source: string;
  // New for each staging; the confirmation sends it back.
  staged_id: string;
}

export interface CloudSettings {
  enabled: boolean;
  endpoint: string;
  region: string;
  bucket: string;
  prefix: string;
  access_key_id: string;
  secret_set: boolean;
}

export interface CloudSettingsBody {
  enabled: boolean;
  endpoint: string;
  region: string;
  bucket: string;
  prefix: string;
  access_key_id: string;
  // Sent only when a new secret was typed: left out, the stored one stays.
  secret_access_key?: string;
}

// ---- system

export interface Notice {
  id: string;
  kind: string;
  message: string;
  at: string;
}

export interface LANState {
  enabled: boolean;
  port: number;
  urls: string[];
}

export interface UpdateStatus {
  enabled: boolean;
  current: string;
  latest: string;
  // The version waiting to be installed; empty when none.
  ready: string;
  last_checked_at: string | null;
  error: string;
  install_now: boolean;
}
