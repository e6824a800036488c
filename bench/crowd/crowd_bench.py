#!/usr/bin/env python3
"""What one device can do to the others: a crowd of clients that never read,
and a burst of wrong PINs, against a release build started here.

  crowd_bench.py TAVRO readers N   N signed-in connections, each sending three
                                   pipelined GET /api/products (2,000 products,
                                   2 KB receive buffer, identity) and never
                                   reading; /api/health and a cash sale from
                                   another session at 3, 10 and 20 s.
  crowd_bench.py TAVRO signins     65 wrong-PIN sign-ins at once (13 accounts x 5):
                                   resident memory before and at its peak, the
                                   answers, and a cash sale's time meanwhile.

For example: python3 bench/crowd/crowd_bench.py build/release/tavro readers 192
"""
import http.client, json, os, shutil, socket, subprocess, sys, tempfile, threading, time


def start(binary):
    d = tempfile.mkdtemp(prefix="crowd-bench-")
    p = subprocess.Popen([binary, "serve", "--data-dir", d, "--port", "0"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    for line in p.stdout:
        if line.startswith("TAVRO_READY "):
            port = json.loads(line[len("TAVRO_READY "):])["port"]
            threading.Thread(target=lambda: [None for _ in p.stdout], daemon=True).start()
            p.data_dir = d
            return p, port
    raise SystemExit("server did not start")


def call(port, method, path, body=None, cookie=None, timeout=120, key=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    h = {"Content-Type": "application/json"}
    if cookie:
        h["Cookie"] = cookie
    if key:
        h["Idempotency-Key"] = key
    c.request(method, path, body=json.dumps(body) if body is not None else None, headers=h)
    r = c.getresponse()
    data = r.read()
    cookie_out = r.getheader("Set-Cookie")
    c.close()
    return r.status, data, (cookie_out.split(";")[0] if cookie_out else None)


def rss(pid, key="VmRSS"):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key + ":"):
            v = int(line.split()[1])
            return v if key == "Threads" else v // 1024
    return -1


def setup(port):
    st, _, owner = call(port, "POST", "/api/setup",
                        {"shop_name": "M", "shop_phone": "", "owner_name": "Ama", "owner_pin": "1234"})
    assert st == 201, st
    st, body, _ = call(port, "POST", "/api/products", {
        "name": "Rice", "category_id": None, "base_unit": "kg", "allow_negative_stock": True, "aliases": [],
        "variants": [{"name": "", "sku": "", "reorder_level_milli": 0,
                      "units": [{"name": "kg", "factor_milli": 1000, "price_pesewas": 1500, "is_default": True}],
                      "opening": {"qty_milli": 25000, "cost_pesewas_per_base": 1200}}]}, owner)
    assert st == 201, body
    return owner, json.loads(body)["variants"][0]


sale_n = [0]


def sale(port, owner, v):
    sale_n[0] += 1
    t = time.monotonic()
    st, body, _ = call(port, "POST", "/api/sales", {
        "lines": [{"variant_id": v["id"], "sell_unit_id": v["units"][0]["id"], "qty_milli": 1000,
                   "line_discount_pesewas": 0}],
        "cart_discount_pesewas": 0, "payments": [{"method": "cash", "amount_pesewas": 1500}],
        "cash_tendered_pesewas": 1500, "expected_total_pesewas": 1500}, owner, key=f"crowd-bench-sale-{sale_n[0]:06d}", timeout=30)
    return st, time.monotonic() - t


def health(port):
    t = time.monotonic()
    st, _, _ = call(port, "GET", "/api/health", timeout=30)
    return st, time.monotonic() - t


def readers(binary, n):
    p, port = start(binary)
    owner, v = setup(port)
    csv = "product,variant,category,base_unit,sku,unit,factor,price,default,opening_qty,opening_cost,reorder_level,aliases\r\n"
    for i in range(2000):
        csv += f"Imported product number {i},,Imported,piece,IMP-{i},piece,1,1.50,yes,12,1.00,6,\r\n"
    st, body, _ = call(port, "POST", "/api/import/catalogue", {"csv": csv, "dry_run": False}, owner, timeout=600)
    assert st == 200, body
    st, body, _ = call(port, "GET", "/api/products", cookie=owner)
    print(f"products reply: {len(body)} bytes; rss before {rss(p.pid)} MB")
    ask = ("GET /api/products HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: identity\r\nCookie: " + owner +
           "\r\n\r\n") * 3
    conns = []
    t0 = time.monotonic()
    for _ in range(n):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        s.connect(("127.0.0.1", port))
        s.sendall(ask.encode())
        conns.append(s)
    worst = 0.0
    for at in (3, 10, 20):
        time.sleep(max(0, t0 + at - time.monotonic()))
        hs, ht = health(port)
        ss, stime = sale(port, owner, v)
        worst = max(worst, ht, stime)
        print(f"{n} readers, {at:2d} s: health {hs} in {ht:.3f} s, cash sale {ss} in {stime:.3f} s, "
              f"rss {rss(p.pid)} MB, threads {rss(p.pid, 'Threads')}")
    for s in conns:
        s.close()
    p.terminate()
    p.wait()
    shutil.rmtree(p.data_dir, ignore_errors=True)
    print(f"{n} readers: worst answer {worst:.3f} s")


def signins(binary):
    p, port = start(binary)
    owner, v = setup(port)
    ids = []
    for i in range(13):
        st, body, _ = call(port, "POST", "/api/users", {"name": f"Staff {i}", "role": "cashier", "pin": "5678"}, owner)
        assert st == 201, body
        ids.append(json.loads(body)["id"])
    time.sleep(3)  # the quiet trim after set-up
    before = rss(p.pid)
    hwm_before = rss(p.pid, "VmHWM")
    statuses = []
    lock = threading.Lock()

    def one(uid):
        st, _, _ = call(port, "POST", "/api/auth/login", {"user_id": uid, "pin": "0000"}, timeout=120)
        with lock:
            statuses.append(st)

    threads = [threading.Thread(target=one, args=(uid,)) for uid in ids for _ in range(5)]
    peak = [before]
    done = [False]

    def watch():
        while not done[0]:
            peak[0] = max(peak[0], rss(p.pid))
            time.sleep(0.005)

    w = threading.Thread(target=watch)
    w.start()
    t = time.monotonic()
    for th in threads:
        th.start()
    time.sleep(0.05)
    ss, stime = sale(port, owner, v)
    for th in threads:
        th.join()
    took = time.monotonic() - t
    done[0] = True
    w.join()
    print(f"65 wrong-PIN sign-ins in {took:.2f} s: statuses "
          f"{ {s: statuses.count(s) for s in set(statuses)} }; sale meanwhile {ss} in {stime:.3f} s")
    print(f"rss before {before} MB, peak seen {peak[0]} MB (+{peak[0] - before} MB), "
          f"VmHWM {hwm_before} -> {rss(p.pid, 'VmHWM')} MB (+{rss(p.pid, 'VmHWM') - hwm_before} MB)")
    p.terminate()
    p.wait()
    shutil.rmtree(p.data_dir, ignore_errors=True)


if __name__ == "__main__":
    if sys.argv[2] == "readers":
        readers(sys.argv[1], int(sys.argv[3]))
    else:
        signins(sys.argv[1])
