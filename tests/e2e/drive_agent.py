#!/usr/bin/python3
"""Drives the agent's action cards in the real program, as its user would, against the
local service, a throw-away sshd and the scripted model provider:

  sign in -> add and open a connection -> ask the agent to clean up /tmp/demo -> the card
  asks for approval -> "Continue" -> the command runs in the terminal and /tmp/demo is
  gone from the host -> ask again -> "Cancel" -> /tmp/demo stays.

  drive_agent.py <corvane> <corvane-server> <corvane-test-sshd> <corvane-scripted-provider> <shots-folder>

Exits 77 (skipped) where this machine has no accessibility bus or cannot run sshd.
"""

import os
import pwd
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drive_support as d  # noqa: E402  (checks the machine first)

program, server, sshd_program, provider_program, shots = sys.argv[1:6]
os.makedirs(shots, exist_ok=True)
d.shots = shots
work = tempfile.mkdtemp(prefix="corvane-drive-agent-")
DEMO = "/tmp/demo"


def make_demo(user):
    """/tmp/demo with a file in it, owned by the SSH user (so that user may remove it)."""
    os.makedirs(DEMO, exist_ok=True)
    with open(os.path.join(DEMO, "keep.txt"), "w") as f:
        f.write("demo\n")
    entry = pwd.getpwnam(user)
    for path in (DEMO, os.path.join(DEMO, "keep.txt")):
        os.chown(path, entry.pw_uid, entry.pw_gid)


def labels_starting(prefix, root):
    found = []
    for node in d.walk(root):
        try:
            if node.get_role_name() == "label" and (node.get_name() or "").startswith(prefix):
                found.append(node)
        except Exception:
            continue
    return found


def buttons(name, root):
    return d.matching(root, "push button", name)


DRAFT = "and afterwards check the disk"


def composer_text(frame):
    node = d.find("text", "Send", frame)
    text = node.get_text_iface()
    return text.get_text(0, text.get_character_count()) if text else ""


def ask(frame, text):
    composer = d.find("text", "Send", frame)
    d.click(composer)
    subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "10", text], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)


try:
    host = d.start_sshd(sshd_program)
    if os.path.exists(DEMO) and os.geteuid() != 0:
        d.skip(f"{DEMO} exists and cannot be handed to the SSH user")

    provider_url = d.start_provider(provider_program, work)
    base = d.start_service(server, work, provider_url)
    env = d.program_env(work, base)
    d.start_program(program, work, env)

    frame = d.find("frame", "Corvane Desktop")
    d.press(d.find("push button", "Add SSH connection"))
    name = d.add_connection(frame, host, "agent")
    time.sleep(1.0)

    # The agent proposes the removal; the card waits for the user.
    make_demo(host["user"])
    ask(frame, "please clean up /tmp/demo")
    d.wait_for("the approval card", lambda: labels_starting("Approval required", frame), 40)
    continue_button = d.wait_for("'Continue'", lambda: next(iter(buttons("Continue", frame)), None), 5)
    assert buttons("Copy command", frame) and buttons("Cancel", frame), "the card's buttons are missing"
    d.screenshot("agent-1-approval")
    assert os.path.exists(DEMO), "the command ran before it was approved"

    # A half-typed next question waits in the composer while the user approves.
    composer = d.find("text", "Send", frame)
    d.click(composer)
    subprocess.run(["xdotool", "type", "--delay", "10", DRAFT], check=True)
    d.wait_for("the draft in the composer", lambda: DRAFT in composer_text(frame), 10)

    # Continue: the confirm marker goes to the agent, the service types the command into
    # the terminal, the folder is gone.
    d.click(continue_button)
    d.wait_for(f"{DEMO} removed on the host", lambda: not os.path.exists(DEMO), 40)
    d.find("label", "Released, executing", frame, timeout=10)
    d.wait_for("the run to end", lambda: buttons("Send", frame) and not buttons("Stop", frame), 40)
    assert DRAFT in composer_text(frame), "approving the card took the draft out of the composer"
    d.screenshot("agent-2-confirmed")

    # Another proposal, cancelled: nothing runs.
    make_demo(host["user"])
    ask(frame, "delete /tmp/demo once more")
    d.wait_for("a second card", lambda: buttons("Cancel", frame), 40)
    d.click(buttons("Cancel", frame)[0])
    d.find("label", "Action canceled", frame, timeout=10)
    time.sleep(2.0)
    assert os.path.exists(os.path.join(DEMO, "keep.txt")), "a cancelled command ran"
    d.screenshot("agent-3-cancelled")
    missing = d.unnamed_controls(frame)
    assert not missing, "controls without an accessible name:\n  " + "\n  ".join(missing)
    print("drove the agent: approval card, Continue ran rm -rf /tmp/demo in the terminal,"
          " Cancel left a second proposal unrun")
finally:
    d.stop_children()
    if os.path.isdir(DEMO) and os.geteuid() == 0:
        subprocess.run(["rm", "-rf", DEMO], check=False)
