// Products made with their opening stock, the catalogue import, and the
// writes that edit the catalogue (its requests are in catalogue.ts).
import { addUnit, addVariant, catalogueKeys, copyUnits, createCategory, updateProduct, updateUnit, updateVariant } from "./catalogue";
import { apiRequest } from "./request";
import { stockKeys } from "./stock";
import type { ImportResult, NewProductWithOpening, NewUnit, NewVariant, Product, ProductUpdate, UnitUpdate, VariantUpdate } from "./types";
import { write } from "./write";

// A link for the browser to download (a CSV file, not JSON).
export const IMPORT_TEMPLATE_URL = "/api/import/template.csv";

export const createProduct = (body: NewProductWithOpening) => apiRequest<Product>("/products", { body });

// A dry run checks the file and writes nothing; the file's problems come
// back in the result, not as a failure.
export const importCatalogue = (csv: string, dryRun: boolean) =>
  apiRequest<ImportResult>("/import/catalogue", { body: { csv, dry_run: dryRun } });

// A change to the catalogue shows in the product screens, the till's
// catalogue and the stock list; the editing screens wait for the product
// asked again before saying it was saved.
const catalogueChanges = () => [catalogueKeys.all, stockKeys.all];
const edit = { waits: true };

export const createProductWrite = write(createProduct, catalogueChanges, edit);
export const updateProductWrite = write((a: { id: string; body: ProductUpdate }) => updateProduct(a.id, a.body), catalogueChanges, edit);
export const addVariantWrite = write(
  (a: { productId: string; body: NewVariant }) => addVariant(a.productId, a.body),
  catalogueChanges,
  edit,
);
export const updateVariantWrite = write((a: { id: string; body: VariantUpdate }) => updateVariant(a.id, a.body), catalogueChanges, edit);
export const addUnitWrite = write((a: { variantId: string; body: NewUnit }) => addUnit(a.variantId, a.body), catalogueChanges, edit);
export const copyUnitsWrite = write(
  (a: { variantId: string; fromVariantId: string }) => copyUnits(a.variantId, a.fromVariantId),
  catalogueChanges,
  edit,
);
export const updateUnitWrite = write((a: { id: string; body: UnitUpdate }) => updateUnit(a.id, a.body), catalogueChanges, edit);
export const createCategoryWrite = write(createCategory, () => [catalogueKeys.all], edit);
// A dry run, or a file refused, writes nothing.
export const importCatalogueWrite = write(
  (a: { csv: string; dryRun: boolean }) => importCatalogue(a.csv, a.dryRun),
  (answer, a) => (!a.dryRun && answer.committed ? catalogueChanges() : []),
  edit,
);
