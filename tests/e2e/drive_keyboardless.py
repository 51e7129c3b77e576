#!/usr/bin/python3
"""Drives the program's toggles and menus through their accessibility actions alone, as a
screen reader or a switch user would (no pointer), against the local service and a
throw-away sshd:

  sign in -> the top bar's sidebar and chat toggles and a rail tab by their actions ->
  the account menu opened by its action, its items found under its button -> add and open
  a connection -> the terminal header's monitor toggle by its action -> the folded
  "More actions" menu opened by its action, an item pressed through the tree.

  drive_keyboardless.py <corvane> <corvane-server> <corvane-test-sshd> <shots-folder>

Exits 77 (skipped) where this machine has no accessibility bus or cannot run sshd.
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drive_support as d  # noqa: E402  (checks the machine first)
from drive_support import Atspi  # noqa: E402

program, server, sshd_program, shots = sys.argv[1:5]
os.makedirs(shots, exist_ok=True)
d.shots = shots
work = tempfile.mkdtemp(prefix="corvane-drive-a11y-")


def checked(node):
    return node.get_state_set().contains(Atspi.StateType.CHECKED)


def present(name, root):
    return any(n.get_name() == name for n in d.walk(root))


def menu_items(button):
    """The items of the menu open under a menu button, by name."""
    items = {}
    for node in d.walk(button):
        try:
            if node.get_role_name() in ("menu item", "check menu item"):
                items[node.get_name()] = node
        except Exception:
            continue
    return items


def open_menu(button, wanted):
    d.press(button)
    try:
        return d.wait_for(f"'{wanted}' under '{button.get_name()}'",
                          lambda: (lambda items: items if wanted in items else None)(menu_items(button)), 10)
    except AssertionError:
        d.screenshot("a11y-failed-menu")
        act = button.get_action_iface()
        print("actions:", [act.get_action_name(i) for i in range(act.get_n_actions())], button.get_role_name())
        for node in d.walk(button, only_showing=False):
            print(f"  [{node.get_role_name()}] {node.get_name()!r} showing={d.showing(node)}")
        raise


try:
    host = d.start_sshd(sshd_program)

    base = d.start_service(server, work)
    env = d.program_env(work, base)
    d.start_program(program, work, env)

    frame = d.find("frame", "Corvane Desktop")
    add = d.find("push button", "Add SSH connection", frame)

    # The top bar's column toggles and the rail's tabs, by their actions.
    chat = d.find("check box", "Ops Center", frame)
    assert checked(chat) and present("Send", frame), "the chat is not open at start"
    d.press(chat)
    d.wait_for("the chat to close", lambda: not present("Send", frame) and not checked(chat), 5)
    d.press(chat)
    d.wait_for("the chat to open again", lambda: present("Send", frame) and checked(chat), 5)
    sidebar = d.find("check box", "Toggle sidebar", frame)
    d.press(sidebar)
    d.wait_for("the sidebar to close", lambda: not present("Connection management", frame), 5)
    d.press(sidebar)
    d.wait_for("the sidebar to open again", lambda: present("Connection management", frame), 5)

    servers = d.named("Servers", frame)
    d.press(d.named("SFTP", frame))
    d.wait_for("the SFTP tab", lambda: not checked(servers), 5)
    d.press(servers)
    d.wait_for("the servers tab", lambda: checked(servers), 5)

    # The account menu: opened by its action, its items under its button, one pressed.
    account = d.named("Account Center", frame)
    items = open_menu(account, "Sign out")
    assert "Account Center" in items, f"account menu items: {sorted(items)}"
    d.screenshot("a11y-1-account-menu")
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    d.wait_for("the account menu to close", lambda: not menu_items(account), 5)

    # A connection, opened: its terminal's header.
    d.press(add)
    name = d.add_connection(frame, host, "a11y")

    # Beside the sidebar and the chat the header folds its buttons into "More actions":
    # its menu opens by its action and an item pressed through the tree opens its panel.
    more = d.named("More actions", frame, timeout=10)
    items = open_menu(more, "Service monitor")
    d.screenshot("a11y-2-more-actions")
    d.press(items["Service monitor"])
    d.find("label", "Top processes", frame, timeout=20)

    # With the chat put away the header has room: its panel toggle, by its action.
    d.press(chat)
    assistant = d.find("check box", "Command assistant", frame, timeout=10)
    d.press(assistant)
    d.wait_for("the assistant to replace the monitor",
               lambda: checked(assistant) and not present("Top processes", frame), 10)
    d.press(assistant)
    d.wait_for("the assistant to close", lambda: not checked(assistant), 5)
    d.screenshot("a11y-3-header")
    print("drove by accessibility actions: column toggles, rail tab, account menu, the terminal"
          " header's panel toggle and its folded menu")
finally:
    d.stop_children()
