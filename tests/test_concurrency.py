"""Threads and processes: guarded operations and identifiers called from eight
threads while another thread patches module globals; the configuration racing
the identifier; fork while another thread holds the identifier lock. Nothing
crashes or deadlocks, no identifier repeats, and every identifier carries the
machine and data-centre numbers of one configuration.
"""
import os
import signal
import sys
import threading
import time
import warnings

import pytest

import fuzzkit

MODULES = fuzzkit.package_modules()
OPS = fuzzkit.operations(MODULES)
keyforge = pytest.importorskip("valkin.bases.keyforge")
AuthBase = keyforge.AuthBase


def fields(ident):
    return (ident >> 12) & 31, (ident >> 17) & 31  # machine, data centre


def join_all(threads, timeout=60):
    deadline = time.monotonic() + timeout
    for t in threads:
        t.join(max(0.0, deadline - time.monotonic()))
    stuck = [t.name for t in threads if t.is_alive()]
    assert not stuck, f"deadlock: {stuck} still running"


def test_guarded_operations_and_ids_while_globals_are_patched(workdir):
    calls = []
    for op in OPS:
        if op.guarded and op.module.__name__ != "valkin.bases.fsops":
            paths = fuzzkit.find_paths(op)
            calls += [(op, args) for args in paths.values()]
    assert calls
    stop = threading.Event()
    problems, ids = [], []

    def worker(n):
        mine = []
        i = 0
        while not stop.is_set():
            op, args = calls[(i + n) % len(calls)]
            i += 1
            try:
                op.func(*args, except_result=None)
            except BaseException as exc:  # noqa: BLE001 - a guarded call with a plain fallback never raises
                problems.append((op.id, repr(exc)))
            mine.append(AuthBase.id_())
        ids.extend(mine)

    def patcher():
        names = [(m, n) for m in MODULES for n in fuzzkit.patchable(m) if n in vars(m)]
        i = 0
        while not stop.is_set():
            module, name = names[i % len(names)]
            i += 1
            old = vars(module)[name]
            vars(module)[name] = fuzzkit._transparent(old)
            time.sleep(0)
            vars(module)[name] = old

    threads = [threading.Thread(target=worker, args=(n,), name=f"worker{n}") for n in range(8)]
    threads.append(threading.Thread(target=patcher, name="patcher"))
    for t in threads:
        t.start()
    time.sleep(2.0)
    stop.set()
    join_all(threads)
    assert not problems, problems[:5]
    assert len(ids) == len(set(ids)) > 100


def test_id_config_racing_id(workdir):
    configs = [(1, 2), (3, 4), (31, 0)]
    stop = threading.Event()
    ids = []

    def configure():
        i = 0
        while not stop.is_set():
            AuthBase.id_config(*configs[i % len(configs)])
            i += 1

    def issue():
        mine = []
        while not stop.is_set():
            mine.append(AuthBase.id_())
        ids.extend(mine)

    AuthBase.id_config(*configs[0])
    threads = [threading.Thread(target=configure, name="config")]
    threads += [threading.Thread(target=issue, name=f"issue{n}") for n in range(7)]
    for t in threads:
        t.start()
    time.sleep(1.5)
    stop.set()
    join_all(threads)
    assert len(ids) == len(set(ids)) > 100
    seen = {fields(i) for i in ids}
    assert seen <= set(configs), seen - set(configs)


def test_fork_while_another_thread_holds_the_identifier_lock(workdir, monkeypatch):
    """A subclass whose wait for the next millisecond sleeps, behind a clock that
    stands still, keeps the lock held while Python code runs; forks land in the
    middle of it. Each child issues identifiers and exits at once."""
    now = [int(time.time() * 1000)]

    class Clock:
        @staticmethod
        def time():
            return now[0] / 1000

    def slow_wait(last_timestamp):
        time.sleep(0.002)
        now[0] = last_timestamp + 1
        return now[0]

    Slow = type("Slow", (AuthBase,), {"_wait_for_next_millisecond": staticmethod(slow_wait)})
    monkeypatch.setattr(keyforge, "time", Clock)
    stop = threading.Event()

    def issue():
        while not stop.is_set():
            Slow.id_()

    worker = threading.Thread(target=issue, name="issuer")
    worker.start()
    children = []
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads running
            for _ in range(20):
                time.sleep(0.003)
                pid = os.fork()
                if pid == 0:
                    try:
                        a, b = Slow.id_(), AuthBase.id_()
                        os._exit(0 if a != b else 3)
                    except BaseException:
                        os._exit(4)
                children.append(pid)
    finally:
        stop.set()
        join_all([worker])
    deadline = time.monotonic() + 30
    hung = []
    for pid in children:
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                assert os.waitstatus_to_exitcode(status) == 0, status
                break
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                hung.append(pid)
                break
            time.sleep(0.01)
    assert not hung, f"{len(hung)} children deadlocked"
