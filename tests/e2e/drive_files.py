#!/usr/bin/python3
"""Drives remote files in the real program, as its user would, against the local service and
a throw-away sshd:

  sign in -> add and open a connection -> "Files": the host's home in the tree -> a new
  folder through the context menu and its dialog -> a local folder dropped onto it from
  another program (a real X drag) -> the upload lands on the host -> one file downloaded
  back through the save dialog -> the bytes compared.

  "SFTP": a local folder opened in the transfer workspace -> the remote half goes into the
  new folder -> a local folder uploaded there -> a remote file dragged onto the local half
  -> it is written into the local folder -> the bytes compared.

  "Servers": the connected connection's row and the Delete key -> a question that names it
  and says it is connected -> Escape keeps it -> Delete in the question removes it.

  Last, a new connection and three large files dropped onto the folder -> "Sign out" from
  the account menu while they are on their way -> the program stays up, and on the host
  each file is whole or absent, with no temporary file left.

The context menus must open where the pointer clicked.

  drive_files.py <corvane> <corvane-server> <corvane-test-sshd> <corvane-drag-source> <shots-folder>

Exits 77 (skipped) where this machine has no accessibility bus or cannot run sshd.
"""

import filecmp
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drive_support as d  # noqa: E402  (checks the machine first)
from drive_support import Atspi  # noqa: E402

program, server, sshd_program, drag_program, shots = sys.argv[1:6]
os.makedirs(shots, exist_ok=True)
d.shots = shots
work = tempfile.mkdtemp(prefix="corvane-drive-files-")


def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True)


def centre(node):
    box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    return box.x + box.width // 2, box.y + box.height // 2


def extents(node):
    box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def item(name, root, timeout=20.0):
    return d.find("list item", name, root, timeout)


def menu_at_pointer():
    """The geometry of the popup under the pointer (menus are not in the accessibility tree
    of the program: Qt leaves popups out of it)."""
    def look():
        where = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True,
                               check=True).stdout
        window = dict(line.split("=", 1) for line in where.split())["WINDOW"]
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                                  text=True, check=True).stdout
        g = {k: int(v) for k, v in (line.split("=", 1) for line in geometry.split())}
        # The main window is larger than any menu; the pointer rests inside a menu that
        # opened at it.
        return g if g["WIDTH"] < 400 and g["HEIGHT"] < 400 else None
    return d.wait_for("a menu under the pointer", look, 10)


def open_menu_at(x, y, position, label):
    """Right-clicks at (x, y): the menu must open with its corner at the pointer; then picks
    the entry at `position` (from 1) with the keyboard, as a user does."""
    xdo("mousemove", x, y, "click", "3")
    menu = menu_at_pointer()
    # A corner at the pointer (menus open below and right, or turn at the window's edges).
    near_x = min(abs(menu["X"] - x), abs(menu["X"] + menu["WIDTH"] - x)) <= 8
    near_y = min(abs(menu["Y"] - y), abs(menu["Y"] + menu["HEIGHT"] - y)) <= 8
    assert near_x and near_y, f"menu at {menu}, clicked at {x},{y}"
    d.screenshot(f"menu-{label}")
    xdo("key", *(["Down"] * position), "Return")


def open_row_menu(node, position, label):
    x, y = centre(node)
    # Left of the row's centre: a menu placed from another widget's origin would show.
    open_menu_at(x - 40, y, position, label)


def dialog_named(title):
    return d.wait_for(f"the dialog '{title}'", lambda: next(
        (n for n in d.walk(Atspi.get_desktop(0))
         if n.get_role_name() == "dialog" and n.get_name() == title and d.showing(n)), None), 15)


def save_through_dialog(path):
    """The save dialog the program opens for a download: the path typed, Save pressed."""
    dialog = d.wait_for("the save dialog", lambda: next(
        (n for n in d.walk(Atspi.get_desktop(0)) if n.get_role_name() == "dialog" and d.showing(n)), None), 15)
    field = next(n for n in d.walk(dialog) if n.get_role_name() == "text" and n.get_editable_text_iface())
    d.fill(field, path)
    d.press(d.find("push button", "Save", dialog))
    return dialog


