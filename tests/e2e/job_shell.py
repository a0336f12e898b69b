#!/usr/bin/env python3
"""A shell's job control, for the progress line's tests: started as a session of its own, it
makes the pseudo-terminal TTY its controlling terminal, runs COMMAND as a job (a process group
of its own) with standard error on the terminal, standard input on the descriptor INPUT it was
handed and standard output on the file OUTPUT, says "started", and carries out the orders it reads
on standard input, one a line, answering each with a line on standard output:

  fg        gives the job the terminal, as `fg` does: "ok"
  take      takes the terminal back, as a shell does when its job stops: "ok"
  write T   writes T (a Python string literal) to the terminal, as the shell's own text: "ok"
  cont      continues the job (SIGCONT), as `bg` does once the shell has the terminal: "ok"
  kill N    sends signal N to the job: "ok"
  pid       the job's process id
  stopped   waits until the job has stopped: "ok" ("ended" when it ended instead)
  wait      waits until the job has ended: "exit N" or "signal N"

A job that does not stop or end within two minutes is answered with what its threads are
doing ("hung: ..."), and killed when it was waited for.

Usage: job_shell.py TTY INPUT OUTPUT COMMAND...
"""

import ast
import fcntl
import os
import signal
import subprocess
import sys
import termios
import time

PATIENCE = 120


def threads(pid):
    """What the job's threads are doing: each one's state and where it waits."""
    states = []
    for task in sorted(os.listdir("/proc/%d/task" % pid)):
        with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
            state = f.read().rpartition(")")[2].split()[0]
        with open("/proc/%d/task/%s/wchan" % (pid, task)) as f:
            states.append("%s %s %s" % (task, state, f.read()))
    return "hung: " + ", ".join(states)


def main():
    tty_path, input_fd, output, command = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    terminal = os.open(tty_path, os.O_RDWR)
    fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)
    # A shell in the background of its own terminal may still hand it on.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)

    def as_a_job():
        os.setpgid(0, 0)
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)

    with open(output, "wb") as out:
        job = subprocess.Popen(command, stdin=input_fd, stdout=out, stderr=terminal,
                               preexec_fn=as_a_job)
    os.close(input_fd)
    print("started", flush=True)
    while True:
        word, _, rest = sys.stdin.readline().strip().partition(" ")
        if not word:  # the test has gone: so does its job
            job.kill()
            job.wait()
            break
        if word == "fg":
            os.tcsetpgrp(terminal, job.pid)
        elif word == "take":
            os.tcsetpgrp(terminal, os.getpgrp())
        elif word == "write":
            os.write(terminal, ast.literal_eval(rest).encode("utf-8"))
        elif word == "cont":
            os.killpg(job.pid, signal.SIGCONT)
        elif word == "kill":
            os.killpg(job.pid, int(rest))
        elif word == "pid":
            print(job.pid, flush=True)
            continue
        elif word == "stopped":
            deadline = time.monotonic() + PATIENCE
            pid, status = os.waitpid(job.pid, os.WUNTRACED | os.WNOHANG)
            while pid == 0 and time.monotonic() < deadline:
                time.sleep(0.02)
                pid, status = os.waitpid(job.pid, os.WUNTRACED | os.WNOHANG)
            answer = threads(job.pid) if pid == 0 else "ok" if os.WIFSTOPPED(status) else "ended"
            print(answer, flush=True)
            continue
        elif word == "wait":
            try:
                code = job.wait(timeout=PATIENCE)
                print("signal %d" % -code if code < 0 else "exit %d" % code, flush=True)
            except subprocess.TimeoutExpired:
                print(threads(job.pid), flush=True)
                job.kill()
                job.wait()
            break
        else:
            raise SystemExit("job_shell.py: no order %r" % word)
        print("ok", flush=True)


if __name__ == "__main__":
    main()
