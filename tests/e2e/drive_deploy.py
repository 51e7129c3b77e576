#!/usr/bin/python3
"""Drives the deployment of a local project in the real program, as its user would,
against the local service, a throw-away sshd and the scripted model provider:

  sign in -> add and open a connection -> "@" -> "Add local project" -> the folder dialog
  (type the project's path, choose it) -> the project is scanned -> ask the agent to deploy
  it -> the status line walks through packing, upload and extraction -> on the host the
  project lies under the target folder, without its .env -> the agent takes over.

  drive_deploy.py <corvane> <corvane-server> <corvane-test-sshd> <corvane-scripted-provider> <shots-folder>

Exits 77 (skipped) where this machine has no accessibility bus or cannot run sshd.
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drive_support as d  # noqa: E402  (checks the machine first)
from drive_support import Atspi  # noqa: E402

program, server, sshd_program, provider_program, shots = sys.argv[1:6]
os.makedirs(shots, exist_ok=True)
d.shots = shots
work = tempfile.mkdtemp(prefix="corvane-drive-deploy-")
SLUG = "shop-api"
# The SSH user of the test sshd cannot write /opt, so the extract script falls back here.
FALLBACK = "/tmp/tolvern-deploy"
TARGETS = [f"/opt/{SLUG}", f"{FALLBACK}/{SLUG}"]
SECRET = "DATABASE_PASSWORD=hunter2-drive\n"

PROJECT = {
    "package.json": '{"name":"shop-api","version":"1.0.0","scripts":{"start":"node server.js"}}\n',
    "server.js": "require('http').createServer((q, s) => s.end('ok')).listen(3000)\n",
    "Dockerfile": 'FROM node:20-alpine\nWORKDIR /app\nCOPY . .\nCMD ["node", "server.js"]\n',
    ".env": SECRET,
    ".env.example": "DATABASE_PASSWORD=\n",
    "node_modules/left-pad/index.js": "module.exports = 1\n",
    "src/routes/orders.js": "module.exports = (app) => app.get('/orders', (q, s) => s.json([]))\n",
}


def write_project(root):
    for path, text in PROJECT.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def status_label(frame):
    """The panel's one-line status text (its accessible name is the whole text)."""
    for node in d.walk(frame):
        try:
            if node.get_role_name() == "label" and node.get_description() == node.get_name() \
                    and (node.get_name() or "").strip():
                return node.get_name()
        except Exception:
            continue
    return ""


def folder_dialog():
    for node in d.walk(Atspi.get_desktop(0)):
        try:
            if node.get_role_name() in ("dialog", "file chooser") and node.get_name() == "Add local project":
                return node
        except Exception:
            continue
    return None


def deploy_question():
    """The question before a deployment: a dialog with a "Deploy" button."""
    for node in d.walk(Atspi.get_desktop(0)):
        try:
            if node.get_role_name() not in ("dialog", "alert", "frame"):
                continue
            if any(n.get_role_name() == "push button" and n.get_name() in ("Deploy", "&Deploy")
                   for n in d.walk(node)):
                return node
        except Exception:
            continue
    return None


def clean_targets():
    for path in TARGETS + [FALLBACK] + glob.glob(FALLBACK + ".*"):
        if os.path.exists(path):
            shutil.rmtree(path, ignore_errors=True)


