#!/usr/bin/env python3
"""Runs the debugger tests against zorv-m68k -g PORT on 127.0.0.1.

Each test picks a free port of its own (and tries another one if the emulator
cannot listen on it), so tests run in parallel. Every wait is bounded.

  gdbstub-driver.py packets  EMULATOR CPU PROGRAM          raw packets, exact replies
  gdbstub-driver.py gdb      EMULATOR CPU PROGRAM GDB SCRIPT EXPECTED [STATUS OUTPUT-LINE]
  gdbstub-driver.py hangup   EMULATOR CPU PROGRAM          the debugger goes away
  gdbstub-driver.py faults   EMULATOR CPU FAULTS-PROGRAM   faulting memory, a thread's end
  gdbstub-driver.py threads  EMULATOR CPU THREADS-PROGRAM  stops in threads, a step over a call
  gdbstub-driver.py meet     EMULATOR CPU MEET-PROGRAM     resuming threads that wait for each other
  gdbstub-driver.py port-in-use EMULATOR CPU PROGRAM
"""

import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

WAIT = 20.0  # seconds for any single answer
QUICK = 10.0  # seconds for an answer that a hung stub would never give
failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Emulator:
    """zorv-m68k -g PORT -cpu CPU PROGRAM, started in a directory of its own."""

    def __init__(self, emulator, cpu, program, workdir):
        self.emulator, self.cpu, self.program, self.workdir = emulator, cpu, program, workdir

    def start(self, port):
        self.port = port
        self.proc = subprocess.Popen(
            [self.emulator, "-g", str(port), "-cpu", self.cpu, self.program],
            cwd=self.workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=no_core)

    def finish(self, timeout=WAIT):
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            failures.append("emulator did not end")
        return self.proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


def start_and_connect(emu, attempts=5):
    """Starts the emulator on a free port and connects to it: the socket."""
    for _ in range(attempts):
        emu.start(free_port())
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if emu.proc.poll() is not None:
                break  # could not listen (port taken meanwhile): next port
            try:
                sock = socket.create_connection(("127.0.0.1", emu.port), timeout=1)
                sock.settimeout(WAIT)
                return sock
            except OSError:
                time.sleep(0.05)
        emu.kill()
    raise SystemExit("could not connect to the emulator's debugger port")


def frame(body):
    data = body.encode("latin-1") if isinstance(body, str) else body
    return b"$" + data + b"#" + b"%02x" % (sum(data) % 256)


class Client:
    """A minimal remote-protocol client with exact control over acks."""

    def __init__(self, sock):
        self.sock, self.buf = sock, b""

    def byte(self):
        if not self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.buf = chunk
        b, self.buf = self.buf[:1], self.buf[1:]
        return b

    def send_raw(self, data):
        self.sock.sendall(data)

    def read_packet(self, ack=True):
        """The next framed packet's body (bytes); checks its checksum."""
        while self.byte() != b"$":
            pass
        body = b""
        while (c := self.byte()) != b"#":
            body += c
        csum = self.byte() + self.byte()
        if int(csum, 16) != sum(body) % 256:
            failures.append(f"bad checksum on {body!r}")
        if ack:
            self.send_raw(b"+")
        return body

    def request(self, body):
        """Sends a packet, expects its "+", returns the reply's body (str)."""
        self.send_raw(frame(body))
        ack = self.byte()
        if ack != b"+":
            failures.append(f"{body!r}: ack {ack!r}")
        return self.read_packet().decode("latin-1")

    def silent(self, seconds=0.3):
        """Whatever arrives within the time (nothing, normally)."""
        self.sock.settimeout(seconds)
        try:
            data = self.buf + self.sock.recv(65536)
        except socket.timeout:
            data = self.buf
        self.buf = b""
        self.sock.settimeout(WAIT)
        return data


