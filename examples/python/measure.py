#!/usr/bin/env python3
"""Finds a measurement interface on COM1 to COM8 and shows its analogue input 1 until a key
is pressed.

    PYTHONPATH=build/python python3 examples/python/measure.py
"""
import sys

import volmik

try:
    kind = volmik.find_hard()
except volmik.Error as e:
    sys.exit(f"measure: {e.strerror}")
print(f"Interface of kind {kind} on handle {volmik.GETCOM()}")
volmik.KBRESET()
print("Messen ... eine Taste beendet die Messung", flush=True)
while volmik.KBHIT() == 0:
    print(f"AIN 1: {volmik.AIN(1):3d}", end="    \r", flush=True)
    volmik.DELAY(100)
print()
volmik.CLOSECOM()
