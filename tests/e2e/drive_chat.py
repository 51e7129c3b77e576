#!/usr/bin/python3
"""Drives the agent chat in the real program, as its user would, against the local
service, a throw-away sshd and the scripted model provider:

  sign in to a service that has no model -> add and open a connection -> a question
  is answered with "no model" and a button to the AI model settings -> the scripted
  provider is chosen there (Test, Save; the key stays in the keyring) -> ask a question
  -> its steps and the answer come in -> ask for a slow answer and stop it halfway -> start a new chat -> reopen
  the first chat from the history menu -> the same steps and answer are back.

  drive_chat.py <corvane> <corvane-server> <corvane-test-sshd> <corvane-scripted-provider> <shots-folder>

Exits 77 (skipped) where this machine has no accessibility bus or cannot run sshd.
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drive_support as d  # noqa: E402  (checks the machine first)

program, server, sshd_program, provider_program, shots = sys.argv[1:6]
os.makedirs(shots, exist_ok=True)
d.shots = shots
work = tempfile.mkdtemp(prefix="corvane-drive-chat-")
QUESTION = "how full is the disk?"


def visible_windows():
    """The X windows on screen, as a set of ids; a pop-up menu adds one."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                           capture_output=True, text=True).stdout.split()
    return set(found)


def chat_text(root):
    """What the chat shows: the labels' names and the text of every text view."""
    parts = []
    for node in d.walk(root):
        try:
            role = node.get_role_name()
            if role == "label":
                parts.append(node.get_name() or "")
                continue
            text = node.get_text_iface()
            if text is not None and role != "label":
                parts.append(text.get_text(0, text.get_character_count()))
        except Exception:
            continue
    return "\n".join(parts)


def wait_text(what, frame, condition, timeout):
    """Waits until the chat's text passes the check; prints what it shows when it never does."""
    try:
        return d.wait_for(what, lambda: condition(chat_text(frame)), timeout)
    except AssertionError:
        d.screenshot("chat-failed")
        print("the chat shows:\n" + chat_text(frame)[-3000:])
        for node in d.walk(frame, only_showing=False):
            try:
                t = node.get_text_iface()
                print(node.get_role_name(), repr(node.get_name()), d.showing(node),
                      t.get_character_count() if t else None)
            except Exception as e:
                print("?", e)
        raise


def buttons(name, root):
    return d.matching(root, "push button", name)


def labels(name, root):
    return d.matching(root, "label", name)


def ask(frame, text):
    composer = d.find("text", "Send", frame)
    d.click(composer)
    subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "10", text], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)


def idle(frame):
    return buttons("Send", frame) and not buttons("Stop", frame)


