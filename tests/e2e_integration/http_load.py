#!/usr/bin/env python3
"""Loads the display's JSON interface for a while and prints what it saw, as JSON.

    http_load.py PORT SECONDS

At the same time: 32 parallel connections asking for /weight (all of them
well under the interface's limit of connections), clients that
send malformed requests, clients that send their request a byte at a time,
and one reader of the event stream.
"""
import http.client
import json
import socket
import sys
import threading
import time

port = int(sys.argv[1])
seconds = float(sys.argv[2])
end = time.monotonic() + seconds
lock = threading.Lock()
seen = {"statuses": {}, "values": set(), "bad_statuses": {}, "slow_statuses": {},
        "events": 0, "errors": 0}


def note(key, status):
    with lock:
        seen[key][status] = seen[key].get(status, 0) + 1


def reader():
    while time.monotonic() < end:
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            while time.monotonic() < end:
                connection.request("GET", "/weight")
                response = connection.getresponse()
                body = response.read()
                note("statuses", response.status)
                if response.status == 200:
                    value = json.loads(body)["value"]
                    with lock:
                        seen["values"].add(value)
            connection.close()
        except Exception:
            with lock:
                seen["errors"] += 1
            time.sleep(0.05)


def raw(request, pause=0.0):
    with socket.create_connection(("127.0.0.1", port), timeout=2) as connection:
        for at in range(len(request)):
            connection.sendall(request[at:at + 1] if pause else request[at:])
            if not pause:
                break
            time.sleep(pause)
        answer = connection.recv(64).decode("latin-1")
        return answer.split(" ")[1] if answer.startswith("HTTP/1.1 ") else "none"


def malformed():
    requests = [b"GARBAGE\r\n\r\n", b"GET /weight HTTP/9.9\r\n\r\n",
                b"GET /" + b"x" * 9000 + b" HTTP/1.1\r\n\r\n",
                b"POST /zero HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n\r\n",
                b"GET /weighings?after=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                # A till's command from a page not listed, a till's read with
                # too much body, and a method no till uses.
                b"POST /hw_proxy/scale_tare HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n"
                b"Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
                b"POST /hw_proxy/scale_read HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999\r\n\r\n",
                b"DELETE /scale/index.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"]
    at = 0
    while time.monotonic() < end:
        try:
            note("bad_statuses", raw(requests[at % len(requests)]))
        except Exception:
            with lock:
                seen["errors"] += 1
        at += 1


def slow():
    while time.monotonic() < end:
        try:
            note("slow_statuses", raw(b"GET /weight HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 0.05))
        except Exception:
            with lock:
                seen["errors"] += 1


def events():
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        connection.request("GET", "/events")
        response = connection.getresponse()
        while time.monotonic() < end:
            line = response.fp.readline()
            if line.startswith(b"event: "):
                with lock:
                    seen["events"] += 1
    except Exception:
        with lock:
            seen["errors"] += 1


threads = [threading.Thread(target=events)]
threads[0].start()
time.sleep(0.3)
threads += [threading.Thread(target=reader) for _ in range(32)]
threads += [threading.Thread(target=malformed) for _ in range(4)]
threads += [threading.Thread(target=slow) for _ in range(8)]
for thread in threads[1:]:
    thread.start()
for thread in threads:
    thread.join()
seen["values"] = sorted(value for value in seen["values"] if value is not None)
print(json.dumps(seen))
