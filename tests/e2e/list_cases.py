#!/usr/bin/env python3
"""Prints the test case classes of one end-to-end module, one a line, in the order the module
defines them: every unittest.TestCase subclass with a test of its own. CTest's list of cases is
made from this at configure time, so a new class is run without being registered by hand.

Usage: list_cases.py MODULE.py
"""

import importlib.util
import inspect
import sys
import unittest


def main():
    path = sys.argv[1]
    spec = importlib.util.spec_from_file_location("e2e_module", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    # The module's namespace keeps the order of definition.
    for value in vars(module).values():
        if (inspect.isclass(value) and issubclass(value, unittest.TestCase)
                and value.__module__ == module.__name__
                and unittest.defaultTestLoader.getTestCaseNames(value)):
            print(value.__name__)


if __name__ == "__main__":
    main()
