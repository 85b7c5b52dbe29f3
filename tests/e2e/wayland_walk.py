#!/usr/bin/python3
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
    # Each answer waits for its question. Between the two questions the main window has the
    # focus, and sway may hand it back to the main window after the second question is mapped
    # (two activation requests racing in the compositor); the second question is then focused
    # as a user's click would, since a key typed at the main window is the main window's.
    first = wait_until(lambda: next((v for v in sway.views() if v.get("focused") and
                                     v.get("name") == "R8Ired"), None), 10)
    if check(first is not None, "the question has the focus after the refused closes"):
        sway.keys("n")
        second = wait_until(lambda: next((v for v in sway.views() if v.get("name") == "R8Ired"
                                           and v.get("id") != first.get("id")), None), 10)
        if check(second is not None, "the second question shows"):
            if not wait_until(lambda: sway.focused() == "R8Ired", 3):
                sway.focus(second)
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


# ---------------------------------------------------------------------------------------------
# mutter and weston: compositors that draw no frames. Both run XWayland; the program goes
# through it unless QT_QPA_PLATFORM says otherwise.

def session_bus(root, env):
    bus = start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return bus.stdout.readline().decode().strip()


def xwayland_of(compositor_pid):
    """The display and authority file of the XWayland server a compositor started."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = [a.decode() for a in f.read().split(b"\0") if a]
        except (OSError, IndexError, ValueError):
            continue
        if ppid == compositor_pid and args and args[0].endswith("Xwayland"):
            display = next((a for a in args[1:] if a.startswith(":")), None)
            auth = args[args.index("-auth") + 1] if "-auth" in args else ""
            return display, auth
    return None


class X11View:
    """The program's windows as the X11 side of XWayland shows them."""

    def __init__(self, display, auth):
        self.env = dict(os.environ, DISPLAY=display, XAUTHORITY=auth)

    def run(self, *args):
        r = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30)
        return r.stdout.strip()

    def window(self, regex, timeout=15):
        ids = wait_until(lambda: self.run("xdotool", "search", "--onlyvisible", "--name",
                                          regex).split(), timeout)
        return ids[-1] if ids else None

    def prop(self, wid, name):
        return self.run("xprop", "-id", wid, name)

    def rect(self, wid):
        info = self.run("xwininfo", "-id", wid)
        field = lambda n: int(info.split(n, 1)[1].split("\n", 1)[0]) if n in info else 0
        return (field("Absolute upper-left X:"), field("Absolute upper-left Y:"),
                field("Width:"), field("Height:"))

    def shot(self, wid, name):
        time.sleep(0.4)
        self.run("import", "-frame", "-window", wid, shot_path(name))


def program_env(base, game_home, **extra):
    env = {"PATH": "/usr/bin:/bin", "HOME": game_home, "LANG": "zh_CN.UTF-8", "LC_ALL": "C.UTF-8"}
    env.update({k: base[k] for k in ("XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS") if k in base})
    env.update(extra)
    return env


