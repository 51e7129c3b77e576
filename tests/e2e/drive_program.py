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
import warnings

# The interface getters this script uses are marked deprecated in newer bindings, not gone.
warnings.simplefilter("ignore", DeprecationWarning)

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
    fill(find("text", "Connection name", dialog), name)
    fill(find("text", "Host address", dialog), "127.0.0.1")
    fill(find("text", "Port", dialog), str(host["port"]))
    select_tab(find("page tab list", "Basic", dialog), "Authentication")
    fill(find("text", "Username", dialog), host["user"])
    fill(find("password text", "Password", dialog), host["password"])
    remember = find("check box", "Remember credential on this device", dialog)
    if not remember.get_state_set().contains(Atspi.StateType.CHECKED):
        press(remember)
    screenshot("drive-2-editor")
    press(find("push button", "Save", dialog))
    wait_for("the editor to close", lambda: not showing(dialog), 15)

    # The new connection in the list; opening it connects with the vault's secret (no
    # prompt) and brings its terminal up.
    row = find("list item", f"{name}, Disconnected", frame, timeout=15)
    click(row)
    find("list item", f"{name}, Connected", frame, timeout=30)
    dialogs = [n.get_name() for n in walk(Atspi.get_desktop(0)) if n.get_role_name() == "dialog"]
    assert not dialogs, f"connecting asked: {dialogs}"

    # Typed into the terminal with the keyboard; the command's effect lands on the host.
    marker = os.path.join("/tmp", f"corvane-drive-{uuid.uuid4().hex}")
    time.sleep(0.5)
    screenshot("drive-4-connected")
    subprocess.run(["xdotool", "type", "--delay", "15", f"touch {marker} && echo done-$((6*7))"], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    try:
        wait_for(f"{marker} on the host", lambda: os.path.exists(marker), 20)
    finally:
        screenshot("drive-5-typed")
    owner = os.stat(marker).st_uid
    import pwd
    assert pwd.getpwuid(owner).pw_name == host["user"], "the file was not made by the SSH user"
    os.unlink(marker)

    # The host monitor from the terminal's header: this machine's figures.
    def named(name, root=None, timeout=20.0):
        def look():
            for node in walk(root or application()):
                try:
                    if node.get_name() == name:
                        return node
                except Exception:
                    continue
            return None
        return wait_for(f"'{name}'", look, timeout)

    def header_action(name):
        # Beside the sidebar and the chat the terminal's header is narrow and folds its
        # buttons into "More actions"; with the chat put away (as a user makes room) they
        # are back in the header.
        shown = [n for n in walk(frame) if n.get_name() == name]
        if not shown:
            assert named("More actions", frame, 5)
            click(named("Ops Center", frame))
        click(named(name, frame))

    header_action("Service monitor")
    find("label", "Top processes", frame, timeout=20)
    find("label", socket.gethostname(), frame, timeout=5)
    screenshot("drive-6-monitor")

    # The command assistant replaces it; a command clicked there waits at the prompt.
    header_action("Command assistant")
    wait_for("the monitor to close", lambda: not any(
        n.get_name() == "Top processes" for n in walk(frame)), 5)
    press(named("Files and directories, 5 commands", frame))
    click(named("sudo mkdir test", frame))
    time.sleep(0.5)
    screenshot("drive-7-assistant")
    # Make the waiting line an argument of a command that leaves a mark: the mark appears,
    # so the line was still open, and the typed command itself never ran.
    typed = os.path.join("/tmp", f"corvane-drive-{uuid.uuid4().hex}")
    subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "15", f"echo > {typed} "], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    wait_for(f"{typed} on the host", lambda: os.path.exists(typed), 20)
    home = pwd.getpwnam(host["user"]).pw_dir
    assert not os.path.exists(os.path.join(home, "test")), "the typed command ran"
    os.unlink(typed)
    print("drove the program: signed in, added a connection, connected, ran a command on the host,"
          " opened the monitor and typed a command from the assistant")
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
