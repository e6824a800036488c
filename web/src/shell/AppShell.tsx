// The signed-in frame: navigation by role, the header, notices and the
// routed screen, with the lock screen over everything while locked.
import { useCallback, useState } from "react";
import { NavLink, Outlet, useLocation, useNavigate } from "react-router";
import { Ellipsis, Lock, LogOut } from "lucide-react";
import { roleLabel, useAuth } from "../auth/AuthProvider";
import { useIdleLock } from "../auth/idle";
import { LockScreen } from "../auth/LockScreen";
import { Button } from "../components/button";
import { PortalContainer, Sheet, SheetContent, SheetHeader, SheetTitle } from "../components/dialog";
import { Logo } from "../components/logo";
import { cn } from "../lib/cn";
import { groupsFor, isActive, showsHeading, type NavGroup, type NavItem } from "./nav";
import { NoticesBanner } from "./NoticesBanner";
import { SavedIndicator } from "./SavedIndicator";

export function AppShell() {
  const { user, status, locked, lock, signOut } = useAuth();
  const onIdle = useCallback(() => lock(), [lock]);
  const [portal, setPortal] = useState<HTMLDivElement | null>(null);
  useIdleLock(onIdle, !locked);
  if (!user) return null;
  const groups = groupsFor(user.role);

  return (
    <PortalContainer.Provider value={portal}>
      <div inert={locked} className="flex h-full">
        <nav aria-label="Main" className="hidden shrink-0 flex-col bg-green-950 text-paper-light md:flex md:w-24 wide:w-60">
          <div className="grid place-items-center p-3 wide:justify-items-start wide:px-4">
            <Logo variant="light" className="size-12 wide:hidden" />
            <Logo variant="wordmarkOnDark" className="hidden h-12 wide:block" />
          </div>
          {/* The first group stays in place; the others scroll in a box of
              their own below it, so no link ever slides under another. */}
          {groups.slice(0, 1).map((g) => (
            <NavGroupLinks key={g.heading} group={g} className="pt-1" />
          ))}
          <div data-slot="nav-scroll" className="relative min-h-0 flex-1 overflow-y-auto">
            {groups.slice(1).map((g) => (
              <NavGroupLinks key={g.heading} group={g} />
            ))}
          </div>
        </nav>

        <div className="flex min-w-0 flex-1 flex-col">
          <header className="flex h-16 shrink-0 items-center gap-3 border-b border-green-900/10 bg-paper px-4">
            <p className="min-w-0 flex-1 truncate font-sign text-xl text-green-950">{status?.shop_name}</p>
            <SavedIndicator />
            <span className="max-w-48 truncate font-semibold max-sm:hidden">{user.name}</span>
            <span className="rounded-full bg-green-100 px-2.5 py-0.5 text-sm font-semibold text-green-900 max-sm:hidden">
              {roleLabel(user.role)}
            </span>
            <Button variant="outline" onClick={lock} aria-label="Lock" className="max-sm:min-w-11 max-sm:px-3">
              <Lock className="size-4" aria-hidden />
              <span className="max-sm:sr-only">Lock</span>
            </Button>
            <Button variant="ghost" onClick={() => void signOut()} aria-label="Log out" className="max-sm:min-w-11 max-sm:px-3">
              <LogOut className="size-4" aria-hidden />
              <span className="max-sm:sr-only">Log out</span>
            </Button>
          </header>
          <NoticesBanner />
          <main className="relative min-h-0 flex-1 overflow-y-auto p-4 max-md:pb-[calc(5.5rem+env(safe-area-inset-bottom))]">
            <Outlet />
          </main>
        </div>
        <PhoneBar items={groups.flatMap((g) => g.items)} locked={locked} />
        <div ref={setPortal} data-slot="shell-dialogs" className="contents" />
      </div>
      {locked ? <LockScreen /> : null}
    </PortalContainer.Provider>
  );
}

