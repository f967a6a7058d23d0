#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The emulated bus itself (usb_bus.py): a bus that is closed the moment it
is made still ends its main loop, so a driver with a quick run never waits
for ever on it.

Usage: umockdev-wrapper /usr/bin/python3 usb_bus_cases.py
"""

import os
import sys
import time

from case_report import Tally

ROUNDS = 100  # a quit that came before the loop ran was lost within a few dozen


def main():
    if "umockdev" not in os.environ.get("LD_PRELOAD", ""):
        print("run this under umockdev-wrapper, which the emulated bus needs")
        return 1
    import usb_bus
    tally = Tally()
    started = time.monotonic()
    problem = None
    for round_number in range(ROUNDS):
        try:
            usb_bus.SensorBus(usb_bus.model_parts("1414")).close()
        except RuntimeError as error:
            problem = "round %d: %s" % (round_number + 1, error)
            break
    ended = "%d buses made and closed" % ROUNDS
    tally.compare("a bus closed at once ends its loop", [("rounds", ended, problem or ended)])
    print("  in %.1f s" % (time.monotonic() - started))
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
