// The first run: whether the shop is set up, and setting it up (which signs
// the owner in). Restoring a backup instead is in backup.ts.
import { apiRequest } from "./request";
import type { SetupBody, SetupStatus, User } from "./types";
import { write } from "./write";

export const getSetupStatus = () => apiRequest<SetupStatus>("/setup/status");
export const setUpShop = (body: SetupBody) => apiRequest<User>("/setup", { body });

export const setUpShopWrite = write(setUpShop);
