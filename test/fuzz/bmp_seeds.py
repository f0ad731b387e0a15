#!/usr/bin/env python3
"""Draws the seeds of the bmp fuzz target into a folder: the BMP cases of
test/e2e/bmp_cases.py, each with its meaning in FOLDER/meaning/ (which the
picture unit tests check decoding against).

    bmp_seeds.py FOLDER"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import bmp_cases  # noqa: E402

bmp_cases.write(sys.argv[1])
