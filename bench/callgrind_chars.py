#!/usr/bin/env python3
"""Instructions per paced character from a callgrind dump (written with --compress-strings=no
--compress-pos=no): the inclusive cost of each function on the path from the event loop's wake-up to
the write, divided by the characters sent in the dump's stretch.

    callgrind_chars.py DUMP --chars FUNCTION [--caller FUNCTION] [--sim FILE --from MS --to MS] [--top N]

--chars names the function called once per character (the port's PutChar; the floor's write, counted
from --caller only). With --sim, the simulator's JSON lines of those seconds give the frames received.
Python 3 standard library only.
"""
import argparse
import collections
import json
import re

# the path from the event loop's wake-up to the write, as far as each is there
PATH = [r"QEventDispatcherUNIX::processEvents\(", r"QSocketNotifier::event\(", r"QCoreApplication::notify\(",
        r"DeadlineWake::", r"TTimer::WakeExpired\(", r"TCorvaneClockEngine::CharSendTimerTimer\(",
        r"TCorvaneClockEngine::SetClockTimerTimer\(", r"Clock::localTime\(", r"TApdWinsockPort::PutChar\(",
        r"QAbstractSocket::flush\(", r"QAbstractSocketPrivate::writeToSocket\(", r"QNativeSocketEngine::write\(",
        r"QSocketNotifier::setEnabled\(", r"QDateTime::currentMSecsSinceEpoch\(", r"^ppoll$", r"^read$",
        r"^send$", r"^write$", r"^clock_nanosleep", r"^main$"]


def parse(path):
    self_cost = collections.Counter()
    call_cost = collections.Counter()
    calls = collections.Counter()  # (caller, callee) -> count
    fn = cfn = None
    pending = None
    total = 0
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("fn="):
                fn = line[3:].strip()
            elif line.startswith("cfn="):
                cfn = line[4:].strip()
            elif line.startswith("calls="):
                pending = (cfn, int(line[6:].split()[0]))
            elif line[:1].isdigit() or line[:1] in "+-*":
                parts = line.split()
                cost = int(parts[1]) if len(parts) > 1 else 0
                if pending:
                    callee, count = pending
                    calls[(fn, callee)] += count
                    if callee != fn:  # a function's calls to itself are in its own cost already
                        call_cost[fn] += cost
                    pending = None
                else:
                    self_cost[fn] += cost
                    total += cost
    incl = collections.Counter()
    for name in set(self_cost) | set(call_cost):
        incl[name] = self_cost[name] + call_cost[name]
    return total, incl, calls


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dump")
    ap.add_argument("--chars", required=True, help="the function called once per character sent")
    ap.add_argument("--caller", help="count --chars only when called from this function")
    ap.add_argument("--sim")
    ap.add_argument("--from", dest="start", type=int)
    ap.add_argument("--to", dest="end", type=int)
    ap.add_argument("--top", type=int, default=25)
    args = ap.parse_args()
    total, incl, calls = parse(args.dump)
    chars = sum(n for (caller, callee), n in calls.items()
                if re.search(args.chars, callee) and (not args.caller or re.search(args.caller, caller)))
    if not chars:
        raise SystemExit("callgrind_chars: no call of %s in %s" % (args.chars, args.dump))
    print("  characters sent: %d (calls of %s%s)" % (chars, args.chars,
                                                     " from " + args.caller if args.caller else ""))
    if args.sim and args.start and args.end:
        secs = []
        with open(args.sim) as f:
            for line in f:
                try:
                    e = json.loads(line)
                except ValueError:
                    continue
                # whole seconds inside the stretch
                if e.get("type") == "second" and args.start <= e["epoch_ms"] and e["epoch_ms"] + 1000 <= args.end:
                    secs.append(e)
        if secs:
            print("  at the receiver: %d whole seconds inside the stretch, %d bytes, %d of them with 6 whole "
                  "frames" % (len(secs), sum(e.get("bytes", 0) for e in secs),
                              sum(1 for e in secs if e.get("frames") == 6)))
    print("  instructions in the stretch: %d, %.0f per character (the whole process, every thread)"
          % (total, total / chars))
    print("  on the path (inclusive, per character):")
    shown = set()
    for pattern in PATH:
        for name, cost in incl.most_common():
            if re.search(pattern, name) and name not in shown:
                shown.add(name)
                ncalls = sum(n for (_, callee), n in calls.items() if callee == name)
                print("    %10.0f  %8d calls  %s" % (cost / chars, ncalls, name[:150]))
                break
    print("  top %d inclusive (per character):" % args.top)
    # callgrind names a function's recursive calls NAME'2 and so on: their costs are in NAME's already
    top = [(n, c) for n, c in incl.most_common() if not re.search(r"'\d+$", n)][:args.top]
    for name, cost in top:
        print("    %10.0f  %s" % (cost / chars, name[:150]))


if __name__ == "__main__":
    main()