try:
    host = d.start_sshd(sshd_program)

    provider_url = d.start_provider(provider_program, work)
    # The service starts without a model: the user chooses one in the program.
    base = d.start_service(server, work)
    env = d.program_env(work, base)
    d.start_program(program, work, env)

    frame = d.find("frame", "Corvane Desktop")
    # Signing in runs PBKDF2 and a browser round trip: slow on a busy machine.
    d.press(d.find("push button", "Add SSH connection", timeout=60))
    name = d.add_connection(frame, host, "chat")

    # No model yet: the chat says so and leads to the AI model settings, where the
    # scripted provider is chosen, tested and saved. The key is typed once, masked, and
    # ends up in the keyring only.
    ask(frame, QUESTION)
    d.press(d.find("push button", "Open AI model settings", frame, timeout=40))
    d.fill(d.find("text", "Provider base URL", frame, timeout=10), provider_url)
    d.fill(d.find("text", "Model", frame), "scripted")
    key = "sk-drive-0123456789abcdef"
    d.fill(d.find("password text", "API key", frame), key)
    d.press(d.find("push button", "Test", frame))
    d.find("label", "The model answered. It is ready to use.", frame, timeout=20)
    d.screenshot("chat-0-model-settings")
    d.press(d.find("push button", "Save model", frame))
    d.find("label", "Saved. New chat runs use this model.", frame, timeout=20)
    d.wait_for("the no-model notice to go", lambda: not buttons("Open AI model settings", frame), 10)
    for folder, _, files in os.walk(os.path.join(work, "client")):
        for file in files:
            with open(os.path.join(folder, file), "rb") as stored:
                assert key.encode() not in stored.read(), f"the API key is in {file}"
    for log in ("client.log", "service.log"):
        with open(os.path.join(work, log), "rb") as written:
            assert key.encode() not in written.read(), f"the API key is in {log}"
    d.press(d.find("push button", "Cancel", frame))  # closes the dialog; the model stays saved
    d.wait_for("the settings to close", lambda: not d.matching(frame, "push button", "Save model"), 10)

    # A question: the agent runs a read-only command (a step with its tool card), then
    # answers with what the host reported. (The answer's own text sits in a text view that
    # the accessibility bus does not read out; its copy button shows that it arrived.)
    ask(frame, QUESTION)
    d.wait_for("the command's step", lambda: labels("executeCommand", frame), 40)
    wait_text("the answer's step", frame, lambda text: "Diagnostic result" in text, 40)
    d.wait_for("the run to end", lambda: idle(frame), 40)
    d.wait_for("the answer", lambda: buttons("Copy message", frame), 10)
    answers = len(buttons("Copy message", frame))
    d.screenshot("chat-1-answer")

    # A slow answer, stopped halfway: its text starts to arrive while the run goes on,
    # Stop ends the run, and the panel is free for the next question.
    ask(frame, "explain it slowly")
    d.find("push button", "Stop", frame, timeout=20)
    d.wait_for("the slow answer to start", lambda: len(buttons("Copy message", frame)) > answers, 30)
    assert buttons("Stop", frame), "the slow answer ended before it could be stopped"
    d.screenshot("chat-2-streaming")
    d.click(d.find("push button", "Stop", frame, timeout=5))
    d.wait_for("the run to stop", lambda: idle(frame), 15)

    # Stop, then the next question at once, while the stopped reply is still arriving:
    # exactly one run streams, and its Stop button stays. The history menu opened in the
    # middle of it does not take its answer away.
    answers = len(buttons("Copy message", frame))
    ask(frame, "explain it slowly once more")
    d.find("push button", "Stop", frame, timeout=20)
    d.wait_for("the second slow answer to start", lambda: len(buttons("Copy message", frame)) > answers, 30)
    windows = visible_windows()
    d.click(d.find("push button", "History", frame))
    d.wait_for("the history menu", lambda: visible_windows() - windows, 15)
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    d.wait_for("the history menu to close", lambda: not (visible_windows() - windows), 10)
    assert buttons("Stop", frame), "Stop went away while the second answer streams"
    assert len(buttons("Copy message", frame)) > answers, "the streaming answer left the chat"
    d.click(d.find("push button", "Stop", frame, timeout=5))
    d.wait_for("the second run to stop", lambda: idle(frame), 15)
    time.sleep(1.0)  # several pieces of the slow reply: the run must stay stopped
    assert idle(frame), "the run came back after Stop"
    d.screenshot("chat-3-stopped")

    # A new chat: the earlier messages leave the panel.
    d.press(d.find("push button", "New chat", frame))
    d.wait_for("an empty chat", lambda: not labels("executeCommand", frame), 10)

    # The first chat again, from the history menu: the same steps, rebuilt from what the
    # service stored.
    windows = visible_windows()
    d.click(d.find("push button", "History", frame))
    # The menu lists the chats newest first: the new (current) one, then the first. Its
    # rows are not on the accessibility bus, so they are picked with the keyboard once its
    # window is up (it opens after the session list has been fetched).
    d.wait_for("the history menu", lambda: visible_windows() - windows, 15)
    d.screenshot("chat-4-history")
    subprocess.run(["xdotool", "key", "Down", "Down", "Return"], check=True)
    d.wait_for("the step of the reopened chat", lambda: labels("executeCommand", frame), 20)
    wait_text("the answer's step in the reopened chat", frame, lambda text: "Diagnostic result" in text, 20)
    d.wait_for("the reopened answer", lambda: buttons("Copy message", frame), 10)
    d.screenshot("chat-5-reopened")
    missing = d.unnamed_controls(frame)
    assert not missing, "controls without an accessible name:\n  " + "\n  ".join(missing)
    print("drove the chat: no model, the scripted provider chosen in the settings,"
          " a question's steps and answer, a slow answer stopped halfway, a new chat,"
          " the first chat reopened from the history with its steps and answer")
finally:
    d.stop_children()
