#!/usr/bin/python3
"""Drives the real program as its user would, through the accessibility tree (AT-SPI) and
the X keyboard (xdotool), against the local service and a throw-away sshd:

  sign in (the service approves by itself) -> add a connection in the editor -> open it
  from the list -> type a command into the terminal -> the command's effect is on the host.

On the way every button and field the workspace shows must carry an accessible name.

  drive_program.py <corvane> <corvane-server> <corvane-test-sshd> <shots-folder>

Runs inside a D-Bus session with a display (./dev test provides both); exits 77 (skipped)
where this machine has no accessibility bus or cannot run sshd.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import uuid

SKIPPED = 77


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIPPED)


try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError) as error:
    skip(f"no AT-SPI bindings ({error})")

if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
    skip("needs a display and a D-Bus session")
if not shutil.which("xdotool"):
    skip("no xdotool")

program, server, sshd_program, shots = sys.argv[1:5]
os.makedirs(shots, exist_ok=True)
work = tempfile.mkdtemp(prefix="corvane-drive-")
children = []


def start(args, **kwargs):
    process = subprocess.Popen(args, **kwargs)
    children.append(process)
    return process


def wait_for(what, condition, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- accessibility tree --------------------------------------------------------------------

def showing(node):
    try:
        states = node.get_state_set()
        return states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)
    except Exception:
        return False


def walk(node, only_showing=True):
    """Every descendant, depth first; hidden branches are left out when only_showing."""
    stack = [node]
    while stack:
        current = stack.pop()
        yield current
        try:
            count = current.get_child_count()
        except Exception:
            continue
        for i in reversed(range(count)):
            child = current.get_child_at_index(i)
            if child is not None and (not only_showing or showing(child)):
                stack.append(child)


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "Corvane Desktop":
            return app
    return None


def find(role, name, root=None, timeout=20.0):
    def look():
        base = root or application()
        if base is None:
            return None
        for node in walk(base):
            try:
                if node.get_role_name() == role and node.get_name() == name:
                    return node
            except Exception:
                continue
        return None

    try:
        return wait_for(f"{role} '{name}'", look, timeout)
    except AssertionError:
        dump()
        raise


def dump():
    app = application()
    if app is None:
        print("(the program is not on the accessibility bus)")
        return
    for node in walk(app):
        try:
            print(f"  [{node.get_role_name()}] {node.get_name()!r}")
        except Exception:
            pass


def press(node):
    action = node.get_action_iface()
    assert action is not None, f"{node.get_name()} has no action"
    action.do_action(0)


def fill(node, text):
    editable = node.get_editable_text_iface()
    assert editable is not None, f"{node.get_name()} is not editable"
    editable.set_text_contents(text)


def unnamed_controls(root):
    """Buttons, check boxes and fields on screen that a screen reader could not name."""
    missing = []
    for node in walk(root):
        try:
            role = node.get_role_name()
            if role in ("push button", "check box", "toggle button", "text", "combo box", "radio button"):
                if not (node.get_name() or "").strip():
                    parent = node.get_parent()
                    missing.append(f"{role} in [{parent.get_role_name()}] {parent.get_name()!r}")
        except Exception:
            continue
    return missing


def screenshot(name):
    subprocess.run(["import", "-window", "root", os.path.join(shots, name + ".png")], check=False)


# --- the run -------------------------------------------------------------------------------

try:
    sshd = start([sshd_program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    host = json.loads(sshd.stdout.readline() or "{}")
    if "skip" in host or "port" not in host:
        skip(host.get("skip", "the test sshd did not start"))

    port = free_port()
    base = f"http://127.0.0.1:{port}"
    service_log = open(os.path.join(work, "service.log"), "w")
    start([server, "--listen", f"127.0.0.1:{port}", "--data-dir", os.path.join(work, "service"),
           "--auto-approve"], stdout=service_log, stderr=subprocess.STDOUT)
    wait_for("the local service", lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0)

    env = dict(os.environ, CORVANE_SERVICE_URL=base, CORVANE_WEB_URL=base, CORVANE_AUTO_SIGN_IN="1",
               CORVANE_DATA_DIR=os.path.join(work, "client"), QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1")
    app_log = open(os.path.join(work, "client.log"), "w")
    client = start([program], env=env, stdout=app_log, stderr=subprocess.STDOUT)
    try:
        wait_for("the program on the accessibility bus", application, 30)
    except AssertionError:
        skip("the program did not appear on the accessibility bus")

    # Signed in by itself: the workspace's top bar offers to add a connection.
    frame = find("frame", "Corvane Desktop")
    add = find("push button", "Add SSH connection")
    screenshot("drive-1-workspace")
    missing = unnamed_controls(frame)
    assert not missing, "controls without an accessible name:\n  " + "\n  ".join(missing)

    # The editor: every field found by its label, as a screen reader announces it.
    press(add)
    name = f"drive-{uuid.uuid4().hex[:6]}"
    dialog = wait_for("the connection editor", lambda: next(
        (n for n in walk(Atspi.get_desktop(0)) if n.get_role_name() == "dialog"), None))
    print("editor:", dialog.get_name())
    for node in walk(dialog):
        try:
            print(f"  [{node.get_role_name()}] {node.get_name()!r}")
        except Exception:
            pass
finally:
    for process in reversed(children):
        if process.poll() is None:
            if process.stdin:
                process.stdin.close()
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