def symbols(program):
    nm = shutil.which("m68k-linux-gnu-nm") or "nm"
    out = subprocess.run([nm, program], capture_output=True, text=True, check=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def entry_point(program):
    with open(program, "rb") as f:
        header = f.read(28)
    return int.from_bytes(header[24:28], "big")


def tohex(text):
    return text.encode().hex()


def run_packets(emu, fpu):
    syms = symbols(emu.program)
    marker, target = syms["marker"], syms["choose_status"]
    entry = entry_point(emu.program)
    sock = start_and_connect(emu)
    c = Client(sock)
    check("nothing sent before the first packet", c.silent(), b"")

    table = [
        ("?", "T05thread:01;"),
        ("qSupported:multiprocess+;swbreak+", "PacketSize=1000;qXfer:features:read+"),
        ("p0", ""),                       # no description read yet: use g
        ("qC", "QC1"),
        ("qfThreadInfo", "m1"),
        ("qsThreadInfo", "l"),
        ("qThreadExtraInfo,1", tohex("CPU#0 [running]")),
        ("qThreadExtraInfo,2", "E22"),
        ("qThreadExtraInfo,", "E22"),
        ("Hg0", "OK"),
        ("Hc-1", "OK"),
        ("Hg1", "OK"),
        ("Hg2", "E22"),
        ("Hx1", "E22"),
        ("T1", "OK"),
        ("T2", "E22"),
        ("qzorv.sstepbits", "ENABLE=1,NOIRQ=2,NOTIMER=4"),
        ("qzorv.sstep", "0x7"),
        ("Qzorv.sstep=3", "OK"),
        ("qzorv.sstep", "0x3"),
        ("Qzorv.sstep=7", "OK"),
        ("qOffsets", "Text=00000000;Data=00000000;Bss=00000000"),
        ("vCont?", "vCont;c;C;s;S"),
        ("vCont", "E22"),
        ("vCont;x", "E22"),
        ("vCont;C", "E22"),
        ("vCont;c:", "E22"),
        ("vCont;c:5", "E22"),            # no such thread: not resumed
        ("vMustReplyEmpty", ""),
        ("QStartNoAckMode", ""),
        ("X%x,0:" % marker, ""),
        ("Z2,%x,4" % marker, ""),        # watchpoints: not supported
        ("Z0,xyz", "E22"),
        ("Z0,%x,2" % target, "OK"),
        ("z0,%x,2" % target, "OK"),
        ("z0,%x,2" % target, "E22"),     # no longer there
        # Memory.
        ("m%x,4" % marker, "12345678"),
        ("m%x,0" % marker, ""),
        ("m0,4", "E14"),
        ("m%x,801" % marker, "E14"),     # more than a reply holds
        ("m%x" % marker, "E22"),
        ("mzz,4", "E22"),
        ("m%x,4x" % marker, "E22"),
        ("mffffffff,2", "E14"),
        ("M%x,4:cafef00d" % marker, "OK"),
        ("m%x,4" % marker, "cafef00d"),
        ("M%x,4:cafe" % marker, "E22"),          # short data
        ("M%x,4:cafef00d11" % marker, "E22"),    # long data
        ("M%x,4:cafezz0d" % marker, "E22"),
        ("M%x,4" % marker, "E22"),
        ("M%x,800:00" % marker, "E14"),
        ("M0,1:00", "E14"),
        ("m%x,4" % marker, "cafef00d"),          # the refused writes changed nothing
        ("M%x,4:12345678" % marker, "OK"),
        ("unknown", ""),
    ]
    for body, expected in table:
        check(body, c.request(body), expected)

    # Registers before and after a description read.
    g = c.request("g")
    count = 29 if fpu else 18
    size = 18 * 4 + (8 * 8 + 3 * 4 if fpu else 0)
    check("g length", len(g), 2 * size)
    check("g pc", g[17 * 8:18 * 8], "%08x" % entry)
    doc = c.request("qXfer:features:read:target.xml:0,fff")
    includes = '<xi:include href="cf-core.xml"/>' + ('<xi:include href="cf-fp.xml"/>' if fpu else "")
    check("target.xml", doc, 'l<?xml version="1.0"?><!DOCTYPE target SYSTEM "gdb-target.dtd">'
          "<target>" + includes + "</target>")
    check("annex prefix", c.request("qXfer:features:read:targ:0,fff"), doc)
    check("empty annex", c.request("qXfer:features:read::0,fff"), doc)
    core = c.request("qXfer:features:read:cf-core.xml:0,fff")
    check("cf-core.xml", core[:1], "l")
    check("cf-core.xml feature", 'name="org.gnu.gdb.coldfire.core"' in core, True)
    check("cf-core.xml chunk", c.request("qXfer:features:read:cf-core.xml:0,10"), "m" + core[1:17])
    check("cf-core.xml tail", c.request("qXfer:features:read:cf-core.xml:%x,fff" % (len(core) - 3)),
          "l" + core[-2:])
    check("cf-core.xml end", c.request("qXfer:features:read:cf-core.xml:%x,10" % (len(core) - 1)), "l")
    check("beyond the end", c.request("qXfer:features:read:cf-core.xml:%x,10" % len(core)), "E00")
    check("unknown annex", c.request("qXfer:features:read:nosuch.xml:0,10"), "E00")
    check("malformed read", c.request("qXfer:features:read:cf-core.xml:zz"), "E00")
    fp = c.request("qXfer:features:read:cf-fp.xml:0,fff")
    check("cf-fp.xml keeps its stray comma", '<reg name="fpstatus" bitsize="32" group="float"/>,' in fp,
          True)
    check("p pc", c.request("p11"), "%08x" % entry)
    check("p past the last", c.request("p%x" % count), "E14")
    check("P short", c.request("P0=1234"), "E22")
    check("P long", c.request("P0=000000001"), "E22")
    check("P unassigned", c.request("P%x=00000000" % count), "E14")
    check("P d0", c.request("P0=0000002a"), "OK")
    check("p d0", c.request("p0"), "0000002a")
    if fpu:
        check("P fp0", c.request("P12=4004000000000000"), "OK")
        check("p fp0", c.request("p12"), "4004000000000000")
        check("p fpcontrol", c.request("p1a"), "00000000")
        check("P fpcontrol is ignored", c.request("P1a=ffffffff"), "OK")
        check("p fpcontrol after", c.request("p1a"), "00000000")
    g = c.request("g")
    check("g d0", g[:8], "0000002a")
    # G writes what it is given; a partial register at the end is left alone.
    check("G", c.request("G" + "00000001" + g[8:]), "OK")
    check("G short", c.request("G00000002000003"), "OK")
    check("g after G", c.request("g"), "00000002" + g[8:])
    check("G back", c.request("G" + g), "OK")

    # Framing: a bad checksum is refused and nothing runs; the resend is served.
    c.send_raw(b"$qC#00")
    check("bad checksum", c.silent(), b"-")
    check("resend", c.request("qC"), "QC1")
    # A body of 4095 characters is taken, one of 4096 is dropped unanswered.
    check("4095 characters", c.request("q" + "x" * 4094), "")
    c.send_raw(frame("q" + "x" * 4095))
    check("4096 characters", c.silent(), b"")
    # "-" makes the stub send its reply again.
    c.send_raw(frame("qC"))
    check("ack", c.byte(), b"+")
    first = c.read_packet(ack=False)
    c.send_raw(b"-")
    check("resent reply", c.read_packet(ack=True), first)
    # A client that goes on without acknowledging: its next packet counts.
    c.send_raw(frame("qC"))
    check("ack", c.byte(), b"+")
    c.read_packet(ack=False)
    check("pipelined", c.request("?"), "T05thread:01;")
    check("nothing left over", c.silent(), b"")

    # Run: breakpoint, continue, step, change D0, run to the exit.
    check("Z0", c.request("Z0,%x,2" % target), "OK")
    c.send_raw(frame("c"))
    check("ack of c", c.byte(), b"+")
    check("stop at the breakpoint", c.read_packet().decode(), "T05thread:01;")
    check("pc at the breakpoint", c.request("p11"), "%08x" % target)
    check("z0", c.request("z0,%x,2" % target), "OK")
    c.send_raw(frame("vCont;s:1;c"))
    check("ack of vCont;s", c.byte(), b"+")
    check("stop after a step", c.read_packet().decode(), "T05thread:01;")
    check("pc after the step", c.request("p11"), "%08x" % (target + 2))
    check("d0 after the step", c.request("p0"), "00000007")
    check("P d0 for the exit", c.request("P0=0000002a"), "OK")
    c.send_raw(frame("vCont;c"))
    check("ack of vCont;c", c.byte(), b"+")
    check("exit report", c.read_packet().decode(), "W2a")
    status, out, err = emu.finish()
    check("exit status", status, 42)
    check("guest output", out, "status chosen\n")
    check("emulator errors", err, "")


def run_hangup(emu):
    """The debugger goes away: the guest is not stopped for good, and does not
    die of SIGPIPE."""
    # At the first stop: the guest runs on as if no debugger had come.
    start_and_connect(emu).close()
    status, out, err = emu.finish()
    check("run after a hang-up at start", (status, out), (7, "status chosen\n"))
    # The debugger leaves a breakpoint or a single step behind and hangs up:
    # the stop it would have made finds the connection gone, and the guest
    # runs free to its end (no SIGTRAP, no SIGPIPE).
    target = symbols(emu.program)["choose_status"]
    for what, packets, stop_first in [
            ("breakpoint, then running", ["Z0,%x,2" % target], False),
            ("single step", [], False),
            ("breakpoint, stopped at it", ["Z0,%x,2" % target], True),
            ("breakpoint and a step", ["Z0,%x,2" % target, "Z0,%x,2" % (target + 2)], True)]:
        sock = start_and_connect(emu)
        c = Client(sock)
        for p in packets:
            check(what + ": " + p, c.request(p), "OK")
        resume = "c" if packets else "s"
        c.send_raw(frame(resume))
        check(what + ": ack", c.byte(), b"+")
        if stop_first:
            check(what + ": stop", c.read_packet().decode(), "T05thread:01;")
            if len(packets) > 1:
                c.send_raw(frame("s"))
                check(what + ": ack of s", c.byte(), b"+")
        sock.close()
        status, out, err = emu.finish()
        check("hang-up: " + what, (status, out, err), (7, "status chosen\n", ""))
    # Killed by the debugger: status 0 and the message.
    sock = start_and_connect(emu)
    c = Client(sock)
    c.send_raw(frame("k"))
    check("ack of k", c.byte(), b"+")
    status, out, err = emu.finish()
    check("kill", (status, out, err), (0, "", "\nZORV: Terminated via GDBstub\n"))


def run_faults(emu):
    """Memory that faults on the host answers E14 and the stub goes on; a
    thread that ends while the process goes on is no exit."""
    syms = symbols(emu.program)
    sock = start_and_connect(emu)
    c = Client(sock)
    check("Z0", c.request("Z0,%x,2" % syms["reached"]), "OK")
    c.send_raw(frame("c"))
    check("ack of c", c.byte(), b"+")
    check("stop at reached, no exit report before", c.read_packet().decode(), "T05thread:01;")
    page = int(c.request("m%x,4" % syms["fault_page"]), 16)
    check("fault page made", page != 0, True)
    for body, expected in [
            ("m%x,4" % page, "E14"),
            ("m%x,4" % (page - 2), "E14"),      # runs into the page
            ("m%x,4" % (page - 4), "00000000"),  # the file's page before it
            ("M%x,4:cafef00d" % page, "E14"),
            ("M%x,4:cafef00d" % (page - 2), "E14"),
            ("M%x,2:cafe" % (page - 2), "OK"),
            ("m%x,2" % (page - 2), "cafe"),
            ("m%x,800" % (page + 8192 - 0x800), "E14"),
            ("qC", "QC1")]:
        check(body, c.request(body), expected)
    check("z0", c.request("z0,%x,2" % syms["reached"]), "OK")
    c.send_raw(frame("c"))
    check("ack of c", c.byte(), b"+")
    check("exit report", c.read_packet().decode(), "W05")
    status, out, err = emu.finish()
    check("exit", (status, out, err), (5, "reached\n", ""))


def resume(c, body):
    """Sends a resuming packet: the stop (or exit) report that follows."""
    c.send_raw(frame(body))
    check("ack of " + body, c.byte(), b"+")
    return c.read_packet().decode()


def pc_and_sp(c):
    g = c.request("g")
    return int(g[17 * 8:18 * 8], 16), int(g[15 * 8:16 * 8], 16)


def run_threads(emu):
    """Breakpoints reach threads started after they were set; a stop names its
    thread, whose registers the debugger then reads; a step over a system call
    ends right after it; two threads at one breakpoint stop there in turn. A
    new thread's CPU offers the FPU registers where the model has an FPU."""
    syms = symbols(emu.program)
    trap, work, shared = syms["syscall_insn"], syms["thread_work"], syms["shared_work"]
    c = Client(start_and_connect(emu))
    check("first stop", c.request("?"), "T05thread:01;")
    for address in (trap, work):
        check("Z0 %x" % address, c.request("Z0,%x,2" % address), "OK")
    check("stop at the trap", resume(c, "vCont;c"), "T05thread:01;")
    check("pc at the trap", pc_and_sp(c)[0], trap)
    check("z0 trap", c.request("z0,%x,2" % trap), "OK")
    check("step over the trap", resume(c, "vCont;s:1"), "T05thread:01;")
    check("pc after the trap", pc_and_sp(c)[0], trap + 2)
    check("getpid result", int(c.request("g")[:8], 16), emu.proc.pid)

    # The breakpoint was set while only the first thread existed.
    check("stop in the new thread", resume(c, "vCont;c"), "T05thread:02;")
    check("qC names it", c.request("qC"), "QC2")
    work_pc, work_sp = pc_and_sp(c)
    check("g reads the stopped thread", work_pc, work)
    if emu.cpu in ("cfv4e", "any"):
        check("g of the new thread has the FPU registers", len(c.request("g")), 2 * (18 * 4 + 8 * 8 + 3 * 4))
    check("threads listed", [c.request("qfThreadInfo"), c.request("qsThreadInfo"),
                             c.request("qsThreadInfo")], ["m1", "m2", "l"])
    check("Hg1", c.request("Hg1"), "OK")
    check("qC after Hg1", c.request("qC"), "QC1")
    main_pc, main_sp = pc_and_sp(c)
    check("the first thread elsewhere", (main_pc != work, main_sp != work_sp), (True, True))
    check("Hg2", c.request("Hg2"), "OK")
    check("g of thread 2 again", pc_and_sp(c), (work_pc, work_sp))
    check("z0 work", c.request("z0,%x,2" % work), "OK")

    # Two threads released together: each stops at the breakpoint once, and
    # a step of one alone (as a debugger steps past a breakpoint) ends in it.
    check("Z0 shared", c.request("Z0,%x,2" % shared), "OK")
    stopped = []
    report = resume(c, "vCont;c")
    for _ in range(2):
        m = re.fullmatch(r"T05thread:([0-9a-f]+);", report)
        if not m:
            failures.append("breakpoint stop: got %r" % report)
            break
        thread = int(m.group(1), 16)
        stopped.append(thread)
        check("pc of thread %d" % thread, pc_and_sp(c)[0], shared)
        check("z0 shared", c.request("z0,%x,2" % shared), "OK")
        check("step of thread %d alone" % thread, resume(c, "vCont;s:%x" % thread),
              "T05thread:%02x;" % thread)
        check("pc after its step", pc_and_sp(c)[0], shared + 2)
        check("Z0 shared again", c.request("Z0,%x,2" % shared), "OK")
        report = resume(c, "vCont;c")
    check("threads stopped at shared_work", sorted(stopped), [3, 4])
    check("exit report", report, "W03")
    status, out, err = emu.finish()
    check("exit", (status, out, err), (3, "threads done\n", ""))


def run_meet(emu):
    """Threads that wait for each other: a continue of any one thread lets
    the guest run to its end, and a step of one thread alone over a call that
    waits for another thread ends after the call."""
    syms = symbols(emu.program)
    meet, insn, permit = syms["all_started"], syms["read_insn"], syms["permit"]

    def stopped_at_meet():
        c = Client(start_and_connect(emu))
        c.sock.settimeout(QUICK)
        check("Z0 all_started", c.request("Z0,%x,2" % meet), "OK")
        check("stop at all_started", resume(c, "vCont;c"), "T05thread:01;")
        check("three threads", [c.request("qfThreadInfo"), c.request("qsThreadInfo"),
                                c.request("qsThreadInfo"), c.request("qsThreadInfo")],
              ["m1", "m2", "m3", "l"])
        check("z0 all_started", c.request("z0,%x,2" % meet), "OK")
        return c

    def ends(c, what):
        c.sock.close()
        status, out, err = emu.finish(QUICK)
        check(what + ": exit", (status, out, err), (3, "meeting done\n", ""))

    for packet in ["vCont;c:1", "vCont;c:2", "vCont;c:3", "vCont;C00:3", "vCont;c:3;c"]:
        c = stopped_at_meet()
        check("M permit", c.request("M%x,4:00000001" % permit), "OK")
        check(packet + " runs to the end", resume(c, packet), "W03")
        ends(c, packet)

    c = stopped_at_meet()
    check("Z0 read_insn", c.request("Z0,%x,2" % insn), "OK")
    check("stop at the read", resume(c, "vCont;c"), "T05thread:03;")
    check("pc at the read", pc_and_sp(c)[0], insn)
    check("z0 read_insn", c.request("z0,%x,2" % insn), "OK")
    check("M permit", c.request("M%x,4:00000001" % permit), "OK")
    check("step of the reader alone", resume(c, "vCont;s:3"), "T05thread:03;")
    check("pc after the read", pc_and_sp(c)[0], insn + 2)
    check("bytes read", int(c.request("g")[:8], 16), 1)
    check("then to the end", resume(c, "vCont;c"), "W03")
    ends(c, "step over the read")


def run_port_in_use(emu):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        emu.start(taken.getsockname()[1])
        status, out, err = emu.finish()
    check("port in use", (status, err),
          (1, "bind: Address already in use\nzorv: could not open gdbserver on port %d\n" % emu.port))


def run_gdb(emu, gdb, scripts, expected_file, expected_status=42, output_line="status chosen"):
    # gdb connects itself: the emulator must listen first.
    for _ in range(5):
        port = free_port()
        emu.start(port)
        time.sleep(0.2)
        if emu.proc.poll() is None:
            break
    command = [gdb, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off",
               "-ex", "set tcp connect-timeout 20", "-ex", "file " + emu.program,
               "-ex", "target remote 127.0.0.1:%d" % port]
    for s in scripts.split(","):
        command += ["-x", s]
    try:
        run = subprocess.run(command, capture_output=True, text=True, timeout=60)
        output = run.stdout + run.stderr
    except subprocess.TimeoutExpired as e:
        output = (e.stdout or b"").decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        failures.append("gdb did not end")
    status, out, err = emu.finish()
    # Every expected line must appear, in order.
    lines = output.splitlines()
    position = 0
    with open(expected_file) as f:
        for want in (l.rstrip("\n") for l in f if l.strip()):
            while position < len(lines) and want not in lines[position]:
                position += 1
            if position == len(lines):
                failures.append(f"gdb output lacks {want!r}")
                break
            position += 1
    check("exit status", status, int(expected_status))
    check("guest output", out, output_line + "\n")
    if failures or os.environ.get("ZORV_GDBSTUB_VERBOSE"):
        print("gdb output:\n" + output)


def main():
    mode, emulator, cpu, program = sys.argv[1:5]
    with tempfile.TemporaryDirectory(prefix="zorv-gdbstub-") as workdir:
        emu = Emulator(emulator, cpu, program, workdir)
        try:
            if mode == "packets":
                run_packets(emu, fpu=cpu in ("cfv4e", "any"))
            elif mode == "hangup":
                run_hangup(emu)
            elif mode == "faults":
                run_faults(emu)
            elif mode == "threads":
                run_threads(emu)
            elif mode == "meet":
                run_meet(emu)
            elif mode == "port-in-use":
                run_port_in_use(emu)
            elif mode == "gdb":
                run_gdb(emu, *sys.argv[5:])
            else:
                raise SystemExit("unknown mode " + mode)
        except (EOFError, OSError) as e:
            failures.append(f"connection: {e}")
        finally:
            if hasattr(emu, "proc"):
                emu.kill()
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
