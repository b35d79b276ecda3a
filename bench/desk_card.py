#!/usr/bin/env python3
"""Scores a card with the desk program as an operator would and reports what
it cost: wall and processor time until every frame is scored, the first frame
on screen, and resident memory sampled every 100 ms from /proc (VmRSS and
VmHWM), with no sampling process of its own.

  desk_card.py exit BIN CARD        one run with SELVANO_TEST_EXIT=scored over
                                    the folder CARD (its DCIM holds the frames)
  desk_card.py stay BIN CARD SMALL  the hot folder holds CARD's frames; once
                                    scored, memory 10 s later; then SMALL's
                                    frames replace them, are scored and the
                                    folder is removed: memory 10 s later

With SELVANO_DESK_DUMP naming a folder, stay mode also copies the program's
/proc smaps at each settled point there (fresh, open, small_open, removed),
to see what holds the memory.

The program finds its models as it always does (SELVANO_MODELS, else next to
it); "models" in the output tells whether it opened any, since a run without
them scores nothing and says little.

CARD and SMALL are folders with a DCIM folder of frames (bench/
import_session_bench with SELVANO_BENCH_CARD builds one). Prints one JSON
object. The program runs under a fresh SELVANO_HOME and is ended by its id,
and so is the carrier it started for that home.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def status(pid):
    out = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(("VmRSS:", "VmHWM:")):
                    out[line.split(":")[0]] = int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return out


def cpu_s(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        tick = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) / tick
    except OSError:
        return None


def log_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def models_opened(text):
    for line in text.splitlines():
        if "modeller hazır" in line:
            return "()" not in line
    return False


def first_shown_ms(text):
    for line in text.splitlines():
        if "ilk kare ekranda" in line:
            return float(line.split("ilk kare ekranda")[1].split("ms")[0].strip().replace(",", "."))
    return None


def display_images_made(text):
    """Display images the session made on a viewer's request (log lines)."""
    return text.count("görüntü yapıldı: ")


def start(binary, home, log, folder=None, exit_scored=False):
    env = dict(os.environ, SELVANO_HOME=home, QT_QPA_PLATFORM="offscreen")
    if exit_scored:
        env["SELVANO_TEST_EXIT"] = "scored"
    args = [binary, "--headless", "--no-lan", "--no-update", "--log", log]
    if folder:
        args += ["--folder", folder]
    return subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def end_carriers(home):
    """Ends the carrier the program started for this home (it outlives it)."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if comm.startswith("selvano-tasiy") and f"SELVANO_HOME={home}".encode() in env:
            os.kill(int(pid), signal.SIGTERM)


def load():
    return os.getloadavg()[0]


def run_exit(binary, card):
    home = tempfile.mkdtemp(prefix="selvano-desk-")
    log = os.path.join(home, "selvano.log")
    t0 = time.monotonic()
    p = start(binary, home, log, os.path.join(card, "DCIM"), exit_scored=True)
    peak = 0.0
    rss = []
    while True:
        pid, st, ru = os.wait4(p.pid, os.WNOHANG)
        if pid:
            break
        s = status(p.pid)
        peak = max(peak, s.get("VmHWM", 0))
        rss.append(s.get("VmRSS", 0))
        time.sleep(0.1)
        if time.monotonic() - t0 > 900:
            os.kill(p.pid, signal.SIGKILL)
    wall = time.monotonic() - t0
    text = log_text(log)
    end_carriers(home)
    shutil.rmtree(home, ignore_errors=True)
    return {"wall_s": round(wall, 2), "cpu_s": round(ru.ru_utime + ru.ru_stime, 2),
            "exit": os.waitstatus_to_exitcode(st), "first_ms": first_shown_ms(text), "models": models_opened(text),
            "displays_made": display_images_made(text),
            "peak_mb": round(peak), "load1": round(load(), 2)}


def wait_log(log, needle, count, pid, limit=900):
    t0 = time.monotonic()
    peak = 0.0
    while time.monotonic() - t0 < limit:
        peak = max(peak, status(pid).get("VmHWM", 0))
        if log_text(log).count(needle) >= count:
            return True, peak
        time.sleep(0.1)
    return False, peak


def dump(pid, name):
    folder = os.environ.get("SELVANO_DESK_DUMP")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    try:
        shutil.copyfile(f"/proc/{pid}/smaps", os.path.join(folder, name + ".smaps"))
    except OSError:
        pass


def settle(pid, seconds=10.0, name=None):
    t0 = time.monotonic()
    last = {}
    while time.monotonic() - t0 < seconds:
        last = status(pid)
        time.sleep(0.1)
    if name:
        dump(pid, name)
    return round(last.get("VmRSS", 0))


def fill(hot, card):
    dcim = os.path.join(hot, "DCIM")
    os.makedirs(dcim + ".new")
    for name in sorted(os.listdir(os.path.join(card, "DCIM"))):
        os.link(os.path.join(card, "DCIM", name), os.path.join(dcim + ".new", name))
    os.rename(dcim + ".new", dcim)


def run_stay(binary, card, small):
    home = tempfile.mkdtemp(prefix="selvano-desk-")
    hot = os.path.join(home, "sicak")
    os.makedirs(hot)
    with open(os.path.join(home, "ayarlar.json"), "w") as f:
        json.dump({"hot_folder": hot}, f)
    log = os.path.join(home, "selvano.log")
    out = {"load1_start": round(load(), 2)}
    p = start(binary, home, log)
    try:
        time.sleep(3)
        out["fresh_mb"] = round(status(p.pid).get("VmRSS", 0))
        dump(p.pid, "fresh")
        cpu0 = cpu_s(p.pid)
        t0 = time.monotonic()
        fill(hot, card)
        ok, peak = wait_log(log, "TÜM KARELER PUANLI", 1, p.pid)
        out["scored"] = ok
        out["scored_wall_s"] = round(time.monotonic() - t0, 2)
        out["scored_cpu_s"] = round(cpu_s(p.pid) - cpu0, 2)
        out["peak_mb"] = round(peak)
        out["open_10s_mb"] = settle(p.pid, name="open")
        shutil.rmtree(os.path.join(hot, "DCIM"))
        time.sleep(2.5)
        fill(hot, small)
        ok, peak = wait_log(log, "TÜM KARELER PUANLI", 2, p.pid)
        out["small_scored"] = ok
        out["small_open_10s_mb"] = settle(p.pid, name="small_open")
        shutil.rmtree(os.path.join(hot, "DCIM"))
        out["removed_10s_mb"] = settle(p.pid, 12.0, "removed")
        out["load1_end"] = round(load(), 2)
        out["models"] = models_opened(log_text(log))
    finally:
        os.kill(p.pid, signal.SIGTERM)
        try:
            p.wait(20)
        except subprocess.TimeoutExpired:
            os.kill(p.pid, signal.SIGKILL)
            p.wait()
        end_carriers(home)
        shutil.rmtree(home, ignore_errors=True)
    return out


def main():
    mode, binary, card = sys.argv[1], sys.argv[2], sys.argv[3]
    if mode == "exit":
        print(json.dumps(run_exit(binary, card)))
    else:
        print(json.dumps(run_stay(binary, card, sys.argv[4])))


if __name__ == "__main__":
    main()
