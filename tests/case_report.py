"""The tally of a case table's run: a line for each case, expected and actual
side by side where they differ, and the closing line ctest users know."""

import sys


class Tally:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def report(self, name, mismatches):
        """Counts a case; mismatches lists (what, expected, actual) for each difference."""
        if mismatches:
            self.failed += 1
            print("FAIL %s" % name)
            for what, want, got in mismatches:
                print("  %-8s expected %r" % (what, want))
                print("  %-8s actual   %r" % ("", got))
        else:
            self.passed += 1
            print("ok   %s" % name)
        sys.stdout.flush()

    def finish(self):
        """Prints the closing line and gives the exit status: a run of no case is no success."""
        print("%d passed, %d failed" % (self.passed, self.failed))
        return 0 if self.failed == 0 and self.passed > 0 else 1


def verdict(problems):
    """The verdict of a test that is one check: each problem on a FAIL line,
    then the closing line; gives the exit status."""
    for problem in problems:
        print("FAIL " + problem)
    print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
    return 1 if problems else 0