def drag(from_xy, to_xy, steps=12):
    """A pointer drag in small moves, as a hand makes one: the drag loop of each program
    sees the pointer move."""
    (x0, y0), (x1, y1) = from_xy, to_xy
    xdo("mousemove", x0, y0)
    xdo("mousedown", "1")
    for i in range(1, steps + 1):
        xdo("mousemove", x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
        time.sleep(0.05)
    # Once more on the spot: the target answers the last position before the release.
    xdo("mousemove", x1 + 1, y1)
    time.sleep(0.2)
    xdo("mouseup", "1")


def same_tree(local, remote):
    """Every file of `local` is at `remote` with the same bytes (and nothing is missing)."""
    for root, dirs, names in os.walk(local):
        for name in names:
            mine = os.path.join(root, name)
            theirs = os.path.join(remote, os.path.relpath(mine, local))
            if not os.path.isfile(theirs) or os.path.getsize(theirs) != os.path.getsize(mine):
                return False
            if not filecmp.cmp(mine, theirs, shallow=False):
                return False
        for name in dirs:
            if not os.path.isdir(os.path.join(remote, os.path.relpath(os.path.join(root, name), local))):
                return False
    return True


def make_tree(folder, files):
    for relative, data in files.items():
        path = os.path.join(folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


passed = False
home = folder = marker = None
try:
    host = d.start_sshd(sshd_program)
    user = pwd.getpwnam(host["user"])
    home = user.pw_dir

    base = d.start_service(server, work)

    env = d.program_env(work, base, HOME=os.path.join(work, "home"))
    os.makedirs(env["HOME"], exist_ok=True)
    client = d.start_program(program, work, env)

    frame = d.find("frame", "Corvane Desktop")
    d.press(d.find("push button", "Add SSH connection"))
    name = d.add_connection(frame, host, "files")

    # What the host's home holds before: the tree must show it.
    marker = f"seen-{uuid.uuid4().hex[:6]}.txt"
    with open(os.path.join(home, marker), "w") as f:
        f.write("on the host\n")
    os.chown(os.path.join(home, marker), user.pw_uid, user.pw_gid)

    # --- the "files" pane ---------------------------------------------------------------
    d.click(d.find("check box", "Files", frame))
    tree = d.find("list", "Files", frame, timeout=15)
    item(marker, tree)
    d.screenshot("files-1-tree")

    # A folder made through the menu of the empty area below the rows and its dialog.
    folder = f"drop-{uuid.uuid4().hex[:6]}"
    tx, ty, tw, th = extents(tree)
    below = (tx + tw // 2, ty + th - 150)
    open_menu_at(*below, 2, "new-folder")  # "New file", "New folder"
    create = dialog_named("New folder")
    d.fill(d.find("text", "Enter a name", create), folder)
    d.screenshot("files-2-new-folder")
    d.press(d.find("push button", "OK", create))
    d.wait_for(f"{folder} on the host", lambda: os.path.isdir(os.path.join(home, folder)), 15)
    target_row = item(folder, tree)

    # A local folder dropped onto the new folder's row from another program.
    local = os.path.join(work, "local")
    payload = os.path.join(local, "payload")
    make_tree(payload, {
        "notes 笔记.md": "# 笔记\nfirst line\n".encode(),
        "data.bin": os.urandom(700 * 1024 + 13),
        "nested/deeper/small.txt": b"x" * 17,
        "nested/empty.txt": b"",
    })
    source = d.start([drag_program, "1380", "820", payload], stdout=subprocess.PIPE, text=True)
    d.wait_for("the drag source", lambda: source.stdout.readline().strip() == "ready", 15)
    drag((1460, 870), centre(target_row))
    uploaded = os.path.join(home, folder, "payload")
    d.wait_for("the dropped folder on the host", lambda: same_tree(payload, uploaded), 40)
    d.screenshot("files-3-uploaded")
    source.terminate()
    owner = os.stat(os.path.join(uploaded, "data.bin")).st_uid
    assert owner == user.pw_uid, "the upload was not written by the SSH user"

    # The tree now shows the folder the files went to; one file comes back through the
    # save dialog.
    d.click(item("payload", tree))
    wanted = item("data.bin", tree)
    # The upload's progress lingers a moment; a download starts once the pane is free.
    d.wait_for("the upload to finish", lambda: not any(
        n.get_role_name() == "push button" and n.get_name() == "Cancel" for n in d.walk(tree.get_parent())), 20)
    back = os.path.join(work, "back", "data.bin")
    os.makedirs(os.path.dirname(back))
    open_row_menu(wanted, 3, "download")  # "Rename", "Delete", "Download file"
    save_through_dialog(back)
    d.wait_for("the download", lambda: os.path.isfile(back) and os.path.getsize(back) == os.path.getsize(
        os.path.join(payload, "data.bin")), 30)
    assert filecmp.cmp(back, os.path.join(payload, "data.bin"), shallow=False), "the download changed the bytes"
    d.screenshot("files-4-downloaded")

    # --- the "sftp" place: the transfer workspace ---------------------------------------
    d.click(d.find("check box", "SFTP", frame))
    remote = d.find("list", "SFTP Transfer", frame, timeout=15)
    # It shows where the last upload went; up one level and into the folder again.
    d.click(item(".. (go to parent)", remote))
    d.click(item(folder, remote))
    item("payload", remote)
    second = os.path.join(work, "second")
    make_tree(os.path.join(second, "bundle"), {
        "one.txt": b"one\n" * 1000,
        "two/two.bin": os.urandom(300 * 1024),
    })
    d.press(d.find("push button", "Open local folder", frame))
    picker = d.wait_for("the folder dialog", lambda: next(
        (n for n in d.walk(Atspi.get_desktop(0)) if n.get_role_name() == "dialog" and d.showing(n)), None), 15)
    field = next(n for n in d.walk(picker) if n.get_role_name() == "text" and n.get_editable_text_iface())
    d.fill(field, second)
    d.press(d.find("push button", "Choose", picker))
    local_tree = d.find("tree", "Local files", frame, timeout=15)
    bundle = d.wait_for("'bundle' in the local tree", lambda: next(
        (n for n in d.walk(local_tree) if n.get_name() == "bundle"), None), 15)
    d.screenshot("sftp-1-workspace")
    open_row_menu(bundle, 1, "upload")
    d.wait_for("the bundle on the host", lambda: same_tree(
        os.path.join(second, "bundle"), os.path.join(home, folder, "bundle")), 40)
    d.screenshot("sftp-2-uploaded")

    # A remote file dragged onto the local half is written into the opened folder.
    d.click(item("payload", remote))
    remote_file = item("notes 笔记.md", remote)
    d.wait_for("the transfer to settle", lambda: not any(
        n.get_role_name() == "push button" and n.get_name() == "Cancel" for n in d.walk(frame)), 20)
    drag(centre(remote_file), centre(local_tree))
    landed = os.path.join(second, "notes 笔记.md")
    d.wait_for("the download into the local folder", lambda: os.path.isfile(landed) and filecmp.cmp(
        landed, os.path.join(payload, "notes 笔记.md"), shallow=False), 30)
    d.screenshot("sftp-3-downloaded")

    # The smallest window, sidebar and chat still open: the local half is narrow, and its
    # header's button must stay inside it, beside the title rather than over it.
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Corvane Desktop"],
                            capture_output=True, text=True).stdout.split()[0]
    xdo("windowsize", window, 900, 600)
    d.wait_for("the 900x600 window", lambda: extents(frame)[2:] == (900, 600), 10)
    opener = d.find("push button", "Open local folder", frame)

    def right_edge(node):
        x, _, width, _ = extents(node)
        return x + width
    d.wait_for("the narrow header", lambda: right_edge(opener) <= right_edge(local_tree), 10)
    d.screenshot("sftp-4-narrow")
    missing = d.unnamed_controls(frame)
    assert not missing, "controls without an accessible name:\n  " + "\n  ".join(missing)

    # Deleting the connected connection by keyboard: its selected row and the Delete key
    # ask first, naming it and saying that it is connected; Escape keeps it, the
    # question's Delete button removes it.
    def delete_question():
        for node in d.walk(Atspi.get_desktop(0)):
            try:
                if node.get_role_name() in ("dialog", "alert") and any(
                        n.get_role_name() == "push button" and n.get_name() in ("Delete", "&Delete")
                        for n in d.walk(node)):
                    return node
            except Exception:
                pass
        return None

    def question_text(question):
        return " ".join(n.get_name() or "" for n in d.walk(question) if n.get_role_name() == "label")

    d.click(d.find("check box", "Servers", frame))
    row = d.find("list item", f"{name}, Connected", frame, timeout=15)
    d.click(row)
    xdo("key", "Delete")
    question = d.wait_for("the delete question", delete_question, 10)
    text = question_text(question)
    assert name in text and "is connected" in text, f"the question does not name a live {name}: {text!r}"
    d.screenshot("delete-1-question")
    xdo("key", "Escape")
    d.wait_for("the question to close", lambda: delete_question() is None, 10)
    d.find("list item", f"{name}, Connected", frame, timeout=5)
    d.click(d.find("list item", f"{name}, Connected", frame))
    xdo("key", "Delete")
    question = d.wait_for("the delete question again", delete_question, 10)
    d.press(next(n for n in d.walk(question)
                 if n.get_role_name() == "push button" and n.get_name() in ("Delete", "&Delete")))
    d.wait_for(f"{name} gone from the list", lambda: not any(
        (n.get_name() or "").startswith(name + ",") for n in d.walk(frame)
        if n.get_role_name() == "list item"), 20)
    d.screenshot("delete-2-gone")

    # Signing out in the middle of a 3-file upload: the program stays up, the upload stops,
    # and the host holds each file whole or not at all (the service writes a temporary
    # name and renames it; a broken-off upload removes it).
    # Room again for the whole top bar (the account button folds away at the smallest size).
    xdo("windowsize", window, 1400, 900)
    d.wait_for("the 1400x900 window", lambda: extents(frame)[2:] == (1400, 900), 10)
    d.press(d.find("push button", "Add SSH connection", frame))
    again, editor = d.fill_connection_editor(host, "signout")
    d.press(d.find("push button", "Save", editor))
    d.wait_for("the editor to close", lambda: not d.showing(editor), 15)
    # As the only connection it may connect by itself; otherwise it is opened.
    row = d.wait_for(f"{again} in the list", lambda: next(
        (n for n in d.walk(frame) if n.get_role_name() == "list item"
         and (n.get_name() or "").startswith(again + ",")), None), 15)
    if row.get_name().endswith("Disconnected"):
        d.click(row)
    d.find("list item", f"{again}, Connected", frame, timeout=30)
    d.click(d.find("check box", "Files", frame))
    tree = d.find("list", "Files", frame, timeout=15)
    three = os.path.join(work, "three")
    make_tree(three, {f"big-{i}.bin": os.urandom(256 * 1024 * 1024) for i in range(3)})
    landing = os.path.join(home, folder, "three")
    source = d.start([drag_program, "1380", "820", three], stdout=subprocess.PIPE, text=True)
    d.wait_for("the drag source", lambda: source.stdout.readline().strip() == "ready", 15)
    drag((1460, 870), centre(item(folder, tree)))

    def partial_files():
        if not os.path.isdir(landing):
            return []
        return [n for n in os.listdir(landing) if n.endswith(".part")]
    d.wait_for("the upload under way on the host", lambda: partial_files(), 40)
    source.terminate()
    account = d.named("Account Center", frame)
    d.press(account)
    sign_out = d.wait_for("'Sign out' in the account menu", lambda: next(
        (n for n in d.walk(account) if n.get_role_name() == "menu item" and n.get_name() == "Sign out"), None), 10)
    d.press(sign_out)
    d.find("push button", "Continue with Corvane Account", timeout=20)
    d.screenshot("signout-1-signed-out")
    assert client.poll() is None, "the program ended when signing out during an upload"
    d.wait_for("no temporary file left on the host", lambda: not partial_files(), 30)
    for i in range(3):
        local_file = os.path.join(three, f"big-{i}.bin")
        remote_file = os.path.join(landing, f"big-{i}.bin")
        assert not os.path.exists(remote_file) or filecmp.cmp(local_file, remote_file, shallow=False), \
            f"{remote_file} is half written"
    d.find("push button", "Continue with Corvane Account", timeout=5)
    assert client.poll() is None, "the program ended after the sign-out"
    whole = sum(os.path.exists(os.path.join(landing, f"big-{i}.bin")) for i in range(3))
    print(f"signed out during the upload: {whole} of 3 files whole on the host, the rest absent")
    passed = True
    print("drove remote files: new folder, a dropped folder uploaded, a file downloaded back; the"
          " transfer workspace uploaded a folder and took a dragged file; bytes equal on both sides; a"
          " sign-out during an upload left no half-written file")
finally:
    if not passed:
        d.screenshot("failure")
        app = d.application()
        for i in range(app.get_child_count() if app else 0):
            top = app.get_child_at_index(i)
            print(f"  top level: [{top.get_role_name()}] {top.get_name()!r} showing={d.showing(top)}")
            for node in d.walk(top, only_showing=False):
                if node.get_role_name() in ("menu item", "popup menu", "menu"):
                    print(f"    [{node.get_role_name()}] {node.get_name()!r} showing={d.showing(node)}")
        for node in d.walk(Atspi.get_desktop(0)):
            try:
                if node.get_role_name() in ("popup menu", "menu", "dialog", "window"):
                    print(f"  on screen: [{node.get_role_name()}] {node.get_name()!r}")
            except Exception:
                pass
    d.stop_children()
    for leftover in (folder, marker):
        if home and leftover:
            subprocess.run(["rm", "-rf", os.path.join(home, leftover)], check=False)
    # The logs stay for a look after a failure.
    if passed:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print(f"logs in {work}")
