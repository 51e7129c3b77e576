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

import os
import socket
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drive_support  # noqa: E402  (checks the machine first)
from drive_support import (  # noqa: E402
    Atspi, click, find, named, press, screenshot, showing, stop_children, unnamed_controls, wait_for, walk)

program, server, sshd_program, shots = sys.argv[1:5]
os.makedirs(shots, exist_ok=True)
drive_support.shots = shots
work = tempfile.mkdtemp(prefix="corvane-drive-")


# --- the run -------------------------------------------------------------------------------

try:
    host = drive_support.start_sshd(sshd_program)
    base = drive_support.start_service(server, work)
    drive_support.start_program(program, work, drive_support.program_env(work, base))

    # Signed in by itself: the workspace's top bar offers to add a connection.
    frame = find("frame", "Corvane Desktop")
    add = find("push button", "Add SSH connection")
    screenshot("drive-1-workspace")
    missing = unnamed_controls(frame)
    assert not missing, "controls without an accessible name:\n  " + "\n  ".join(missing)

    # The editor: every field found by its label, as a screen reader announces it.
    press(add)
    name, dialog = drive_support.fill_connection_editor(host, "drive")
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
    stop_children()
