#!/usr/bin/env python3
"""The window walk on Wayland compositors, headless: the built program started as a user
starts it, driven from outside, judged by what the compositor and the files show.

  wayland_walk.py sway    keys with wtype, the window tree from swaymsg, shots with grim
  wayland_walk.py mutter  mutter --wayland --headless, driven through the accessibility bus
  wayland_walk.py weston  weston headless: which platform the program picks, and shots

Environment: R8_BIN_DIR (the built program), R8_E2E_SHOTS_DIR (where shots go).
Exits 0 when every check holds, 77 (skipped) when the compositor is not installed.
"""
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BIN = os.environ.get("R8_BIN_DIR", "")
SHOTS = os.environ.get("R8_E2E_SHOTS_DIR", "")
SKIP = 77
failures = []
procs = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)
    return cond


def wait_until(cond, timeout=15.0, step=0.1):
    end = time.monotonic() + timeout
    while True:
        value = cond()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def start(args, env, **kw):
    p = subprocess.Popen(args, env=env, stdout=kw.pop("stdout", subprocess.DEVNULL),
                         stderr=kw.pop("stderr", subprocess.STDOUT), start_new_session=True, **kw)
    procs.append(p)
    return p


def stop_all():
    for p in reversed(procs):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait(5)


def utf16_file(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def make_game(folder, kaplet=None):
    """A game folder: two damaged data files, and kaplet.cfg when given."""
    os.makedirs(os.path.join(folder, "rnr_bg"), exist_ok=True)
    with open(os.path.join(folder, "bad.pak"), "wb") as f:
        f.write(b"\x01" * 64)
    with open(os.path.join(folder, "rnr_bg", "bg1.t8n"), "wb") as f:
        f.write(b"\x02" * 40)
    if kaplet is not None:
        with open(os.path.join(folder, "kaplet.cfg"), "wb") as f:
            f.write(utf16_file(kaplet))


def read_text(path):
    with open(path, "rb") as f:
        data = f.read()
    return data[2:].decode("utf-16-le") if data.startswith(b"\xff\xfe") else data.decode()


def reports(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith("result") and n.endswith(".txt"))


def shot_path(name):
    os.makedirs(SHOTS, exist_ok=True)
    return os.path.join(SHOTS, name + ".png")


# ---------------------------------------------------------------------------------------------
# sway: sway refuses to run as root, so it runs as an ordinary user (nobody) with a runtime
# folder of its own, and the program runs as that user on a game folder it may write.

class Sway:
    def __init__(self, root):
        self.root = root
        self.user = None
        self.prefix = []
        if os.geteuid() == 0:
            self.user = pwd.getpwnam("nobody")
            self.prefix = ["setpriv", "--reuid", str(self.user.pw_uid), "--regid",
                           str(self.user.pw_gid), "--clear-groups"]
        self.runtime = os.path.join(root, "run")
        self.home = os.path.join(root, "home")
        for d in (self.runtime, self.home):
            os.makedirs(d)
            self.own(d)
        os.chmod(self.runtime, 0o700)
        config = os.path.join(root, "config")
        with open(config, "w") as f:
            # No XWayland: it would make /tmp/.X11-unix its own user's. Activation requests
            # give the focus (sway's default only marks the window urgent).
            f.write("xwayland disable\n"
                    "focus_on_window_activation focus\n"
                    "default_border normal\ndefault_floating_border normal\n"
                    "output * resolution 1024x768 bg #3a6ea5 solid_color\n")
        os.chmod(config, 0o644)
        os.chmod(root, 0o755)
        env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "XDG_RUNTIME_DIR": self.runtime,
               "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
               "WLR_RENDERER": "pixman"}
        self.proc = start(self.prefix + ["sway", "-c", config], env,
                          stdout=open(os.path.join(root, "sway.log"), "w"))
        self.display = self.ipc = None

        def sockets():
            names = os.listdir(self.runtime)
            way = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            if way and ipc:
                self.display = os.path.join(self.runtime, way[0])
                self.ipc = os.path.join(self.runtime, ipc[0])
                return True
            return self.proc.poll() is not None
        wait_until(sockets, 20)

    def own(self, path):
        if self.user:
            for dirpath, dirs, files in os.walk(path):
                os.chown(dirpath, self.user.pw_uid, self.user.pw_gid)
                for n in files:
                    os.chown(os.path.join(dirpath, n), self.user.pw_uid, self.user.pw_gid)

    def ok(self):
        return self.display is not None and self.proc.poll() is None

    def msg(self, *args):
        r = subprocess.run(["swaymsg", "-s", self.ipc] + list(args), capture_output=True,
                           text=True, timeout=15)
        return r.stdout

    def views(self):
        out = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                out.append(node)
            for c in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(c)
        try:
            walk(json.loads(self.msg("-t", "get_tree")))
        except ValueError:
            pass
        return out

    def view(self, title, timeout=15):
        found = wait_until(lambda: [v for v in self.views() if v.get("name") == title], timeout)
        return found[0] if found else None

    def focused(self):
        return next((v.get("name") for v in self.views() if v.get("focused")), None)

    def keys(self, *keys, alt=False):
        # Each wtype is a new virtual keyboard: its keymap must reach the program first.
        args = ["wtype", "-s", "300"]
        if alt:
            args += ["-M", "alt", "-s", "100"]
        for k in keys:
            args += ["-k", k, "-s", "100"]
        if alt:
            args += ["-m", "alt"]
        env = dict(os.environ, WAYLAND_DISPLAY=self.display, XDG_RUNTIME_DIR=self.runtime)
        subprocess.run(args, env=env, timeout=15)
        time.sleep(0.3)

    def close(self, view):
        # What a compositor's close is on Wayland: xdg_toplevel.close to the window.
        self.msg("[con_id=%d]" % view["id"], "kill")

    def focus(self, view):
        self.msg("[con_id=%d]" % view["id"], "focus")

    def shot(self, name):
        env = dict(os.environ, WAYLAND_DISPLAY=self.display, XDG_RUNTIME_DIR=self.runtime)
        time.sleep(0.4)
        subprocess.run(["grim", shot_path(name)], env=env, timeout=30)

    def run_program(self, game):
        env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "XDG_RUNTIME_DIR": self.runtime,
               "WAYLAND_DISPLAY": self.display, "LANG": "zh_CN.UTF-8", "LC_ALL": "C.UTF-8"}
        return start(self.prefix + [os.path.join(BIN, "R8Ired")], env, cwd=game,
                     stdout=subprocess.PIPE)