def frames_walk(name, x, app, game):
    """Under a compositor without frames of its own: X11 windows with the window manager's
    frames, full titles, no maximise, dialogs centred over their owner; and the window
    manager's close of the main window under a question refused."""
    main = x.window("^V8urer$")
    if not check(main is not None, name + ": the main window is an X11 window through XWayland"):
        return
    check('"r8ired", "r8ired"' in x.prop(main, "WM_CLASS"), name + ": WM_CLASS is r8ired")
    extents = x.prop(main, "_NET_FRAME_EXTENTS").split("=")[-1].split(",")
    check(len(extents) == 4 and int(extents[2]) >= 15,
          name + ": the window manager draws the title bar (%s)" % ",".join(extents))
    check("MAXIMIZE" not in x.prop(main, "_NET_WM_ALLOWED_ACTIONS"),
          name + ": no maximise on the main window")
    x.shot(main, name + "-main")
    x.run("xdotool", "windowactivate", "--sync", main)
    x.run("xdotool", "key", "--window", main, "alt+3")
    box = x.window("^R8Ired$")
    if check(box is not None, name + ": the upgrade's question shows"):
        time.sleep(0.5)
        bx, by, bw, bh = x.rect(box)
        mx, my, mw, mh = x.rect(main)
        check(abs((bx + bw // 2) - (mx + mw // 2)) <= 6 and abs((by + bh // 2) - (my + mh // 2)) <= 40
              or bx == 0, name + ": the question is centred over the main window")
        check(x.prop(box, "WM_TRANSIENT_FOR").endswith(hex(int(main))),
              name + ": the question is transient for the main window")
        x.shot(box, name + "-question")
        x.run("wmctrl", "-i", "-c", main)
        time.sleep(0.7)
        check(app.poll() is None and x.window("^R8Ired$", 1) is not None,
              name + ": the window manager's close of the main window under the question is refused")
        for _ in range(2):
            b = x.window("^R8Ired$", 5)
            if b:
                x.run("xdotool", "windowactivate", "--sync", b)
                x.run("xdotool", "key", "--window", b, "n")
                time.sleep(0.5)
    x.run("xdotool", "windowactivate", "--sync", main)
    x.run("xdotool", "key", "--window", main, "alt+1")
    chk = x.window("^D8IDIdodi$")
    if check(chk is not None, name + ": the check window opens"):
        x.run("xdotool", "key", "--window", chk, "alt+1")
        time.sleep(1.5)
        x.shot(chk, name + "-check")
        x.run("wmctrl", "-i", "-c", chk)
        check(wait_until(lambda: not x.window("^D8IDIdodi$", 0.1), 10),
              name + ": the check window closes")
    x.run("wmctrl", "-i", "-c", main)
    try:
        code = app.wait(15)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, name + ": closing the main window ends the program with status 0")


def atspi_walk(name, app_env, game):
    """The native Wayland windows (QT_QPA_PLATFORM=wayland) driven through the accessibility
    bus: buttons pressed by their actions, windows and texts read from the tree."""
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = app_env["DBUS_SESSION_BUS_ADDRESS"]
    try:
        import pyatspi
    except ImportError:
        check(False, name + ": python3-pyatspi is installed")
        return
    app = start([os.path.join(BIN, "R8Ired")], app_env, cwd=game)

    def program():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == "r8ired":
                return a
        return None

    def windows():
        a = program()
        return {w.name: w for w in (a or [])} if a else {}

    def find(node, pred):
        if node is None:
            return None
        if pred(node):
            return node
        for c in node:
            hit = find(c, pred)
            if hit is not None:
                return hit
        return None

    def press(window, prefix):
        button = find(window, lambda n: n.getRoleName() == "push button" and
                      n.name.replace("&", "").startswith(prefix))
        if button is None:
            return False
        button.queryAction().doAction(0)
        return True

    def active(w):
        return w.getState().contains(pyatspi.STATE_ACTIVE)

    main = wait_until(lambda: windows().get("V8urer"), 20)
    if not check(main is not None, name + ": the native main window is on the accessibility bus"):
        return
    check(press(main, "1."), name + ": the check button is pressed")
    chk = wait_until(lambda: windows().get("D8IDIdodi"), 10)
    if not check(chk is not None, name + ": the check window opens"):
        return
    # The owner activated (as a click on it would): the check window takes the focus back.
    wait_until(lambda: active(chk), 5)
    main.queryComponent().grabFocus()
    time.sleep(0.3)
    check(wait_until(lambda: active(chk) and not active(main), 5),
          name + ": activating the main window gives the check window the focus again")
    press(chk, "1.")
    status = wait_until(lambda: find(chk, lambda n: n.getRoleName() == "label" and
                                     n.name in ("检测完毕", "检测被中断")), 20)
    check(status is not None and status.name == "检测完毕", name + ": the scan ends in 检测完毕")
    entries = [n.name for n in (find(chk, lambda n: n.getRoleName() == "list") or [])]
    check("bad.pak (文件已损坏)" in entries and "rnr_bg/bg1.t8n (文件已损坏)" in entries,
          name + ": the list shows both damaged files (%s)" % entries)
    app.send_signal(signal.SIGTERM)
    app.wait(10)


def mutter_walk(root):
    for tool in ("mutter", "dbus-daemon", "Xwayland", "xdotool", "wmctrl", "import"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    runtime = os.path.join(root, "run")
    os.makedirs(runtime, mode=0o700)
    env = {"PATH": "/usr/bin:/bin", "HOME": root, "XDG_RUNTIME_DIR": runtime,
           "GSETTINGS_BACKEND": "memory"}
    env["DBUS_SESSION_BUS_ADDRESS"] = session_bus(root, env)
    socket = "r8-mutter-%d" % os.getpid()
    comp = start(["mutter", "--wayland", "--headless", "--virtual-monitor", "1024x768",
                  "--wayland-display", socket], env,
                 stdout=open(os.path.join(root, "mutter.log"), "w"))
    xw = wait_until(lambda: xwayland_of(comp.pid), 20)
    if not check(xw is not None and wait_until(
            lambda: os.path.exists(os.path.join(runtime, socket)), 10), "mutter runs with XWayland"):
        return 1
    base = dict(env, WAYLAND_DISPLAY=socket)
    game = os.path.join(root, "game")
    make_game(game, "[INFO]\r\nUNICODE=0\r\n")
    x = X11View(*xw)
    app = start([os.path.join(BIN, "R8Ired")],
                program_env(base, root, WAYLAND_DISPLAY=socket, DISPLAY=xw[0], XAUTHORITY=xw[1]),
                cwd=game)
    frames_walk("mutter", x, app, game)
    atspi_walk("mutter-wayland", program_env(base, root, WAYLAND_DISPLAY=socket,
                                             QT_QPA_PLATFORM="wayland",
                                             QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"), game)
    return 0


def weston_walk(root):
    for tool in ("weston", "Xwayland", "xdotool", "import"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    runtime = os.path.join(root, "run")
    os.makedirs(runtime, mode=0o700)
    env = {"PATH": "/usr/bin:/bin", "HOME": root, "XDG_RUNTIME_DIR": runtime}
    socket = "r8-weston-%d" % os.getpid()
    comp = start(["weston", "--backend=headless-backend.so", "--use-pixman", "--xwayland",
                  "--width=1024", "--height=768", "--socket=" + socket, "--idle-time=0"], env,
                 stdout=open(os.path.join(root, "weston.log"), "w"))
    if not check(wait_until(lambda: os.path.exists(os.path.join(runtime, socket)), 20),
                 "weston runs"):
        return 1
    # weston starts XWayland when the first X11 client comes; its log names the display.
    game = os.path.join(root, "game")
    make_game(game, "[INFO]\r\nUNICODE=0\r\n")

    def listening():
        with open(os.path.join(root, "weston.log"), errors="replace") as f:
            for line in f:
                if "listening on display" in line:
                    return line.rsplit(" ", 1)[-1].strip()
        return None
    display = wait_until(listening, 20)
    if not check(display is not None, "weston offers XWayland"):
        return 1
    x = X11View(display, "")
    # weston's XWayland takes no synthetic keys here: the walk shows what opens by itself, the
    # start-up question (no kaplet.cfg yet) and the main window.
    os.remove(os.path.join(game, "kaplet.cfg"))
    app = start([os.path.join(BIN, "R8Ired")],
                program_env(env, root, WAYLAND_DISPLAY=socket, DISPLAY=display), cwd=game)
    box = x.window("^R8Ired$", 30)
    if check(box is not None, "weston: the start-up question is an X11 window through XWayland"):
        # weston's own X11 window manager is minimal: it places new windows itself (cascaded
        # from the top-left) and frames every one alike; the title is drawn whole.
        check('"r8ired", "r8ired"' in x.prop(box, "WM_CLASS"), "weston: WM_CLASS is r8ired")
        x.shot(box, "weston-question")
    os.killpg(app.pid, signal.SIGTERM)
    app.wait(10)
    with open(os.path.join(game, "kaplet.cfg"), "wb") as f:
        f.write(utf16_file("[INFO]\r\nUNICODE=0\r\n"))
    app = start([os.path.join(BIN, "R8Ired")],
                program_env(env, root, WAYLAND_DISPLAY=socket, DISPLAY=display), cwd=game)
    main = x.window("^V8urer$", 30)
    if check(main is not None, "weston: the main window is an X11 window through XWayland"):
        x.shot(main, "weston-main")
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


WALKS = {"sway": sway_walk, "mutter": mutter_walk, "weston": weston_walk}

if __name__ == "__main__":
    sys.exit(main())
