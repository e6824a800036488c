// Signing in and out, approvals on the spot, and the owner's list of
// staff accounts.
import { queryOptions } from "@tanstack/react-query";
import { apiRequest } from "./request";
import type { Approval, ApprovalRequestBody, NewUser, User, UserTile } from "./types";
import { write } from "./write";

const at = encodeURIComponent;

export const usersKeys = {
  all: ["users"] as const,
  tiles: ["users", "tiles"] as const,
  list: ["users", "list"] as const,
};

export const listSignInTiles = (signal?: AbortSignal) => apiRequest<UserTile[]>("/auth/users", { signal });
export const signIn = (userId: string, pin: string) => apiRequest<User>("/auth/login", { body: { user_id: userId, pin } });
export const signOut = () => apiRequest<void>("/auth/logout", { method: "POST" });
export const getMe = () => apiRequest<User>("/auth/me");
export const requestApproval = (body: ApprovalRequestBody) => apiRequest<Approval>("/auth/approvals", { body });

export const listUsers = (signal?: AbortSignal) => apiRequest<User[]>("/users", { signal });
export const createUser = (body: NewUser) => apiRequest<User>("/users", { body });
export const deactivateUser = (id: string) => apiRequest<void>(`/users/${at(id)}/deactivate`, { method: "POST" });
export const resetPIN = (id: string, pin: string) => apiRequest<void>(`/users/${at(id)}/pin`, { body: { pin } });

export const signInTilesQuery = () => queryOptions({ queryKey: usersKeys.tiles, queryFn: ({ signal }) => listSignInTiles(signal) });
export const usersQuery = () => queryOptions({ queryKey: usersKeys.list, queryFn: ({ signal }) => listUsers(signal) });

export const signInWrite = write((a: { userId: string; pin: string }) => signIn(a.userId, a.pin));
export const requestApprovalWrite = write(requestApproval);
export const createUserWrite = write(createUser, () => [usersKeys.all]);
export const deactivateUserWrite = write(deactivateUser, () => [usersKeys.all]);
export const resetPINWrite = write((a: { id: string; pin: string }) => resetPIN(a.id, a.pin));