def sway_walk(root):
    for tool in ("sway", "swaymsg", "wtype", "grim"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    sway = Sway(root)
    if not check(sway.ok(), "sway started"):
        return 1
    game = os.path.join(root, "game")
    make_game(game)
    sway.own(game)
    app = sway.run_program(game)

    # The start-up question, then the ANSI main window: native windows, known by the desktop's
    # name for the program.
    box = sway.view("R8Ired")
    if not check(box is not None, "the start-up question shows"):
        return 1
    check(box.get("shell") == "xdg_shell", "native Wayland where sway draws the frames")
    check(box.get("app_id") == "r8ired", "app_id is the desktop entry's name r8ired")
    sway.shot("sway-question")
    sway.keys("n")
    main = sway.view("V8urer")
    if not check(main is not None, "the ANSI main window opens after No"):
        return 1
    sway.shot("sway-main")

    # A question of the upgrade open, the compositor closes the main window, five times: the
    # close is refused, the question stays and still answers.
    sway.focus(main)
    sway.keys("3", alt=True)
    question = sway.view("R8Ired")
    check(question is not None, "the upgrade's question shows")
    sway.shot("sway-question-over-main")
    for _ in range(5):
        sway.close(main)
        time.sleep(0.4)
    check(app.poll() is None, "closing the main window under a question does not end the program")
    names = [v.get("name") for v in sway.views()]
    check("V8urer" in names and "R8Ired" in names, "the main window and the question stay")
    sway.keys("n")
    sway.keys("n")
    check(wait_until(lambda: not sway.view("R8Ired", 0.1), 10), "both questions answered No")
    check(app.poll() is None, "the program runs on after the questions")

    # The check window: focusing its owner gives it the focus back.
    sway.focus(main)
    sway.keys("1", alt=True)
    check_view = sway.view("D8IDIdodi")
    if not check(check_view is not None, "the check window opens"):
        return 1
    sway.focus(main)
    check(wait_until(lambda: sway.focused() == "D8IDIdodi", 5),
          "focusing the main window gives the check window the focus again")

    # A scan, then the compositor closes the main window: refused, the list is still there
    # to be saved.
    sway.keys("1", alt=True)
    time.sleep(1.5)
    sway.shot("sway-check")
    sway.close(main)
    time.sleep(0.5)
    check(app.poll() is None, "closing the main window under the check window does not end it")
    check(sway.view("D8IDIdodi", 1) is not None, "the check window stays")
    sway.focus(check_view)
    sway.keys("3", alt=True)
    saved = wait_until(lambda: reports(game), 10)
    if check(bool(saved), "the scan's list is saved after the refused close"):
        text = read_text(os.path.join(game, saved[0]))
        check("bad.pak (文件已损坏)" in text and "rnr_bg/bg1.t8n (文件已损坏)" in text,
              "the report lists both damaged files")
    sway.close(check_view)
    check(wait_until(lambda: not sway.view("D8IDIdodi", 0.1), 10), "the check window closes")

    # The update window the same way.
    sway.focus(main)
    sway.keys("2", alt=True)
    update = sway.view("T8Vedud单机更新检测工具")
    if check(update is not None, "the update window opens"):
        sway.close(main)
        time.sleep(0.5)
        check(app.poll() is None and sway.view("T8Vedud单机更新检测工具", 1) is not None,
              "closing the main window under the update window is refused")
        sway.close(update)
        check(wait_until(lambda: not sway.view("T8Vedud单机更新检测工具", 0.1), 10),
              "the update window closes")

    # With nothing open over it, the main window's close ends the program with status 0.
    sway.close(main)
    try:
        code = app.wait(15)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, "closing the main window alone ends the program with status 0 (%s)" % code)
    return 0


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in WALKS:
        print(__doc__)
        return 2
    if not BIN or not SHOTS:
        print("run through ctest (R8_BIN_DIR, R8_E2E_SHOTS_DIR)")
        return 2
    root = tempfile.mkdtemp(prefix="r8wl-")
    started = time.monotonic()
    try:
        code = WALKS[sys.argv[1]](root)
    finally:
        stop_all()
        shutil.rmtree(root, ignore_errors=True)
    print("%.1f s" % (time.monotonic() - started))
    if code == SKIP:
        return SKIP
    if failures:
        print("%d check(s) failed: %s" % (len(failures), "; ".join(failures)))
        return 1
    return code


WALKS = {"sway": sway_walk}

if __name__ == "__main__":
    sys.exit(main())
