"""The package's build step beyond pyproject.toml: the docstrings read from volmik.h."""

import os
import sys

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = os.path.join(HERE, "..", "lib", "include", "volmik.h")
sys.path.insert(0, HERE)
import contracts  # noqa: E402


class BuildWithContracts(build_py):
    def run(self):
        super().run()
        if not os.path.exists(HEADER):
            raise SystemExit(f"volmik: {os.path.normpath(HEADER)} not found: the package is "
                             "built from its place in the source tree (pip install ./python)")
        contracts.write(HEADER, os.path.join(self.build_lib, "volmik", "_contracts.py"))


setup(cmdclass={"build_py": BuildWithContracts})
