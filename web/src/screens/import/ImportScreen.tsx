// Bringing a whole catalogue in from a CSV file: every row is checked
// first with a dry run that saves nothing; only a clean check can import.
import { useRef, useState, type ChangeEvent } from "react";
import { useNavigate } from "react-router";
import { CircleCheck } from "lucide-react";
import { toast } from "sonner";
import { useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { IMPORT_TEMPLATE_URL, importCatalogueWrite } from "../../api/inventory";
import type { ImportResult } from "../../api/types";
import { useServerWrite } from "../../api/write";
import { Button, buttonClass } from "../../components/button";
import { Card, CardContent, CardHeader, CardTitle, Notice, Skeleton, Steps } from "../../components/display";
import { Label } from "../../components/form";
import { cn } from "../../lib/cn";
import { Table, TableBody, TableCell, TableHeadings, TableRow } from "../../components/table";
import { currentStep, decodeCsv, FileProblem, MAX_FILE_BYTES, requestTooBig, summaryLine, TOO_BIG } from "./rules";

const steps = [
  { id: "choose", label: "Choose file" },
  { id: "check", label: "Check" },
  { id: "import", label: "Import" },
];

export default function ImportScreen() {
  const [text, setText] = useState<string | null>(null);
  const [result, setResult] = useState<ImportResult | null>(null);
  const [fileError, setFileError] = useState<string | null>(null);
  // The box itself is emptied once read, so the same file can be chosen
  // again; the name of the file shown stays here.
  const [fileName, setFileName] = useState<string | null>(null);
  // Reading the chosen file, before its check is sent.
  const [reading, setReading] = useState(false);
  const importing = useServerWrite(importCatalogueWrite);
  const busy = reading || importing.busy;
  // Each file choice takes the next number; an answer for an older choice is dropped.
  const choice = useRef(0);
  const stillHere = useStillHere();
  const navigate = useNavigate();

  const choose = async (e: ChangeEvent<HTMLInputElement>) => {
    const mine = ++choice.current;
    setResult(null);
    setText(null);
    setFileError(null);
    const input = e.target;
    const file = input.files?.[0];
    setFileName(file?.name ?? null);
    if (!file) return;
    if (file.size > MAX_FILE_BYTES) {
      setFileError(TOO_BIG);
      return;
    }
    setReading(true);
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      // The same file, mended and saved, can then be chosen again.
      input.value = "";
      const csv = decodeCsv(bytes);
      if (requestTooBig(csv)) throw new FileProblem(TOO_BIG);
      setReading(false);
      const checked = await importing.run({ csv, dryRun: true });
      if (mine !== choice.current || !stillHere()) return;
      setText(csv);
      setResult(checked);
    } catch (err) {
      if (mine !== choice.current || !stillHere()) return;
      if (err instanceof FileProblem) setFileError(err.message);
      else toast.error(errorText(err));
    } finally {
      if (mine === choice.current && stillHere()) setReading(false);
    }
  };

  const runImport = async () => {
    if (text === null) return;
    try {
      const done = await importing.run({ csv: text, dryRun: false });
      if (!stillHere()) return;
      if (!done.committed || done.errors.length > 0) {
        setResult(done);
        return;
      }
      toast.success("Catalogue imported");
      void navigate("/products");
    } catch (err) {
      if (!stillHere()) return;
      toast.error(errorText(err));
    }
  };

  const clean = result !== null && result.errors.length === 0;
  return (
    <section aria-labelledby="import-title" className="mx-auto grid max-w-3xl gap-5">
      <div className="grid gap-2">
        <h1 id="import-title" className="font-sign text-2xl text-green-950">
          Import catalogue
        </h1>
        <p className="text-ink-soft">
          Bring in many products at once from a spreadsheet. Tavro checks every row first, and nothing is saved until you press Import.
        </p>
      </div>
      <Steps steps={steps} current={currentStep(result, busy && result === null)} label="Import steps" />
      <Card>
        <CardHeader>
          <CardTitle>1. Choose your file</CardTitle>
        </CardHeader>
        <CardContent>
          <p>Fill in the template, save it as CSV, then choose it here.</p>
          <a href={IMPORT_TEMPLATE_URL} download className="justify-self-start font-semibold text-green-800 underline">
            Download template
          </a>
          <div className="grid gap-1.5">
            <Label htmlFor="import-file">CSV file</Label>
            <div className="flex min-w-0 flex-wrap items-center gap-3">
              <input
                id="import-file"
                type="file"
                accept=".csv,text/csv"
                disabled={busy}
                aria-describedby={fileError ? "import-file-error import-file-name" : "import-file-name"}
                onChange={(e) => void choose(e)}
                className="peer sr-only"
              />
              <label
                htmlFor="import-file"
                aria-hidden
                className={cn(
                  buttonClass("secondary"),
                  "cursor-pointer peer-focus-visible:ring-3 peer-focus-visible:ring-green-600/50 peer-disabled:pointer-events-none peer-disabled:opacity-50",
                )}
              >
                Choose file
              </label>
              <span id="import-file-name" data-slot="file-name" className="min-w-0 break-all text-ink-soft">
                {fileName ?? "No file chosen"}
              </span>
            </div>
            {fileError ? (
              <div id="import-file-error">
                <Notice kind="alert">{fileError}</Notice>
              </div>
            ) : null}
          </div>
        </CardContent>
      </Card>
      <Card>
        <CardHeader>
          <CardTitle>2. Check the rows</CardTitle>
        </CardHeader>
        <CardContent>
          {result === null ? (
            busy ? (
              <div className="grid gap-2">
                <p className="sr-only" role="status">
                  Loading
                </p>
                <Skeleton className="h-8" />
                <Skeleton className="h-8" />
              </div>
            ) : (
              <p className="text-ink-soft">
                Nothing checked yet. Choose a file above and Tavro will go through every row, then tell you what it found.
              </p>
            )
          ) : result.errors.length > 0 ? (
            <>
              <p>Fix these in your file, save it, and choose it again. Nothing has been imported.</p>
              <Table aria-label="Problems found">
                <TableHeadings columns={["Row", "Column", "Problem"]} />
                <TableBody>
                  {result.errors.map((e, i) => (
                    <TableRow key={i}>
                      <TableCell className="tabular-nums">{e.row <= 0 ? "Whole file" : e.row}</TableCell>
                      <TableCell>{e.column}</TableCell>
                      <TableCell>{e.message}</TableCell>
                    </TableRow>
                  ))}
                </TableBody>
              </Table>
            </>
          ) : (
            <p className="flex items-center gap-2 font-semibold text-green-900">
              <CircleCheck className="size-5 text-green-600" aria-hidden />
              {summaryLine(result.summary)}
            </p>
          )}
        </CardContent>
      </Card>
      <Card>
        <CardHeader>
          <CardTitle>3. Import</CardTitle>
        </CardHeader>
        <div className="flex flex-wrap items-center gap-3">
          <Button variant="sun" size="lg" disabled={!clean || busy} onClick={() => void runImport()}>
            Import
          </Button>
          {clean ? null : (
            <p className="text-ink-soft">{result !== null ? "Fix the problems above first." : "Choose and check a file first."}</p>
          )}
        </div>
      </Card>
    </section>
  );
}
