#!/usr/bin/env python3
"""Opens a page in headless Chromium and prints what an element shows.

    browser_page.py URL ELEMENT_ID SECONDS

Starts Debian's chromium headless with a new empty profile, drives it over
its DevTools pipe, and prints one line each time the element's text
changes: the milliseconds since the page was opened, a TAB, the text. The
first line is "charset<TAB>" and the page's character set. Each line read
on stdin is run in the page as JavaScript (a test playing the cashier).
Ends after SECONDS, or when stdin closes.
"""
import json
import os
import select
import subprocess
import sys
import tempfile
import time

url, element, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])

# Chromium reads commands from its fd 3 and answers on its fd 4.
to_browser_read, to_browser_write = os.pipe()
from_browser_read, from_browser_write = os.pipe()
profile = tempfile.TemporaryDirectory(prefix="browser-page-")


def give_pipes():
    # Either pipe may already sit on 3 or 4: move both out of the way first.
    reading, writing = os.dup(to_browser_read), os.dup(from_browser_write)
    os.dup2(reading, 3)
    os.dup2(writing, 4)
    os.set_inheritable(3, True)
    os.set_inheritable(4, True)


# Chromium refuses to start as root with its sandbox on.
sandbox = ["--no-sandbox"] if hasattr(os, "geteuid") and os.geteuid() == 0 else []
browser = subprocess.Popen(
    ["/usr/bin/chromium", "--headless", *sandbox, "--disable-gpu", "--disable-quic",
     "--no-first-run", "--disable-background-networking", "--disable-component-update",
     "--disable-sync", "--user-data-dir=" + profile.name, "--remote-debugging-pipe",
     "about:blank"],
    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    # Descriptors are not inherited unless made so: only the two dup2 made.
    preexec_fn=give_pipes, close_fds=False)
os.close(to_browser_read)
os.close(from_browser_write)

received = b""
next_id = 0


def call(method, params=None, session=None, limit=20.0):
    """Sends a command and waits for its result."""
    global received, next_id
    next_id += 1
    message = {"id": next_id, "method": method, "params": params or {}}
    if session:
        message["sessionId"] = session
    os.write(to_browser_write, json.dumps(message).encode() + b"\0")
    end = time.monotonic() + limit
    while time.monotonic() < end:
        while b"\0" in received:
            text, received = received.split(b"\0", 1)
            answer = json.loads(text)
            if answer.get("id") == next_id:
                if "error" in answer:
                    raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                return answer["result"]
        ready, _, _ = select.select([from_browser_read], [], [], max(0.0, end - time.monotonic()))
        if ready:
            chunk = os.read(from_browser_read, 1 << 16)
            if not chunk:
                break
            received += chunk
    raise RuntimeError(method + ": no answer from the browser")


try:
    target = call("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    opened = time.monotonic()
    call("Page.navigate", {"url": url}, session)
    end = opened + seconds
    shown = None
    charset_told = False
    expression = ("[document.characterSet, (document.getElementById(%s) || {}).textContent]"
                  % json.dumps(element))
    while time.monotonic() < end:
        if select.select([sys.stdin], [], [], 0)[0]:
            script = sys.stdin.readline()
            if not script:
                break
            call("Runtime.evaluate", {"expression": script}, session)
        result = call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                      session)["result"].get("value") or [None, None]
        charset, text = result
        if text is not None and not charset_told:
            print("charset\t%s" % charset, flush=True)
            charset_told = True
        if text is not None and text != shown:
            shown = text
            print("%d\t%s" % ((time.monotonic() - opened) * 1000, text), flush=True)
        time.sleep(0.05)
finally:
    browser.terminate()
    try:
        browser.wait(10)
    except subprocess.TimeoutExpired:
        browser.kill()
        browser.wait()
    profile.cleanup()
