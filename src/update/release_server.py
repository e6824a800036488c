#!/usr/bin/python3
"""A release folder over HTTPS on 127.0.0.1, for the updater's tests.

    release_server.py ROOT CERT KEY

Serves the files under ROOT with the given certificate and prints
{"port": N} on standard output once it listens. It then reads one JSON
command a line on standard input and answers each with one JSON line:

    {"rule": PATH, "status": 302, "location": URL}  answer PATH with that status
    {"rule": PATH, "mode": "cut"}    send half of PATH's body, then drop the connection
    {"rule": PATH, "mode": "hold"}   send half of PATH's body, then wait for "release"
    {"release": PATH}                let held and later requests for PATH finish
    {"wait_held": PATH}              answer once a request for PATH is being held
    {"hits": PATH}                   {"hits": N}: requests for PATH so far
    {"reset": true}                  forget rules, counts and releases

It ends when standard input closes.
"""

import http.server
import json
import os
import socket
import ssl
import sys
import threading

ROOT = sys.argv[1]
cv = threading.Condition()
rules = {}
hits = {}
held = {}
released = set()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with cv:
            hits[path] = hits.get(path, 0) + 1
            rule = dict(rules.get(path, {}))
        status = rule.get("status", 200)
        if status != 200:
            self.send_response(status)
            if "location" in rule:
                self.send_header("Location", rule["location"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        name = os.path.normpath(os.path.join(ROOT, path.lstrip("/")))
        if not name.startswith(ROOT + os.sep) or not os.path.isfile(name):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(name, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        mode = rule.get("mode")
        if mode in ("cut", "hold"):
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            if mode == "cut":
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            with cv:
                held[path] = held.get(path, 0) + 1
                cv.notify_all()
                cv.wait_for(lambda: path in released)
            self.wfile.write(data[len(data) // 2 :])
        else:
            self.wfile.write(data)


def command(line):
    cmd = json.loads(line)
    with cv:
        if "rule" in cmd:
            path = cmd.pop("rule")
            rules[path] = cmd
        elif "release" in cmd:
            released.add(cmd["release"])
            cv.notify_all()
        elif "wait_held" in cmd:
            cv.wait_for(lambda: held.get(cmd["wait_held"], 0) > 0)
        elif "hits" in cmd:
            return {"hits": hits.get(cmd["hits"], 0)}
        elif "reset" in cmd:
            rules.clear()
            hits.clear()
            held.clear()
            released.clear()
    return {"ok": True}


def main():
    global ROOT
    ROOT = os.path.realpath(ROOT)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    # A client that went away mid-answer is part of the tests, not news.
    server.handle_error = lambda request, address: None
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    for line in sys.stdin:
        if line.strip():
            print(json.dumps(command(line)), flush=True)
    # Let held requests go, so that no client waits on a server that ends.
    with cv:
        released.update(rules.keys())
        cv.notify_all()


if __name__ == "__main__":
    main()