try:
    host = d.start_sshd(sshd_program)
    clean_targets()
    if any(os.path.exists(p) for p in TARGETS + [FALLBACK]):
        d.skip(f"{FALLBACK} or /opt/{SLUG} exists and cannot be removed")

    project = os.path.join(work, SLUG)
    write_project(project)

    provider_url = d.start_provider(provider_program, work)
    base = d.start_service(server, work, provider_url)
    env = d.program_env(work, base)
    # Qt's own folder dialog, whatever desktop the machine would offer.
    env.pop("XDG_CURRENT_DESKTOP", None)
    env["QT_QPA_PLATFORMTHEME"] = ""
    d.start_program(program, work, env)

    frame = d.find("frame", "Corvane Desktop")
    d.press(d.find("push button", "Add SSH connection"))
    name = d.add_connection(frame, host, "deploy")
    # The chat names the host it works on once the terminal is bound to it.
    d.wait_for("the chat bound to the host", lambda: any(
        n.get_role_name() == "label" and name in (n.get_name() or "") and "AI Ops" in (n.get_name() or "")
        for n in d.walk(frame)), 20)

    # "@" -> "Add local project" -> Qt's folder dialog: the path typed into its field.
    # The menu's own window is not always in the accessibility tree while it is open: the
    # keyboard picks the entry. Without an open file or explorer folder, "Add current file"
    # and "Add current folder" are disabled and the first enabled entry is the project. Keys
    # that arrive before the menu is up are lost, so a try that opens no dialog is repeated.
    add_context = d.find("push button", "Add context", frame)
    chooser = None
    for attempt in range(3):
        d.click(add_context)
        subprocess.run(["xdotool", "key", "Down", "Return"], check=True)
        try:
            chooser = d.wait_for("the folder dialog", folder_dialog, 8)
            break
        except AssertionError:
            subprocess.run(["xdotool", "key", "Escape"], check=True)
    assert chooser, "'Add local project' opened no folder dialog"
    def path_field():
        fields = [n for n in d.walk(chooser) if n.get_role_name() == "text"]
        named = [n for n in fields if (n.get_name() or "").startswith("Directory")]
        return (named or fields or [None])[0]

    field = d.wait_for("the dialog's path field", path_field, 10)
    d.click(field)
    subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "5", project], check=True)
    d.screenshot("deploy-1-folder-dialog")
    # The completer may have opened a list under the field: Escape closes it, not the dialog.
    if any(n.get_role_name() == "list" for n in d.walk(chooser)):
        subprocess.run(["xdotool", "key", "Escape"], check=True)
    d.press(d.wait_for("the dialog's 'Choose' button", lambda: next(
        (n for n in d.walk(chooser) if n.get_role_name() == "push button" and n.get_name() in ("Choose", "&Choose")),
        None), 10))
    d.wait_for("the folder dialog to close", lambda: folder_dialog() is None, 10)
    d.wait_for("the project scanned", lambda: status_label(frame).startswith("Project context added"), 30)
    d.find("label", f"Project: {SLUG}", frame, timeout=10)

    # The deployment request: the status line reports each stage; the agent takes over.
    composer = d.find("text", "Send", frame)
    d.click(composer)
    subprocess.run(["xdotool", "type", "--delay", "5", "Deploy this project on the server"], check=True)
    # The words alone deploy nothing: the deployment starts from "@" -> "Deploy attached
    # project…" (the menu's last entry: "Up" from no entry), after a question that names host and target.
    question = None
    for attempt in range(3):
        d.click(add_context)
        subprocess.run(["xdotool", "key", "Up", "Return"], check=True)
        try:
            question = d.wait_for("the deployment question", deploy_question, 8)
            break
        except AssertionError:
            d.screenshot(f"deploy-no-question-{attempt}")
            subprocess.run(["xdotool", "key", "Escape"], check=True)
    assert question, "'Deploy attached project' asked nothing"
    d.screenshot("deploy-2-question")
    d.press(d.wait_for("the question's 'Deploy' button", lambda: next(
        (n for n in d.walk(question) if n.get_role_name() == "push button" and n.get_name() in ("Deploy", "&Deploy")),
        None), 10))
    seen = set()
    STAGES = ("Packing", "Creating upload directory", "Uploading", "Extracting")

    def uploaded():
        text = status_label(frame)
        if text:
            stage = text.split(":", 1)[0]
            if stage.startswith(STAGES) and not any(s.startswith(STAGES) for s in seen):
                d.screenshot("deploy-2-in-progress")
            seen.add(stage)
        return text.startswith("Local project upload completed")

    d.wait_for("the upload to finish", uploaded, 60)
    d.screenshot("deploy-3-uploaded")

    target = next((p for p in TARGETS if os.path.exists(os.path.join(p, "package.json"))), None)
    assert target, f"the project is not extracted under {TARGETS}"
    for path, text in PROJECT.items():
        if path == ".env" or path.startswith("node_modules/"):
            continue
        with open(os.path.join(target, path)) as f:
            assert f.read() == text, f"{path} differs on the host"
    assert not os.path.exists(os.path.join(target, ".env")), "the .env travelled to the host"
    assert not os.path.exists(os.path.join(target, "node_modules")), "node_modules travelled"
    # Nothing on the host carries the secret: not the archive, not the manifest.
    leaked = subprocess.run(["grep", "-rl", "hunter2-drive"] + glob.glob(FALLBACK + "*")
                            + ([TARGETS[0]] if os.path.exists(TARGETS[0]) else []),
                            capture_output=True, text=True).stdout.strip()
    assert not leaked, f"the secret reached the host in: {leaked}"

    # The agent takes over in the deployment's terminal: its first command lists the target.
    d.wait_for("the agent's run to end", lambda: any(
        n.get_role_name() == "push button" and n.get_name() == "Send" for n in d.walk(frame)) and not any(
        n.get_role_name() == "push button" and n.get_name() == "Stop" for n in d.walk(frame)), 60)
    d.screenshot("deploy-4-agent")
    missing = d.unnamed_controls(frame)
    assert not missing, "controls without an accessible name:\n  " + "\n  ".join(missing)
    print(f"drove a deployment: {SLUG} chosen in the folder dialog, uploaded and extracted to {target}"
          f" without its .env; status stages seen: {sorted(seen)}")
finally:
    d.stop_children()
    if os.geteuid() == 0:
        clean_targets()
    shutil.rmtree(work, ignore_errors=True)
