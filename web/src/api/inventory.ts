// Products made with their opening stock, and the catalogue import.
import { apiRequest } from "./request";
import type { ImportResult, NewProductWithOpening, Product } from "./types";

// A link for the browser to download (a CSV file, not JSON).
export const IMPORT_TEMPLATE_URL = "/api/import/template.csv";

export const createProduct = (body: NewProductWithOpening) => apiRequest<Product>("/products", { body });

// A dry run checks the file and writes nothing; the file's problems come
// back in the result, not as a failure.
export const importCatalogue = (csv: string, dryRun: boolean) =>
  apiRequest<ImportResult>("/import/catalogue", { body: { csv, dry_run: dryRun } });