function NavGroupLinks({ group, className }: { group: NavGroup; className?: string }) {
  return (
    <div className={cn("grid gap-1 px-2 pb-3", className)}>
      {showsHeading(group) ? (
        <h2 className="sr-only px-2 text-xs font-semibold tracking-wide text-green-300 uppercase wide:not-sr-only">{group.heading}</h2>
      ) : (
        <h2 className="sr-only">{group.heading}</h2>
      )}
      {group.items.map((item) => (
        <SideLink key={item.path} item={item} />
      ))}
    </div>
  );
}

function SideLink({ item }: { item: NavItem }) {
  const { pathname } = useLocation();
  const active = isActive(item.path, pathname);
  const Icon = item.icon;
  const sell = item.path === "/pos";
  return (
    <NavLink
      to={item.path}
      end={item.path === "/"}
      aria-current={active ? "page" : undefined}
      className={cn(
        "flex flex-col items-center justify-center gap-1 rounded-[var(--radius)] px-1 text-center text-xs font-semibold",
        "wide:flex-row wide:justify-start wide:gap-3 wide:px-3 wide:text-left wide:text-sm",
        sell ? "min-h-20 wide:min-h-14" : "min-h-14 wide:min-h-11",
        active ? "bg-paper text-green-950" : "text-paper-light/85 hover:bg-green-900",
      )}
    >
      <Icon className={sell ? "size-7" : "size-5"} aria-hidden />
      <span>{item.label}</span>
    </NavLink>
  );
}

function PhoneBar({ items, locked }: { items: NavItem[]; locked: boolean }) {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  // Locking closes the sheet.
  const [wasLocked, setWasLocked] = useState(locked);
  if (wasLocked !== locked) {
    setWasLocked(locked);
    if (locked) setOpen(false);
  }
  const bar = items.filter((i) => i.phone);
  const more = items.filter((i) => !i.phone);
  const moreActive = more.some((i) => isActive(i.path, pathname));
  const cell = "flex min-h-14 flex-1 flex-col items-center justify-center gap-1 rounded-[var(--radius)] text-xs font-semibold";
  return (
    <nav
      aria-label="Main"
      className="fixed inset-x-0 bottom-0 z-30 flex gap-1 bg-green-950 px-2 pt-1 pb-[calc(0.25rem+env(safe-area-inset-bottom))] text-paper-light md:hidden"
    >
      {bar.map((item) => {
        const Icon = item.icon;
        const active = isActive(item.path, pathname);
        return (
          <NavLink
            key={item.path}
            to={item.path}
            end={item.path === "/"}
            aria-current={active ? "page" : undefined}
            className={cn(cell, active ? "bg-paper text-green-950" : "")}
          >
            <Icon className="size-5" aria-hidden />
            <span>{item.label}</span>
          </NavLink>
        );
      })}
      {more.length > 0 ? (
        <>
          <button type="button" className={cn(cell, moreActive ? "bg-paper text-green-950" : "")} onClick={() => setOpen(true)}>
            <Ellipsis className="size-5" aria-hidden />
            <span>More</span>
          </button>
          <Sheet open={open} onOpenChange={setOpen}>
            <SheetContent side="bottom">
              <SheetHeader>
                <SheetTitle>More</SheetTitle>
              </SheetHeader>
              <div className="grid grid-cols-2 gap-2">
                {more.map((item) => {
                  const Icon = item.icon;
                  const active = isActive(item.path, pathname);
                  return (
                    <button
                      key={item.path}
                      type="button"
                      aria-current={active ? "page" : undefined}
                      className={cn(
                        "flex min-h-20 flex-col items-center justify-center gap-2 rounded-[var(--radius)] border font-semibold",
                        active ? "border-green-900 bg-green-100" : "border-green-900/15",
                      )}
                      onClick={() => {
                        setOpen(false);
                        navigate(item.path);
                      }}
                    >
                      <Icon className="size-6" aria-hidden />
                      {item.label}
                    </button>
                  );
                })}
              </div>
            </SheetContent>
          </Sheet>
        </>
      ) : null}
    </nav>
  );
}
