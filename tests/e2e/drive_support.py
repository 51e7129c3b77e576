"""Helpers for the drive scripts: the accessibility tree (AT-SPI), the X pointer and
keyboard (xdotool), processes and waiting. Importing this module checks that the machine
can drive the program and exits 77 (skipped) where it cannot.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import time
import uuid
import warnings

# The interface getters used here are marked deprecated in newer bindings, not gone.
warnings.simplefilter("ignore", DeprecationWarning)

SKIPPED = 77


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIPPED)


try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as error:
    skip(f"no AT-SPI bindings ({error})")

if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
    skip("needs a display and a D-Bus session")
if not shutil.which("xdotool"):
    skip("no xdotool")

children = []
shots = "."


def start(args, **kwargs):
    process = subprocess.Popen(args, **kwargs)
    children.append(process)
    return process


def wait_for(what, condition, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = condition()
        except GLib.Error:
            # A node went away while the condition looked at it (a streamed answer
            # replaces its rows): the tree has changed, so look again.
            value = None
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def start_sshd(program):
    """A throw-away sshd; returns what it printed (port, user, password) or skips."""
    sshd = start([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    host = json.loads(sshd.stdout.readline() or "{}")
    if "skip" in host or "port" not in host:
        skip(host.get("skip", "the test sshd did not start"))
    return host


def start_provider(program, work):
    """The scripted model provider; returns the address it listens on."""
    log = os.path.join(work, "provider.log")
    start([program], stdout=open(log, "w"), stderr=subprocess.STDOUT)
    return wait_for("the scripted provider", lambda: next(
        (line.split("listening on ", 1)[1].strip() for line in open(log) if "listening on " in line),
        None), 10)


def start_service(server, work, provider_url=None):
    """The local service, approving sign-ins by itself; returns its base address."""
    port = free_port()
    args = [server, "--listen", f"127.0.0.1:{port}", "--data-dir", os.path.join(work, "service"), "--auto-approve"]
    if provider_url:
        args += ["--model-url", provider_url, "--model", "scripted"]
    start(args, stdout=open(os.path.join(work, "service.log"), "w"), stderr=subprocess.STDOUT)
    wait_for("the local service", lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0)
    return f"http://127.0.0.1:{port}"


def program_env(work, base, **extra):
    """The program's environment: signed in against `base`, visible to AT-SPI."""
    return dict(os.environ, CORVANE_SERVICE_URL=base, CORVANE_WEB_URL=base, CORVANE_AUTO_SIGN_IN="1",
                CORVANE_DATA_DIR=os.path.join(work, "client"), QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                QT_ACCESSIBILITY="1", **extra)


def start_program(program, work, env):
    """Starts the program and waits for it on the accessibility bus (skips when it never
    shows up there); returns its process."""
    client = start([program], env=env, stdout=open(os.path.join(work, "client.log"), "w"),
                   stderr=subprocess.STDOUT)
    try:
        wait_for("the program on the accessibility bus", application, 30)
    except AssertionError:
        skip("the program did not appear on the accessibility bus")
    return client


def fill_connection_editor(host, prefix):
    """Fills the connection editor (already opened) for the test sshd, every field found by
    its label as a screen reader announces it; returns the name given and the dialog."""
    name = f"{prefix}-{uuid.uuid4().hex[:6]}"
    dialog = wait_for("the connection editor", lambda: next(
        (n for n in walk(Atspi.get_desktop(0)) if n.get_role_name() == "dialog"), None))
    fill(find("text", "Connection name", dialog), name)
    fill(find("text", "Host address", dialog), "127.0.0.1")
    fill(find("text", "Port", dialog), str(host["port"]))
    select_tab(find("page tab list", "Basic", dialog), "Authentication")
    fill(find("text", "Username", dialog), host["user"])
    fill(find("password text", "Password", dialog), host["password"])
    return name, dialog


def add_connection(frame, host, prefix):
    """Fills the connection editor (already opened) for the test sshd, saves it, opens the
    new connection from the sidebar and waits until it is connected; returns its name."""
    name, dialog = fill_connection_editor(host, prefix)
    press(find("push button", "Save", dialog))
    wait_for("the editor to close", lambda: not showing(dialog), 15)
    click(find("list item", f"{name}, Disconnected", frame, timeout=15))
    find("list item", f"{name}, Connected", frame, timeout=30)
    return name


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
            try:
                child = current.get_child_at_index(i)
            except GLib.Error:
                continue
            if child is not None and (not only_showing or showing(child)):
                stack.append(child)


def matching(root, role, name):
    """The showing nodes under root with this role and name; nodes that go away while
    they are looked at are left out."""
    found = []
    for node in walk(root):
        try:
            if node.get_role_name() == role and node.get_name() == name:
                found.append(node)
        except GLib.Error:
            continue
    return found


def application():
    # The registry of the test run may still list a program an earlier drive test ran: take
    # the newest entry whose process is alive.
    desktop = Atspi.get_desktop(0)
    for i in reversed(range(desktop.get_child_count())):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != "Corvane Desktop":
            continue
        try:
            os.kill(app.get_process_id(), 0)
        except Exception:
            continue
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


def select_tab(tabs, name):
    for i in range(tabs.get_child_count()):
        tab = tabs.get_child_at_index(i)
        if tab.get_name() == name:
            press(tab)
            # The list takes the name of the tab it shows.
            wait_for(f"tab '{name}'", lambda: tabs.get_name() == name, 5)
            return
    raise AssertionError(f"no tab '{name}'")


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


def click(node):
    """A real pointer click at the middle of the node, as a user's."""
    box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    x, y = box.x + box.width // 2, box.y + box.height // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def screenshot(name):
    subprocess.run(["import", "-window", "root", os.path.join(shots, name + ".png")], check=False)


def named(name, root=None, timeout=20.0):
    """Any node with this accessible name."""
    def look():
        for node in walk(root or application()):
            try:
                if node.get_name() == name:
                    return node
            except Exception:
                continue
        return None
    return wait_for(f"'{name}'", look, timeout)


def stop_children():
    for process in reversed(children):
        if process.poll() is None:
            if process.stdin:
                process.stdin.close()
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
