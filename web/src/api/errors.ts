// The one error type of the API client.

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  // Present only when the answer had details.
  declare readonly details?: unknown;

  constructor(status: number, code: string, message: string, details?: unknown) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.code = code;
    if (details !== undefined) (this as { details?: unknown }).details = details;
  }
}

export const NETWORK_MESSAGE = "Could not reach Tavro. Is it running?";

export function networkError(): ApiError {
  return new ApiError(0, "network", NETWORK_MESSAGE);
}

// The server's error object of a failed answer, with stand-ins for what it lacks.
export function answerError(status: number, body: unknown, withDetails: boolean): ApiError {
  const err = body !== null && typeof body === "object" && "error" in body ? (body as { error: unknown }).error : undefined;
  const o = err !== null && typeof err === "object" ? (err as Record<string, unknown>) : {};
  const code = typeof o.code === "string" && o.code !== "" ? o.code : "unknown";
  const message = typeof o.message === "string" && o.message !== "" ? o.message : "Something went wrong.";
  return new ApiError(status, code, message, withDetails ? o.details : undefined);
}

// The error's own message when the server gave one, else the screen's text.
export function errorText(err: unknown, fallback = "Something went wrong."): string {
  return err instanceof ApiError ? err.message : fallback;
}
